// The scripted menu test (--uitest) in a real window (Xvfb with Mesa in CI): it waits
// for the previews, takes its twelve captures of the menu and the game in each filter,
// measures the paced frame rate and ends by itself; a disc that does not start ends it
// with status 1 and the message on the error stream, never a hang or a box.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "config.h"
#include "test_util.h"
#include "video.h"

namespace {

bool have_display() { return getenv("DISPLAY") || getenv("WAYLAND_DISPLAY"); }

// Runs the program in dir with the dummy sound driver; returns its exit status and its
// standard output. The run ends by itself; the time limit only keeps a hung program from
// hanging the test, far above a run under the thread sanitizer on a machine busy with
// other builds (the preview run alone takes minutes there).
int run_in(const std::string& dir, const std::vector<std::string>& args, std::string* out) {
    std::vector<std::string> cmd{"/bin/sh", "-c",
                                 "cd \"$1\" && shift && SDL_AUDIO_DRIVER=dummy exec timeout 1400 \"$0\" \"$@\" 2>stderr.txt",
                                 ORVANE_PATH, dir};
    cmd.insert(cmd.end(), args.begin(), args.end());
    return testutil::run(cmd, out);
}

using testutil::Bmp;
using testutil::read_bmp;

// The menu's page of 1280 x 800 units, centred in the window.
struct Page {
    double s, ox, oy;
    explicit Page(const Bmp& b)
        : s(std::min(b.w / 1280.0, b.h / 800.0)), ox((b.w - 1280.0 * s) / 2), oy((b.h - 800.0 * s) / 2) {}
    int x(double u) const { return int(u * s + ox + 0.5); }
    int y(double v) const { return int(v * s + oy + 0.5); }
};

// Share of the pixels of a rectangle whose colour is one of the game picture's own.
double share_in(const Bmp& b, int x0, int y0, int x1, int y1, const std::set<uint32_t>& colours) {
    int in = 0, all = 0;
    for (int y = y0; y < y1; y += 2)
        for (int x = x0; x < x1; x += 2) {
            ++all;
            in += colours.count(b.at(x, y)) ? 1 : 0;
        }
    return all ? double(in) / all : 0.0;
}

bool near(uint32_t c, uint32_t want, int tol = 24) {
    for (int sh = 0; sh < 24; sh += 8)
        if (std::abs(int((c >> sh) & 0xFF) - int((want >> sh) & 0xFF)) > tol) return false;
    return true;
}

const char* const kCaptures[12] = {"01_filter_smooth", "02_crt_aperture", "03_crt_shadow", "04_pixelart",
                                   "05_sharp",         "06_aspect_true169", "07_aspect_ambient", "08_controls",
                                   "09_game_crt",      "10_game_smooth",  "11_game_ambient", "12_game_sharp"};

TEST(UiTest, CapturesShowMenuPreviewsAndTheGameInEachFilter) {
    if (!have_display()) GTEST_SKIP() << "no display";
    const std::string dir = testutil::scratch_dir();
    testutil::mkdisc({"--out", dir + "/vdp", "--format", "iso", "--ip", testutil::guest("vdp_ip"), "--sp",
                      testutil::guest("smoke_sp")});
    const std::string disc = dir + "/vdp.iso";
    testutil::write_text(dir + "/orvane.ini", "vsync = 0\n");
    std::string out;
    ASSERT_EQ(run_in(dir, {"--uitest", "ut", disc}, &out), 0)
        << out;
    EXPECT_TRUE(std::regex_search(
        out, std::regex(R"(uitest: [0-9]+\.[0-9]{2} emulated frames/s with audio pacing \(audio device (open|missing)\))")))
        << out;
    // The preview run went first and left its cache.
    EXPECT_EQ(testutil::read_file(dir + "/preview_cache.bin").size(), 3583008u);

    Bmp shot[12];
    for (int i = 0; i < 12; ++i) {
        shot[i] = read_bmp(dir + "/ut_" + kCaptures[i] + ".bmp");
        ASSERT_FALSE(shot[i].px.empty()) << kCaptures[i];
        EXPECT_EQ(shot[i].w, shot[0].w);
        EXPECT_EQ(shot[i].h, shot[0].h);
    }

    // The game's own colours, from the headless runner's picture of the same disc.
    ASSERT_EQ(run_in(dir, {"--frames", "400", "--shot", "380", "--shotprefix", "ref", disc}, nullptr), 0);
    const Bmp ref = read_bmp(dir + "/ref_00380.bmp");
    ASSERT_FALSE(ref.px.empty());
    std::set<uint32_t> colours;
    for (uint32_t c : ref.px) colours.insert(c & 0xFFFFFF);
    ASSERT_GE(colours.size(), 3u);

    // Menu captures: the monitor screen (page 650, 182, 560 x 420) shows the preview
    // scene, not "Warming up…" on black; Sharp and Scale4x are flat colour, Smooth
    // nearly so. The inset in its lower right corner is left out.
    const Page p(shot[0]);
    const int mx0 = p.x(656), my0 = p.y(188), mx1 = p.x(1000), my1 = p.y(440);
    for (int i : {0, 3, 4}) EXPECT_GT(share_in(shot[i], mx0, my0, mx1, my1, colours), 0.8) << kCaptures[i];
    for (int i : {1, 2}) EXPECT_LT(share_in(shot[i], mx0, my0, mx1, my1, colours), 0.5) << kCaptures[i];   // CRT
    // The zoom inset's frame stands over the preview: its black border (page 1007.3 to 1009.3)
    // and the white band inside it (to 1011.3), on the left edge and along the top.
    for (int i : {0, 4}) {
        EXPECT_TRUE(near(shot[i].at(p.x(1008.3), p.y(520)), 0)) << kCaptures[i];
        EXPECT_TRUE(near(shot[i].at(p.x(1010.3), p.y(520)), 0xFFFFFF)) << kCaptures[i];
        EXPECT_TRUE(near(shot[i].at(p.x(1100), p.y(447)), 0)) << kCaptures[i];
        EXPECT_TRUE(near(shot[i].at(p.x(1100), p.y(449)), 0xFFFFFF)) << kCaptures[i];
    }
    // Rira16:9 in the 4:3 monitor: letterboxed, with the 4:3 picture blurred into the sides.
    const Bmp& wide = shot[5];
    EXPECT_EQ(wide.at(p.x(930), p.y(200)), 0u);
    EXPECT_NE(wide.at(p.x(668), p.y(392)), 0u);
    EXPECT_FALSE(colours.count(wide.at(p.x(668), p.y(392))));
    EXPECT_GT(share_in(wide, p.x(800), p.y(300), p.x(1000), p.y(440), colours), 0.8);
    // Controls page: no monitor, the yellow key cell on the first row's bar.
    const Bmp& ctl = shot[7];
    EXPECT_TRUE(near(ctl.at(p.x(930), p.y(392)), 0xFFFFFF)) << std::hex << ctl.at(p.x(930), p.y(392));
    EXPECT_TRUE(near(ctl.at(p.x(600), p.y(341)), 0xFFDD00)) << std::hex << ctl.at(p.x(600), p.y(341));
    EXPECT_EQ(ctl.at(p.x(300), p.y(341)), 0u);

    // Game captures, laid out by the presentation's rule over the whole window.
    cfg_record s{};
    cfg_defaults(&s);
    s.screen = 0;
    const video_layout L = video_game_layout(s, ref.w, ref.h, 0, 0, shot[8].w, shot[8].h, true);
    ASSERT_GT(L.dx, 8);
    const int gx0 = L.dx + 4, gy0 = L.dy + L.dh / 8, gx1 = L.dx + L.dw - 4, gy1 = L.dy + L.dh * 7 / 8;
    EXPECT_EQ(share_in(shot[11], gx0, gy0, gx1, gy1, colours), 1.0);   // sharp: nothing but the game's colours
    const double smooth = share_in(shot[9], gx0, gy0, gx1, gy1, colours);
    EXPECT_GT(smooth, 0.6);
    EXPECT_LT(smooth, 1.0);                                             // blended texel edges
    EXPECT_LT(share_in(shot[8], gx0, gy0, gx1, gy1, colours), 0.5);    // CRT
    EXPECT_EQ(shot[8].at(L.dx + 1, 1), 0u);                             // curved glass: black corner
    // Black bars beside the sharp picture, a blurred fill beside the ambient one.
    EXPECT_EQ(shot[11].at(L.dx / 2, shot[11].h / 2), 0u);
    EXPECT_NE(shot[10].at(L.dx / 2, shot[10].h / 2), 0u);
    EXPECT_GT(share_in(shot[10], gx0, gy0, gx1, gy1, colours), 0.6);   // still smooth
}

TEST(UiTest, ADiscThatDoesNotStartEndsTheRun) {
    if (!have_display()) GTEST_SKIP() << "no display";
    const std::string dir = testutil::scratch_dir();
    EXPECT_EQ(run_in(dir, {"--uitest", "ut", dir + "/missing.iso"}, nullptr), 1);
    const std::vector<uint8_t> err = testutil::read_file(dir + "/stderr.txt");
    EXPECT_NE(std::string(err.begin(), err.end()).find("missing.iso"), std::string::npos);
    // The menu captures were taken (without previews); the game ones were not.
    EXPECT_FALSE(read_bmp(dir + "/ut_08_controls.bmp").px.empty());
    EXPECT_TRUE(testutil::read_file(dir + "/ut_09_game_crt.bmp").empty());
}

}  // namespace
