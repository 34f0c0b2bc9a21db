// The windowed-sinc resampler on its own: kernel sizes per rate pair, start-up delay,
// unity gain for a constant, pass band and stop band, silence.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <numeric>
#include <vector>

#include "resample.h"

namespace {

// An input rate as a fraction, in Hz.
struct Rate {
    uint64_t num, den;
    double hz() const { return double(num) / double(den); }
};

struct Resampler {
    std::unique_ptr<rs_state> rs = std::make_unique<rs_state>();
    explicit Resampler(Rate in, bool mono = false) {
        rs->coef = nullptr;
        rs->rows = nullptr;
        rs_init(rs.get(), in.num, in.den, 48000, mono);
    }
    ~Resampler() { rs_free(rs.get()); }
    double pos() const { return double(rs->whole) + double(rs->frac) / double(rs->den); }
};

// Feeds a sine of the given frequency and returns the RMS of the output after the
// kernel has filled.
double sine_rms(Rate in, double freq) {
    Resampler r(in);
    const double in_rate = in.hz();
    double sum = 0;
    int n = 0;
    for (uint64_t i = 0; i < static_cast<uint64_t>(in_rate / 5); i++) {
        const float x = static_cast<float>(std::sin(2 * M_PI * freq * i / in_rate));
        rs_push(r.rs.get(), x, -x);
        while (rs_ready(r.rs.get())) {
            float l, rr;
            rs_pop(r.rs.get(), &l, &rr);
            EXPECT_EQ(l, -rr);
            if (r.pos() > 4 * r.rs->taps) {
                sum += double(l) * l;
                n++;
            }
        }
    }
    return std::sqrt(sum / n);
}

struct RateCase {
    Rate in;
    int taps;
};

const RateCase kRates[] = {
    {{53693175, 1008}, 18},   // FM
    {{53693175, 240}, 75},    // PSG
    {{12500000, 384}, 16},    // PCM
    {{44100, 1}, 16},         // CD-DA
    {{48000, 1}, 16},         // equal rates
};

TEST(Resample, KernelSizeAndStartupDelayPerRate) {
    for (const RateCase& c : kRates) {
        SCOPED_TRACE(c.in.hz());
        Resampler r(c.in);
        EXPECT_EQ(r.rs->taps, c.taps);
        EXPECT_DOUBLE_EQ(r.rs->ratio, c.in.hz() / 48000.0);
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
        SCOPED_TRACE(c.in.hz());
        Resampler r(c.in);
        int frames = 0;
        for (int i = 0; i < 20000; i++) {
            rs_push(r.rs.get(), 0.25f, -0.5f);
            while (rs_ready(r.rs.get())) {
                float l, rr;
                rs_pop(r.rs.get(), &l, &rr);
                frames++;
                // Frames whose kernel still reaches the zero history before sample 1.
                if (r.pos() <= 2 * r.rs->taps + r.rs->ratio) continue;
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
        Rate in;
        double freq, lo, hi;
    };
    const Case cases[] = {
        {{53693175, 240}, 1000.0, 0.69, 0.72},    // PSG, pass band: sine RMS 0.707
        {{53693175, 240}, 18000.0, 0.66, 0.75},
        {{53693175, 240}, 40000.0, 0.0, 0.01},    // would alias into the audible band
        {{53693175, 1008}, 5000.0, 0.69, 0.72},   // FM
        {{53693175, 1008}, 27000.0, 0.0, 0.02},
        {{44100, 1}, 440.0, 0.69, 0.72},          // CD-DA
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.freq);
        const double rms = sine_rms(c.in, c.freq);
        EXPECT_GE(rms, c.lo);
        EXPECT_LE(rms, c.hi);
    }
}

// One frame as the kernel defines it: each weight interpolated in the table, the
// products summed one by one from the earliest sample, in single precision.
void reference_frame(const rs_state* rs, uint64_t f, double phi, float* left, float* right) {
    const float* tab = rs->coef;
    const int32_t taps = rs->taps;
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
            SCOPED_TRACE(c.in.hz());
            SCOPED_TRACE(mono);
            Resampler r(c.in, mono);
            int frames = 0, silent = 0, block = 1;
            for (int i = 0; i < 12000; i++) {
                const bool sound = (i / 1500) % 2 == 1 || i % 4000 == 3999;
                const float x = sound ? static_cast<float>(std::sin(i * 0.37)) : (i % 3 ? 0.0f : -0.0f);
                if (i % 700 == 5) rs_push_many(r.rs.get(), x, mono ? x : 0.5f * x, 3);
                else rs_push(r.rs.get(), x, mono ? x : (sound ? 0.25f : 0.0f));
                const int32_t n = rs_frames_ready(r.rs.get(), block);
                if (n < block) continue;
                std::vector<uint64_t> whole(n), frac(n);
                std::vector<float> got_l(n), got_r(n);
                uint64_t w = r.rs->whole, fr = r.rs->frac;
                for (int32_t k = 0; k < n; k++) {  // the positions as single frames would reach them
                    whole[k] = w;
                    frac[k] = fr;
                    rs_step(r.rs.get(), &w, &fr);
                }
                if (n == 1) rs_pop(r.rs.get(), &got_l[0], &got_r[0]);
                else rs_pop_block(r.rs.get(), n, got_l.data(), got_r.data());
                EXPECT_EQ(r.rs->whole, w);
                EXPECT_EQ(r.rs->frac, fr);
                for (int32_t k = 0; k < n; k++) {
                    float want[2], got[2] = {got_l[k], got_r[k]};
                    reference_frame(r.rs.get(), whole[k], double(frac[k]) / double(r.rs->den), &want[0], &want[1]);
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
    Resampler r({44100, 1});
    rs_free(r.rs.get());
    EXPECT_EQ(r.rs->coef, nullptr);
    EXPECT_EQ(r.rs->rows, nullptr);
    rs_init(r.rs.get(), 53693175, 240, 48000);
    EXPECT_EQ(r.rs->taps, 75);
    EXPECT_EQ(r.rs->written, 0u);
    EXPECT_EQ(r.pos(), 75.0);
}

// A reset record gives the frames of a freshly built one.
TEST(Resample, ResetEqualsRebuild) {
    for (const RateCase& c : kRates) {
        SCOPED_TRACE(c.in.hz());
        Resampler used(c.in), fresh(c.in);
        for (int i = 0; i < 5000; i++) {
            rs_push(used.rs.get(), float(std::sin(i * 0.1)), 0.25f);
            while (rs_ready(used.rs.get())) {
                float l, r;
                rs_pop(used.rs.get(), &l, &r);
            }
        }
        rs_reset(used.rs.get());
        for (int i = 0; i < 3000; i++) {
            const float x = float(std::sin(i * 0.3));
            rs_push(used.rs.get(), x, -x);
            rs_push(fresh.rs.get(), x, -x);
            ASSERT_EQ(rs_ready(used.rs.get()), rs_ready(fresh.rs.get()));
            while (rs_ready(fresh.rs.get())) {
                float a[2], b[2];
                rs_pop(used.rs.get(), &a[0], &a[1]);
                rs_pop(fresh.rs.get(), &b[0], &b[1]);
                ASSERT_EQ(std::memcmp(a, b, sizeof a), 0);
            }
        }
    }
}

// The position is kept exactly: after a minute of frames, one by one, it is where the
// rates put it to the last fraction, and a day in (over four billion frames) the
// resampler still takes each frame from the newest samples, inside its history.
TEST(Resample, PositionStaysExactForADay) {
    for (const RateCase& c : kRates) {
        SCOPED_TRACE(c.in.hz());
        Resampler r(c.in);
        using u128 = unsigned __int128;
        const u128 per = u128(c.in.den) * 48000;   // frame k lies at taps + k * num / per
        const uint64_t g = std::gcd(c.in.num, uint64_t(per));
        auto whole_at = [&](uint64_t k) { return uint64_t(c.taps) + uint64_t(u128(k) * c.in.num / per); };
        auto frac_at = [&](uint64_t k) { return uint64_t(u128(k) * c.in.num % per) / g; };
        uint64_t whole = r.rs->whole, frac = r.rs->frac;
        const uint64_t minute = 48000ull * 60;
        for (uint64_t k = 0; k < minute; k++) rs_step(r.rs.get(), &whole, &frac);
        EXPECT_EQ(whole, whole_at(minute));
        EXPECT_EQ(frac, frac_at(minute));
        const uint64_t day = 48000ull * 86400;
        r.rs->whole = whole_at(day);
        r.rs->frac = frac_at(day);
        r.rs->written = r.rs->whole;
        for (int i = 0; i < 1000; i++) {
            while (!rs_ready(r.rs.get())) rs_push(r.rs.get(), 0.5f, 0.5f);
            float left, right;
            rs_pop(r.rs.get(), &left, &right);
            // Never further behind the newest sample than the kernel and one frame reach.
            ASSERT_LE(r.rs->written - r.rs->whole, uint64_t(2 * c.taps) + r.rs->step_whole + 2);
        }
        EXPECT_EQ(r.rs->whole, whole_at(day + 1000));
        EXPECT_EQ(r.rs->frac, frac_at(day + 1000));
    }
}

// sin(k * step) for k = 0, 1, 2, ... by turning a unit vector: no library call per
// sample, and over a minute of input it stays within a millionth of the sine.
struct Rotor {
    double c = 1.0, s = 0.0;
    const double cs, sn;
    explicit Rotor(double step) : cs(std::cos(step)), sn(std::sin(step)) {}
    double next() {
        const double v = s;
        const double c2 = c * cs - s * sn;
        s = s * cs + c * sn;
        c = c2;
        return v;
    }
};

// Against the position kept as a double (as it was), the output stays within one step
// of the 16-bit output for the first minute: the double wanders off only slowly (about
// a thousandth of a sample after three minutes, hundreds of samples in a day). Every
// frame of the minute is made, in blocks; the reference is computed for every 97th
// frame (a stride the rates' periods do not share, so the phases come round) and for
// every frame of the last tenth of a second, where the double is furthest off.
TEST(Resample, ExactPositionAgreesWithADoubleForMinutes) {
    constexpr uint64_t kFrames = 48000ull * 60, kLast = kFrames - 4800;
    constexpr int32_t kBlock = 64;
    for (const RateCase& c : kRates) {
        SCOPED_TRACE(c.in.hz());
        Resampler r(c.in);
        double pos = r.pos();
        const double ratio = c.in.hz() / 48000.0;
        // The input: a tone of 0.05 radians per sample under a slow swell of 0.00021,
        // each turned on by a rotation per sample.
        Rotor tone(0.05), swell(0.00021);
        uint64_t frames = 0, checked = 0;
        double worst = 0;
        while (frames < kFrames) {
            const int32_t n = int32_t(std::min<uint64_t>(kBlock, kFrames - frames));
            uint64_t whole = r.rs->whole, frac = r.rs->frac;   // the block's last frame
            for (int32_t k = 1; k < n; k++) rs_step(r.rs.get(), &whole, &frac);
            while (r.rs->written <= whole + uint64_t(r.rs->taps)) {
                const float x = static_cast<float>(0.9 * tone.next() * swell.next());
                rs_push(r.rs.get(), x, x);
            }
            ASSERT_EQ(rs_frames_ready(r.rs.get(), n), n);
            float want[kBlock][2], got_l[kBlock], got_r[kBlock];
            bool sampled[kBlock];
            for (int32_t k = 0; k < n; k++) {
                const uint64_t f = frames + uint64_t(k);
                sampled[k] = f % 97 == 0 || f >= kLast;
                const double fl = std::floor(pos);
                if (sampled[k]) reference_frame(r.rs.get(), uint64_t(fl), pos - fl, &want[k][0], &want[k][1]);
                pos += ratio;
            }
            rs_pop_block(r.rs.get(), n, got_l, got_r);
            for (int32_t k = 0; k < n; k++) {
                if (!sampled[k]) continue;
                worst = std::max(worst, double(std::fabs(got_l[k] - want[k][0])));
                checked++;
            }
            frames += uint64_t(n);
        }
        EXPECT_GE(checked, kLast / 97 + 4800);
        EXPECT_LT(worst * 32767, 1.0) << "at most one step of the 16-bit output";
        EXPECT_NEAR(r.pos(), pos, 0.001);
    }
}

}  // namespace
