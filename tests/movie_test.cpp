// The movie player on small movies made at test time with the ffmpeg command.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "movie.h"
#include "test_util.h"

namespace {

// Encodes a movie with the ffmpeg command from lavfi sources; empty path when it fails.
std::string make_movie(const std::string& name, const std::vector<std::string>& args) {
    std::string path = testutil::scratch_dir() + "/" + name;
    std::vector<std::string> cmd{"ffmpeg", "-hide_banner", "-loglevel", "error", "-y"};
    cmd.insert(cmd.end(), args.begin(), args.end());
    cmd.push_back(path);
    return testutil::run(cmd) == 0 ? path : std::string();
}

std::string test_movie() {
    return make_movie("clip.mkv", {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=30", "-f", "lavfi", "-i",
                                   "sine=frequency=1000:sample_rate=48000", "-t", "2", "-c:v", "mpeg4", "-q:v",
                                   "3", "-c:a", "pcm_s16le"});
}

// Waits until the decode thread has read as far ahead as it will; the clock never waits
// for it. The limit only guards against a hang: a busy machine takes as long as it takes.
void let_decoder_fill() {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(10);
    while (!movie_test_idle() && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(movie_test_idle()) << "the decoder never caught up";
}

// The gain is the player's setting, kept from one movie to the next (the intro sets its own).
struct Movie : testing::Test {
    void SetUp() override { movie_gain(1.0); }
};

TEST_F(Movie, LibrariesLoad) {
    ASSERT_TRUE(movie_available()) << movie_error();
    EXPECT_TRUE(movie_available());   // the outcome is kept
}

TEST_F(Movie, ClockHandsOutAudioWithoutDrift) {
    std::string path = test_movie();
    ASSERT_FALSE(path.empty());
    ASSERT_TRUE(movie_open(path.c_str())) << movie_error();
    let_decoder_fill();
    std::vector<int16_t> buf(4096 * 2);
    int total = 0, loud = 0;
    for (int i = 0; i < 60; ++i) {
        int n = movie_advance(buf.data(), 4096, 1.0 / 60.0);
        EXPECT_TRUE(n == 800) << n;
        total += n;
        for (int k = 0; k < n; ++k) loud += std::abs(buf[2 * k]) > 1000;
    }
    EXPECT_EQ(total, 48000);
    EXPECT_GT(loud, 20000);   // the sine is there, not silence
    EXPECT_NEAR(movie_time(), 1.0, 1e-9);

    // A step larger than the buffer skips the excess and fills the buffer exactly.
    EXPECT_EQ(movie_advance(buf.data(), 100, 0.1), 100);
}

TEST_F(Movie, FramesFollowTheClock) {
    std::string path = test_movie();
    ASSERT_FALSE(path.empty());
    ASSERT_TRUE(movie_open(path.c_str())) << movie_error();
    let_decoder_fill();
    std::vector<int16_t> buf(4096 * 2);
    movie_advance(buf.data(), 4096, 0.0);
    const movie_pic* pic = movie_frame();
    ASSERT_NE(pic, nullptr);
    EXPECT_EQ(pic->w, 320);
    EXPECT_EQ(pic->h, 240);
    EXPECT_EQ(pic->chroma_w, 160);
    EXPECT_EQ(pic->chroma_h, 120);
    EXPECT_EQ(pic->depth, 8);
    EXPECT_EQ(pic->bt709, 0);   // unspecified colour space below 720 lines
    int first = pic->serial;
    EXPECT_EQ(movie_frame()->serial, first);   // unchanged while the clock stands
    movie_advance(buf.data(), 4096, 0.1);
    let_decoder_fill();
    ASSERT_NE(movie_frame(), nullptr);
    EXPECT_NE(movie_frame()->serial, first);
}

TEST_F(Movie, SeekBeforeTheStartGivesSilenceAndNoPicture) {
    std::string path = test_movie();
    ASSERT_FALSE(path.empty());
    ASSERT_TRUE(movie_open(path.c_str())) << movie_error();
    movie_seek(-0.4);
    let_decoder_fill();
    // 0.4 s before the movie: 19,200 samples of silence and no picture.
    std::vector<int16_t> buf(800 * 2);
    int silent = 0;
    for (int i = 0; i < 23; ++i) {
        int n = movie_advance(buf.data(), 800, 1.0 / 60.0);
        for (int k = 0; k < 2 * n; ++k) ASSERT_EQ(buf[k], 0) << "call " << i;
        silent += n;
        EXPECT_EQ(movie_frame(), nullptr) << "call " << i;
    }
    EXPECT_EQ(silent, 23 * 800);
    movie_advance(buf.data(), 800, 1.0 / 60.0);   // the clock reaches 0
    let_decoder_fill();
    EXPECT_NE(movie_frame(), nullptr);
    movie_advance(buf.data(), 800, 1.0 / 60.0);
    int loud = 0;
    for (int k = 0; k < 800; ++k) loud += std::abs(buf[2 * k]) > 1000;
    EXPECT_GT(loud, 300);
}

// The containers and codecs an intro comes in, each decoded to pictures and sound.
TEST_F(Movie, DecodesEachContainer) {
    struct Case {
        const char* name;
        std::vector<std::string> codecs;
    };
    const Case cases[] = {
        {"clip.webm", {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-pix_fmt", "yuv420p", "-c:a", "libopus"}},
        {"clip.mp4", {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac"}},
        {"clip.mkv", {"-c:v", "mpeg4", "-c:a", "flac"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25", "-f", "lavfi", "-i",
                                      "sine=frequency=1000:sample_rate=48000", "-t", "1"};
        args.insert(args.end(), c.codecs.begin(), c.codecs.end());
        std::string path = make_movie(c.name, args);
        ASSERT_FALSE(path.empty()) << c.name;
        ASSERT_TRUE(movie_open(path.c_str())) << c.name << ": " << movie_error();
        let_decoder_fill();
        std::vector<int16_t> buf(4800 * 2);
        int loud = 0;
        for (int i = 0; i < 5; ++i) {
            int n = movie_advance(buf.data(), 4800, 0.1);
            ASSERT_EQ(n, 4800) << c.name;
            for (int k = 0; k < n; ++k) loud += std::abs(buf[2 * k]) > 1000;
            let_decoder_fill();
        }
        EXPECT_GT(loud, 10000) << c.name;
        const movie_pic* pic = movie_frame();
        ASSERT_NE(pic, nullptr) << c.name;
        EXPECT_EQ(pic->w, 160) << c.name;
        EXPECT_EQ(pic->h, 120) << c.name;
    }
}

// An audio time stamp far in the future fills at most one ring of silence, at once.
TEST_F(Movie, FarAudioJumpDoesNotStallTheDecoder) {
    std::string path = make_movie("jump.mkv", {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10", "-f", "lavfi", "-i",
                                               "sine=frequency=1000:sample_rate=48000", "-t", "1", "-af",
                                               "asetpts='if(gte(T,0.5),PTS+1000000/TB,PTS)'", "-c:v", "mpeg4",
                                               "-c:a", "pcm_s16le"});
    ASSERT_FALSE(path.empty());
    ASSERT_TRUE(movie_open(path.c_str())) << movie_error();
    let_decoder_fill();
    std::vector<int16_t> buf(4800 * 2);
    EXPECT_EQ(movie_advance(buf.data(), 4800, 0.1), 4800);
    movie_seek(0.0);   // the thread must still answer
    let_decoder_fill();
    EXPECT_EQ(movie_advance(buf.data(), 4800, 0.1), 4800);
    EXPECT_NE(movie_frame(), nullptr);
}

TEST_F(Movie, GrabConvertsOneStill) {
    std::string path = make_movie("grey.mkv", {"-f", "lavfi", "-i", "color=c=0x808080:size=64x48:rate=10", "-t",
                                               "1", "-c:v", "mpeg4", "-q:v", "1", "-pix_fmt", "yuv420p"});
    ASSERT_FALSE(path.empty());
    std::vector<uint32_t> px(16 * 12, 0);
    ASSERT_TRUE(movie_grab(path.c_str(), px.data(), 16, 12, 0.5));
    for (uint32_t p : px) {
        EXPECT_EQ(p >> 24, 0xFFu);
        for (int shift : {0, 8, 16}) EXPECT_NEAR(int(p >> shift & 0xFF), 0x80, 3);
    }
}

// What the YUV shader makes of one 8-bit sample triple (red, green, blue; 0..255).
std::array<int, 3> shader_rgb(int y, int u, int v, bool full, bool bt709) {
    double Y = y / 255.0, U = u / 255.0 - 0.5, V = v / 255.0 - 0.5;
    if (!full) {
        Y = (Y - 16.0 / 255) * 255 / 219;
        U *= 255.0 / 224;
        V *= 255.0 / 224;
    }
    const double r = bt709 ? Y + 1.5748 * V : Y + 1.4020 * V;
    const double g = bt709 ? Y - 0.1873 * U - 0.4681 * V : Y - 0.3441 * U - 0.7141 * V;
    const double b = bt709 ? Y + 1.8556 * U : Y + 1.7720 * U;
    auto c = [](double x) { return int(std::lround(std::clamp(x, 0.0, 1.0) * 255)); };
    return {c(r), c(g), c(b)};
}

// VP9 can carry planar RGB, which the YUV shader cannot take: the scaler turns it into
// planar YUV; without the scaler such a movie does not open, so nothing shows black.
TEST_F(Movie, PlanarRgbIsConvertedOrRefused) {
    const std::string path = make_movie("rgb.webm", {"-f", "lavfi", "-i", "color=c=0xE02010:size=64x48:rate=10", "-t",
                                                     "1", "-c:v", "libvpx-vp9", "-deadline", "realtime",
                                                     "-lossless", "1", "-pix_fmt", "gbrp"});
    ASSERT_FALSE(path.empty());
    ASSERT_TRUE(movie_open(path.c_str())) << movie_error();
    let_decoder_fill();
    std::vector<int16_t> buf(4096 * 2);
    movie_advance(buf.data(), 4096, 0.2);
    const movie_pic* pic = movie_frame();
    ASSERT_NE(pic, nullptr) << movie_error();
    EXPECT_FALSE(movie_unshowable());
    EXPECT_EQ(pic->w, 64);
    EXPECT_EQ(pic->chroma_w, 64);   // 4:4:4: no colour is lost
    EXPECT_EQ(pic->chroma_h, 48);
    EXPECT_EQ(pic->depth, 8);
    for (int y : {0, 20, 47}) {
        const int x = 31;
        const auto rgb = shader_rgb(pic->plane[0][y * pic->stride[0] + x], pic->plane[1][y * pic->stride[1] + x],
                                    pic->plane[2][y * pic->stride[2] + x], pic->full, pic->bt709);
        EXPECT_NEAR(rgb[0], 0xE0, 3);
        EXPECT_NEAR(rgb[1], 0x20, 3);
        EXPECT_NEAR(rgb[2], 0x10, 3);
    }
    std::vector<uint32_t> px(8 * 6, 0);
    ASSERT_TRUE(movie_grab(path.c_str(), px.data(), 8, 6, 0.5));
    for (uint32_t p : px) {
        EXPECT_NEAR(int(p >> 16 & 0xFF), 0xE0, 3);
        EXPECT_NEAR(int(p >> 8 & 0xFF), 0x20, 3);
        EXPECT_NEAR(int(p & 0xFF), 0x10, 3);
    }

    movie_test_without_scaler(true);
    EXPECT_FALSE(movie_open(path.c_str()));
    EXPECT_NE(std::string(movie_error()).find("gbrp"), std::string::npos) << movie_error();
    EXPECT_FALSE(movie_grab(path.c_str(), px.data(), 8, 6, 0.5));
    movie_test_without_scaler(false);
}

TEST_F(Movie, RefusesFilesWithoutPicture) {
    std::string dir = testutil::scratch_dir();
    std::string missing = dir + "/none.mkv";
    EXPECT_FALSE(movie_open(missing.c_str()));
    EXPECT_EQ(std::string(movie_error()), "can't open " + missing);
    EXPECT_FALSE(movie_is_open());

    std::string audio = make_movie("audio.mkv", {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t",
                                                 "0.5", "-c:a", "pcm_s16le"});
    ASSERT_FALSE(audio.empty());
    EXPECT_FALSE(movie_open(audio.c_str()));
    EXPECT_EQ(std::string(movie_error()), "no video stream FFmpeg can decode in " + audio);
    std::vector<uint32_t> px(4);
    EXPECT_FALSE(movie_grab(audio.c_str(), px.data(), 2, 2, 0));
}

}  // namespace
