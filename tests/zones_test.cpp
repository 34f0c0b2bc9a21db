// Act-continue patch on synthetic work RAM and a backup-RAM store holding the game's file:
// patching the resident program, recording the act reached, resuming it, and files or
// bytes that must change nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "hle.h"
#include "m68k.h"
#include "test_util.h"
#include "zcd.h"
#include "zones.h"

namespace {

constexpr uint32_t kSites[7][3] = {
    {0xFF019A, 0xFF019E, 0xFF01A2}, {0xFF01EA, 0xFF01F6, 0xFF01FA}, {0xFF022A, 0xFF022E, 0xFF0232},
    {0xFF0262, 0xFF0266, 0xFF026A}, {0xFF029A, 0xFF029E, 0xFF02A2}, {0xFF02D2, 0xFF02D6, 0xFF02DA},
    {0xFF030A, 0xFF030E, 0xFF0312},
};
constexpr uint32_t kTargets[7][3] = {
    {0xFF03CC, 0xFF03DC, 0xFF03EC}, {0xFF03FC, 0xFF040C, 0xFF041C}, {0xFF042C, 0xFF043C, 0xFF044C},
    {0xFF045C, 0xFF046C, 0xFF047C}, {0xFF048C, 0xFF049A, 0xFF04A8}, {0xFF04B8, 0xFF04C6, 0xFF04D4},
    {0xFF04E4, 0xFF04F2, 0xFF0500},
};

uint8_t& work(uint32_t a) { return zcd.work_ram[a & 0xFFFF]; }
uint16_t work16(uint32_t a) { return uint16_t(work(a) << 8 | work(a + 1)); }
void work_w16(uint32_t a, uint16_t v) {
    work(a) = uint8_t(v >> 8);
    work(a + 1) = uint8_t(v);
}

// The resident program as the game loads it: the round-start check and 21 BSR.W act calls.
void resident_program() {
    const uint16_t check[4] = {0x0C39, 0x0000, 0x00FF, 0x1506};
    for (int i = 0; i < 4; i++) work_w16(0xFF011C + 2u * i, check[i]);
    for (int r = 0; r < 7; r++)
        for (int a = 0; a < 3; a++) {
            work_w16(kSites[r][a], 0x6100);
            work_w16(kSites[r][a] + 2, uint16_t(kTargets[r][a] - kSites[r][a] - 2));
        }
}

// A backup-RAM store with the game's file of the given size in blocks, as loaded from disk.
void store_with_save_file(const std::string& dir, int blocks, uint8_t fill = 0x11) {
    const std::string head = std::string("OVBRAM01") + std::string("\x01\0\0\0", 4) + "ZELKOCD____" +
                             std::string(1, '\0') + std::string(1, char(blocks)) + std::string(1, '\0');
    std::vector<uint8_t> f(head.begin(), head.end());
    f.resize(f.size() + size_t(blocks) * 64, fill);
    testutil::write_file(dir + "/b.bin", f);
    ASSERT_TRUE(bram_load((dir + "/b.bin").c_str()));
    ASSERT_TRUE(bram_save((dir + "/clean.bin").c_str()));   // clears the changed flag
}
uint8_t* save_file() {
    static const uint8_t name[11] = {'Z', 'E', 'L', 'K', 'O', 'C', 'D', '_', '_', '_', '_'};
    int size = 0;
    return bram_file(name, &size);
}

class Zones : public ::testing::Test {
protected:
    std::string dir;
    m68k_cpu cpu{};

    void SetUp() override {
        zcd_init();
        dir = testutil::scratch_dir();
        store_with_save_file(dir, 12);   // 768 bytes: room for the record
        resident_program();
        cpu = m68k_cpu{};
        cpu.a[7] = 0xFFFE00;
        cpu.sr = 0x2700;
    }
    void TearDown() override { bram_load("/nonexistent/none"); }   // leave an empty store

    // Runs trap A900 as the CPU meets it at a call site.
    int act_trap(uint32_t site) {
        cpu.pc = site + 2;
        cpu.cycles = 0;
        return zones_trap(&cpu, 0);
    }
    int round_trap(uint8_t round) {
        work(0xFF1506) = round;
        cpu.pc = 0xFF011E;
        cpu.cycles = 0;
        return zones_trap(&cpu, 1);
    }
    void clean() { ASSERT_TRUE(bram_save((dir + "/clean.bin").c_str())); }
};

TEST_F(Zones, PatchesTheResidentProgramOnlyWhenItIsIntact) {
    EXPECT_TRUE(zones_frame());
    const uint16_t patched[4] = {0xA901, 0x4E71, 0x4E71, 0x4E71};
    for (int i = 0; i < 4; i++) EXPECT_EQ(work16(0xFF011C + 2u * i), patched[i]);
    for (int r = 0; r < 7; r++)
        for (int a = 0; a < 3; a++) {
            EXPECT_EQ(work16(kSites[r][a]), 0xA900);
            EXPECT_EQ(work16(kSites[r][a] + 2), uint16_t(kTargets[r][a] - kSites[r][a] - 2));
        }
    EXPECT_FALSE(zones_frame()) << "already patched";
    EXPECT_EQ(work16(0xFF011C), 0xA901);

    // Programs that differ anywhere are left alone.
    struct change { uint32_t at; uint16_t value; const char* what; };
    for (const change& c : {change{0xFF0268, 0x0200, "a displacement"}, change{0xFF029A, 0x6000, "an opcode"},
                            change{0xFF0122, 0x1507, "the check"}}) {
        zcd_init();
        resident_program();
        work_w16(c.at, c.value);
        EXPECT_FALSE(zones_frame()) << c.what;
        EXPECT_EQ(work16(0xFF011C), 0x0C39) << c.what;
        EXPECT_EQ(work16(0xFF019A), 0x6100) << c.what;
    }
}

TEST_F(Zones, ReachingAnActRecordsItAndPerformsTheCall) {
    zones_frame();
    const uint8_t from[] = {0x02, 0x18, 0x19, 0x1A, 0x1D, 0x21, 0x20};
    for (int i = 0; i < 7; i++) work(0xFF0F00 + from[i]) = uint8_t(0xA0 + i);
    work(0xFF156A) = 0x5A;
    work(0xFF156D) = 0x6D;
    work(0xFF158E) = 0x8E;

    ASSERT_EQ(act_trap(0xFF0266), 1);   // row 3, act 2
    EXPECT_EQ(cpu.pc, 0xFF046Cu);
    EXPECT_EQ(cpu.a[7], 0xFFFDFCu);
    EXPECT_EQ(work16(0xFFFDFC), 0x00FF);
    EXPECT_EQ(work16(0xFFFDFE), 0x026A);
    EXPECT_EQ(cpu.cycles, 14);

    const uint8_t* f = save_file();
    const uint8_t want[15] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4 | 0x40, 0x11, 0x11, 0x11, 0xA5, 0xA6, 1, 3, 0x5A, 0x6D, 0x8E};
    EXPECT_EQ(memcmp(f + 676, want, 15), 0);
    EXPECT_EQ(f[675], 0x11);
    EXPECT_EQ(f[691], 0x11);
    EXPECT_EQ(work(0xFF0F1D), 0xA4 | 0x40);
    EXPECT_TRUE(bram_dirty());

    // The same act again with nothing changed writes nothing.
    clean();
    cpu.a[7] = 0xFFFE00;
    act_trap(0xFF0266);
    EXPECT_FALSE(bram_dirty());

    // Act 1 clears the act byte, once.
    ASSERT_EQ(act_trap(0xFF0262), 1);
    EXPECT_EQ(cpu.pc, 0xFF045Cu);
    EXPECT_EQ(save_file()[686], 0);
    EXPECT_TRUE(bram_dirty());
    clean();
    act_trap(0xFF029A);
    EXPECT_FALSE(bram_dirty());

    // Through the BIOS emulation: 4 + 14 clocks, the time of BSR.W.
    mcpu.a[7] = 0xFFFE00;
    mcpu.ir = 0xA900;
    mcpu.pc = 0xFF01A4;
    mcpu.cycles = 0;
    EXPECT_EQ(hle_main_trap(&mcpu), 1);
    EXPECT_EQ(mcpu.cycles, 18);
    EXPECT_EQ(mcpu.pc, 0xFF03ECu);
    EXPECT_EQ(save_file()[686], 2);
    EXPECT_EQ(save_file()[687], 0);
}

TEST_F(Zones, ANewGameResumesAtTheRecordedAct) {
    zones_frame();
    work(0xFF156A) = 0x5A;
    work(0xFF156D) = 0x6D;
    work(0xFF158E) = 0x8E;
    act_trap(0xFF0266);   // row 3, act 2 reached
    work(0xFF156A) = work(0xFF156D) = work(0xFF158E) = 0;

    ASSERT_EQ(round_trap(3), 1);
    EXPECT_EQ(cpu.pc, 0xFF0266u);
    EXPECT_EQ(cpu.cycles, 0);
    EXPECT_EQ(work(0xFF156A), 0x5A);
    EXPECT_EQ(work(0xFF156D), 0x6D);
    EXPECT_EQ(work(0xFF158E), 0x8E);

    // Row 1's act 2 starts ahead of its call site; act 3 of row 6 at its site.
    uint8_t* f = save_file();
    f[686] = 1;
    f[687] = 1;
    round_trap(1);
    EXPECT_EQ(cpu.pc, 0xFF01EEu);
    f[686] = 2;
    f[687] = 6;
    round_trap(6);
    EXPECT_EQ(cpu.pc, 0xFF0312u);
}

TEST_F(Zones, BadProgressBytesStartTheRoundNormally) {
    struct bad { uint8_t act, round, start; uint16_t flags; const char* what; };
    const bad cases[] = {
        {3, 3, 3, 0, "act byte 3"},
        {0, 3, 3, 0, "no act reached"},
        {1, 2, 3, 0, "another round"},
        {1, 7, 7, 0, "round beyond the table"},
        {1, 0x80, 0x80, M68K_SR_N, "round byte 0x80 read as a number, not as -128"},
        {2, 0xFF, 0xFF, M68K_SR_N, "round byte 0xFF"},
        {3, 0, 0, M68K_SR_Z, "round 0, bad act"},
    };
    for (const bad& c : cases) {
        uint8_t* f = save_file();
        f[686] = c.act;
        f[687] = c.round;
        cpu.sr = 0x2713;   // X and C set before
        ASSERT_EQ(round_trap(c.start), 1) << c.what;
        EXPECT_EQ(cpu.pc, 0xFF011Eu) << c.what;
        EXPECT_EQ(cpu.cycles, 4) << c.what;
        EXPECT_EQ(cpu.sr, 0x2710 | c.flags) << c.what;
    }
}

TEST_F(Zones, WithoutAUsableSaveFileNothingIsRecordedOrResumed) {
    for (int blocks : {10, 0}) {   // 640 bytes: too short; 0: the file is replaced by an empty store
        SCOPED_TRACE(blocks);
        if (blocks) store_with_save_file(dir, blocks, 0x01);
        else bram_load("/nonexistent/none");
        ASSERT_EQ(act_trap(0xFF022E), 1);
        EXPECT_EQ(cpu.pc, 0xFF043Cu);
        EXPECT_FALSE(bram_dirty());
        if (blocks) {
            EXPECT_EQ(save_file()[0], 0x01);
        }
        round_trap(2);
        EXPECT_EQ(cpu.pc, 0xFF011Eu);
        EXPECT_EQ(cpu.cycles, 4);
        cpu.a[7] = 0xFFFE00;
    }
}

TEST_F(Zones, OtherSitesAndTrapNumbersAreNotHandled) {
    const uint32_t pc = 0xFF0200;
    cpu.pc = pc;
    EXPECT_EQ(zones_trap(&cpu, 0), 0);
    EXPECT_EQ(cpu.pc, pc);
    EXPECT_EQ(cpu.a[7], 0xFFFE00u);
    for (int n : {2, 0x80, 0xFF}) EXPECT_EQ(zones_trap(&cpu, n), 0) << n;
}

}  // namespace
