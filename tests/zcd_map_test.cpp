// Both 68000s' memory maps and the gate-array registers, driven through the decoders.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>

#include "cdc.h"
#include "io.h"
#include "m68k.h"
#include "zcd.h"
#include "zcd_test_util.h"

namespace {

class ZcdMap : public ::testing::Test {
protected:
    void SetUp() override { zcd_init(); }
};

TEST_F(ZcdMap, MainReadsFollowTheTable) {
    zcd.boot_rom[0x0100] = 0x12;
    zcd.boot_rom[0x0101] = 0x34;
    zcd.boot_rom[0x0070] = 0xAB;
    zcd.prg_ram[2 * 0x20000 + 0x10] = 0x56;
    zcd.work_ram[0x1234] = 0x78;
    zcd.hint_vector = 0x4321;
    zcd.prg_bank = 2;
    struct Case {
        uint32_t address;
        int width;   // 8 or 16
        uint16_t want;
    } cases[] = {
        {0x000100, 8, 0x12},   {0x000100, 16, 0x1234}, {0x000070, 16, 0x00FF}, {0x000072, 16, 0x4321},
        {0x000070, 8, 0xAB},   {0x020010, 8, 0x56},    {0xFF1234, 8, 0x78},    {0x7FFF1234, 8, 0x78},
        {0x400000, 8, 0xFF},   {0x400000, 16, 0xFFFF}, {0xA11100, 8, 0x01},    {0xA11101, 8, 0x00},
        {0xA11100, 16, 0x0100}, {0xA10000, 8, 0x01},   {0xA10001, 16, 0x0101}, {0xA12040, 8, 0xFF},
        {0xA1200A, 16, 0x0000}, {0xA12030, 16, 0x0000},
    };
    for (const Case& c : cases) {
        uint16_t got = c.width == 8 ? main_r8(c.address) : main_r16(c.address);
        EXPECT_EQ(got, c.want) << std::hex << "address " << c.address << " width " << c.width;
    }
}

TEST_F(ZcdMap, MainWritesReachOnlyWritablePlaces) {
    main_w8(0x000100, 0x55);
    main_w16(0x000200, 0x5555);
    EXPECT_EQ(zcd.boot_rom[0x100], 0);
    EXPECT_EQ(zcd.boot_rom[0x200], 0);
    main_w16(0xFF0010, 0xBEEF);
    EXPECT_EQ(zcd.work_ram[0x10], 0xBE);
    EXPECT_EQ(zcd.work_ram[0x11], 0xEF);
    // The main side of PRG-RAM ignores the write protection.
    zcd.prg_wp = 0xFF;
    zcd.prg_bank = 1;
    main_w16(0x03FFFE, 0x1234);
    EXPECT_EQ(zcd.prg_ram[0x3FFFE], 0x12);
    EXPECT_EQ(zcd.prg_ram[0x3FFFF], 0x34);
    // A word write to an I/O register leaves the low byte in it.
    main_w16(0xA10008, 0x1240);
    EXPECT_EQ(zcd.io_ctrl[0], 0x40);
}

TEST_F(ZcdMap, LevelFourVectorFollowsTheHintRegister) {
    main_w16(0xA12006, 0xABCD);
    EXPECT_EQ(main_r16(0x72), 0xABCD);
    main_w8(0xA12006, 0x12);
    main_w8(0xA12007, 0x34);
    EXPECT_EQ(main_r16(0x72), 0x1234);
    EXPECT_EQ(main_r16(0xA12006), 0x1234);
}

TEST_F(ZcdMap, CommunicationWordsAndFlags) {
    main_w16(0xA12012, 0x1122);
    main_w8(0xA12014, 0x33);
    main_w8(0xA12015, 0x44);
    EXPECT_EQ(sub_r16(0xFF8012), 0x1122);
    EXPECT_EQ(sub_r16(0xFF8014), 0x3344);
    sub_w16(0xFF8012, 0x9999);   // read-only for the sub CPU
    EXPECT_EQ(zcd.comm_cmd[1], 0x1122);

    sub_w16(0xFF8022, 0x5566);
    sub_w8(0xFF8024, 0x77);
    EXPECT_EQ(main_r16(0xA12022), 0x5566);
    EXPECT_EQ(main_r8(0xA12024), 0x77);
    main_w16(0xA12022, 0);   // read-only for the main CPU
    EXPECT_EQ(zcd.comm_status[1], 0x5566);

    main_w16(0xA1200E, 0xAB12);   // the low byte is dropped
    sub_w8(0xFF800F, 0xCD);
    EXPECT_EQ(zcd.comm_flag_main, 0xAB);
    EXPECT_EQ(main_r16(0xA1200E), 0xABCD);
    EXPECT_EQ(sub_r16(0xFF800E), 0xABCD);
}

TEST_F(ZcdMap, LevelTwoRequestNeedsIen2AndStaysUntilAcknowledged) {
    zcd.ien2 = 0;
    main_w8(0xA12000, 0x01);
    EXPECT_EQ(zcd.sub_pending, 0);
    zcd.ien2 = 1;
    zcd.sub_mask = 0x04;
    main_w8(0xA12000, 0x01);
    EXPECT_EQ(zcd.sub_pending, 0x04);
    EXPECT_EQ(scpu.ipl, 2);
    EXPECT_EQ(main_r16(0xA12000) & 0x0100, 0x0100);
    EXPECT_EQ(sub_iack(2), -1);
    EXPECT_EQ(main_r16(0xA12000) & 0x0100, 0);
    EXPECT_EQ(scpu.ipl, 0);
    // Clearing IEN2 drops a pending request.
    main_w8(0xA12000, 0x01);
    sub_w8(0xFF8033, 0x00);
    EXPECT_EQ(zcd.sub_pending, 0);
    EXPECT_EQ(zcd.ien2, 0);
}

TEST_F(ZcdMap, SubResetRunsOnEveryRisingEdgeOnly) {
    // The reset loads SSP and PC from PRG-RAM 0-7.
    uint8_t vectors[] = {0, 0, 0x5E, 0x80, 0, 0, 0x03, 0x00};
    memcpy(zcd.prg_ram, vectors, 8);
    auto reset_seen = [] {
        bool seen = scpu.pc == 0x300 && scpu.a[7] == 0x5E80;
        scpu.pc = 0;
        scpu.a[7] = 0;
        return seen;
    };
    main_w8(0xA12001, 0x01);
    EXPECT_TRUE(reset_seen());
    main_w8(0xA12001, 0x01);
    EXPECT_FALSE(reset_seen());
    main_w8(0xA12001, 0x00);
    EXPECT_FALSE(reset_seen());
    main_w8(0xA12001, 0x03);
    EXPECT_TRUE(reset_seen());
    EXPECT_EQ(zcd.sbrq, 1);
    EXPECT_EQ(main_r16(0xA12000) & 3, 3);
}

TEST_F(ZcdMap, PrgRamWriteProtection) {
    main_w8(0xA12002, 2);   // 1,024 bytes protected
    sub_w8(0x0003FF, 0x11);
    sub_w8(0x000400, 0x22);
    sub_w16(0x0003FE, 0x3333);
    EXPECT_EQ(zcd.prg_ram[0x3FF], 0);
    EXPECT_EQ(zcd.prg_ram[0x3FE], 0);
    EXPECT_EQ(zcd.prg_ram[0x400], 0x22);
    EXPECT_EQ(sub_r16(0xFF8002) >> 8, 2);
}

TEST_F(ZcdMap, PrgBankIsMaskedWhereverItComesFrom) {
    zcd.prg_bank = 0xFF;   // as a damaged save state could leave it
    zcd.prg_ram[3 * 0x20000 + 4] = 0x66;
    EXPECT_EQ(main_r8(0x020004), 0x66);
    main_w8(0x020005, 0x77);
    EXPECT_EQ(zcd.prg_ram[3 * 0x20000 + 5], 0x77);
    main_w8(0xA12003, 0x80);
    EXPECT_EQ(zcd.prg_bank, 2);
    EXPECT_EQ(main_r16(0xA12002) & 0xC0, 0x80);
}

TEST_F(ZcdMap, WordRam2MHandover) {
    zcd.word_ram[0] = 0x5A;
    EXPECT_EQ(main_r8(0x200000), 0x5A);
    EXPECT_EQ(sub_r8(0x080000), 0);
    main_w8(0xA12003, 0x02);   // DMNA: word RAM to the sub CPU
    EXPECT_EQ(zcd.ret, 0);
    EXPECT_EQ(zcd.dmna, 1);
    EXPECT_EQ(main_r8(0x200000), 0);
    EXPECT_EQ(wram_dma_r8(0x200000), 0);
    EXPECT_EQ(sub_r8(0x080000), 0x5A);
    main_w8(0x200001, 0x11);   // lost
    sub_w8(0x080002, 0x22);
    EXPECT_EQ(zcd.word_ram[1], 0);
    EXPECT_EQ(zcd.word_ram[2], 0x22);
    EXPECT_EQ(sub_r8(0x0C0000), 0);   // only 256 KiB in 2M mode
    sub_w8(0xFF8003, 0x01);   // RET: back to the main CPU
    EXPECT_EQ(zcd.ret, 1);
    EXPECT_EQ(zcd.dmna, 0);
    EXPECT_EQ(main_r8(0x200002), 0x22);
    EXPECT_EQ(sub_r8(0x080000), 0);
    // In 2M mode a sub write of RET = 0 gives nothing back to the sub CPU.
    sub_w8(0xFF8003, 0x00);
    EXPECT_EQ(zcd.ret, 1);
}

TEST_F(ZcdMap, WordRam1MInterleaveAndDotImage) {
    sub_w8(0xFF8003, 0x04);   // 1M, RET = 0: main sees bank 0, sub bank 1
    EXPECT_EQ(zcd.wram_mode, 1);
    main_w8(0x200001, 0x12);
    sub_w8(0x0C0001, 0x34);
    EXPECT_EQ(zcd.word_ram[1], 0x12);
    EXPECT_EQ(zcd.word_ram[3], 0x34);
    EXPECT_EQ(sub_r8(0x080002), 3);
    EXPECT_EQ(sub_r8(0x080003), 4);
    // Word accesses interleave: main word 0x200002 is bank 0 word 1, at bytes 4-5.
    main_w16(0x200002, 0xA1B2);
    EXPECT_EQ(zcd.word_ram[4], 0xA1);
    EXPECT_EQ(zcd.word_ram[5], 0xB2);
    EXPECT_EQ(main_r16(0x200002), 0xA1B2);
    // Swapping the banks: main now sees bank 1.
    sub_w8(0xFF8003, 0x05);
    EXPECT_EQ(main_r8(0x200001), 0x34);
    EXPECT_EQ(sub_r8(0x0C0001), 0x12);
    // The main CPU's DMNA in 1M mode only sets the flag; a sub mode write clears it.
    main_w8(0xA12003, 0x02);
    EXPECT_EQ(zcd.dmna, 1);
    EXPECT_EQ(zcd.ret, 1);
    sub_w8(0xFF8003, 0x05);
    EXPECT_EQ(zcd.dmna, 0);
}

TEST_F(ZcdMap, DotImagePriorityModes) {
    struct Case {
        uint8_t mode_bits;   // pm << 3
        uint8_t before, write, after;
    } cases[] = {
        {0x00, 0, 5, 5}, {0x00, 5, 0, 0},   // plain
        {0x08, 0, 5, 5}, {0x08, 5, 7, 5},   // underwrite: only into 0
        {0x10, 5, 0, 5}, {0x10, 5, 7, 7},   // overwrite: never with 0
        {0x18, 5, 0, 0},
    };
    for (const Case& c : cases) {
        sub_w8(0xFF8003, 0x04);
        sub_w8(0x080000, c.before);
        sub_w8(0xFF8003, uint8_t(0x04 | c.mode_bits));
        sub_w8(0x080000, c.write);
        EXPECT_EQ(sub_r8(0x080000), c.after) << "pm " << (c.mode_bits >> 3);
        EXPECT_EQ(sub_r8(0x080001), 0) << "the other nibble is untouched";
    }
}

TEST_F(ZcdMap, ModeFieldsOutOfRangeStayInsideWordRam) {
    zcd.wram_mode = 0xFF;
    zcd.ret = 0xFE;
    zcd.pm = 0xFF;
    // None of these may reach outside the record; the sanitizer build checks it.
    for (uint32_t a : {0x200000u, 0x21FFFFu}) {
        main_w8(a, 0x11);
        (void)main_r8(a);
    }
    for (uint32_t a : {0x080000u, 0x0BFFFFu, 0x0C0000u, 0x0DFFFFu}) {
        sub_w8(a, 0x0F);
        (void)sub_r8(a);
    }
    EXPECT_EQ(main_r16(0xA12002) & 7, 4);   // read back masked: 1M, RET 0
}

TEST_F(ZcdMap, SubWindowsAndUnmappedSpace) {
    sub_w8(0xFE0001, 0x42);
    sub_w8(0xFE0000, 0x43);   // even bytes are not there
    EXPECT_EQ(zcd.backup_ram[0], 0x42);
    EXPECT_EQ(sub_r8(0xFE0001), 0x42);
    EXPECT_EQ(sub_r8(0xFE0000), 0xFF);
    EXPECT_EQ(sub_r16(0xFE0000), 0xFF42);
    EXPECT_EQ(sub_r8(0x0E0000), 0);
    EXPECT_EQ(sub_r16(0x0E0000), 0);
    EXPECT_EQ(sub_r8(0xFF0000), 0);   // even PCM bytes read 0
    // The sub gate array repeats every 512 bytes up to the top.
    sub_w16(0xFF8120, 0x1357);
    EXPECT_EQ(sub_r16(0xFFFF20), 0x1357);
}

TEST_F(ZcdMap, SubGateArrayRegisters) {
    sub_w8(0xFF8000, 0x07);
    EXPECT_EQ(sub_r16(0xFF8000), 0x0301);   // LED 2 bits, bit 0 always set
    sub_w16(0xFF8030, 0x1234);               // the timer takes the odd byte
    EXPECT_EQ(zcd.timer_interval, 0x34);
    EXPECT_EQ(zcd.timer_count, 0x34);
    sub_w8(0xFF8033, 0xFF);
    EXPECT_EQ(zcd.sub_mask, 0x7E);
    EXPECT_EQ(zcd.ien2, 1);
    // The stopwatch clears only on a word write.
    zcd.stopwatch = 0x123;
    sub_w8(0xFF800C, 0);
    sub_w8(0xFF800D, 0);
    EXPECT_EQ(sub_r16(0xFF800C), 0x123);
    EXPECT_EQ(main_r16(0xA1200C), 0x123);
    sub_w16(0xFF800C, 0xFFFF);
    EXPECT_EQ(zcd.stopwatch, 0);
    // Fader, drive control and DMA address only through word writes.
    sub_w8(0xFF8034, 0x12);
    sub_w8(0xFF8037, 0x34);
    EXPECT_EQ(zcd.fader, 0);
    EXPECT_EQ(zcd.cdd_ctrl, 0);
    sub_w16(0xFF8034, 0x0400);
    sub_w16(0xFF8036, 0x0004);
    sub_w16(0xFF800A, 0x0ABC);
    EXPECT_EQ(sub_r16(0xFF8034), 0x0400);
    EXPECT_EQ(sub_r16(0xFF8036), 0x0004);
    EXPECT_EQ(sub_r16(0xFF800A), 0x0ABC);
    // Drive command nibbles, read back in pairs.
    for (uint32_t i = 0; i < 10; i++) sub_w8(0xFF8042 + i, uint8_t(0xF0 | i));
    EXPECT_EQ(sub_r16(0xFF8042), 0x0001);
    EXPECT_EQ(sub_r16(0xFF804A), 0x0809);
    // Plain storage words, byte-addressable.
    sub_w8(0xFF8101, 0xCD);
    sub_w8(0xFF8100, 0xAB);
    EXPECT_EQ(sub_r16(0xFF8100), 0xABCD);
    // CDC mode: low nibble is the register address; main sees only EDT, DSR and DD.
    sub_w16(0xFF8004, 0x0507);
    EXPECT_EQ(sub_r16(0xFF8004), 0x0507);
    EXPECT_EQ(main_r16(0xA12004), 0x0500);
}

TEST_F(ZcdMap, FontExpansion) {
    sub_w16(0xFF804C, 0xFF21);   // only the low byte is kept
    EXPECT_EQ(zcd.font_color, 0x21);
    sub_w16(0xFF804E, 0xA000);
    EXPECT_EQ(sub_r16(0xFF8050), 0x2121);
    EXPECT_EQ(sub_r16(0xFF8052), 0x1111);
    sub_w16(0xFF8050, 0);   // read-only
    sub_w8(0xFF8051, 0);
    EXPECT_EQ(sub_r16(0xFF8050), 0x2121);
    sub_w8(0xFF804F, 0x0F);   // byte write merges into the word
    EXPECT_EQ(zcd.font_bits, 0xA00F);
    EXPECT_EQ(sub_r16(0xFF8056), 0x2222);
}

TEST_F(ZcdMap, CellImageMessageIsPrintedOncePerProcess) {
    std::string err = zcdtest::child_stderr([] {
        zcd_init();
        sub_w8(0xFF8003, 0x04);
        zcd.word_ram[1] = 0x99;
        if (main_r8(0x220001) != 0x99) _exit(3);   // same byte as 0x200001
        main_w8(0x230000, 1);
        (void)wram_dma_r8(0x220002);
        zcd_init();   // a new machine does not reset the one-time message
        sub_w8(0xFF8003, 0x04);
        (void)main_r8(0x220000);
    });
    EXPECT_EQ(err, "zcd: 1M cell image access at 220001 (unmapped)\n");
}

}  // namespace
