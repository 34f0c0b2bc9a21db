// The remastered intro controller's states, driven by the CD drive's state and read
// position over a homebrew disc whose root holds OPN.STM and a few .MMD programs.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "app.h"
#include "cdc.h"
#include "config.h"
#include "disc.h"
#include "intro.h"
#include "io.h"
#include "movie.h"
#include "test_util.h"
#include "zcd.h"

namespace {

constexpr double kDt = 3420.0 * 262.0 / 53693175.0;
constexpr uint32_t kOpnSectors = 400;

// The root directory, with each file's extent.
struct disc_files {
    iso_entry opn, title, first, r0, rx, other;
};

class Intro : public ::testing::Test {
protected:
    std::string dir;
    char old_cwd[PATH_MAX];
    disc_files files{};
    std::vector<int16_t> buf = std::vector<int16_t>(4096 * 2);

    void SetUp() override {
        dir = testutil::scratch_dir();
        testutil::mkdisc({"--out", dir + "/intro", "--format", "iso", "--file",
                          "OPN.STM=@" + std::to_string(kOpnSectors * 2048 - 100), "--file", "TITLEM.MMD=@20000",
                          "--file", "R11A__.MMD=@30000", "--file", "R01A__.MMD=@4096", "--file", "RXXA__.MMD=@4096",
                          "--file", "OTHER.MMD=@4096", "--file", "NOTES.TXT=@100"});
        char err[256];
        ASSERT_TRUE(disc_open((dir + "/intro.iso").c_str(), err, sizeof err)) << err;
        ASSERT_TRUE(iso_find("OPN.STM", &files.opn));
        ASSERT_TRUE(iso_find("TITLEM.MMD", &files.title));
        ASSERT_TRUE(iso_find("R11A__.MMD", &files.first));
        ASSERT_TRUE(iso_find("R01A__.MMD", &files.r0));
        ASSERT_TRUE(iso_find("RXXA__.MMD", &files.rx));
        ASSERT_TRUE(iso_find("OTHER.MMD", &files.other));
        ASSERT_NE(getcwd(old_cwd, sizeof old_cwd), nullptr);
        ASSERT_EQ(chdir(dir.c_str()), 0);   // the movie is looked for in the working directory first
        movie_close();
        cfg_defaults(&cfg);
        cfg.intro = 0;
        drive = {};
        intro_test_assume_video(true);
    }
    void TearDown() override {
        intro_test_assume_video(false);
        movie_close();
        disc_close();
        EXPECT_EQ(chdir(old_cwd), 0);
    }

    bool make_movie(const char* seconds = "3", const char* video = "testsrc=size=320x180:rate=30") {
        return testutil::run({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", video,
                              "-f", "lavfi", "-i", "sine=frequency=500:sample_rate=48000", "-t", seconds, "-c:v",
                              "mpeg4", "-c:a", "pcm_s16le", dir + "/intro.mkv"}) == 0;
    }
    // One frame with the drive at lba in the given state.
    bool step(uint32_t lba, int32_t state = CD_READ, int* count = nullptr) {
        drive.lba = lba;
        drive.state = state;
        int n = -1;
        bool r = intro_step(buf.data(), &n, 4096, kDt);
        if (count) *count = n;
        return r;
    }
    void read_program(const iso_entry& e) { step(e.lba + 1); }
};

TEST_F(Intro, StageFollowsTheLastProgramRead) {
    intro_reset(true);
    EXPECT_EQ(intro_stage(), -1);
    struct {
        const iso_entry* prog;
        int stage;
    } cases[] = {{&files.title, 0}, {&files.first, 1}, {&files.r0, 0}, {&files.rx, 0}, {&files.other, 0}};
    for (auto& c : cases) {
        read_program(*c.prog);
        EXPECT_EQ(intro_stage(), c.stage) << c.prog->name;
    }
    // A paused or stopped drive does not count as reading.
    drive = {};
    step(files.first.lba, CD_PAUSE);
    EXPECT_EQ(intro_stage(), 0);
    // The last sector of a program still belongs to it; the next one does not.
    const uint32_t last = files.first.lba + (files.first.size + 2047) / 2048 - 1;
    step(last);
    EXPECT_EQ(intro_stage(), 1);

    // After a state load: the program under a reading drive, else none.
    drive.state = CD_READ;
    drive.lba = files.title.lba;
    intro_state_loaded();
    EXPECT_EQ(intro_stage(), 0);
    drive.state = CD_STOP;
    intro_state_loaded();
    EXPECT_EQ(intro_stage(), -1);
}

TEST_F(Intro, WithoutAMovieTheGameKeepsItsOpening) {
    intro_reset(true);
    EXPECT_NE(std::string(intro_status()).find("intro.mkv"), std::string::npos) << intro_status();
    int n = -1;
    EXPECT_FALSE(step(files.opn.lba + 100, CD_READ, &n));
    EXPECT_EQ(n, 0);
    EXPECT_FALSE(intro_active());
    read_program(files.title);
    read_program(files.first);
    EXPECT_FALSE(intro_holding());
    argb_pixel still[16];
    EXPECT_FALSE(intro_still(still, 4, 4));
}

// A FIFO named like the movie is no movie: the look-up passes over it at once instead of
// waiting for a writer (which here comes after a few seconds, to end a wait that began).
TEST_F(Intro, AFifoNamedLikeTheMovieIsPassedOver) {
    ASSERT_EQ(mkfifo("intro.mkv", 0600), 0);
    std::atomic<bool> done{false};
    std::atomic<int> waits_ended{0};
    std::thread writer([&] {
        for (int i = 0; i < 300 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        while (!done) {
            const int fd = open("intro.mkv", O_WRONLY | O_NONBLOCK);   // opens only while a reader waits
            if (fd >= 0) {
                ++waits_ended;
                close(fd);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    intro_look();
    const std::string status = intro_status();
    argb_pixel still[16];
    const bool grabbed = intro_still(still, 4, 4);
    intro_reset(true);
    step(files.opn.lba + 100);
    done = true;
    writer.join();
    EXPECT_EQ(waits_ended, 0) << "the look-up waited on the FIFO";
    EXPECT_NE(status.find("Put intro.mkv"), std::string::npos) << status;
    EXPECT_FALSE(grabbed);
    EXPECT_FALSE(intro_active());
}

TEST_F(Intro, AMovieThatCannotBeShownLeavesTheGameItsOpening) {
    // Planar RGB in VP9: shown through FFmpeg's scaler, or, without it, not at all.
    ASSERT_EQ(testutil::run({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                             "testsrc=size=64x48:rate=10", "-t", "2", "-c:v", "libvpx-vp9", "-deadline", "realtime",
                             "-pix_fmt", "gbrp", dir + "/intro.webm"}),
              0);
    if (!movie_available()) GTEST_SKIP() << movie_error();
    movie_test_without_scaler(true);
    intro_reset(true);
    EXPECT_FALSE(step(files.opn.lba + 100));
    EXPECT_FALSE(intro_active());
    read_program(files.title);
    read_program(files.first);
    EXPECT_FALSE(intro_holding());
    EXPECT_NE(std::string(intro_status()).find("can't play here"), std::string::npos) << intro_status();
    EXPECT_NE(std::string(movie_error()).find("intro.webm: pictures in gbrp need libswscale"), std::string::npos)
        << movie_error();

    movie_test_without_scaler(false);
    intro_reset(true);
    EXPECT_TRUE(step(files.opn.lba + 100));
    EXPECT_TRUE(intro_active());
    EXPECT_NE(std::string(intro_status()).find("full screen"), std::string::npos) << intro_status();

    // A picture that turns out impossible to show while playing: the game takes over again.
    // The movie's clock stands past its first pictures; they are taken as the decoder
    // delivers them, however long that takes (the bound only guards against a hang).
    movie_test_without_scaler(true);
    for (int i = 0; i < 600000 && !movie_unshowable(); i++) {
        movie_frame();
        usleep(1000);
    }
    movie_test_without_scaler(false);
    ASSERT_TRUE(movie_unshowable());
    EXPECT_FALSE(step(files.opn.lba + 140));
    EXPECT_FALSE(intro_active());
    EXPECT_NE(std::string(intro_status()).find("can't play here"), std::string::npos) << intro_status();
}

TEST_F(Intro, TheMovieFileIsLookedForWhenTheMenuOpens) {
    intro_reset(true);
    EXPECT_NE(std::string(intro_status()).find("intro.mkv, .webm or .mp4"), std::string::npos);
    ASSERT_TRUE(make_movie("1"));
    if (!movie_available()) GTEST_SKIP() << movie_error();
    EXPECT_NE(std::string(intro_status()).find("intro.mkv, .webm"), std::string::npos);   // not looked again
    intro_look();
    EXPECT_NE(std::string(intro_status()).find("full screen"), std::string::npos) << intro_status();
}

TEST_F(Intro, MovieFollowsTheDriveInsideTheOpeningFile) {
    ASSERT_TRUE(make_movie());
    if (!movie_available()) GTEST_SKIP() << movie_error();
    intro_reset(true);
    const std::string ready = intro_status();
    EXPECT_NE(ready.find("full screen"), std::string::npos) << ready;

    // Outside the file: nothing. The drive reading its first sector seeks to -1.04 s.
    EXPECT_FALSE(step(files.opn.lba - 1));
    int n = 0;
    ASSERT_TRUE(step(files.opn.lba, CD_READ, &n));
    EXPECT_TRUE(intro_active());
    EXPECT_GT(n, 0);
    EXPECT_NEAR(movie_time(), -78.0 / 75 + kDt, 1e-6);
    for (int i = 0; i < n * 2; i++) ASSERT_EQ(buf[i], 0) << "silence before the movie starts";

    // Sector 78 + 75 is one second in; drift up to 0.5 s is left alone.
    const uint32_t one_s = files.opn.lba + 78 + 75;
    ASSERT_TRUE(step(one_s));
    EXPECT_NEAR(movie_time(), 1.0 + kDt, 1e-6);
    const uint32_t later = one_s + 30;   // 0.4 s ahead of the movie
    ASSERT_TRUE(step(later));
    EXPECT_NEAR(movie_time(), 1.0 + 2 * kDt, 1e-6);
    ASSERT_TRUE(step(one_s + 60));   // 0.8 s ahead: seek
    EXPECT_NEAR(movie_time(), 1.8 + kDt, 1e-6);

    // A paused drive inside the file: the movie runs on the frame clock, no seeks.
    const double t = movie_time();
    ASSERT_TRUE(step(files.opn.lba, CD_PAUSE));
    EXPECT_NEAR(movie_time(), t + kDt, 1e-6);

    // opn_end (the sector after the file) still counts; one further deactivates.
    const uint32_t end = files.opn.lba + kOpnSectors;
    EXPECT_TRUE(step(end));
    EXPECT_TRUE(intro_active());
    EXPECT_FALSE(step(end + 1));
    EXPECT_FALSE(intro_active());

    // Choosing the game's own opening stops the movie.
    ASSERT_TRUE(step(one_s));
    cfg.intro = 1;
    EXPECT_FALSE(step(one_s));
    EXPECT_FALSE(intro_active());
    EXPECT_EQ(intro_status(), ready) << "the help still tells that the movie is ready";

    // A second reset keeps the open movie and does not try again.
    cfg.intro = 0;
    intro_reset(true);
    EXPECT_TRUE(movie_is_open());
    EXPECT_TRUE(step(one_s));
}

TEST_F(Intro, NewGameHoldNeedsTitleThenFirstRound) {
    ASSERT_TRUE(make_movie());
    if (!movie_available()) GTEST_SKIP() << movie_error();

    // Title, another program, then the first round: no hold.
    intro_reset(true);
    read_program(files.title);
    read_program(files.other);
    read_program(files.first);
    EXPECT_FALSE(intro_holding());

    // Without the new-game flag: no hold.
    intro_reset(false);
    read_program(files.title);
    read_program(files.first);
    EXPECT_FALSE(intro_holding());

    // Title straight into the first round: hold, the movie starts 0.4 s early.
    intro_reset(true);
    read_program(files.title);
    EXPECT_FALSE(step(files.first.lba));
    ASSERT_TRUE(intro_holding());
    EXPECT_TRUE(intro_active());
    EXPECT_NEAR(movie_time(), -0.4, 1e-9);
    EXPECT_EQ(intro_stage(), 1);

    // A skip before the movie has started is ignored.
    EXPECT_GT(intro_hold_step(true, buf.data(), 4096, kDt), 0);
    EXPECT_TRUE(intro_holding());
    int frames = 0;
    while (movie_time() <= 0) frames += intro_hold_step(false, buf.data(), 4096, kDt);
    EXPECT_GT(frames, 0);
    EXPECT_TRUE(intro_holding());
    intro_hold_step(true, buf.data(), 4096, kDt);
    EXPECT_FALSE(intro_holding());
    EXPECT_FALSE(intro_active());

    // A loaded state ends a hold.
    intro_reset(true);
    read_program(files.title);
    step(files.first.lba);
    ASSERT_TRUE(intro_holding());
    intro_state_loaded();
    EXPECT_FALSE(intro_holding());
    EXPECT_FALSE(intro_active());
}

// The key that skips the movie is held into the game's first frames: the console sees
// nothing of that press, only of a new one after it was released.
TEST_F(Intro, TheKeyThatSkipsTheMovieNeverReachesTheGame) {
    ASSERT_TRUE(make_movie());
    if (!movie_available()) GTEST_SKIP() << movie_error();
    io_init();
    io_six_button = 0;
    main_w8(0xA10009, 0x40);   // TH is an output
    // The game's TH-low read of port 1: Start is bit 5, active low.
    auto start_seen = [] {
        main_w8(0xA10003, 0x00);
        const bool low = (main_r8(0xA10003) & 0x20) == 0;
        main_w8(0xA10003, 0x40);
        main_r8(0xA10003);
        return low;
    };
    // Each pass the main loop hands the pad to the console, then runs its frames.
    auto pass = [](uint16_t held) { io_set_pad(0, app_console_pad(held)); };
    intro_reset(true);
    read_program(files.title);
    step(files.first.lba);
    ASSERT_TRUE(intro_holding());
    while (movie_time() <= 0) {
        pass(0);
        intro_hold_step(false, buf.data(), 4096, kDt);
    }
    pass(PAD_START);
    intro_hold_step(true, buf.data(), 4096, kDt);   // Start skips the movie
    ASSERT_FALSE(intro_holding());
    for (int i = 0; i < 5; ++i) {
        pass(PAD_START | PAD_A);
        EXPECT_FALSE(start_seen()) << "pass " << i;
    }
    pass(0);
    EXPECT_FALSE(start_seen());
    pass(PAD_START);
    EXPECT_TRUE(start_seen()) << "a new press reaches the game";
}

TEST_F(Intro, HoldEndsByItselfAndSoundFadesOut) {
    ASSERT_TRUE(make_movie("91", "testsrc=size=32x32:rate=2"));
    if (!movie_available()) GTEST_SKIP() << movie_error();
    intro_reset(true);
    read_program(files.title);
    step(files.first.lba);
    ASSERT_TRUE(intro_holding());

    // 90.46 .. 90.54 s, then 90.54 .. 90.62 s: full, fading from 90.5, silent from 90.6.
    movie_seek(90.46);
    // The decoder has reached the new place once it has read as far ahead as it will
    // (the bound only guards against a hang).
    for (int i = 0; i < 600000 && !movie_test_idle(); i++) usleep(1000);
    ASSERT_TRUE(movie_test_idle()) << "the decoder never caught up";
    std::vector<int16_t> a(4096 * 2), b(4096 * 2);
    ASSERT_EQ(intro_hold_step(false, a.data(), 4096, 0.08), 3840);
    ASSERT_EQ(intro_hold_step(false, b.data(), 4096, 0.08), 3840);
    auto peak = [](const std::vector<int16_t>& v, int from, int to) {
        int m = 0;
        for (int i = from; i < to; i++) m = std::max(m, std::abs((int)v[2 * i]));
        return m;
    };
    const int full = peak(a, 0, 1900);                 // before 90.5 s
    const int half = peak(b, 480 + 96 - 48, 480 + 96 + 48);   // around 90.552 s
    EXPECT_GT(full, 500);
    EXPECT_NEAR(half, full * 0.48, full * 0.06);
    EXPECT_EQ(peak(b, 2880, 3840), 0);                 // from 90.6 s
    EXPECT_TRUE(intro_holding());

    movie_seek(90.84);
    intro_hold_step(false, buf.data(), 4096, kDt);
    EXPECT_FALSE(intro_holding());
}

TEST_F(Intro, StillComesFromTheMovieFile) {
    ASSERT_TRUE(make_movie());
    if (!movie_available()) GTEST_SKIP() << movie_error();
    std::vector<argb_pixel> still(64 * 36, 0);
    ASSERT_TRUE(intro_still(still.data(), 64, 36));
    int lit = 0;
    for (argb_pixel p : still) lit += (p & 0xFFFFFF) != 0;
    EXPECT_GT(lit, 64 * 36 / 2);
}

}  // namespace
