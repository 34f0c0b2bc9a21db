// One window per data folder, and message boxes that end with the program: the program
// itself, started as a person would (Xvfb in CI), on folders of the test's own.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "datalock.h"
#include "test_util.h"

namespace {

bool have_display() { return getenv("DISPLAY") || getenv("WAYLAND_DISPLAY"); }

std::string text_of(const std::string& path) {
    const std::vector<uint8_t> b = testutil::read_file(path);
    return std::string(b.begin(), b.end());
}

// Polls until cond holds; the bound (ten minutes) only keeps a hung program from hanging
// the test.
template <typename Cond>
bool eventually(Cond cond) {
    for (int i = 0; i < 60000 && !cond(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return cond();
}

// Starts the program in dir with the dummy sound driver, its error stream into dir/err.
// env: variables to set ("NAME=value") or to remove ("NAME").
pid_t start(const std::string& dir, const std::string& err, const std::vector<std::string>& args,
            const std::vector<std::string>& env = {}) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    if (chdir(dir.c_str()) != 0) _exit(99);
    setenv("SDL_AUDIO_DRIVER", "dummy", 1);
    for (const std::string& e : env) {
        const size_t eq = e.find('=');
        if (eq == std::string::npos) unsetenv(e.c_str());
        else setenv(e.substr(0, eq).c_str(), e.c_str() + eq + 1, 1);
    }
    const int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || dup2(fd, 2) < 0) _exit(97);
    std::vector<const char*> argv{ORVANE_PATH};
    for (const std::string& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    execv(ORVANE_PATH, const_cast<char* const*>(argv.data()));
    _exit(98);
}

// Waits for the process to end; its exit status, or -1 when a signal ended it, or -2 when
// it was still running after `seconds` (it is then killed).
int ended(pid_t pid, double seconds) {
    int status = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (waitpid(pid, &status, WNOHANG) != pid) {
        if (std::chrono::steady_clock::now() > until) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -2;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The window is up once the sound output was opened, which comes after the data folder.
bool window_up(const std::string& err) { return text_of(err).find("sound: ") != std::string::npos; }

// Every file of a folder with its size and time of change.
std::map<std::string, std::string> files_of(const std::string& dir) {
    std::map<std::string, std::string> out;
    for (const std::string& name : testutil::list_dir(dir)) {
        if (name == "logs") continue;   // the test's own
        struct stat st {};
        stat((dir + "/" + name).c_str(), &st);
        out[name] = std::to_string(st.st_size) + "@" + std::to_string(st.st_mtim.tv_sec) + "." +
                    std::to_string(st.st_mtim.tv_nsec);
    }
    return out;
}

std::string disc(const std::string& dir) {
    testutil::mkdisc({"--out", dir + "/d", "--format", "iso", "--ip", testutil::guest("sound_ip"), "--sp",
                      testutil::guest("smoke_sp")});
    return dir + "/d.iso";
}

// A second window on a data folder says that Orvane runs there already and ends with
// status 1, having written nothing; a headless run on the folder's files is not stopped;
// the folder is free again once the first window has ended, even by SIGKILL.
TEST(DataFolderOwner, SecondWindowEndsWithoutWriting) {
    if (!have_display()) GTEST_SKIP() << "no display";
    const std::string dir = testutil::scratch_dir(), logs = dir + "/logs";
    ASSERT_EQ(mkdir(logs.c_str(), 0755), 0);
    const std::string iso = disc(dir);
    testutil::write_text(dir + "/backup_ram.bin", "");
    const pid_t first = start(dir, logs + "/first.txt", {iso});
    ASSERT_TRUE(eventually([&] { return window_up(logs + "/first.txt") || waitpid(first, nullptr, WNOHANG) != 0; }))
        << text_of(logs + "/first.txt");
    ASSERT_TRUE(window_up(logs + "/first.txt")) << text_of(logs + "/first.txt");
    EXPECT_EQ(datalock_owner(), 0) << "a test that is not in the folder sees no owner";
    const auto before = files_of(dir);

    // Without a display the second copy cannot show its box; the error stream says it.
    const pid_t second = start(dir, logs + "/second.txt", {iso}, {"DISPLAY", "WAYLAND_DISPLAY"});
    EXPECT_EQ(ended(second, 60), 1);
    const std::string said = text_of(logs + "/second.txt");
    EXPECT_NE(said.find("orvane: Orvane is already running in " + dir + " (process " + std::to_string(first) + ")"),
              std::string::npos) << said;
    EXPECT_EQ(files_of(dir), before) << "the second window wrote into the folder";

    // The headless runner uses the files it is given, owner or not.
    EXPECT_EQ(testutil::run({ORVANE_PATH, "--frames", "2", "--bram", dir + "/backup_ram.bin", iso}), 0);

    // The system lets go of the folder with the process, however it ends.
    kill(first, SIGKILL);
    waitpid(first, nullptr, 0);
    const pid_t third = start(dir, logs + "/third.txt", {iso});
    ASSERT_TRUE(eventually([&] { return window_up(logs + "/third.txt") || waitpid(third, nullptr, WNOHANG) != 0; }))
        << text_of(logs + "/third.txt");
    EXPECT_TRUE(window_up(logs + "/third.txt")) << text_of(logs + "/third.txt");
    int status = 0;
    EXPECT_TRUE(testutil::terminate_and_wait(third, &status));
}

// A copy started by an update waits until the old copy has let go of the folder; any other
// copy ends at once.
TEST(DataFolderOwner, CopyStartedByAnUpdateWaitsForTheOldOne) {
    if (!have_display()) GTEST_SKIP() << "no display";
    const std::string dir = testutil::scratch_dir(), logs = dir + "/logs";
    ASSERT_EQ(mkdir(logs.c_str(), 0755), 0);
    const std::string iso = disc(dir);
    // The old copy: this test, holding the folder.
    const int fd = open((dir + "/orvane.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    flock l{};
    l.l_type = F_WRLCK;
    l.l_whence = SEEK_SET;
    ASSERT_EQ(fcntl(fd, F_SETLK, &l), 0);
    const std::vector<std::string> run{"--apptest", "a", "--frames", "5", iso};

    const pid_t plain = start(dir, logs + "/plain.txt", run);
    EXPECT_EQ(ended(plain, 600), 1);
    EXPECT_NE(text_of(logs + "/plain.txt").find("already running"), std::string::npos) << text_of(logs + "/plain.txt");

    const pid_t updated = start(dir, logs + "/updated.txt", run, {std::string(DATALOCK_AFTER_UPDATE) + "=1"});
    bool early = false;
    for (int i = 0; i < 300 && !early; ++i) {   // three seconds of the old copy holding on
        early = waitpid(updated, nullptr, WNOHANG) == updated;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    close(fd);   // the old copy ends
    EXPECT_FALSE(early) << "ended while the old copy still held the folder: " << text_of(logs + "/updated.txt");
    if (!early) {
        EXPECT_EQ(ended(updated, 600), 0) << text_of(logs + "/updated.txt");
    }
}

// SIGTERM while a message box is shown ends the program and its box: no process of the
// box is left on the screen. The box here: a data folder that cannot be made.
TEST(MessageBox, TerminationEndsTheBoxWithTheProgram) {
    if (!have_display()) GTEST_SKIP() << "no display";
    const std::string dir = testutil::scratch_dir();
    testutil::write_text(dir + "/share", "a file where the data root should be");
    // Processes the program leaves behind come to this test, which can then wait for them.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    for (const int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        const pid_t pid = start(dir, dir + "/err.txt", {},
                                {"HOME=" + dir, "XDG_DATA_HOME=" + dir + "/share", "APPIMAGE", "APPDIR", "ORVANE_UNINSTALL"});
        // The box is up: its text went to the error stream and a process shows it.
        const std::string children = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children";
        std::vector<pid_t> box;
        bool over = false;
        for (int i = 0; i < 60000 && box.empty() && !over; ++i) {   // ten minutes at most: a hang
            const std::string list = text_of(children);
            for (size_t at = 0; at < list.size();) {
                const size_t end = list.find(' ', at);
                const std::string n = list.substr(at, end - at);
                if (!n.empty() && n != "\n") box.push_back(pid_t(std::stol(n)));
                at = end == std::string::npos ? list.size() : end + 1;
            }
            over = box.empty() && waitpid(pid, nullptr, WNOHANG) != 0;
            if (box.empty() && !over) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_FALSE(box.empty()) << text_of(dir + "/err.txt");
        EXPECT_NE(text_of(dir + "/err.txt").find("data folder"), std::string::npos);
        kill(pid, sig);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
        for (const pid_t child : box) {
            // Reaped here (or by the program before it ended) once it ends; a box left on
            // the screen never does.
            bool gone = false;
            for (int i = 0; i < 2000 && !gone; ++i) {
                const pid_t r = waitpid(child, nullptr, WNOHANG);
                gone = r == child || (r < 0 && errno == ECHILD && kill(child, 0) != 0);
                if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            EXPECT_TRUE(gone) << "the box outlived the program";
            if (!gone) kill(child, SIGKILL);
        }
    }
    prctl(PR_SET_CHILD_SUBREAPER, 0);
}

}  // namespace
