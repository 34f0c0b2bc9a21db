// The game test harness in a real window (Xvfb with Mesa in CI): its WAV equals the
// headless runner's, its captures show game_picture scaled by the layout rule, it ends
// by itself, and SIGTERM ends an open-ended run.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "config.h"
#include "test_util.h"
#include "video.h"

namespace {

constexpr int kHangPolls = 60000;   // 10 ms each: ten minutes

using Bytes = std::vector<uint8_t>;

bool have_display() { return getenv("DISPLAY") || getenv("WAYLAND_DISPLAY"); }

// Runs the program in dir with the dummy sound driver; returns its exit status.
int run_in(const std::string& dir, const std::vector<std::string>& args) {
    std::vector<std::string> cmd{"/bin/sh", "-c",
                                 "cd \"$1\" && shift && SDL_AUDIO_DRIVER=dummy exec \"$0\" \"$@\" 2>stderr.txt",
                                 ORVANE_PATH, dir};
    cmd.insert(cmd.end(), args.begin(), args.end());
    return testutil::run(cmd);
}

// What the last run_in in dir printed on its error stream, for failure messages.
std::string run_errors(const std::string& dir) {
    const auto text = testutil::read_file(dir + "/stderr.txt");
    return std::string(text.begin(), text.end());
}

std::string disc(const std::string& dir, const char* ip) {
    testutil::mkdisc({"--out", dir + "/" + ip, "--format", "iso", "--ip", testutil::guest(ip), "--sp",
                      testutil::guest("smoke_sp")});
    return dir + "/" + ip + ".iso";
}

using testutil::Bmp;
using testutil::read_bmp;

TEST(AppTest, WavEqualsHeadlessAndPicturesAreTheGameScaled) {
    if (!have_display()) GTEST_SKIP() << "no display";
    const std::string dir = testutil::scratch_dir();
    const std::string snd = disc(dir, "sound_ip"), vdp = disc(dir, "vdp_ip");
    testutil::write_text(dir + "/orvane.ini", "filter = 0\nscreen = 0\nvsync = 0\n");
    ASSERT_EQ(run_in(dir, {"--apptest", "app", "--frames", "45", snd}), 0) << run_errors(dir);
    ASSERT_EQ(run_in(dir, {"--frames", "45", "--wav", "head.wav", snd}), 0) << run_errors(dir);
    const Bytes a = testutil::read_file(dir + "/app.wav"), h = testutil::read_file(dir + "/head.wav");
    ASSERT_GT(h.size(), 44u + 45 * 700 * 4);
    EXPECT_TRUE(a == h) << a.size() << " vs " << h.size();

    // Shots at their own frames, each written once; the menu test settings file kept.
    ASSERT_EQ(run_in(dir, {"--apptest", "pic", "--frames", "12", "--shot", "3,11", vdp}), 0) << run_errors(dir);
    ASSERT_EQ(run_in(dir, {"--frames", "12", "--shot", "3,11", "--shotprefix", "ref", vdp}), 0) << run_errors(dir);
    for (const char* f : {"00003", "00011"}) {
        const Bmp win = read_bmp(dir + "/pic_" + f + ".bmp"), ref = read_bmp(dir + "/ref_" + f + ".bmp");
        ASSERT_FALSE(win.px.empty()) << f;
        ASSERT_FALSE(ref.px.empty()) << f;
        cfg_record s{};
        cfg_defaults(&s);
        s.screen = 0;
        const video_layout L = video_game_layout(s, ref.w, ref.h, 0, 0, win.w, win.h, true);
        int bad = 0, checked = 0;
        for (int y = 0; y < L.dh; y += 3)
            for (int x = 0; x < L.dw; x += 3) {
                // Nearest sampling: skip the pixels next to a source texel boundary.
                const double sx = (x + 0.5) * ref.w / L.dw, sy = (y + 0.5) * ref.h / L.dh;
                if (sx - int(sx) < 0.02 || sx - int(sx) > 0.98 || sy - int(sy) < 0.02 || sy - int(sy) > 0.98)
                    continue;
                const uint32_t want = ref.px[size_t(int(sy)) * size_t(ref.w) + size_t(int(sx))] & 0xFFFFFF;
                const uint32_t got = win.px[size_t(L.dy + y) * size_t(win.w) + size_t(L.dx + x)] & 0xFFFFFF;
                ++checked;
                if (want != got) ++bad;
            }
        EXPECT_GT(checked, 10000);
        EXPECT_EQ(bad, 0) << f;
        EXPECT_EQ(win.px[size_t(win.h / 2) * size_t(win.w)] & 0xFFFFFF, 0u);   // black bars beside it
    }
}

TEST(AppTest, FailuresEndTheRunWithoutABox) {
    if (!have_display()) GTEST_SKIP() << "no display";
    const std::string dir = testutil::scratch_dir();
    EXPECT_EQ(run_in(dir, {"--apptest", "x", "--frames", "5", dir + "/missing.cue"}), 1);
    EXPECT_FALSE(testutil::read_file(dir + "/stderr.txt").empty());
    const std::string snd = disc(dir, "sound_ip");
    EXPECT_EQ(run_in(dir, {"--apptest", "x", "--frames", "5", "--state", dir + "/none.state", snd}), 1);
    const Bytes err = testutil::read_file(dir + "/stderr.txt");
    EXPECT_NE(std::string(err.begin(), err.end()).find("orvane: can't load " + dir + "/none.state: "), std::string::npos);
    // A WAV that cannot be written whole (a file-size limit cuts it) ends the run with
    // status 1 and the reason, and nothing half-made takes its name.
    std::vector<std::string> cut{"/bin/sh", "-c",
                                 "cd \"$1\" && shift && trap '' XFSZ && ulimit -f 64 && SDL_AUDIO_DRIVER=dummy "
                                 "exec \"$0\" \"$@\" 2>stderr.txt",
                                 ORVANE_PATH, dir, "--apptest", "big", "--frames", "45", snd};
    EXPECT_EQ(testutil::run(cut), 1) << run_errors(dir);
    EXPECT_NE(run_errors(dir).find("orvane: can't write big.wav: "), std::string::npos) << run_errors(dir);
    struct stat st;
    EXPECT_NE(stat((dir + "/big.wav").c_str(), &st), 0) << "a cut WAV was put in place";
}

TEST(AppTest, MissingDisplayIsReportedAsSuch) {
    // Played by hand and under both harnesses: the error stream says what is missing and
    // what runs without it, and nothing waits for a box nobody can see.
    // Without arguments the data folder (in a home of the test's own) comes first, then the
    // disc wizard's window, which cannot open either.
    const std::string dir = testutil::scratch_dir();
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"disc.cue"}, {"--uitest", "u", "disc.cue"}, {"--apptest", "a", "--frames", "5", "disc.cue"}, {}}) {
        const std::string label = args.empty() ? "(no arguments)" : args[0];
        std::vector<std::string> cmd{"/bin/sh", "-c",
                                     "cd \"$1\" && shift && unset DISPLAY WAYLAND_DISPLAY SDL_VIDEO_DRIVER && "
                                     "exec env -u APPIMAGE -u APPDIR -u XDG_DATA_HOME -u ORVANE_UNINSTALL "
                                     "HOME=\"$PWD/home\" \"$0\" \"$@\" 2>stderr.txt",
                                     ORVANE_PATH, dir};
        cmd.insert(cmd.end(), args.begin(), args.end());
        EXPECT_EQ(testutil::run(cmd), 1) << label;
        const Bytes bytes = testutil::read_file(dir + "/stderr.txt");
        const std::string err(bytes.begin(), bytes.end());
        EXPECT_NE(err.find("no display could be opened"), std::string::npos) << label << ": " << err;
        EXPECT_NE(err.find("--frames"), std::string::npos) << label << ": " << err;
        EXPECT_EQ(err.find("OpenGL"), std::string::npos) << label << ": " << err;
    }
}

TEST(AppTest, SigtermEndsAnOpenRun) {
    if (!have_display()) GTEST_SKIP() << "no display";
    const std::string dir = testutil::scratch_dir();
    const std::string snd = disc(dir, "sound_ip");
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(99);
        setenv("SDL_AUDIO_DRIVER", "dummy", 1);
        execl(ORVANE_PATH, ORVANE_PATH, "--apptest", "open", snd.c_str(), static_cast<char*>(nullptr));
        _exit(98);
    }
    // The run is open once the game plays: its sound has reached the WAV file, which is
    // written into a temporary file of its own beside open.wav until the run ends. The
    // limits only keep a hung program from hanging the test; no loaded run comes near them.
    const auto sound_arrived = [&dir] {
        for (const std::string& name : testutil::list_dir(dir)) {
            struct stat st;
            if (name.rfind("open.wav.", 0) == 0 && stat((dir + "/" + name).c_str(), &st) == 0 && st.st_size > 44)
                return true;
        }
        return false;
    };
    int status = 0;
    bool ended = false;
    for (int i = 0; i < kHangPolls && !sound_arrived(); ++i) {
        ended = waitpid(pid, &status, WNOHANG) == pid;
        if (ended) break;
        usleep(10 * 1000);
    }
    ASSERT_FALSE(ended) << "ended before it was stopped";
    const bool played = sound_arrived();
    if (!testutil::terminate_and_wait(pid, &status)) FAIL() << "still running after SIGTERM";
    EXPECT_TRUE(played) << "the game never played";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The settings were saved on the way out.
    EXPECT_FALSE(testutil::read_file(dir + "/orvane.ini").empty());
}

}  // namespace
