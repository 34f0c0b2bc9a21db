// The windowed-sinc resampler on its own: kernel sizes per rate pair, start-up delay,
// unity gain for a constant, pass band and stop band, silence.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "resample.h"

namespace {

struct Resampler {
    std::unique_ptr<rs_state> rs = std::make_unique<rs_state>();
    Resampler(double in, double out) {
        rs->coef = nullptr;
        rs_init(rs.get(), in, out);
    }
    ~Resampler() { rs_free(rs.get()); }
};

// Feeds a sine of the given frequency and returns the RMS of the output after the
// kernel has filled.
double sine_rms(double in_rate, double freq) {
    Resampler r(in_rate, 48000.0);
    double sum = 0;
    int n = 0;
    for (uint64_t i = 0; i < static_cast<uint64_t>(in_rate / 5); i++) {
        const float x = static_cast<float>(std::sin(2 * M_PI * freq * i / in_rate));
        rs_push(r.rs.get(), x, -x);
        while (rs_ready(r.rs.get())) {
            float l, rr;
            rs_pop(r.rs.get(), &l, &rr);
            EXPECT_EQ(l, -rr);
            if (r.rs->pos > 4 * r.rs->taps) {
                sum += double(l) * l;
                n++;
            }
        }
    }
    return std::sqrt(sum / n);
}

struct RateCase {
    double in_rate;
    int taps;
};

const RateCase kRates[] = {
    {53693175.0 / 1008.0, 18},   // FM
    {53693175.0 / 240.0, 75},    // PSG
    {12500000.0 / 384.0, 16},    // PCM
    {44100.0, 16},               // CD-DA
    {48000.0, 16},               // equal rates
};

TEST(Resample, KernelSizeAndStartupDelayPerRate) {
    for (const RateCase& c : kRates) {
        SCOPED_TRACE(c.in_rate);
        Resampler r(c.in_rate, 48000.0);
        EXPECT_EQ(r.rs->taps, c.taps);
        EXPECT_DOUBLE_EQ(r.rs->ratio, c.in_rate / 48000.0);
        // The first frame is centred on sample taps and needs samples 1 .. 2 * taps.
        for (int i = 0; i < 2 * c.taps + 1; i++) {
            EXPECT_FALSE(rs_ready(r.rs.get())) << "after " << i << " samples";
            rs_push(r.rs.get(), 0.5f, 0.5f);
        }
        EXPECT_TRUE(rs_ready(r.rs.get()));
    }
}

TEST(Resample, ConstantPassesWithUnityGain) {
    for (const RateCase& c : kRates) {
        SCOPED_TRACE(c.in_rate);
        Resampler r(c.in_rate, 48000.0);
        int frames = 0;
        for (int i = 0; i < 20000; i++) {
            rs_push(r.rs.get(), 0.25f, -0.5f);
            while (rs_ready(r.rs.get())) {
                float l, rr;
                rs_pop(r.rs.get(), &l, &rr);
                frames++;
                // Frames whose kernel still reaches the zero history before sample 1.
                if (r.rs->pos <= 2 * r.rs->taps + r.rs->ratio) continue;
                EXPECT_NEAR(l, 0.25f, 5e-5f);
                EXPECT_NEAR(rr, -0.5f, 1e-4f);
            }
        }
        // 20000 input samples give about 20000 / ratio frames.
        EXPECT_NEAR(frames, 20000 / r.rs->ratio, 2 * r.rs->taps / r.rs->ratio + 2);
    }
}

TEST(Resample, PassesAudibleBandAndStopsAboveNyquist) {
    struct Case {
        double in_rate, freq, lo, hi;
    };
    const Case cases[] = {
        {53693175.0 / 240.0, 1000.0, 0.69, 0.72},    // PSG, pass band: sine RMS 0.707
        {53693175.0 / 240.0, 18000.0, 0.66, 0.75},
        {53693175.0 / 240.0, 40000.0, 0.0, 0.01},    // would alias into the audible band
        {53693175.0 / 1008.0, 5000.0, 0.69, 0.72},   // FM
        {53693175.0 / 1008.0, 27000.0, 0.0, 0.02},
        {44100.0, 440.0, 0.69, 0.72},                // CD-DA
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.freq);
        const double rms = sine_rms(c.in_rate, c.freq);
        EXPECT_GE(rms, c.lo);
        EXPECT_LE(rms, c.hi);
    }
}

TEST(Resample, SilenceGivesTheFramesOfTheFullSum) {
    // Bursts of sound between stretches of silence (with negative zeros among them): the
    // frames match, bit for bit, a resampler that never knows it is silent.
    for (const RateCase& c : kRates) {
        SCOPED_TRACE(c.in_rate);
        Resampler quick(c.in_rate, 48000.0), full(c.in_rate, 48000.0);
        int frames = 0, silent = 0;
        for (int i = 0; i < 12000; i++) {
            const bool sound = (i / 1500) % 2 == 1 || i % 4000 == 3999;
            const float x = sound ? static_cast<float>(std::sin(i * 0.37)) : (i % 3 ? 0.0f : -0.0f);
            rs_push(quick.rs.get(), x, sound ? 0.25f : 0.0f);
            rs_push(full.rs.get(), x, sound ? 0.25f : 0.0f);
            full.rs->zeros = 0;
            while (rs_ready(quick.rs.get())) {
                ASSERT_TRUE(rs_ready(full.rs.get()));
                float a[2], b[2];
                rs_pop(quick.rs.get(), &a[0], &a[1]);
                rs_pop(full.rs.get(), &b[0], &b[1]);
                ASSERT_EQ(std::memcmp(a, b, sizeof a), 0) << "frame " << frames;
                frames++;
                silent += std::signbit(a[0]) == 0 && a[0] == 0.0f && a[1] == 0.0f;
            }
        }
        EXPECT_GT(silent, frames / 4);
    }
}

TEST(Resample, FreeReleasesAndInitRebuilds) {
    Resampler r(44100.0, 48000.0);
    rs_free(r.rs.get());
    EXPECT_EQ(r.rs->coef, nullptr);
    rs_init(r.rs.get(), 53693175.0 / 240.0, 48000.0);
    EXPECT_EQ(r.rs->taps, 75);
    EXPECT_EQ(r.rs->written, 0u);
    EXPECT_EQ(r.rs->pos, 75.0);
}

}  // namespace
