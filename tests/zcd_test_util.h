// Helpers for the console-core tests: child processes for one-shot messages, guest
// registers, small discs.
#pragma once
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

namespace zcdtest {

// Runs fn in a child process and returns what it wrote to the standard error stream.
// Messages printed once per process are checked this way, untouched by other tests.
inline std::string child_stderr(const std::function<void()>& fn) {
    int fd[2];
    if (pipe(fd) != 0) return "<pipe failed>";
    fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        close(fd[0]);
        dup2(fd[1], 2);
        fn();
        fflush(stderr);
        _exit(0);
    }
    close(fd[1]);
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd[0], buf, sizeof buf)) > 0) out.append(buf, size_t(n));
    close(fd[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    return out;
}

// A fresh folder for a whole test suite, private to this process: ctest runs every
// test in its own process, several at once.
inline std::string suite_dir(const std::string& suite) {
    std::string dir = "scratch/" + suite + "." + std::to_string(getpid());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return std::filesystem::absolute(dir).string();
}

}  // namespace zcdtest
