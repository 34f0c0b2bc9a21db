// The frame and line scheduler: clocks of both CPUs, the sub CPU held or running, the
// timer and stopwatch, DMA stalls, the picture hand-over and the sub-CPU PC history.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "m68k.h"
#include "vdp.h"
#include "zcd.h"
#include "test_util.h"
#include "zcd_test_util.h"

namespace {

void put16(uint8_t* mem, uint32_t a, uint16_t v) {
    mem[a] = uint8_t(v >> 8);
    mem[a + 1] = uint8_t(v);
}

constexpr uint16_t BRA_SELF = 0x60FE;

// A bare machine: the main CPU spins in work RAM, the sub CPU in PRG-RAM at sub_pc.
void bare_machine(uint32_t sub_pc = 0x1000, bool sub_running = true) {
    zcd_init();
    put16(zcd.work_ram, 0x0000, BRA_SELF);
    mcpu.pc = 0xFF0000;
    mcpu.sr = 0x2700;
    mcpu.a[7] = 0xFFFF00;
    put16(zcd.prg_ram, sub_pc, BRA_SELF);
    scpu.pc = sub_pc;
    scpu.sr = 0x2000;
    scpu.a[7] = 0x8000;
    zcd.sres = sub_running;
}

uint64_t sub_clocks_for(uint64_t mclk) {
    return mclk / 53693175 * 12500000 + mclk % 53693175 * 12500000 / 53693175;
}

TEST(ZcdSched, FrameAdvancesEveryClock) {
    bare_machine();
    for (uint64_t k = 0; k < 3; k++) {
        zcd_run_frame();
        EXPECT_EQ(zcd.frame_count, k + 1);
        EXPECT_GE(main_mclk_done, (k + 1) * 896040);
        EXPECT_LT(main_mclk_done, (k + 1) * 896040 + 280);
        uint64_t target = sub_clocks_for(main_mclk_done);
        EXPECT_GE(zcd.sub_time, target);
        EXPECT_LT(zcd.sub_time, target + 20) << "the sub CPU overshoots by less than an instruction";
        EXPECT_EQ(zcd.cur_line, 261);
    }
    // 208,601 or 208,602 sub clocks per frame.
    EXPECT_NEAR(double(zcd.sub_time), 3 * 208601.5, 30);
    EXPECT_EQ(timer_frac, uint32_t(zcd.sub_time % 384));
    EXPECT_EQ(zcd.stopwatch, (zcd.sub_time / 384) & 0xFFF);
}

TEST(ZcdSched, HeldSubCpuKeepsItsRegistersWhileTimeRuns) {
    for (int how = 0; how < 2; how++) {
        bare_machine(0x1000, how == 1);
        if (how == 1) zcd.sbrq = 1;
        scpu.d[3] = 0x12345678;
        put16(zcd.prg_ram, 0x1000, 0x5283);   // addq.l #1,d3 (would change D3 if run)
        m68k_cpu before = scpu;
        zcd.timer_interval = zcd.timer_count = 10;
        zcd_run_frame();
        EXPECT_EQ(memcmp(&before, &scpu, offsetof(m68k_cpu, cycles)), 0) << "how " << how;
        EXPECT_EQ(zcd.sub_time, sub_clocks_for(main_mclk_done)) << "a held CPU's time is exact";
        EXPECT_NE(zcd.stopwatch, 0);
        EXPECT_NE(zcd.sub_pending & 8, 0) << "the timer ran";
    }
}

TEST(ZcdSched, TimerLevelThreeEveryIntervalPlusOneTicks) {
    bare_machine(0x1000, false);
    zcd.sub_mask = 0x08;
    sub_w8(0xFF8031, 1);
    // Tick by tick: level 3 at the second tick, then every second tick.
    int fired = 0;
    for (uint64_t tick = 1; tick <= 10; tick++) {
        zcd.sub_pending = 0;
        scpu.ipl = 0;
        uint64_t t = main_mclk_done;
        while (sub_clocks_for(t) < 384 * tick) t += 7;
        run_main_until(t);
        ASSERT_EQ(zcd.sub_time / 384, tick);
        if (zcd.sub_pending & 8) {
            fired++;
            EXPECT_EQ(scpu.ipl, 3);
            EXPECT_EQ(tick % 2, 0u) << "tick " << tick;
        }
    }
    EXPECT_EQ(fired, 5);
    // Masked: pending but not the level; enabling the mask makes it the level.
    sub_w8(0xFF8033, 0x00);
    zcd.sub_pending = 0;
    run_main_until(main_mclk_done + 2000 * 7);
    EXPECT_NE(zcd.sub_pending & 8, 0);
    EXPECT_EQ(scpu.ipl, 0);
    sub_w8(0xFF8033, 0x08);
    EXPECT_EQ(scpu.ipl, 3);
    // The stopwatch wraps at 12 bits.
    zcd.stopwatch = 0xFFF;
    timer_frac = 383;
    run_main_until(main_mclk_done + 7 * 7);
    EXPECT_LT(zcd.stopwatch, 0x10);
}

TEST(ZcdSched, SubLevelIsTheHighestEnabledPending) {
    bare_machine();
    zcd.sub_mask = 0x7E;
    zcd_sub_irq(1);
    EXPECT_EQ(scpu.ipl, 1);
    zcd_sub_irq(3);
    EXPECT_EQ(scpu.ipl, 3);
    zcd.ien2 = 1;
    main_w8(0xA12000, 1);
    EXPECT_EQ(scpu.ipl, 3);
    sub_iack(3);
    EXPECT_EQ(scpu.ipl, 2);
    sub_w8(0xFF8033, 0x02);   // level 1 only: IEN2 off drops the level-2 request
    EXPECT_EQ(scpu.ipl, 1);
    EXPECT_EQ(zcd.sub_pending & 4, 0);
}

TEST(ZcdSched, DmaStallPassesTimeWithoutRunning) {
    bare_machine();
    put16(zcd.work_ram, 0, 0x5280);   // addq.l #1,d0 ...
    put16(zcd.work_ram, 2, 0x60FC);   // ... bra.s back
    vdp.dma_stall = 100;
    run_main_until(280);
    EXPECT_EQ(main_mclk_done, 700u);
    EXPECT_EQ(mcpu.d[0], 0u);
    EXPECT_EQ(vdp.dma_stall, 0);
    run_main_until(980);
    EXPECT_NE(mcpu.d[0], 0u);
}

// Both CPUs run probe loops that measure each other (tests/guest/interleave_*.s): the main
// CPU the sub CPU's pass counter between two of its reads, the sub CPU the stopwatch
// between two of its reads. Short slices keep each within a few instructions of the other.
TEST(ZcdSched, SlicesKeepBothCpusWithinAFewInstructions) {
    bare_machine();
    const std::vector<uint8_t> main_code = testutil::read_file(testutil::guest("interleave_main"));
    const std::vector<uint8_t> sub_code = testutil::read_file(testutil::guest("interleave_sub"));
    ASSERT_FALSE(main_code.empty());
    ASSERT_FALSE(sub_code.empty());
    std::memcpy(zcd.work_ram, main_code.data(), main_code.size());
    std::memcpy(zcd.prg_ram + 0x1000, sub_code.data(), sub_code.size());
    auto word = [](const uint8_t* p) { return p[0] << 8 | p[1]; };
    for (int f = 0; f < 3; f++) zcd_run_frame();
    // About 1.5 sub passes per main pass; a main slice of 280 master clocks is 65 sub clocks.
    EXPECT_LE(word(zcd.work_ram + 0xF000), 3) << "sub passes between two main reads";
    EXPECT_GE(word(zcd.work_ram + 0xF000), 1);
    // A stall lets 10,000 main clocks pass at once: the sub CPU still catches up in pieces
    // of 64 clocks, each followed by its stopwatch, never two ticks in one piece.
    vdp.dma_stall = 10000;
    zcd_run_frame();
    EXPECT_EQ(word(zcd.prg_ram + 0x2000), 1) << "stopwatch ticks between two sub reads";
}

TEST(ZcdSched, NowIsTheTimeInsideASlice) {
    bare_machine();
    main_mclk_done = 7000;
    mcpu.cycles = 12;
    EXPECT_EQ(zcd_now(), 7084u);
    mcpu.cycles = -2;
    EXPECT_EQ(zcd_now(), 6986u);
    mcpu.cycles = 0;
}

TEST(ZcdSched, GamePictureStretchesNarrowLines) {
    zcd_init();
    vdp.lines = 3;
    vdp.line_width[0] = 256;
    vdp.line_width[1] = 320;
    vdp.line_width[2] = 0;
    for (int j = 0; j < 320; j++) {
        vdp.frame[0][j] = 0x010000u * uint32_t(j & 0xFF) | 0xAB000000u;
        vdp.frame[1][j] = uint32_t(j);
        vdp.frame[2][j] = 0x00FF00;
    }
    static argb_pixel out[448 * 240];
    int w = 0, n = 0;
    game_picture(out, &w, &n);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(out[319], 0xFF000000u | 0x010000u * 255) << "pixel 319 of a 256 line is pixel 255";
    EXPECT_EQ(out[5], 0xFF000000u | 0x010000u * 4) << "5 * 256 / 320 = 4";
    EXPECT_EQ(out[320 + 17], 0xFF000011u);
    EXPECT_EQ(out[640 + 319], 0xFF00FF00u);
    vdp.lines = 0;
    game_picture(out, &w, &n);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(n, 0);
}

TEST(ZcdSched, PcHistoryDumpsOnceOnAWrongPc) {
    std::string err = zcdtest::child_stderr([] {
        bare_machine(0x8000);
        zcd_debug(true);
        // 0x8000: a few NOPs, then a jump into the gap where no code lies.
        for (uint32_t a = 0x8000; a < 0x8008; a += 2) put16(zcd.prg_ram, a, 0x4E71);
        put16(zcd.prg_ram, 0x8008, 0x4EF8);   // jmp 0x4000.w
        put16(zcd.prg_ram, 0x800A, 0x4000);
        put16(zcd.prg_ram, 0x4000, 0x4EF8);   // jmp 0x0401.w: odd, wrong again
        put16(zcd.prg_ram, 0x4002, 0x0401);
        zcd_run_frame();
        zcd_run_frame();
    });
    const std::string head = "sub pc 004000 looks wrong; recent pcs:\n";
    ASSERT_EQ(err.substr(0, head.size()), head);
    std::string list = err.substr(head.size());
    EXPECT_EQ(list.size(), 256u * 7 + 1) << "256 entries and a newline, nothing more";
    EXPECT_EQ(list.substr(list.size() - 43), " 008000 008002 008004 008006 008008 004000\n");
}

}  // namespace
