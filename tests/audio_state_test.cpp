// Sound in save states: the section round-trips, a load restarts the output, and
// damaged sections can neither reach outside the chips' tables nor stall the machine.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "audio.h"
#include "state.h"
#include "zcd.h"

namespace {

constexpr uint64_t MASTER = 53693175;
using Bytes = std::vector<uint8_t>;

Bytes save_sound() {
    ser_ctx ctx{};
    audio_serialize(&ctx);
    EXPECT_EQ(ctx.error, 0);
    Bytes out(ctx.data, ctx.data + ctx.pos);
    std::free(ctx.data);
    return out;
}

// Loads a section; returns the context's error flag.
int load_sound(Bytes bytes) {
    ser_ctx ctx{};
    ctx.data = bytes.data();
    ctx.cap = bytes.size();
    ctx.reading = 1;
    audio_serialize(&ctx);
    return ctx.error;
}

void fm_reg(int port, uint8_t reg, uint8_t value) {
    fm_chip_write(2 * port, reg);
    fm_chip_write(2 * port + 1, value);
}

// Offsets inside the sound section, after the FM blob of length L.
struct Layout {
    size_t blob_len, glue, psg, pcm, counters, cdda_vol, end;
    explicit Layout(const Bytes& s) {
        std::memcpy(&blob_len, s.data(), 4);
        blob_len &= 0xFFFFFFFF;
        glue = 4 + blob_len;
        psg = glue + 32;
        pcm = psg + 28;
        counters = pcm + 65636;
        cdda_vol = counters + 40;
        end = cdda_vol + 2;
    }
};

class AudioState : public ::testing::Test {
protected:
    uint64_t now = 0;
    void SetUp() override {
        zcd_init();   // a built machine at time 0, whatever ran before in this process
        now = zcd_now();
        audio_run_until(now);
        drain();
    }
    static void drain() {
        int16_t buf[2048];
        while (audio_fetch(buf, 1024) > 0) {}
    }
    void run(uint64_t clocks) {
        const uint64_t end = now + clocks;
        while (now < end) {
            now = std::min(end, now + 3420);
            audio_run_until(now);
            drain();
        }
    }
    // Every source busy: a PSG tone and noise, an FM note with timer A running, a
    // looping PCM channel, a fader setting.
    void busy_machine() {
        psg_write(0x80 | 5);
        psg_write(0x07);
        psg_write(0x90);
        psg_write(0xE5);
        psg_write(0xF3);
        for (uint8_t op : {0, 4, 8, 12}) {
            fm_reg(0, 0x30 + op, 0x01);
            fm_reg(0, 0x50 + op, 0x1F);
            fm_reg(0, 0x80 + op, 0x0F);
        }
        fm_reg(0, 0xB0, 0x07);
        fm_reg(0, 0xB4, 0xC0);
        fm_reg(0, 0xA4, 0x22);
        fm_reg(0, 0xA0, 0x69);
        fm_reg(0, 0x28, 0xF0);
        fm_reg(0, 0x24, 0xF0);
        fm_reg(0, 0x27, 0x05);
        pcm_write(7, 0x00);
        for (int i = 0; i < 300; i++) pcm_write(0x1000 | i, static_cast<uint8_t>(i & 0x7F ? i : 1));
        pcm_write(0x1000 | 300, 0xFF);
        pcm_write(7, 0x42);
        pcm_write(0, 200);
        pcm_write(1, 0x9C);
        pcm_write(2, 0x34);
        pcm_write(3, 0x06);
        pcm_write(5, 0x00);
        pcm_write(4, 0x20);
        pcm_write(6, 0);
        pcm_write(8, 0xFB);
        pcm_write(7, 0xC2);
        audio_cdda_fader(0x2340);
    }
};

TEST_F(AudioState, RoundTripContinuesIdentically) {
    busy_machine();
    run(MASTER / 7);
    const Bytes s1 = save_sound();
    const uint64_t t1 = now;
    run(MASTER / 5);
    const Bytes s2 = save_sound();
    EXPECT_NE(s1, s2);

    ASSERT_EQ(load_sound(s1), 0);
    EXPECT_EQ(save_sound(), s1);
    now = t1;
    run(MASTER / 5);
    EXPECT_EQ(save_sound(), s2);
    const Layout l(s1);
    EXPECT_EQ(s1.size(), l.end);
}

TEST_F(AudioState, LoadEmptiesOutputAndRestartsResamplers) {
    busy_machine();
    run(MASTER / 10);
    const Bytes s = save_sound();
    audio_run_until(now + MASTER / 100);  // frames waiting, not fetched
    ASSERT_GT(audio_available(), 0);
    ASSERT_EQ(load_sound(s), 0);
    EXPECT_EQ(audio_available(), 0);
    // Rebuilt resamplers first need their kernels filled (PCM: 33 samples, about 1 ms).
    audio_run_until(now + MASTER / 2000);
    EXPECT_EQ(audio_available(), 0);
    audio_run_until(now + MASTER / 100);
    EXPECT_GT(audio_available(), 400);
}

TEST_F(AudioState, ShortOrRefusedFmBlockSetsError) {
    busy_machine();
    run(MASTER / 20);
    const Bytes s = save_sound();
    const Layout l(s);
    struct Case {
        const char* what;
        Bytes bytes;
    };
    Bytes too_long = s;
    const uint32_t huge = 0x7FFFFFFF;
    std::memcpy(too_long.data(), &huge, 4);
    const Case cases[] = {
        {"empty", {}},
        {"length only", Bytes(s.begin(), s.begin() + 4)},
        {"cut in the blob", Bytes(s.begin(), s.begin() + 4 + l.blob_len / 2)},
        {"length past the end", too_long},
        {"cut in the PCM", Bytes(s.begin(), s.begin() + l.pcm + 1000)},
        {"cut before the fader", Bytes(s.begin(), s.end() - 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(load_sound(c.bytes), 1);
        ASSERT_EQ(load_sound(s), 0);  // a good state still loads afterwards
    }
    Bytes longer = s;
    longer.push_back(0x55);
    EXPECT_EQ(load_sound(longer), 0);
}

// Each damaged value is refused: indices into the chips' tables and RAM, and times
// that would stall the flags or the catch-up.
TEST_F(AudioState, OutOfRangeValuesAreRefused) {
    busy_machine();
    run(MASTER / 20);
    const Bytes good = save_sound();
    const Layout l(good);
    const int64_t far = INT64_MAX - 5;
    const uint64_t zero = 0;
    struct Case {
        const char* what;
        size_t at;
        const void* bytes;
        size_t n;
    };
    const uint8_t ff = 0xFF, sixteen = 16, eight = 8;
    const uint8_t addr_ff[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    const uint16_t loud = 1025, long_period = 0x400;
    const Case cases[] = {
        {"FM latched address, high byte", 4 + 1, &ff, 1},
        {"FM timer A far ahead", l.glue + 8, &far, 8},
        {"FM timer B far ahead", l.glue + 16, &far, 8},
        {"FM busy far ahead", l.glue + 24, &far, 8},
        {"PSG tone period", l.psg + 2, &long_period, 2},
        {"PSG attenuation", l.psg + 8 + 3, &sixteen, 1},
        {"PSG latch", l.psg + 26, &eight, 1},
        {"PSG noise control", l.psg + 27, &eight, 1},
        {"PCM bank", l.pcm + 65537, &sixteen, 1},
        {"PCM channel select", l.pcm + 65538, &eight, 1},
        {"PCM channel address", l.pcm + 65540 + 12 * 5 + 8, addr_ff, 4},
        {"FM sample time behind the sound", l.counters, &zero, 8},
        {"PCM count behind the sound", l.counters + 16, &zero, 8},
        {"sound time far from the machine's", l.counters + 32, &far, 8},
        {"fader", l.cdda_vol, &loud, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes s = good;
        std::memcpy(&s[c.at], c.bytes, c.n);
        EXPECT_EQ(load_sound(s), 1);
        ASSERT_EQ(load_sound(good), 0);
    }
    // The FM blob is the library's own: a different length or a broken envelope is refused.
    Bytes shorter(good.begin(), good.begin() + 4);
    const uint32_t len = uint32_t(l.blob_len - 1);
    std::memcpy(shorter.data(), &len, 4);
    shorter.insert(shorter.end(), good.begin() + 4, good.begin() + 4 + len);
    shorter.insert(shorter.end(), good.begin() + l.glue, good.end());
    EXPECT_EQ(load_sound(shorter), 1);
    // The blob ends with 24 operators of 10 bytes; byte 6 of each is its envelope state.
    for (uint8_t state : {5, 6}) {
        Bytes envelopes = good;
        for (size_t i = l.glue - 240; i < l.glue; i += 10) envelopes[i + 6] = state;
        EXPECT_EQ(load_sound(envelopes), state >= 6) << int(state);
    }
    ASSERT_EQ(load_sound(good), 0);
}

// Sound that lags the machine's time far behind catches up in bounded time.
TEST_F(AudioState, FarCatchUpIsBounded) {
    busy_machine();
    run(MASTER / 20);
    audio_run_until(now + 3600 * MASTER);  // an hour ahead
    EXPECT_EQ(audio_available(), 16384);
}

}  // namespace
