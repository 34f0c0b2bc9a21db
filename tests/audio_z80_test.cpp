// The Z80 writing sound registers during its run: each write takes effect at the
// Z80's own time, not at the time the machine's slice started or ended.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "audio.h"
#include "test_util.h"
#include "z80.h"
#include "zcd.h"

namespace {

TEST(AudioZ80, WritesLandAtTheZ80sTime) {
    const std::vector<uint8_t> prog = testutil::read_file(testutil::guest("sound_burst"));
    ASSERT_FALSE(prog.empty());
    zcd_init();   // a silent machine: no disc playing, the sound and the Z80 from time 0
    for (size_t i = 0; i < prog.size(); i++) zram[i] = prog[i];
    z80_busreq_w(0);
    z80_reset_w(1);
    const uint64_t start = z_mclk;
    audio_run_until(start);
    // One long Z80 run holding both writes, then the sound caught up after it: with
    // the catch-up at the Z80's time the tone lasts the program's delay.
    const uint64_t end = start + 3420 * 262;  // one frame, the longest run the Z80 makes
    z80_run_until(end);
    audio_run_until(end);
    std::vector<int16_t> s(2 * 8192);
    s.resize(2 * audio_fetch(s.data(), 8192));
    long first = -1, last = -1;
    for (size_t i = 0; i < s.size(); i += 2)
        if (std::abs(s[i]) > 1000) {
            if (first < 0) first = static_cast<long>(i / 2);
            last = static_cast<long>(i / 2);
        }
    ASSERT_GE(first, 0) << "no tone";
    // 10 x 3339 T-states x 15 master clocks, in 48 kHz frames (about 448); the tone
    // ends within one of its half periods (about 54 frames) of the write.
    const double expect = 10.0 * 3339 * 15 / 53693175 * 48000;
    EXPECT_NEAR(last - first, expect, 60);
    zcd.z80_reset_off = 0;
}

}  // namespace
