// The windowed-sinc resampler on its own: kernel sizes per rate pair, start-up delay,
// unity gain for a constant, pass band and stop band, silence.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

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
                EXPECT_NEAR(l, 0.25f, 2e-3f);
                EXPECT_NEAR(rr, -0.5f, 4e-3f);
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

// One frame as the kernel defines it: each weight interpolated in the table, the
// products summed one by one from the earliest sample, in single precision.
void reference_frame(const rs_state* rs, double pos, float* left, float* right) {
    const float* tab = rs->coef;
    const int32_t taps = rs->taps;
    const double fl = std::floor(pos);
    const uint64_t f = static_cast<uint64_t>(fl);
    const double phi = pos - fl;
    auto weight = [&](int32_t idx, float t) { return tab[idx] + (tab[idx + 1] - tab[idx]) * t; };
    auto sample = [&](const float* h, uint64_t i) { return h[i & (RS_HIST - 1)]; };
    const float* hr = rs->mono ? rs->hist_l : rs->hist_r;
    float acc_l = 0.0f, acc_r = 0.0f;
    const float p = static_cast<float>(phi * 256), t = p - static_cast<float>(static_cast<int32_t>(p));
    for (int32_t k = taps - 1; k >= 0; k--) {
        const float w = weight(static_cast<int32_t>(p) + 256 * k, t);
        acc_l += sample(rs->hist_l, f - k) * w;
        acc_r += sample(hr, f - k) * w;
    }
    const float p2 = static_cast<float>((1.0 - phi) * 256), t2 = p2 - static_cast<float>(static_cast<int32_t>(p2));
    for (int32_t k = 0; k < taps; k++) {
        const float w = weight(static_cast<int32_t>(p2) + 256 * k, t2);
        acc_l += sample(rs->hist_l, f + 1 + k) * w;
        acc_r += sample(hr, f + 1 + k) * w;
    }
    *left = acc_l;
    *right = acc_r;
}

TEST(Resample, FramesMatchTheKernelSumBitForBit) {
    // Bursts of sound between stretches of silence (with negative zeros among them),
    // taken one frame at a time and in blocks of every size up to 9, stereo and mono:
    // every frame matches, bit for bit, the plain sum of the kernel.
    for (const RateCase& c : kRates)
        for (bool mono : {false, true}) {
            SCOPED_TRACE(c.in_rate);
            SCOPED_TRACE(mono);
            Resampler r(c.in_rate, 48000.0);
            rs_free(r.rs.get());
            rs_init(r.rs.get(), c.in_rate, 48000.0, mono);
            int frames = 0, silent = 0, block = 1;
            for (int i = 0; i < 12000; i++) {
                const bool sound = (i / 1500) % 2 == 1 || i % 4000 == 3999;
                const float x = sound ? static_cast<float>(std::sin(i * 0.37)) : (i % 3 ? 0.0f : -0.0f);
                if (i % 700 == 5) rs_push_many(r.rs.get(), x, mono ? x : 0.5f * x, 3);
                else rs_push(r.rs.get(), x, mono ? x : (sound ? 0.25f : 0.0f));
                const int32_t n = rs_frames_ready(r.rs.get(), block);
                if (n < block) continue;
                std::vector<double> at(n);
                std::vector<float> got_l(n), got_r(n);
                double pos = r.rs->pos;
                for (int32_t k = 0; k < n; k++) {  // the positions as single frames would reach them
                    at[k] = pos;
                    pos += r.rs->ratio;
                }
                if (n == 1) rs_pop(r.rs.get(), &got_l[0], &got_r[0]);
                else rs_pop_block(r.rs.get(), n, got_l.data(), got_r.data());
                EXPECT_EQ(r.rs->pos, pos);
                for (int32_t k = 0; k < n; k++) {
                    float want[2], got[2] = {got_l[k], got_r[k]};
                    reference_frame(r.rs.get(), at[k], &want[0], &want[1]);
                    ASSERT_EQ(std::memcmp(want, got, sizeof got), 0) << "frame " << frames;
                    frames++;
                    silent += std::signbit(got[0]) == 0 && got[0] == 0.0f && got[1] == 0.0f;
                }
                block = block % 9 + 1;
            }
            EXPECT_GT(silent, frames / 4);
            EXPECT_GT(frames, 10000 / r.rs->ratio);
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
