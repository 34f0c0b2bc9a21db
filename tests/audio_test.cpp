// Sound chips, timing and mixer, driven through their ports and the master-clock
// catch-up, and checked at the 48 kHz output rings.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "audio.h"
#include "state.h"
#include "zcd.h"

namespace {

constexpr uint64_t MASTER = 53693175;
constexpr double PSG_HZ = MASTER / 240.0;
constexpr double PCM_HZ = 12500000.0 / 384.0;

using Samples = std::vector<int16_t>;  // interleaved left, right

// Rising crossings of the midpoint between the extremes (with hysteresis), turned
// into a frequency; only the second half counts, once the DC blocker has settled.
double frequency(const Samples& all, int channel) {
    const Samples s(all.begin() + all.size() / 4 * 2, all.end());
    int16_t lo = INT16_MAX, hi = INT16_MIN;
    for (size_t i = channel; i < s.size(); i += 2) {
        lo = std::min(lo, s[i]);
        hi = std::max(hi, s[i]);
    }
    const double mid = (double(lo) + hi) / 2, band = (double(hi) - lo) / 4;
    bool high = s[channel] > mid;
    long first = -1, last = -1, count = 0;
    for (size_t i = channel; i < s.size(); i += 2) {
        if (!high && s[i] > mid + band) {
            high = true;
            const long frame = static_cast<long>(i / 2);
            if (first < 0) first = frame;
            last = frame;
            count++;
        } else if (high && s[i] < mid - band) {
            high = false;
        }
    }
    if (count < 2) return 0;
    return (count - 1) * 48000.0 / (last - first);
}

double rms(const Samples& s, int channel) {
    double sum = 0;
    for (size_t i = channel; i < s.size(); i += 2) sum += double(s[i]) * s[i];
    return std::sqrt(sum / (s.size() / 2));
}

uint64_t hash(const Samples& s) {
    uint64_t h = 1469598103934665603ull;
    for (int16_t v : s) h = (h ^ static_cast<uint16_t>(v)) * 1099511628211ull;
    return h;
}

// Each test starts from a freshly built machine (time 0, sound just initialised), so the
// catch-up made by a register write finds the sound already there.
class Audio : public ::testing::Test {
protected:
    uint64_t now = 0;

    void SetUp() override {
        audio_lowpass = 0;
        audio_dual = 0;
        zcd_init();   // whatever ran before in this process
        now = zcd_now();
        audio_run_until(now);
        drain();
    }
    void TearDown() override {
        audio_lowpass = 0;
        audio_dual = 0;
    }

    static void drain() {
        int16_t buf[2 * 1024];
        while (audio_fetch(buf, 1024) > 0) {}
        while (audio_fetch_alt(buf, 1024) > 0) {}
    }

    // Runs the sound for the given master clocks in one-line steps, collecting both rings.
    void run(uint64_t clocks, Samples* out, Samples* alt = nullptr) {
        const uint64_t end = now + clocks;
        int16_t buf[2 * 1024];
        while (now < end) {
            now = std::min(end, now + 3420);
            audio_run_until(now);
            for (int n; (n = audio_fetch(buf, 1024)) > 0;)
                if (out) out->insert(out->end(), buf, buf + 2 * n);
            for (int n; (n = audio_fetch_alt(buf, 1024)) > 0;)
                if (alt) alt->insert(alt->end(), buf, buf + 2 * n);
        }
    }
    Samples render(double seconds) {
        Samples s;
        run(static_cast<uint64_t>(seconds * MASTER), &s);
        return s;
    }
};

// ---- PSG --------------------------------------------------------------------------

void psg_tone(int ch, int period, int att) {
    psg_write(static_cast<uint8_t>(0x80 | ch << 5 | (period & 0x0F)));
    psg_write(static_cast<uint8_t>((period >> 4) & 0x3F));
    psg_write(static_cast<uint8_t>(0x90 | ch << 5 | att));
}

TEST_F(Audio, PsgToneFrequencyFollowsPeriod) {
    for (int period : {20, 100, 254, 1023}) {
        SCOPED_TRACE(period);
        SetUp();
        psg_tone(0, period, 0);
        const Samples s = render(0.5);
        const double expect = PSG_HZ / (2 * period);
        EXPECT_NEAR(frequency(s, 0), expect, expect * 0.003);
        EXPECT_NEAR(frequency(s, 1), expect, expect * 0.003);
        EXPECT_NEAR(rms(s, 0), 4096 / 2, 150);  // full volume 0.25, halved in the mix, DC removed
    }
}

TEST_F(Audio, PsgFirstNoteSoundsAtOnce) {
    psg_tone(1, 254, 0);
    const Samples s = render(0.02);
    ASSERT_GT(s.size(), 2u * 900);
    Samples early(s.begin(), s.begin() + 2 * 300);  // the first ~6 ms
    EXPECT_GT(rms(early, 0), 2000);
}

TEST_F(Audio, PsgPeriodicNoiseFrequency) {
    struct Case {
        int ctrl, tone2;
        double rate;
    };
    const Case cases[] = {{0, 0, 16}, {1, 0, 32}, {2, 0, 64}, {3, 50, 50}, {3, 200, 200}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ctrl);
        SetUp();
        if (c.tone2) psg_tone(2, c.tone2, 15);  // rate 3 takes tone 2's period; keep it silent
        psg_write(static_cast<uint8_t>(0xE0 | c.ctrl));  // periodic noise
        psg_write(0xF0);                                 // noise at full volume
        const Samples s = render(0.5);
        // One pulse per 16 shifts, one shift per two counter reloads.
        const double expect = PSG_HZ / (2 * c.rate * 16);
        EXPECT_NEAR(frequency(s, 0), expect, expect * 0.005);
    }
}

// Normalised autocorrelation of one channel at a lag of some output frames.
double correlation(const Samples& s, int channel, size_t lag) {
    const size_t n = s.size() / 2;
    double mean = 0;
    for (size_t i = 0; i < n; i++) mean += s[2 * i + channel];
    mean /= double(n);
    double num = 0, den = 0;
    for (size_t i = 0; i < n; i++) {
        const double a = s[2 * i + channel] - mean;
        den += a * a;
        if (i + lag < n) num += a * (s[2 * (i + lag) + channel] - mean);
    }
    return den > 0 ? num / den : 0;
}

TEST_F(Audio, PsgWhiteNoiseIsNotPeriodicAndSilentAtFullAttenuation) {
    // The noise alone at rate 16: the register shifts every 32 PSG steps, so the periodic
    // noise's 16 shifts repeat every 16 * 32 * 240 master clocks, 109.85 output frames.
    auto noise = [&](uint8_t control) {
        psg_write(control);
        psg_write(0xF0);
        render(0.1);  // past the DC blocker's step
        return render(0.3);
    };
    const Samples periodic = noise(0xE0);
    EXPECT_GT(correlation(periodic, 0, 110), 0.8) << "the measure sees a 16-shift period";
    const Samples white = noise(0xE4);
    EXPECT_NEAR(rms(white, 0), 2000, 300);
    double worst = 0;
    for (size_t lag = 20; lag < 6000; lag++) worst = std::max(worst, std::abs(correlation(white, 0, lag)));
    EXPECT_LT(worst, 0.3) << "white noise repeats";
    psg_write(0xFF);  // attenuation 15
    render(0.2);
    const Samples quiet = render(0.1);
    EXPECT_LT(rms(quiet, 0), 2);
}

TEST_F(Audio, PsgConstantLevelDecaysThroughDcBlocker) {
    psg_tone(0, 1, 0);  // period 1: a DC level
    const Samples s = render(1.0);
    ASSERT_GT(s.size(), 2u * 47000);
    EXPECT_GT(std::abs(s[2 * 100]), 3000);  // the step comes through ...
    for (size_t i = s.size() - 2000; i < s.size(); i++) EXPECT_LE(std::abs(s[i]), 1);  // ... and decays
}

// The PSG's own state as saved: 28 bytes after the FM block.
std::vector<uint8_t> psg_state() {
    ser_ctx ctx{};
    audio_serialize(&ctx);
    uint32_t blob = 0;
    std::memcpy(&blob, ctx.data, 4);
    const size_t at = 4 + blob + 32;
    std::vector<uint8_t> psg(ctx.data + at, ctx.data + at + 28);
    std::free(ctx.data);
    psg[8] = psg[9] = psg[10] = psg[11] = 0;  // the attenuations differ on purpose
    return psg;
}

TEST_F(Audio, SilentPsgCountsOnAsAnAudibleOne) {
    // Fully attenuated, the PSG is stepped in bulk; its counters, tone outputs, noise
    // flip-flop and shift register must end where single steps (at attenuation 14)
    // take them, for every kind of period and noise, over awkward stretches.
    struct Case {
        int p0, p1, p2, noise;
    };
    const Case cases[] = {{0, 1, 2, 0xE4}, {3, 97, 1023, 0xE0}, {5, 6, 7, 0xE7}, {200, 2, 1, 0xE3},
                          {1023, 300, 0, 0xE7}, {17, 19, 23, 0xE5}, {2, 2, 2, 0xE6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.p0 * 1000 + c.p1);
        std::vector<uint8_t> state[2];
        for (int att : {15, 14}) {
            SetUp();
            psg_tone(0, c.p0, att);
            psg_tone(1, c.p1, att);
            psg_tone(2, c.p2, att);
            psg_write(uint8_t(c.noise));
            psg_write(uint8_t(0xF0 | att));
            for (uint64_t stretch : {1ull, 239ull, 241ull, 5000ull, 77777ull, 1000003ull}) {
                now += stretch;
                audio_run_until(now);
                psg_state();   // brings the PSG to now
            }
            state[att - 14] = psg_state();
        }
        EXPECT_EQ(state[0], state[1]);
    }
}

// ---- Mixer and rings ----------------------------------------------------------------

TEST_F(Audio, FirstFrameNeedsEverySourceFilled) {
    audio_init();  // from master time 0
    // Each source needs 2 * taps + 1 samples: FM 37, PSG 151, PCM 33, CD-DA 33.
    auto samples_at = [](uint64_t t, uint64_t hz) { return t / MASTER * hz + (t % MASTER) * hz / MASTER; };
    uint64_t first = 0;
    for (uint64_t t = 1;; t++) {
        if (t / 1008 >= 37 && t / 240 >= 151 && samples_at(t, 12500000) / 384 >= 33 &&
            samples_at(t, 44100) >= 33) {
            first = t;
            break;
        }
    }
    audio_run_until(first - 1);
    EXPECT_EQ(audio_available(), 0);
    audio_run_until(first);
    // The PCM (slowest to fill) gives two frames from its 33rd sample: 16 + 0.68 + 16 < 33.
    EXPECT_EQ(audio_available(), 2);
}

TEST_F(Audio, LowpassAndDualMixFromSameSamples) {
    struct Case {
        uint8_t lowpass;
        bool main_quieter;
    };
    for (Case c : {Case{1, true}, Case{0, false}}) {
        SCOPED_TRACE(int(c.lowpass));
        SetUp();
        audio_lowpass = c.lowpass;
        audio_dual = 1;
        psg_tone(0, 14, 0);  // about 8 kHz: the low-pass takes it down to about 0.4
        Samples main, alt;
        run(MASTER / 4, &main, &alt);
        ASSERT_EQ(main.size(), alt.size());
        const double ratio = rms(main, 0) / rms(alt, 0);
        if (c.main_quieter)
            EXPECT_LT(ratio, 0.55);
        else
            EXPECT_GT(ratio, 1 / 0.55);
    }
}

TEST_F(Audio, AltRingStaysEmptyWithoutDual) {
    psg_tone(0, 100, 0);
    Samples main, alt;
    run(MASTER / 10, &main, &alt);
    EXPECT_GT(main.size(), 0u);
    EXPECT_EQ(alt.size(), 0u);
}

TEST_F(Audio, FetchCountsAndFullRingKeepsNewest) {
    psg_tone(0, 77, 0);
    psg_tone(1, 301, 4);
    // Reference: everything fetched as it comes.
    Samples ref = render(0.6);

    SetUp();
    psg_tone(0, 77, 0);
    psg_tone(1, 301, 4);
    int16_t buf[8];
    EXPECT_EQ(audio_fetch(buf, 0), 0);
    EXPECT_EQ(audio_fetch(buf, -3), 0);
    audio_run_until(now + static_cast<uint64_t>(0.6 * MASTER));  // nobody fetches
    ASSERT_EQ(audio_available(), 16384);
    Samples kept(2 * 20000);
    EXPECT_EQ(audio_fetch(kept.data(), 20000), 16384);  // more asked than waiting
    kept.resize(2 * 16384);
    EXPECT_EQ(audio_available(), 0);
    EXPECT_EQ(audio_fetch(buf, 4), 0);
    ASSERT_GE(ref.size(), kept.size());
    EXPECT_TRUE(std::equal(kept.begin(), kept.end(), ref.end() - kept.size()));
}

TEST_F(Audio, LongCatchUpLosesNoSamples) {
    // One call spanning a whole second gives the same sound as many short ones.
    psg_tone(0, 33, 0);
    Samples ref = render(0.3);

    SetUp();
    psg_tone(0, 33, 0);
    audio_run_until(now + static_cast<uint64_t>(0.3 * MASTER));
    Samples once(2 * 16384);
    once.resize(2 * audio_fetch(once.data(), 16384));
    EXPECT_EQ(once.size(), ref.size());
    EXPECT_EQ(hash(once), hash(ref));
}

// ---- PCM ------------------------------------------------------------------------

void pcm_fill(uint32_t bank, uint32_t offset, const std::vector<uint8_t>& bytes) {
    pcm_write(7, static_cast<uint8_t>(bank));  // on = 0, bank
    for (size_t i = 0; i < bytes.size(); i++) pcm_write(0x1000 | ((offset + i) & 0xFFF), bytes[i]);
}

void pcm_channel(int ch, uint16_t step, uint16_t loop, uint8_t start, uint8_t env = 255, uint8_t pan = 0xFF) {
    pcm_write(7, static_cast<uint8_t>(0x40 | ch));
    pcm_write(0, env);
    pcm_write(1, pan);
    pcm_write(2, step & 0xFF);
    pcm_write(3, step >> 8);
    pcm_write(4, loop & 0xFF);
    pcm_write(5, loop >> 8);
    pcm_write(6, start);
}

uint32_t pcm_pos(int ch) { return pcm_read(0x10 + 2 * ch) | pcm_read(0x11 + 2 * ch) << 8; }

class Pcm : public Audio {
protected:
    // Master-clock time at which n more PCM samples than at the start have been made.
    uint64_t d0 = 0;
    static uint64_t made(uint64_t t) { return (t / MASTER * 12500000 + (t % MASTER) * 12500000 / MASTER) / 384; }
    void SetUp() override {
        Audio::SetUp();
        d0 = made(now);
    }
    void run_samples(uint64_t n) {
        uint64_t t = now;
        while (made(t) < d0 + n) t++;
        run(t - now, nullptr);
    }
};

TEST_F(Pcm, LoopedWaveformPlaysAtItsFrequency) {
    std::vector<uint8_t> wave;
    for (int rep = 0; rep < 4; rep++) {
        wave.insert(wave.end(), 16, 0xC0);  // +64
        wave.insert(wave.end(), 16, 0x40);  // -64
    }
    wave.push_back(0xFF);
    pcm_fill(0, 0, wave);
    pcm_channel(0, 0x0800, 0x0000, 0);
    pcm_write(8, 0xFE);                    // channel 0 on
    pcm_write(7, 0xC0);                    // chip on, channel 0 selected
    const Samples s = render(0.5);
    const double expect = PCM_HZ / 32;
    EXPECT_NEAR(frequency(s, 0), expect, expect * 0.003);
    // 64 * 15 * 255 >> 5 = 7650 of 32768, halved in the mix; a square's RMS is its amplitude.
    EXPECT_NEAR(rms(s, 0), 7650 / 2.0 * 32767 / 32768, 200);
    EXPECT_LE(pcm_pos(0), 128u);
}

TEST_F(Pcm, PanSendsEachSideItsOwnVolume) {
    std::vector<uint8_t> wave(64, 0xC0);
    wave.insert(wave.end(), 64, 0x40);
    wave.push_back(0xFF);
    pcm_fill(0, 0, wave);
    pcm_channel(0, 0x0800, 0, 0, 255, 0x0F);  // left only
    pcm_write(8, 0xFE);
    pcm_write(7, 0xC0);
    render(0.3);  // the FM chip's idle DC step decays meanwhile
    const Samples s = render(0.1);
    EXPECT_GT(rms(s, 0), 3000);
    EXPECT_LT(rms(s, 1), 1);
}

TEST_F(Pcm, LoopMarkerRestartsInTheSameSample) {
    pcm_fill(0, 0, {0x81, 0x82, 0x83, 0x84, 0xFF});
    pcm_channel(0, 0x0800, 2, 0);
    pcm_write(8, 0xFE);
    pcm_write(7, 0xC0);
    // Positions after each sample: 1, 2, 3, 4, then the marker at 4 jumps to 2 and plays it: 3, 4, 3 ...
    const uint32_t expect[] = {1, 2, 3, 4, 3, 4, 3, 4};
    for (int i = 0; i < 8; i++) {
        run_samples(i + 1);
        EXPECT_EQ(pcm_pos(0), expect[i]) << "sample " << i;
    }
}

TEST_F(Pcm, LoopOntoMarkerHoldsChannelSilent) {
    pcm_fill(0, 0, {0x90, 0x90, 0xFF, 0x00});
    pcm_fill(0, 0x200, {0xFF});
    pcm_channel(0, 0x0800, 0x200, 0);
    pcm_write(8, 0xFE);
    pcm_write(7, 0xC0);
    run_samples(10);
    EXPECT_EQ(pcm_pos(0), 0x200u);  // at the loop address, not moving
    run_samples(100);
    EXPECT_EQ(pcm_pos(0), 0x200u);
}

TEST_F(Pcm, ChipOffStartRegisterAndMaskMoveChannels) {
    std::vector<uint8_t> wave(0x600, 0x90);
    wave.push_back(0xFF);
    pcm_fill(0, 0, wave);
    pcm_channel(3, 0x0800, 0, 1);  // starts at 0x100
    pcm_write(8, 0xF7);
    pcm_write(7, 0x43);            // chip off
    run_samples(50);
    EXPECT_EQ(pcm_pos(3), 0x100u) << "a stopped chip moves no channel";
    pcm_write(7, 0xC3);
    run_samples(100);
    EXPECT_EQ(pcm_pos(3), 0x100u + 50);
    pcm_write(6, 4);  // start register: at once, while playing
    EXPECT_EQ(pcm_pos(3), 0x400u);
    run_samples(110);
    EXPECT_EQ(pcm_pos(3), 0x400u + 10);
    pcm_write(8, 0xFF);  // channel off: back to its start
    EXPECT_EQ(pcm_pos(3), 0x400u);
}

TEST_F(Pcm, WaveRamBanksAndDma) {
    pcm_write(7, 0x05);  // bank 5
    pcm_write(0x1000 | 0x123, 0x5A);
    pcm_dma_write(0x1124, 0xA5);  // offset wraps within the bank
    EXPECT_EQ(pcm_read(0x1123), 0x5A);
    EXPECT_EQ(pcm_read(0x1124), 0xA5);
    pcm_write(7, 0x06);
    EXPECT_EQ(pcm_read(0x1123), 0x00);
    pcm_write(7, 0x05);
    EXPECT_EQ(pcm_read(0x1123), 0x5A);
    // Register indices outside the chip's set are ignored and read 0.
    pcm_write(0x0FFF, 0x12);
    pcm_write(0x20, 0x34);
    EXPECT_EQ(pcm_read(0x20), 0);
    EXPECT_EQ(pcm_read(0x0F), 0);
}

// ---- FM -------------------------------------------------------------------------

void fm_reg(int port, uint8_t reg, uint8_t value) {
    fm_chip_write(2 * port, reg);
    fm_chip_write(2 * port + 1, value);
}

// Channel 0: algorithm 7 (four carriers), a plain sine from each operator.
void fm_note(uint16_t fnum, uint8_t block) {
    fm_reg(0, 0x22, 0x00);
    fm_reg(0, 0x27, 0x00);
    fm_reg(0, 0x2B, 0x00);
    for (uint8_t op : {0, 4, 8, 12}) {
        fm_reg(0, 0x30 + op, 0x01);
        fm_reg(0, 0x40 + op, 0x10);
        fm_reg(0, 0x50 + op, 0x1F);
        fm_reg(0, 0x60 + op, 0x00);
        fm_reg(0, 0x70 + op, 0x00);
        fm_reg(0, 0x80 + op, 0x0F);
        fm_reg(0, 0x90 + op, 0x00);
    }
    fm_reg(0, 0xB0, 0x07);
    fm_reg(0, 0xB4, 0xC0);
    fm_reg(0, 0xA4, static_cast<uint8_t>(block << 3 | fnum >> 8));
    fm_reg(0, 0xA0, fnum & 0xFF);
    fm_reg(0, 0x28, 0xF0);
}

TEST_F(Audio, FmNoteThroughYmfmIsAudibleAndRepeatable) {
    const double fm_rate = MASTER / 1008.0;
    const uint16_t fnum = 1083;  // block 4: about 440 Hz
    fm_note(fnum, 4);
    const Samples first = render(0.5);
    const double expect = fnum * fm_rate * 8 / (1 << 20);
    EXPECT_NEAR(frequency(first, 0), expect, expect * 0.005);
    EXPECT_GT(rms(first, 0), 1000);
    EXPECT_GT(rms(first, 1), 1000);

    SetUp();
    fm_note(fnum, 4);
    EXPECT_EQ(hash(render(0.5)), hash(first));
}

TEST_F(Audio, FmTimerAFlagAfterItsPeriod) {
    const uint64_t j0 = now / 1008;  // FM samples made so far
    const int value = 1000;          // 24 samples of 144 input clocks
    fm_reg(0, 0x24, value >> 2);
    fm_reg(0, 0x25, value & 3);
    fm_reg(0, 0x27, 0x05);  // load and flag timer A
    run(1008 * (j0 + 23) - now, nullptr);
    EXPECT_EQ(fm_chip_read() & 1, 0);
    run(1008 * (j0 + 24) - now, nullptr);
    EXPECT_EQ(fm_chip_read() & 1, 1);
    fm_reg(0, 0x27, 0x15);  // reset the flag, keep running
    EXPECT_EQ(fm_chip_read() & 1, 0);
    run(1008 * (j0 + 48) - now, nullptr);
    EXPECT_EQ(fm_chip_read() & 1, 1);
}

TEST_F(Audio, FmTimerBFlagAndBusyFlag) {
    const uint64_t j0 = now / 1008;  // FM samples made so far
    fm_reg(0, 0x26, 0xFF);           // 16 * 1 * 144 clocks: 16 samples per period
    fm_reg(0, 0x27, 0x0A);           // load and flag timer B
    EXPECT_NE(fm_chip_read() & 0x80, 0) << "busy right after a data write";
    run(1008 * (j0 + 2) - now, nullptr);
    EXPECT_EQ(fm_chip_read() & 0x80, 0);
    // Poll every sample, clearing the flag each time it shows.
    std::vector<uint64_t> fired;
    for (uint64_t j = j0 + 2; j < j0 + 70; j++) {
        run(1008 * (j + 1) - now, nullptr);
        if (fm_chip_read() & 2) {
            fired.push_back(j);
            fm_reg(0, 0x27, 0x2A);
        }
    }
    ASSERT_GE(fired.size(), 4u);
    EXPECT_LE(fired[0], j0 + 17);
    for (size_t i = 1; i < fired.size(); i++) EXPECT_EQ(fired[i] - fired[i - 1], 16u);
}

TEST_F(Audio, FmResetSilencesTheChip) {
    fm_note(1083, 4);
    EXPECT_GT(rms(render(0.1), 0), 1000);
    fm_reset();
    render(0.2);
    EXPECT_LT(rms(render(0.1), 0), 2);
}

}  // namespace
