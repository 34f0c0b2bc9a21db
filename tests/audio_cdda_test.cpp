// CD-DA from the drive through the fader: a generated WAV track on a test disc is
// played while the drive and the sound run side by side, as the scheduler runs them.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "audio.h"
#include "cdc.h"
#include "disc.h"
#include "test_util.h"
#include "zcd.h"

namespace {

constexpr uint64_t MASTER = 53693175;
constexpr int kAmp = 16000;

// A WAV file of 44.1 kHz stereo: a 1 kHz sine on the left, 441 Hz on the right.
std::vector<uint8_t> sine_wav(int frames) {
    std::vector<uint8_t> w;
    auto put32 = [&](uint32_t v) { for (int i = 0; i < 4; i++) w.push_back(uint8_t(v >> (8 * i))); };
    auto put16 = [&](uint16_t v) { w.push_back(uint8_t(v)); w.push_back(uint8_t(v >> 8)); };
    auto tag = [&](const char* t) { for (int i = 0; i < 4; i++) w.push_back(uint8_t(t[i])); };
    tag("RIFF"); put32(36 + frames * 4); tag("WAVE");
    tag("fmt "); put32(16); put16(1); put16(2); put32(44100); put32(44100 * 4); put16(4); put16(16);
    tag("data"); put32(frames * 4);
    for (int n = 0; n < frames; n++) {
        put16(uint16_t(int16_t(std::lround(kAmp * std::sin(2 * M_PI * 1000.0 * n / 44100)))));
        put16(uint16_t(int16_t(std::lround(kAmp * std::sin(2 * M_PI * 441.0 * n / 44100)))));
    }
    return w;
}

double rms(const std::vector<int16_t>& s, int channel) {
    double sum = 0;
    for (size_t i = channel; i < s.size(); i += 2) sum += double(s[i]) * s[i];
    return std::sqrt(sum / (s.size() / 2));
}

int zero_crossings_up(const std::vector<int16_t>& s, int channel) {
    int n = 0;
    for (size_t i = channel + 2; i < s.size(); i += 2) n += s[i - 2] < 0 && s[i] >= 0;
    return n;
}

class AudioCdda : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const std::string dir = testutil::scratch_dir();
        testutil::write_file(dir + "/tone.wav", sine_wav(44100 * 2));
        testutil::mkdisc({"--out", dir + "/cd", "--format", "cue2352", "--sectors", "40", "--audio",
                          dir + "/tone.wav"});
        cue = dir + "/cd.cue";
    }
    static std::string cue;

    // Plays track 2 from its start with the given fader value and returns the last
    // quarter second of a second's output.
    std::vector<int16_t> play(uint16_t fader) {
        char err[256] = "";
        EXPECT_TRUE(disc_open(cue.c_str(), err, sizeof err)) << err;
        zcd_init();   // drive, sound and the machine's clock from 0, as this loop counts time
        audio_cdda_fader(fader);
        cd_play(2, 1);
        uint64_t t = 0, sub = 0;
        std::vector<int16_t> out;
        int16_t buf[2 * 1024];
        while (t < MASTER) {
            t += 286;  // a main-CPU slice
            const uint64_t sub_now = t * 12500000 / MASTER;
            cdc_run(int32_t(sub_now - sub));
            sub = sub_now;
            audio_run_until(t);
            for (int n; (n = audio_fetch(buf, 1024)) > 0;) out.insert(out.end(), buf, buf + 2 * n);
        }
        return std::vector<int16_t>(out.end() - 2 * 12000, out.end());
    }
};
std::string AudioCdda::cue;

TEST_F(AudioCdda, TrackPlaysThroughTheFader) {
    struct Case {
        uint16_t fader;
        double gain;
    };
    const Case cases[] = {
        {0x4000, 1.0},    // 1024: full
        {0x2000, 0.5},    // 512
        {0x400F, 1.0},    // bits 0-3 ignored
        {0x7FF0, 1.0},    // above 1024 counts as full
        {0x0100, 16.0 / 1024},
        {0x8000, 0.0},    // bit 15 ignored: 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fader);
        const std::vector<int16_t> s = play(c.fader);
        // The disc sum is halved in the mix; a sine's RMS is its amplitude / sqrt 2.
        const double expect = kAmp * 0.5 * c.gain / std::sqrt(2.0);
        EXPECT_NEAR(rms(s, 0), expect, expect * 0.02 + 2);
        EXPECT_NEAR(rms(s, 1), expect, expect * 0.02 + 2);
        if (c.gain > 0.1) {
            EXPECT_NEAR(zero_crossings_up(s, 0), 250, 2);   // 1 kHz over 0.25 s
            EXPECT_NEAR(zero_crossings_up(s, 1), 110, 2);   // 441 Hz
        }
    }
}

}  // namespace
