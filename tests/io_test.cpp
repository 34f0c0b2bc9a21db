// The I/O chip and the pads, read the way a game reads them: TH written, pins read.
#include <gtest/gtest.h>

#include "io.h"
#include "m68k.h"
#include "zcd.h"

namespace {

class Pads : public ::testing::Test {
protected:
    void SetUp() override {
        zcd_init();
        io_six_button = 0;
        main_mclk_done = 1000000;
        mcpu.cycles = 0;
    }
    void TearDown() override { io_six_button = 0; }
    static void th(int level) { main_w8(0xA10003, level ? 0x40 : 0x00); }
    static uint8_t port1() { return main_r8(0xA10003); }
    static void later(uint64_t mclk) { main_mclk_done += mclk; }
};

TEST_F(Pads, RegistersAndUnusedSpace) {
    EXPECT_EQ(main_r8(0xA10000), 0x01);
    EXPECT_EQ(main_r8(0xA10001), 0x01);
    EXPECT_EQ(main_r8(0xA1000F), 0x00);
    main_w8(0xA10007, 0x05);
    EXPECT_EQ(main_r8(0xA10007), 0x7F);
    main_w8(0xA10007, 0x85);
    EXPECT_EQ(main_r8(0xA10006), 0xFF);
    main_w8(0xA1000D, 0x33);   // odd and even addresses reach the same register
    EXPECT_EQ(main_r8(0xA1000C), 0x33);
    // Port 2 has no pad pressed: every input pin high.
    main_w8(0xA1000B, 0x40);
    main_w8(0xA10005, 0x40);
    EXPECT_EQ(main_r8(0xA10005), 0x7F);
}

TEST_F(Pads, ThreeButtonReads) {
    io_set_pad(0, PAD_UP | PAD_A);
    main_w8(0xA10009, 0x40);
    th(1);
    EXPECT_EQ(port1(), 0x7E);
    th(0);
    EXPECT_EQ(port1(), 0x22);
    // Every button in its place: TH high C B R L D U, TH low Start A 0 0 D U.
    io_set_pad(0, PAD_C | PAD_RIGHT | PAD_DOWN);
    th(1);
    EXPECT_EQ(port1(), 0x40 | 0x10 | 0x04 | 0x01);
    io_set_pad(0, PAD_START | PAD_B);
    th(0);
    EXPECT_EQ(port1(), 0x10 | 0x01) << "Start pressed, Down still latched from its high-only read";
}

TEST_F(Pads, InputThReadsHigh) {
    io_set_pad(0, PAD_LEFT);
    main_w8(0xA10009, 0x00);
    main_w8(0xA10003, 0x00);
    EXPECT_EQ(port1(), 0x7B);
}

TEST_F(Pads, OutputPinsReadTheDataRegister) {
    main_w8(0xA10009, 0x41);   // TH and bit 0 outputs
    main_w8(0xA10003, 0xC0);
    EXPECT_EQ(port1(), 0xC0 | 0x3E);   // bit 0 from data (0), bit 7 from data
}

TEST_F(Pads, ShortPressIsSeenInBothHalves) {
    main_w8(0xA10009, 0x40);
    io_set_pad(0, PAD_START);
    io_set_pad(0, 0);
    th(0);
    EXPECT_EQ(port1() & 0x20, 0) << "Start seen pressed on the TH-low read";
    th(0);
    EXPECT_EQ(port1() & 0x20, 0) << "still latched until a TH-high read";
    th(1);
    (void)port1();
    th(0);
    EXPECT_EQ(port1() & 0x20, 0x20) << "released once both halves were read";
}

TEST_F(Pads, SixButtonPhases) {
    io_six_button = 1;
    io_set_pad(0, PAD_UP | PAD_A | PAD_X | PAD_MODE);
    th(1);   // TH high before it becomes an output: no edge
    main_w8(0xA10009, 0x40);
    uint8_t low[4], high[4];
    for (int pulse = 0; pulse < 4; pulse++) {
        later(1000);
        th(1);
        high[pulse] = port1();
        later(1000);
        th(0);
        low[pulse] = port1();
    }
    EXPECT_EQ(low[0], 0x22);   // phases 1 and 2: normal
    EXPECT_EQ(low[1], 0x22);
    EXPECT_EQ(low[2], 0x20);   // phase 3: bits 3-0 read 0000
    EXPECT_EQ(low[3], 0x2F);   // phase 4: bits 3-0 read 1111
    EXPECT_EQ(high[2], 0x7E);  // before the third falling edge: Up
    later(1000);
    th(1);
    EXPECT_EQ(port1(), 0x7E);  // after phase 4 the high read is normal again
    // A TH-high read in phase 3 gives Mode X Y Z.
    later(200000);
    for (int pulse = 0; pulse < 3; pulse++) {
        later(1000);
        th(1);
        later(1000);
        th(0);
    }
    later(1000);
    th(1);
    EXPECT_EQ(port1(), 0x40 | 0x30 | 0x02 | 0x01) << "Mode and X pressed";
    // A fifth falling edge starts again at phase 1.
    later(1000);
    th(0);
    later(1000);
    th(1);
    later(1000);
    th(0);
    EXPECT_EQ(port1(), 0x22);
}

// The phase lapses after more than 80,000 master clocks without a TH edge: at a read, and
// at the next edge. One gap on each side of the boundary.
TEST_F(Pads, SixButtonPhaseTimesOut) {
    const struct {
        uint64_t gap;
        bool lapsed;
    } cases[] = {{80000, false}, {80001, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.gap);
        for (bool at_edge : {false, true}) {
            SetUp();
            io_six_button = 1;
            io_set_pad(0, PAD_UP);
            th(1);
            main_w8(0xA10009, 0x40);
            for (int pulse = 0; pulse < (at_edge ? 2 : 3); pulse++) {
                later(1000);
                th(1);
                later(1000);
                th(0);
            }
            if (at_edge) {   // phase 2; the third falling edge comes after the gap
                later(1000);
                th(1);
                later(c.gap);
                th(0);
            } else {         // phase 3; the read comes after the gap
                later(c.gap);
            }
            EXPECT_EQ(port1() & 0x0F, c.lapsed ? 0x02 : 0x00) << (at_edge ? "edge" : "read");
        }
    }
}

TEST_F(Pads, ThreeButtonModeNeverChangesPhase) {
    io_set_pad(0, PAD_UP);
    main_w8(0xA10009, 0x40);
    for (int pulse = 0; pulse < 4; pulse++) {
        th(1);
        th(0);
        EXPECT_EQ(port1(), 0x32) << "pulse " << pulse;
    }
    EXPECT_EQ(zcd.pad_phase[0], 0);
}

// A word write reaches a port as one write of its low byte: TH changes at most once.
TEST_F(Pads, WordWriteIsOneWriteOfTheLowByte) {
    io_six_button = 1;
    io_set_pad(0, PAD_UP);
    th(1);
    main_w8(0xA10009, 0x40);
    for (int i = 0; i < 3; i++) {   // the high byte (TH low) must never reach the port
        later(1000);
        main_w16(0xA10002, 0x0040);
    }
    EXPECT_EQ(zcd.pad_phase[0], 0);
    EXPECT_EQ(zcd.th_level[0], 1);
    EXPECT_EQ(main_r8(0xA10003), 0x7E);
    later(1000);
    main_w16(0xA10002, 0x4000);   // TH low, once: the first falling edge
    EXPECT_EQ(zcd.pad_phase[0], 1);
    EXPECT_EQ(zcd.io_data[0], 0x00);
    main_w16(0xA10008, 0xFF40);   // the control register takes the low byte too
    EXPECT_EQ(main_r8(0xA10009), 0x40);
}

TEST_F(Pads, OtherPortNumbersAreIgnored) {
    io_set_pad(2, 0xFFFF);
    io_set_pad(-1, 0xFFFF);
    main_w8(0xA10009, 0x40);
    th(1);
    EXPECT_EQ(port1(), 0x7F);
}

}  // namespace
