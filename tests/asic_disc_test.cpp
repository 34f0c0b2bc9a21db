// The graphics ASIC driven by a program on a test disc: the sub CPU builds a stamp, a
// map and a trace table, runs one operation and waits for the level-1 interrupt.
#include <gtest/gtest.h>

#include <string>

#include "test_util.h"
#include "zcd.h"

namespace {

uint8_t wram_nibble(uint32_t nib) {
    const uint8_t b = zcd.word_ram[(nib >> 1) & 0x3FFFF];
    return (nib & 1) ? (b & 15) : (b >> 4);
}

TEST(AsicDisc, SubProgramRendersOneOperationAndSeesTheInterrupt) {
    const std::string dir = testutil::scratch_dir();
    testutil::mkdisc({"--out", dir + "/asic", "--format", "iso", "--ip", testutil::guest("asic_ip"), "--sp",
                      testutil::guest("asic_sp")});
    char err[256] = "";
    ASSERT_TRUE(machine_start((dir + "/asic.iso").c_str(), err, sizeof err)) << err;
    for (int frame = 0; frame < 10 && zcd.comm_status[0] != 0xA51C; ++frame) zcd_run_frame();
    ASSERT_EQ(zcd.comm_status[0], 0xA51C) << "the level-1 interrupt never reached the program";

    // The program's picture: stamp 1 at byte 0x80 holds byte k = k; map entry (0,0) is
    // stamp 1 flipped and turned a quarter (0xA001); line n samples (col / 2, n).
    for (int row = 0; row < 16; ++row)
        for (int col = 0; col < 16; ++col) {
            int x = col / 2, y = row;
            x = 15 - x;  // flip
            const int t = x;  // quarter turn
            x = 15 - y;
            y = t;
            const uint32_t p = uint32_t(((x / 8) * 2 + y / 8) * 64 + (y % 8) * 8 + x % 8);  // nibble in stamp
            const uint8_t byte = uint8_t(p >> 1);
            const int want = (p & 1) ? (byte & 15) : (byte >> 4);
            const uint32_t image = 0x10000 * 2 + uint32_t((col / 8) * 128 + (row / 8) * 64 + (row % 8) * 8 + col % 8);
            ASSERT_EQ(wram_nibble(image), want) << col << "," << row;
        }
}

}  // namespace
