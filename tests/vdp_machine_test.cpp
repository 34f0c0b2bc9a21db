// The VDP inside the machine: time-dependent status and HV counter, 68000-to-VDP DMA from
// work RAM and word RAM, and a homebrew disc drawing a picture end to end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "m68k.h"
#include "test_util.h"
#include "vdp.h"
#include "vdp_scene.h"
#include "z80.h"
#include "zcd.h"

namespace {

using namespace vdpscene;

void at_line_clock(uint64_t x) {
    main_mclk_done = 1000 * 3420 + x;
    mcpu.cycles = 0;
}

struct VdpMachine : ::testing::Test {
    void SetUp() override {
        zcd_init();
        vdp_reset();
        set_reg(1, 0x54);
        set_reg(15, 2);
    }
};

TEST_F(VdpMachine, HvCounterAndHorizontalBlank) {
    struct Case { bool wide; uint64_t x; int line; uint16_t hv; bool hblank; };
    const Case cases[] = {
        {true, 0, 0, 0x0000, true},
        {true, 139, 10, 0x0A11, true},
        {true, 140, 10, 0x0A11, false},
        {true, 1463, 100, 0x64B6, false},
        {true, 1464, 100, 0x64E4, false},
        {true, 2559, 234, 0xEA6C, false},
        {true, 2560, 235, 0xE56D, true},
        {true, 3419, 261, 0xFFD8, true},
        {false, 1479, 0, 0x0093, false},
        {false, 1480, 0, 0x00E9, false},
        {false, 3419, 0, 0x00AA, true},
    };
    for (const Case& c : cases) {
        set_reg(12, c.wide ? 0x81 : 0x00);
        vdp_frame_start();
        vdp_line(c.line);
        at_line_clock(c.x);
        EXPECT_EQ(vdp_hv(), c.hv) << c.wide << " " << c.x << " " << c.line;
        EXPECT_EQ((vdp_read16(0xC00008)), c.hv);
        EXPECT_EQ((status() & 4) != 0, c.hblank) << c.x;
    }
    // The CPU's cycle count inside a slice moves the time on.
    set_reg(12, 0x81);
    at_line_clock(0);
    mcpu.cycles = 100;  // 700 master clocks
    EXPECT_EQ(vdp_hv() & 0xFF, 700 / 8);
    mcpu.cycles = 0;
}

// The Z80 reaches the data, control and HV-counter ports at 0x7F00-0x7F1F: a byte write
// is seen as both halves of a word, a byte read is one half of the port's word.
TEST_F(VdpMachine, Z80ReachesTheDataControlAndHvPorts) {
    z.write(0x7F04, 0x40);   // VRAM write at 0x0040 ...
    z.write(0x7F05, 0x00);   // ... the odd address reaches the same port
    z.write(0x7F00, 0xAB);
    EXPECT_EQ(vdp.vram[0x40], 0xAB);
    EXPECT_EQ(vdp.vram[0x41], 0xAB);
    z.write(0x7F02, 0xCD);   // the data port's mirror, at the next word
    EXPECT_EQ(vdp.vram[0x42], 0xCD);

    vdp.vram[0x100] = 0x12;
    vdp.vram[0x101] = 0x34;
    z.write(0x7F04, 0x01);   // 0x0101: VRAM read at 0x0100
    z.write(0x7F04, 0x00);
    EXPECT_EQ(z.read(0x7F00), 0x12);

    const uint16_t s = vdp_read16(0xC00004);
    EXPECT_EQ(z.read(0x7F04), s >> 8);
    EXPECT_EQ(z.read(0x7F07), s & 0xFF);

    set_reg(12, 0x81);
    vdp_frame_start();
    vdp_line(100);
    at_line_clock(1464);   // HV 0x64E4, as the 68000 reads it
    EXPECT_EQ(z.read(0x7F08), 0x64);
    EXPECT_EQ(z.read(0x7F09), 0xE4);
    EXPECT_EQ(z.read(0x7F0E), 0x64);
}

TEST_F(VdpMachine, DmaFromWorkRam) {
    for (int i = 0; i < 8; i++) {
        zcd.work_ram[0x100 + 2 * i] = uint8_t(0xA0 + i);
        zcd.work_ram[0x101 + 2 * i] = uint8_t(i);
    }
    set_reg(19, 8);
    set_reg(20, 0);
    set_reg(21, (0xFF0100 >> 1) & 0xFF);
    set_reg(22, (0xFF0100 >> 9) & 0xFF);
    set_reg(23, (0xFF0100 >> 17) & 0x7F);
    command(0x21, 0x2000);
    for (int i = 0; i < 8; i++) {
        EXPECT_EQ(vdp.vram[0x2000 + 2 * i], 0xA0 + i);
        EXPECT_EQ(vdp.vram[0x2001 + 2 * i], i);
    }
    EXPECT_GT(vdp.dma_stall, 0);
}

TEST_F(VdpMachine, DmaFromWordRamArrivesOneWordLate) {
    zcd.wram_mode = 0;
    zcd.ret = 1;  // 2M, main CPU owns word RAM
    auto w = [](uint32_t off) { return uint16_t(0x1000 + off); };
    for (uint32_t off = 0; off < 0x40000; off += 2) {
        zcd.word_ram[off] = uint8_t(w(off) >> 8);
        zcd.word_ram[off + 1] = uint8_t(w(off));
    }
    auto transfer = [](uint32_t source, int words, uint16_t vram) {
        set_reg(19, words);
        set_reg(20, 0);
        set_reg(21, (source >> 1) & 0xFF);
        set_reg(22, (source >> 9) & 0xFF);
        set_reg(23, (source >> 17) & 0x7F);
        command(0x21, vram);
    };
    auto vram_at = [](uint32_t a) { return uint16_t(vdp.vram[a] << 8 | vdp.vram[a + 1]); };
    transfer(0x200010, 3, 0x0000);
    EXPECT_EQ(vram_at(0), 0);            // the latch after reset
    EXPECT_EQ(vram_at(2), w(0x10));
    EXPECT_EQ(vram_at(4), w(0x12));
    transfer(0x200100, 2, 0x0010);
    EXPECT_EQ(vram_at(0x10), w(0x14));   // left over from the first transfer
    EXPECT_EQ(vram_at(0x12), w(0x100));
    // Crossing the end of the 128 KB block wraps to its start: still word RAM.
    transfer(0x21FFFC, 4, 0x0020);
    EXPECT_EQ(vram_at(0x20), w(0x102));
    EXPECT_EQ(vram_at(0x22), w(0x1FFFC));
    EXPECT_EQ(vram_at(0x24), w(0x1FFFE));
    EXPECT_EQ(vram_at(0x26), w(0x0000));
}

TEST(VdpDisc, HomebrewDiscDrawsItsPicture) {
    std::string dir = testutil::scratch_dir();
    testutil::mkdisc({"--out", dir + "/vdp", "--format", "iso", "--ip", testutil::guest("vdp_ip"), "--sp",
                      testutil::guest("smoke_sp")});
    char err[256] = {};
    ASSERT_TRUE(machine_start((dir + "/vdp.iso").c_str(), err, sizeof err)) << err;
    for (int f = 0; f < 4; f++) zcd_run_frame();
    std::vector<argb_pixel> pic(448 * 240);
    int width = 0, lines = 0;
    game_picture(pic.data(), &width, &lines);
    ASSERT_EQ(width, 320);
    ASSERT_EQ(lines, 224);
    const uint32_t stripe[3] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF};
    for (int y = 0; y < lines; y++) {
        for (int x = 0; x < width; x++) {
            bool in_sprite = x >= 100 && x < 108 && y >= 50 && y < 58;
            uint32_t expect = in_sprite ? stripe[0] : stripe[(x / 8) % 3];
            ASSERT_EQ(uint32_t(pic[size_t(y) * width + x]), expect) << x << "," << y;
        }
    }
}

}  // namespace
