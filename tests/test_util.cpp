/*
 * Gives the tests their files, folders, child processes and a process-wide file size limit. The
 * readers and run report trouble through an empty or -1 result that the caller must check.
 * write_file and mkdisc raise a fatal gtest failure instead, which returns from the helper alone,
 * so the calling test carries on. read_bmp parses what read_file returns, and mkdisc starts its
 * program through run.
 */
#include "test_util.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace testutil {

bool terminate_and_wait(int pid, int* status) {
    constexpr int kHangPolls = 60000;   // 10 ms each
    kill(pid, SIGTERM);
    for (int i = 0; i < kHangPolls; ++i) {
        // With WNOHANG, waitpid returns 0 while the child still runs, and its pid once it has been
        // reaped.
        if (waitpid(pid, status, WNOHANG) == pid) return true;
        usleep(10 * 1000);
    }
    kill(pid, SIGKILL);
    // SIGKILL can't be caught, so this wait may block; it also reaps the child, leaving no zombie.
    waitpid(pid, status, 0);
    return false;
}

std::string scratch_dir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = "scratch/";
    // Outside a test (suite set-up) the folder is named after the process, so suites
    // running side by side under ctest -j never share one.
    name += info ? std::string(info->test_suite_name()) + "." + info->name() : "setup-" + std::to_string(getpid());
    // Index 7 is the slash ending "scratch/". Later ones, as in parameterized test names, become
    // underscores, so the result stays a single folder.
    for (char& c : name) if (c == '/' && &c != &name[7]) c = '_';
    std::filesystem::remove_all(name);
    std::filesystem::create_directories(name);
    return std::filesystem::absolute(name).string();
}

std::vector<uint8_t> read_file(const std::string& path) {
    std::vector<uint8_t> data;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return data;
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) data.insert(data.end(), buf, buf + n);
    fclose(f);
    return data;
}

void write_file(const std::string& path, const std::vector<uint8_t>& data) {
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    if (!data.empty()) fwrite(data.data(), 1, data.size(), f);
    fclose(f);
}

void write_text(const std::string& path, const std::string& text) {
    write_file(path, std::vector<uint8_t>(text.begin(), text.end()));
}

FileSizeLimit::FileSizeLimit(uint64_t bytes) {
    rlimit now{};
    getrlimit(RLIMIT_FSIZE, &now);
    old_soft_ = now.rlim_cur;
    // Ignored before the limit drops, since SIGXFSZ would by default end the process. The
    // destructor undoes the two in reverse order.
    old_handler_ = signal(SIGXFSZ, SIG_IGN);
    // The hard limit stays as it was, so an unprivileged process can raise the soft one again.
    now.rlim_cur = bytes;
    EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &now), 0);
}

FileSizeLimit::~FileSizeLimit() {
    rlimit now{};
    getrlimit(RLIMIT_FSIZE, &now);
    now.rlim_cur = old_soft_;
    setrlimit(RLIMIT_FSIZE, &now);
    signal(SIGXFSZ, old_handler_);
}

std::vector<std::string> list_dir(const std::string& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    // With ec given, a folder that can't be opened yields an empty list instead of an exception.
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

int run(const std::vector<std::string>& args, std::string* out) {
    int pipefd[2] = {-1, -1};
    if (out && pipe(pipefd) != 0) return -1;
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        if (out) {
            dup2(pipefd[1], 1);
            close(pipefd[0]);
            close(pipefd[1]);
        }
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        // Reached when execvp fails. _exit skips the exit handlers and stdio buffers copied from
        // the parent, which would otherwise run or flush twice.
        _exit(127);
    }
    if (out) {
        // While the parent holds a write end, read never reports end of file. Draining the pipe
        // before waitpid keeps a child with much output from blocking on a full pipe.
        close(pipefd[1]);
        char buf[4096];
        ssize_t n;
        while ((n = read(pipefd[0], buf, sizeof buf)) > 0) out->append(buf, size_t(n));
        close(pipefd[0]);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) < 0) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void mkdisc(const std::vector<std::string>& args) {
    std::vector<std::string> full{MKDISC_PATH};
    full.insert(full.end(), args.begin(), args.end());
    ASSERT_EQ(run(full), 0) << "mkdisc failed";
}

Bmp read_bmp(const std::string& path) {
    const std::vector<uint8_t> b = read_file(path);
    Bmp r;
    if (b.size() < 54) return r;
    auto le32 = [&](size_t at) { return uint32_t(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24); };
    r.w = int(le32(18));
    r.h = -int(le32(22));
    // Top-down files store a negative height: -480 gives h = 480, while a bottom-up file ends up
    // negative and is rejected. A 2 x 1 picture needs 54 + 8 bytes.
    if (r.w <= 0 || r.h <= 0 || b.size() < 54 + size_t(r.w) * size_t(r.h) * 4) return {};
    r.px.resize(size_t(r.w) * size_t(r.h));
    for (size_t i = 0; i < r.px.size(); ++i) r.px[i] = le32(54 + i * 4);
    return r;
}

std::string guest(const std::string& name) { return std::string(GUEST_DIR) + "/" + name + ".bin"; }

std::string testdata_dir() {
    const char* env = getenv("ORVANE_TESTDATA");
    std::string dir = env && *env ? env : TESTDATA_DIR;
    struct stat st;
    return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? dir : std::string();
}

}  // namespace testutil
