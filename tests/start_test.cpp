// The start without a disc path, as a whole program in a real window (Xvfb in CI): the
// data folder becomes the working directory, the disc installed there by the wizard is
// played, and everything the run writes lands in the data folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "test_util.h"

namespace {

namespace fs = std::filesystem;

bool have_display() { return getenv("DISPLAY") || getenv("WAYLAND_DISPLAY"); }

TEST(StartWithoutDisc, PlaysTheInstalledDiscFromTheDataFolder) {
    if (!have_display()) GTEST_SKIP() << "no display";
    const std::string root = testutil::scratch_dir();
    const std::string home = root + "/home", data = home + "/.local/share/orvane";
    fs::create_directories(data + "/disc");
    fs::create_directories(root + "/cwd");
    testutil::mkdisc({"--out", data + "/disc/game", "--format", "iso", "--ip", testutil::guest("vdp_ip"), "--sp",
                      testutil::guest("smoke_sp")});
    testutil::write_text(data + "/disc/disc.txt", "game.iso\n");
    testutil::write_text(data + "/orvane.ini", "vsync = 0\n");
    // No AppImage: no installer window; the wizard finds the installed disc and opens none.
    // Only flags on the command line: the menu test runs on the road without a disc path.
    std::string out;
    const int status = testutil::run({"/bin/sh", "-c",
                                      "cd \"$1\" && exec env -u APPIMAGE -u APPDIR -u ORVANE_UNINSTALL -u XDG_DATA_HOME "
                                      "HOME=\"$2\" SDL_AUDIO_DRIVER=dummy timeout 300 \"$0\" --uitest ut 2>\"$1/stderr.txt\"",
                                      ORVANE_PATH, root + "/cwd", home},
                                     &out);
    const std::vector<uint8_t> err = testutil::read_file(root + "/cwd/stderr.txt");
    ASSERT_EQ(status, 0) << out << std::string(err.begin(), err.end());
    EXPECT_NE(out.find("uitest: "), std::string::npos) << out;
    for (const char* f : {"ut_08_controls.bmp", "ut_12_game_sharp.bmp", "preview_cache.bin", "orvane.ini"})
        EXPECT_TRUE(fs::is_regular_file(data + "/" + f)) << f;
    EXPECT_FALSE(fs::exists(root + "/cwd/ut_08_controls.bmp"));
    // The settings kept in the data folder were read: VSync stayed off.
    const std::vector<uint8_t> ini = testutil::read_file(data + "/orvane.ini");
    EXPECT_NE(std::string(ini.begin(), ini.end()).find("vsync = 0"), std::string::npos);
}

}  // namespace
