// Fixed hashes of the sound: every source busy, register traffic and reads at odd
// times, both mixes, and a whole machine with the save-state disc. Any change to how
// or when the sound is made that alters a single output sample or saved byte shows
// here; a deliberate change of the output records new values. The FM library keeps
// some of its counters across a chip reset, so each test holds its values when run in
// a process of its own, as CTest runs them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "audio.h"
#include "cdc.h"
#include "disc.h"
#include "sound_scene.h"
#include "state.h"
#include "test_util.h"
#include "zcd.h"

namespace {

using Fnv = testutil::Fnv1a<uint64_t>;

std::vector<uint8_t> whole_state() {
    ser_ctx c{};
    zcd_serialize(&c);
    std::vector<uint8_t> v(c.data, c.data + c.pos);
    std::free(c.data);
    return v;
}

// Sound alone, caught up per main-CPU slice; pseudo-random register writes, wave-RAM
// and DMA writes, status and position reads land between the slices, and everything
// falls silent half way.
TEST(AudioGolden, BusySourcesWithTrafficBetweenSlices) {
    zcd_init();   // a fresh machine at time 0, whatever ran before in this process
    audio_lowpass = 1;
    audio_dual = 1;
    sound_scene::build();
    Fnv out, alt, reads;
    int16_t buf[2 * 4096];
    uint64_t t = 0;
    uint32_t rng = 1;
    for (int f = 0; f < 400; f++) {
        const uint64_t end = t + 896040;
        while (t < end) {
            t = t + 286 < end ? t + 286 : end;
            audio_run_until(t);
            rng = rng * 1103515245 + 12345;
            const uint32_t r = rng >> 16;
            if (r % 97 == 0) {
                const uint8_t v = fm_read();
                reads.add(&v, 1);
            }
            if (r % 89 == 0)
                for (uint32_t j = 0x10; j < 0x20; j++) {
                    const uint8_t v = pcm_read(j);
                    reads.add(&v, 1);
                }
            if (r % 991 == 0) {
                psg_write(uint8_t(0x80 | ((rng >> 8) & 0x7F)));
                psg_write(uint8_t(rng & 0x3F));
            }
            if (r % 1999 == 0) {
                pcm_write(7, uint8_t(0x40 | ((rng >> 4) & 7)));
                pcm_write(0, uint8_t(rng));
            }
            if (r % 2999 == 0) pcm_write(0x1000 | ((rng >> 3) & 0xFFF), uint8_t(rng >> 9));
            if (r % 3001 == 0) pcm_dma_write((rng >> 3) & 0xFFF, uint8_t(rng >> 9));
            if (r % 1499 == 0) sound_scene::fm_reg(0, 0xA0, uint8_t(rng >> 5));
            if (f == 200 && t + 286 >= end) {
                for (uint8_t v : {0x9F, 0xBF, 0xDF, 0xFF}) psg_write(v);
                for (uint8_t ch : {0, 1, 2, 4, 5, 6}) sound_scene::fm_reg(0, 0x28, ch);
                pcm_write(8, 0xFF);
            }
        }
        for (int n; (n = audio_fetch(buf, 4096)) > 0;) out.add(buf, size_t(n) * 4);
        for (int n; (n = audio_fetch_alt(buf, 4096)) > 0;) alt.add(buf, size_t(n) * 4);
    }
    audio_lowpass = 0;
    audio_dual = 0;
    EXPECT_EQ(out.h, 0x029ef916649f4c09ull);
    EXPECT_EQ(alt.h, 0xac149784ac03437aull);
    EXPECT_EQ(reads.h, 0xa55828bf9a7cad3cull);
}

// The save-state disc (Z80 FM program, PSG from the 68000, PCM and CD-DA from the sub
// CPU), once as it runs and once with every source busy on top: the sound and the
// saved states, one of them loaded back part way. Each case starts from a fresh machine,
// FM chip included, so its hashes do not depend on what ran before it.
TEST(AudioGolden, MachineSoundAndStates) {
    const std::string dir = testutil::scratch_dir();
    testutil::mkdisc({"--out", dir + "/st", "--format", "cue2352", "--ip", testutil::guest("state_ip"), "--sp",
                      testutil::guest("state_sp"), "--audio", "gen:300"});
    struct Case {
        bool busy;
        uint64_t out, alt, states;
    };
    const Case cases[] = {
        {false, 0x294e75c65be5d6aeull, 0x14650fb0739d0383ull, 0x4f1ad9fe8c7d4e4cull},
        {true, 0x17e55b2eb3d48bfbull, 0x69057aeb2fdf5759ull, 0x9912060189f767c8ull},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.busy);
        char err[256] = "";
        ASSERT_TRUE(machine_start((dir + "/st.cue").c_str(), err, sizeof err)) << err;
        if (c.busy) {
            sound_scene::build();
            cd_play(2, 1);
            audio_lowpass = 1;
            audio_dual = 1;
        }
        Fnv out, alt, states;
        int16_t buf[2 * 4096];
        std::vector<uint8_t> saved;
        for (int f = 0; f < 300; f++) {
            zcd_run_frame();
            for (int n; (n = audio_fetch(buf, 4096)) > 0;) out.add(buf, size_t(n) * 4);
            for (int n; (n = audio_fetch_alt(buf, 4096)) > 0;) alt.add(buf, size_t(n) * 4);
            if (f % 100 == 50) {
                const std::vector<uint8_t> s = whole_state();
                states.add(s.data(), s.size());
                if (f == 50) saved = s;
            }
            if (f == 220) {
                ser_ctx ctx{};
                ctx.data = saved.data();
                ctx.cap = saved.size();
                ctx.reading = 1;
                zcd_serialize(&ctx);
                ASSERT_EQ(ctx.error, 0);
            }
        }
        disc_close();
        audio_lowpass = 0;
        audio_dual = 0;
        EXPECT_EQ(out.h, c.out);
        EXPECT_EQ(alt.h, c.alt);
        EXPECT_EQ(states.h, c.states);
    }
}

}  // namespace
