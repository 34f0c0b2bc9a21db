// The main loop's game pass and frame step on a running homebrew disc, in a real window
// (Xvfb in CI): pause, fast forward, where Start goes, and the key that skips the intro.
#include <gtest/gtest.h>
#include <SDL3/SDL.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <thread>

#include "app.h"
#include "cdc.h"
#include "config.h"
#include "disc.h"
#include "hle.h"
#include "input.h"
#include "intro.h"
#include "movie.h"
#include "platform.h"
#include "test_util.h"
#include "ui.h"
#include "vdp.h"
#include "zcd.h"

namespace {

// Keys the test binds: vk_code is the upper-case letter.
struct key_def {
    SDL_Keycode key;
    SDL_Scancode scancode;
};
constexpr key_def kA{'a', SDL_SCANCODE_A}, kS{'s', SDL_SCANCODE_S}, kF{'f', SDL_SCANCODE_F}, kP{'p', SDL_SCANCODE_P},
                  kPause{SDLK_PAUSE, SDL_SCANCODE_PAUSE}, kX{'x', SDL_SCANCODE_X}, kC{'c', SDL_SCANCODE_C},
                  kEsc{SDLK_ESCAPE, SDL_SCANCODE_ESCAPE};

void key(const key_def& k, bool down) {
    SDL_Event e{};
    e.type = down ? SDL_EVENT_KEY_DOWN : SDL_EVENT_KEY_UP;
    e.key.key = k.key;
    e.key.scancode = k.scancode;
    e.key.down = down;
    input_event(&e);
    input_poll();
}

// The console buttons the game sees on port 1 (pad_word bits), both TH halves read so no
// latched press stays behind.
uint16_t game_sees() {
    main_w8(0xA10009, 0x40);
    main_w8(0xA10003, 0x40);
    const uint8_t high = main_r8(0xA10003);
    main_w8(0xA10003, 0x00);
    const uint8_t low = main_r8(0xA10003);
    uint16_t w = uint16_t(~high & 0x0F) | uint16_t((~high & 0x30) >> 0);   // directions, B, C
    if (!(low & 0x10)) w |= 0x40;   // A
    if (!(low & 0x20)) w |= 0x80;   // Start
    return w;
}

// The loop's own clock: time moves only where the loop sleeps and where it presents. A
// present costs draw_cost for the drawing and then either swap_cost, for a swap that does
// not wait for the display, or lasts until the display's next refresh, for one that does.
struct loop_clock {
    static inline double t = 1000.0;
    static inline uint64_t presents_seen = 0;
    static inline double draw_cost = 0.003, swap_cost = 0.006, period = 1.0 / 60;
    static inline bool swap_waits = false;

    static double now() {
        for (const uint64_t p = plat_presents(); presents_seen < p; ++presents_seen) {
            t += draw_cost;
            t = swap_waits ? std::ceil(t / period + 1e-9) * period : t + swap_cost;
        }
        return t;
    }
    // A sleep always ends a little late.
    static void sleep_until(double until) { t = std::max(now(), until) + 1e-6; }
    static void install(double swap, bool waits) {
        presents_seen = plat_presents();
        swap_cost = swap;
        swap_waits = waits;
        period = 1.0 / plat_refresh_rate();
        app_set_clock(now, sleep_until);
    }
};

class AppLoop : public testing::Test {
protected:
    std::string dir;
    char old_cwd[PATH_MAX] = "";
    iso_entry title{}, first{};

    void SetUp() override {
        if (!getenv("DISPLAY")) GTEST_SKIP() << "no display";
        ASSERT_TRUE(apptest_prefix.empty() && uitest_prefix.empty()) << "a test harness is set";
        dir = testutil::scratch_dir();
        ASSERT_NE(getcwd(old_cwd, sizeof old_cwd), nullptr);
        ASSERT_EQ(chdir(dir.c_str()), 0);   // settings and the movie live in the working directory
        testutil::mkdisc({"--out", dir + "/loop", "--format", "iso", "--ip", testutil::guest("smoke_ip"), "--sp",
                          testutil::guest("smoke_sp"), "--file", "TITLEM.MMD=@20000", "--file",
                          "R11A__.MMD=@60000"});
        char err[512] = "";
        ASSERT_TRUE(machine_start((dir + "/loop.iso").c_str(), err, sizeof err)) << err;
        ASSERT_TRUE(iso_find("TITLEM.MMD", &title));
        ASSERT_TRUE(iso_find("R11A__.MMD", &first));
        ASSERT_TRUE(plat_open());
        input_reset();
        cfg_defaults(&cfg);
        cfg.vsync = 0;
        cfg.intro = 0;
        cfg.ff_speed = 4;
        cfg.key[BIND_A] = 'A';
        cfg.key[BIND_START] = 'S';
        cfg.key[BIND_FAST_FORWARD] = 'F';
        ui_init();
        intro_reset(false);
    }
    void TearDown() override {
        app_set_clock(nullptr, nullptr);
        snd_close();   // waits for an attempt still running
        snd_set_opener(nullptr);
        app_set_sound_open(false);
        if (!old_cwd[0]) return;
        intro_test_assume_video(false);
        input_reset();
        plat_close();
        disc_close();
        EXPECT_EQ(chdir(old_cwd), 0);
    }
    // One pass after the wall clock has moved on by a frame or two.
    static int pass(bool fresh = false) {
        std::this_thread::sleep_for(std::chrono::milliseconds(35));
        return app_test_game_pass(fresh);
    }
    // The drive reading inside a program of the disc, seen by the intro controller at the
    // end of the next frame.
    static void drive_reads(const iso_entry& e) {
        drive.state = CD_READ;
        drive.deliver = 0;
        drive.lba = e.lba + 1;
        drive.end = 0xFFFFFFFFu;
    }
};

TEST_F(AppLoop, PauseStopsFramesAndFreezesThePad) {
    ASSERT_GE(pass(true), 1);
    key(kP, true);
    const uint64_t frames = zcd.frame_count;
    EXPECT_EQ(pass(), 0);
    EXPECT_STREQ(osd_current(), "Paused");
    key(kPause, true);   // P and Pause together: still one toggle
    key(kA, true);
    EXPECT_EQ(pass(), 0);
    EXPECT_EQ(pass(), 0);
    EXPECT_EQ(zcd.frame_count, frames);
    EXPECT_EQ(game_sees() & 0x40, 0) << "the pad is not handed over while paused";
    key(kP, false);
    key(kPause, false);
    pass();
    key(kPause, true);
    EXPECT_GE(pass(), 1);
    EXPECT_STREQ(osd_current(), "Resumed");
    EXPECT_GT(zcd.frame_count, frames);
    EXPECT_EQ(game_sees() & 0x40, 0x40);
}

// Where the swap does not pace the loop (VSync off here), a pass presents only a picture
// that differs from the one the window shows: a frame ran, a message came, the window was
// uncovered. A paused game presents nothing however many passes go by.
TEST_F(AppLoop, OnlyANewPicturePresents) {
    ASSERT_GE(pass(true), 1);
    key(kP, true);
    EXPECT_EQ(pass(), 0);
    uint64_t presents = plat_presents();
    for (int i = 0; i < 3; i++) EXPECT_EQ(pass(), 0);
    EXPECT_EQ(plat_presents(), presents) << "the paused picture is presented again";
    osd_message("State slot %d", 3);
    pass();
    EXPECT_EQ(plat_presents(), presents + 1) << "a new message is not shown";
    SDL_Event e{};
    e.type = SDL_EVENT_WINDOW_EXPOSED;
    ASSERT_TRUE(SDL_PushEvent(&e));
    plat_events();
    pass();
    EXPECT_EQ(plat_presents(), presents + 2) << "an uncovered window is not drawn again";
    pass();
    EXPECT_EQ(plat_presents(), presents + 2);
    key(kP, false);
    pass();
    key(kP, true);   // resumed: every frame that runs is presented
    presents = plat_presents();
    EXPECT_GE(pass(), 1);
    EXPECT_EQ(plat_presents(), presents + 1);
}

TEST_F(AppLoop, FastForwardRunsItsFramesEveryPass) {
    pass(true);
    key(kF, true);
    for (int i = 0; i < 3; i++) {
        const uint64_t before = zcd.frame_count;
        EXPECT_EQ(pass(), 4);
        EXPECT_EQ(zcd.frame_count, before + 4);
    }
}

TEST_F(AppLoop, StartGoesToTheGameOutsideARoundAndToTheMenuInOne) {
    // Held when the game is entered: the console does not see it until it is released.
    key(kS, true);
    pass(true);
    EXPECT_EQ(game_sees() & 0x80, 0);
    key(kS, false);
    pass();
    // The title program: Start is the game's.
    drive_reads(title);
    pass();
    EXPECT_EQ(intro_stage(), 0);
    key(kS, true);
    EXPECT_GE(pass(), 0);
    EXPECT_EQ(game_sees() & 0x80, 0x80);
    key(kS, false);
    pass();
    // A round: Start opens the menu.
    drive_reads(first);
    pass();
    EXPECT_EQ(intro_stage(), 1);
    key(kS, true);
    EXPECT_EQ(pass(), -1);
}

TEST_F(AppLoop, SkipKeyEndsTheIntroHoldAndStaysAwayFromTheGame) {
    intro_test_assume_video(true);
    ASSERT_EQ(testutil::run({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                             "testsrc=size=64x48:rate=10", "-t", "3", "-c:v", "mpeg4", dir + "/intro.mkv"}),
              0);
    if (!movie_available()) GTEST_SKIP() << movie_error();
    intro_reset(true);
    pass(true);
    drive_reads(title);
    pass();
    drive_reads(first);
    pass();
    ASSERT_TRUE(intro_holding());
    // A press before the movie has started (it starts 0.4 s early) does not skip, nor does
    // the same key still held once it has.
    const uint64_t frames = zcd.frame_count;
    key(kA, true);
    while (movie_time() <= 0) pass();
    pass();
    EXPECT_TRUE(intro_holding());
    key(kA, false);
    pass();
    EXPECT_TRUE(intro_holding());
    EXPECT_EQ(zcd.frame_count, frames) << "the machine waits while the movie holds it";
    // A new press skips; the key stays away from the game until it is released.
    key(kA, true);
    pass();
    EXPECT_FALSE(intro_holding());
    EXPECT_GE(pass(), 1);
    EXPECT_EQ(game_sees() & 0x40, 0);
    key(kA, false);
    pass();
    key(kA, true);
    pass();
    EXPECT_EQ(game_sees() & 0x40, 0x40);
}

// A, B, C and Start each skip the movie that holds the game; Start there never opens the
// pause menu, although the hold begins as the first round is read.
TEST_F(AppLoop, StartSkipsTheIntroHoldAsABAndCDo) {
    intro_test_assume_video(true);
    ASSERT_EQ(testutil::run({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                             "testsrc=size=64x48:rate=10", "-t", "3", "-c:v", "mpeg4", dir + "/intro.mkv"}),
              0);
    if (!movie_available()) GTEST_SKIP() << movie_error();
    ASSERT_EQ(cfg.key[BIND_B], 'X');
    ASSERT_EQ(cfg.key[BIND_C], 'C');
    const struct {
        const char* name;
        key_def key;
    } cases[] = {{"A", kA}, {"B", kX}, {"C", kC}, {"Start", kS}};
    pass(true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        intro_reset(true);
        drive_reads(title);
        pass();
        drive_reads(first);
        pass();
        ASSERT_TRUE(intro_holding());
        while (movie_time() <= 0) pass();
        key(c.key, true);
        EXPECT_NE(pass(), -1) << "the pass stays in the game";
        EXPECT_FALSE(intro_holding());
        key(c.key, false);
        EXPECT_NE(pass(), -1);
    }
}

// Changed backup RAM is written every 60 emulated frames, counted in frames however long
// the passes take (fast forward here, 16 frames a pass and then 1 up to the 60th, as fast as
// the passes come); unchanged, it is not written.
TEST_F(AppLoop, BackupRamIsSavedEverySixtyFramesWhenChanged) {
    pass(true);
    key(kF, true);
    // Runs passes of the given frames each until the autosave writes the file; the frames
    // run until then, or 0 when it was not written within total.
    const auto frames_until_written = [](int per_pass, int total) {
        cfg.ff_speed = per_pass;
        for (int frames = per_pass; frames <= total; frames += per_pass) {
            EXPECT_EQ(app_test_game_pass(false), per_pass);
            if (std::filesystem::exists("backup_ram.bin")) return frames;
        }
        return 0;
    };
    bram_touch();
    ASSERT_GT(frames_until_written(16, 64), 0) << "not written within 64 frames";   // counts from there
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(std::filesystem::remove("backup_ram.bin"));
        bram_touch();
        ASSERT_EQ(frames_until_written(16, 48), 0) << "written before the 49th frame";
        const int more = frames_until_written(1, 60);
        ASSERT_NE(more, 0) << "not written within 108 frames";
        EXPECT_EQ(48 + more, 60);
    }
    ASSERT_TRUE(std::filesystem::remove("backup_ram.bin"));
    EXPECT_EQ(frames_until_written(16, 160), 0) << "written again unchanged";
}

// The menu shows no messages: a backup-RAM write that fails on the way into it is told
// again when the game goes on, while the saves are still unwritten.
TEST_F(AppLoop, SaveFailedOnTheWayIntoTheMenuIsToldAgainInTheGame) {
    pass(true);
    const std::string gone = dir + "/gone";
    ASSERT_EQ(mkdir(gone.c_str(), 0755), 0);
    ASSERT_EQ(chdir(gone.c_str()), 0);
    ASSERT_EQ(rmdir(gone.c_str()), 0);   // no file can be written here
    bram_touch();
    key(kEsc, true);
    testing::internal::CaptureStderr();
    EXPECT_EQ(pass(), -1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("couldn't write backup_ram.bin"), std::string::npos) << err;
    key(kEsc, false);
    osd_message("%s", "");
    app_test_game_pass(true);   // resume
    EXPECT_NE(std::string(osd_current()).find("Couldn't write backup_ram.bin"), std::string::npos) << osd_current();
    // Once written, a resume says nothing.
    ASSERT_EQ(chdir(dir.c_str()), 0);
    EXPECT_TRUE(app_bram_save_point(false));
    osd_message("%s", "");
    app_test_game_pass(true);
    EXPECT_STREQ(osd_current(), "");
}

// With VSync on, a paused game presents nothing and sleeps between its passes, however
// long the buffer swap takes, once the swap is seen not to wait for the display; a new
// frame is presented once. A swap that waits for the display paces the loop as before:
// every pass presents.
TEST_F(AppLoop, UnchangedPictureIsNotPresentedHoweverLongTheSwapTakes) {
    cfg.vsync = 1;
    const struct {
        const char* name;
        double swap;
        bool waits;
    } cases[] = {
        {"quick swap", 0.002, false},
        {"software swap, 6 ms", 0.006, false},
        {"slow software swap, 22 ms", 0.022, false},
        {"swap that waits for the display", 0.0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        loop_clock::install(c.swap, c.waits);
        ASSERT_GE(app_test_game_pass(true), 0);
        for (int i = 0; i < 12; i++) app_test_game_pass(false);   // the swap is judged meanwhile
        key(kP, true);
        EXPECT_EQ(app_test_game_pass(false), 0);
        key(kP, false);
        osd_message("%s", "");
        app_test_game_pass(false);
        const uint64_t presents = plat_presents();
        const double t = loop_clock::now();
        for (int i = 0; i < 20; i++) EXPECT_EQ(app_test_game_pass(false), 0);
        if (c.waits) {
            EXPECT_EQ(plat_presents(), presents + 20) << "the swap no longer paces the loop";
        } else {
            EXPECT_EQ(plat_presents(), presents) << "a paused game presents its picture again";
            EXPECT_GE(loop_clock::now() - t, 19 / 60.0) << "the paused passes do not sleep";
        }
        key(kP, true);
        EXPECT_GE(app_test_game_pass(false), 0);
        key(kP, false);
        // Running: this disc's picture stands still, so frames that leave it as it was
        // show nothing new; once every frame changes the colours, each new picture is
        // presented once.
        for (const bool colours_change : {false, true}) {
            SCOPED_TRACE(colours_change ? "a new picture every frame" : "a still picture");
            const uint64_t before = plat_presents();
            int frames = 0, passes_with_frames = 0;
            for (int i = 0; i < 10; i++) {
                if (colours_change)
                    for (uint16_t& c : vdp.cram) c ^= 0x0EEE;
                const int ran = app_test_game_pass(false);
                frames += ran;
                passes_with_frames += ran > 0;
            }
            EXPECT_GE(frames, 8);
            if (c.waits) EXPECT_EQ(plat_presents(), before + 10);
            else if (colours_change) EXPECT_EQ(plat_presents(), before + uint64_t(passes_with_frames)) << "a new picture is presented once";
            else EXPECT_EQ(plat_presents(), before) << "an unchanged picture is presented again";
        }
    }
}

// A sound device that takes long to fail: it waits for the test's word, at most 2 s.
struct slow_device {
    static inline std::atomic<bool> answer{false};
    static inline std::atomic<int> begun{0}, ended{0};
    static inline std::atomic<SDL_ThreadID> thread{0};
    static SDL_AudioStream* open() {
        thread = SDL_GetCurrentThreadID();
        ++begun;
        for (int i = 0; i < 2000 && !answer; i++) SDL_Delay(1);
        ++ended;
        return nullptr;
    }
    // Waits (in real time, at most 3 s) until the count reaches n.
    static bool wait(const std::atomic<int>& count, int n) {
        for (int i = 0; i < 3000 && count < n; i++) SDL_Delay(1);
        return count >= n;
    }
};

// The device found at last: SDL's dummy device, held paused so that what reaches it stays
// queued.
SDL_AudioStream* held_dummy_device() {
    SDL_SetEnvironmentVariable(SDL_GetEnvironment(), "SDL_AUDIO_DRIVER", "dummy", true);
    SDL_AudioStream* s = snd_open_stream();
    SDL_UnsetEnvironmentVariable(SDL_GetEnvironment(), "SDL_AUDIO_DRIVER");
    if (s) SDL_PauseAudioStreamDevice(s);
    return s;
}

class SoundRetry : public AppLoop {
protected:
    // Passes until the loop's clock is past t (the clock moves as the loop sleeps).
    static void passes_until(double t) {
        while (loop_clock::now() <= t) ASSERT_GE(app_test_loop_pass(false), 0);
    }
};

// Without a sound device the loop tries again every 5 s on its clock, on another thread:
// the passes go on while the device takes its time to fail, the machine's sound is
// dropped meanwhile, and a device found later is taken into use.
TEST_F(SoundRetry, DeviceIsTriedWithoutStallingAFrame) {
    slow_device::answer = false;
    slow_device::begun = slow_device::ended = 0;
    snd_set_opener(slow_device::open);
    loop_clock::install(0.006, false);
    const double start = loop_clock::now();
    ASSERT_GE(app_test_loop_pass(true), 1);
    loop_clock::t = start + 4.9;   // a stall: the loop drops the backlog
    passes_until(start + 5.0);
    EXPECT_EQ(slow_device::begun, 0) << "tried before 5 s had passed";
    app_test_loop_pass(false);   // this pass starts the attempt
    ASSERT_TRUE(slow_device::wait(slow_device::begun, 1));
    EXPECT_NE(slow_device::thread.load(), SDL_GetCurrentThreadID()) << "the device is tried on the loop's thread";
    EXPECT_EQ(slow_device::ended, 0) << "the pass waited for the device";
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(app_test_loop_pass(false), 1) << "no frame runs while the device is tried";
        EXPECT_EQ(audio_ring_frames(), 0) << "the sound is kept for a device that is not there";
    }
    EXPECT_EQ(slow_device::begun, 1);
    slow_device::answer = true;
    ASSERT_TRUE(slow_device::wait(slow_device::ended, 1));
    app_test_loop_pass(false);
    EXPECT_STREQ(osd_current(), "No sound device");
    // The next try comes 5 s after the last began, and says nothing again.
    osd_message("%s", "");
    loop_clock::t = start + 9.9;
    passes_until(start + 10.0);
    EXPECT_EQ(slow_device::begun, 1);
    passes_until(start + 10.1);
    ASSERT_TRUE(slow_device::wait(slow_device::ended, 2));
    app_test_loop_pass(false);
    EXPECT_STREQ(osd_current(), "");
    // A device appears: the next try finds it, and the sound goes to it from then on.
    snd_set_opener(held_dummy_device);
    loop_clock::t = start + 15.0;
    passes_until(start + 15.1);
    for (int i = 0; i < 3000 && strcmp(osd_current(), "Sound found") != 0; i++) {
        app_test_loop_pass(false);
        SDL_Delay(1);
    }
    EXPECT_STREQ(osd_current(), "Sound found");
    for (int i = 0; i < 4; i++) app_test_loop_pass(false);
    EXPECT_GE(snd_busy(), 1024) << "the sound does not reach the device found";
}

}  // namespace
