// The start without a disc path, as a whole program in a real window (Xvfb in CI): the
// data folder becomes the working directory, the disc installed there by the wizard is
// played (the menu's preview run plays it and leaves its cache), and everything the run
// writes lands in the data folder. The run is ended as a desktop ends it, with SIGTERM.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app_preview.h"
#include "test_util.h"

namespace {

namespace fs = std::filesystem;

constexpr int kHangPolls = 60000;   // 10 ms each: only a hung program comes near them

bool have_display() { return getenv("DISPLAY") || getenv("WAYLAND_DISPLAY"); }

long size_of(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? long(st.st_size) : -1;
}

TEST(StartWithoutDisc, PlaysTheInstalledDiscFromTheDataFolder) {
    if (!have_display()) GTEST_SKIP() << "no display";
    const std::string root = testutil::scratch_dir();
    const std::string home = root + "/home", data = home + "/.local/share/orvane", cwd = root + "/cwd";
    fs::create_directories(data + "/disc");
    fs::create_directories(cwd);
    testutil::mkdisc({"--out", data + "/disc/game", "--format", "iso", "--ip", testutil::guest("vdp_ip"), "--sp",
                      testutil::guest("smoke_sp")});
    testutil::write_text(data + "/disc/disc.txt", "game.iso\n");
    testutil::write_text(data + "/orvane.ini", "vsync = 0\n");
    // No arguments at all, no AppImage: no installer window; the wizard finds the
    // installed disc and opens none.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (chdir(cwd.c_str()) != 0 || !freopen((root + "/stderr.txt").c_str(), "w", stderr)) _exit(99);
        for (const char* v : {"APPIMAGE", "APPDIR", "ORVANE_UNINSTALL", "XDG_DATA_HOME"}) unsetenv(v);
        setenv("HOME", home.c_str(), 1);
        setenv("SDL_AUDIO_DRIVER", "dummy", 1);
        execl(ORVANE_PATH, ORVANE_PATH, static_cast<char*>(nullptr));
        _exit(98);
    }
    // The preview run has played the installed disc once its cache is there in full. A
    // program that writes where it was started (the fonts' licences come first) is not
    // waited for.
    int status = 0;
    bool ended = false;
    for (int i = 0; i < kHangPolls && size_of(data + "/" + PV_CACHE_FILE) != PV_CACHE_SIZE && fs::is_empty(cwd);
         ++i) {
        ended = waitpid(pid, &status, WNOHANG) == pid;
        if (ended) break;
        usleep(10 * 1000);
    }
    const std::vector<uint8_t> err_early = testutil::read_file(root + "/stderr.txt");
    ASSERT_FALSE(ended) << "ended by itself: " << std::string(err_early.begin(), err_early.end());
    if (!testutil::terminate_and_wait(pid, &status)) FAIL() << "still running after SIGTERM";
    const std::vector<uint8_t> err = testutil::read_file(root + "/stderr.txt");
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << std::string(err.begin(), err.end());

    EXPECT_EQ(size_of(data + "/" + PV_CACHE_FILE), PV_CACHE_SIZE);
    for (const char* f : {"orvane.ini", "licences/Archivo-OFL.txt"})
        EXPECT_TRUE(fs::is_regular_file(data + "/" + f)) << f;
    // Nothing in the folder it was started from.
    for (const auto& e : fs::directory_iterator(cwd)) ADD_FAILURE() << "written outside the data folder: " << e.path();
    // The settings kept in the data folder were read: VSync stayed off.
    const std::vector<uint8_t> ini = testutil::read_file(data + "/orvane.ini");
    EXPECT_NE(std::string(ini.begin(), ini.end()).find("vsync = 0"), std::string::npos);
}

}  // namespace
