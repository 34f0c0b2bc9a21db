// VDP ports, registers, command words, memories, status, interrupts and DMA.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "m68k.h"
#include "state.h"
#include "vdp.h"
#include "vdp_scene.h"
#include "zcd.h"

namespace {

using namespace vdpscene;

struct VdpPorts : ::testing::Test {
    void SetUp() override {
        vdp_reset();
        mcpu.ipl = 0;
        set_reg(1, 0x44);  // display on, mode 5 (registers 11-23 writable)
        set_reg(15, 2);
    }
};

TEST_F(VdpPorts, ResetState) {
    vdp_reset();
    EXPECT_EQ(vdp.status, 0x3400);
    EXPECT_EQ(vdp.width, 256);
    EXPECT_EQ(vdp.lines, 224);
    // Display off and line 0 < 224: vertical-blank bit from the display-off rule only.
    EXPECT_EQ(status() & 0xFFF0, 0x3400);
}

TEST_F(VdpPorts, RegisterWrites) {
    struct Case {
        uint8_t reg1;        // register 1 before the write
        uint16_t word;
        int reg;             // register to look at
        int expect;          // its value afterwards
        bool code_cleared;
    };
    const Case cases[] = {
        {0x04, 0x8A7F, 10, 0x7F, true},   // ordinary register
        {0x04, 0x9717, 23, 0x17, true},   // last register
        {0x00, 0x8A7F, 10, 0x7F, true},   // 0-10 always writable
        {0x00, 0x8B05, 11, 0x00, false},  // mode 4: 11-23 ignored, code kept
        {0x00, 0x9712, 23, 0x00, false},
        {0x04, 0x9812, 23, 0x00, true},   // register 24: only clears code
        {0x04, 0x9F12, 23, 0x00, true},   // register 31
    };
    for (const Case& c : cases) {
        vdp_reset();
        set_reg(1, c.reg1);
        vdp.code = 0x25;
        ctrl(c.word);
        EXPECT_EQ(vdp.regs[c.reg], c.expect) << std::hex << c.word;
        EXPECT_EQ(vdp.code, c.code_cleared ? 0 : 0x25) << std::hex << c.word;
        EXPECT_EQ(vdp.pending, 0);
    }
}

TEST_F(VdpPorts, Register12SwitchesWidthAtOnce) {
    set_reg(12, 0x81);
    EXPECT_EQ(vdp.width, 320);
    set_reg(12, 0x00);
    EXPECT_EQ(vdp.width, 256);
}

TEST_F(VdpPorts, CommandWordsSetAddressAndCode) {
    struct Case { uint16_t w1, w2; uint16_t addr; uint8_t code; };
    const Case cases[] = {
        {0x4000, 0x0000, 0x0000, 0x01},  // VRAM write 0
        {0x7FFE, 0x0003, 0xFFFE, 0x01},  // VRAM write top
        {0xC000, 0x0000, 0x0000, 0x03},  // CRAM write
        {0x4010, 0x0010, 0x0010, 0x05},  // VSRAM write
        {0x0020, 0x0020, 0x0020, 0x08},  // CRAM read
        {0x4000, 0x0080, 0x0000, 0x21},  // VRAM write with DMA bit
        {0x0123, 0x0002, 0x8123, 0x00},  // VRAM read
    };
    for (const Case& c : cases) {
        vdp_reset();
        ctrl(c.w1);
        EXPECT_EQ(vdp.pending, 1);
        ctrl(c.w2);
        EXPECT_EQ(vdp.pending, 0);
        EXPECT_EQ(vdp.addr, c.addr) << std::hex << c.w1 << " " << c.w2;
        EXPECT_EQ(vdp.code, c.code) << std::hex << c.w1 << " " << c.w2;
    }
}

TEST_F(VdpPorts, FirstWordKeepsHighAddressBitsAndCode) {
    command(0x04, 0xC000);  // code bits 2-5 and address bits 14-15 from the second word
    ctrl(0x4123);           // first word alone: low code bits and low address bits
    EXPECT_EQ(vdp.addr, 0xC123);
    EXPECT_EQ(vdp.code, 0x05);
}

TEST_F(VdpPorts, DataAndStatusAccessesCancelAPendingCommand) {
    for (int how = 0; how < 3; how++) {
        vdp_reset();
        set_reg(1, 0x04);
        ctrl(0x4000);
        ASSERT_EQ(vdp.pending, 1);
        if (how == 0) status();
        if (how == 1) read_data();
        if (how == 2) data(0);
        EXPECT_EQ(vdp.pending, 0) << how;
        ctrl(0x8A33);  // now taken as a register write, not as the second word
        EXPECT_EQ(vdp.regs[10], 0x33) << how;
    }
}

TEST_F(VdpPorts, VramWriteReadAndAutoIncrement) {
    command(VRAM_W, 0x1000);
    data(0x1234);
    data(0x5678);
    EXPECT_EQ(vdp.vram[0x1000], 0x12);
    EXPECT_EQ(vdp.vram[0x1001], 0x34);
    EXPECT_EQ(vdp.vram[0x1002], 0x56);
    EXPECT_EQ(vdp.addr, 0x1004);
    // An odd address swaps the bytes of the word.
    command(VRAM_W, 0x2001);
    data(0xABCD);
    EXPECT_EQ(vdp.vram[0x2000], 0xCD);
    EXPECT_EQ(vdp.vram[0x2001], 0xAB);
    // Address wraps at 64 KB with a large increment.
    set_reg(15, 0x80);
    command(VRAM_W, 0xFFC0);
    data(0x1111);
    data(0x2222);
    EXPECT_EQ(vdp.vram[0x0040], 0x22);
    // Reads.
    set_reg(15, 2);
    command(VRAM_R, 0x1000);
    EXPECT_EQ(read_data(), 0x1234);
    EXPECT_EQ(read_data(), 0x5678);
    EXPECT_EQ(vdp.readbuf, 0x5678);
    command(VRAM8_R, 0x1000);  // 8-bit read: the byte at addr ^ 1, rest from the last read
    EXPECT_EQ(read_data(), 0x5634);
}

TEST_F(VdpPorts, CramAndVsramStoredBits) {
    command(CRAM_W, 0x0004);
    data(0xFFFF);
    EXPECT_EQ(vdp.cram[2], 0x0EEE);
    command(CRAM_W, 0x0086);  // index wraps at 64 entries
    data(0x0246);
    EXPECT_EQ(vdp.cram[3], 0x0246);

    command(VSRAM_W, 0x0002);
    data(0xFFFF);
    EXPECT_EQ(vdp.vsram[1], 0x07FF);
    command(VSRAM_W, 0x004E);  // entry 39
    data(0x0123);
    EXPECT_EQ(vdp.vsram[39], 0x0123);
    uint16_t before[40];
    std::memcpy(before, vdp.vsram, sizeof before);
    command(VSRAM_W, 0x0050);  // entry 40: dropped
    data(0x0555);
    EXPECT_EQ(std::memcmp(before, vdp.vsram, sizeof before), 0);

    // Reads fill the bits the memory does not supply from the previous read.
    vdp.vsram[0] = 0x0321;
    vdp.readbuf = 0xFFFF;
    command(VSRAM_R, 0x0050);  // past entry 39 reads entry 0
    EXPECT_EQ(read_data(), 0xFB21);
    vdp.readbuf = 0xFFFF;
    command(CRAM_R, 0x0004);
    EXPECT_EQ(read_data(), 0xFFFF);  // 0x0EEE | (0xFFFF & 0xF111)
    vdp.readbuf = 0;
    command(CRAM_R, 0x0006);
    EXPECT_EQ(read_data(), 0x0246);
}

TEST_F(VdpPorts, CodesWithoutTargetStoreNothingButAdvance) {
    std::vector<uint8_t> before(vdp.vram, vdp.vram + sizeof vdp.vram);
    command(0x07, 0x0100);
    data(0x1234);
    EXPECT_EQ(vdp.addr, 0x0102);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), vdp.vram));
    command(0x01, 0x0100);  // a write code read back gives 0
    vdp_write16(0xC00000, 0x4444);
    command(0x02, 0x0100);
    EXPECT_EQ(read_data(), 0);
}

TEST_F(VdpPorts, ByteAccesses) {
    command(VRAM_W, 0x0200);
    vdp_write8(0xC00001, 0x5A);  // the byte goes into both halves of the word
    EXPECT_EQ(vdp.vram[0x200], 0x5A);
    EXPECT_EQ(vdp.vram[0x201], 0x5A);
    vdp_write8(0xC00005, 0x8A);  // control byte 0x8A8A: register 10 = 0x8A
    EXPECT_EQ(vdp.regs[10], 0x8A);
    command(VRAM_R, 0x0200);
    vdp.vram[0x201] = 0x77;
    EXPECT_EQ(vdp_read8(0xC00000), 0x5A);  // high byte of a full data read
    EXPECT_EQ(vdp.addr, 0x0202);
    command(VRAM_R, 0x0200);
    EXPECT_EQ(vdp_read8(0xC00001), 0x77);
    EXPECT_EQ(vdp_read8(0xC00004), 0x34);  // status high byte
    EXPECT_EQ(vdp_read16(0xC00010), 0xFFFF);
    EXPECT_EQ(vdp_read16(0xC0001E), 0xFFFF);
    EXPECT_EQ(vdp_read8(0xC00019), 0xFF);
}

TEST_F(VdpPorts, StatusBits) {
    vdp_frame_start();  // odd frame now set
    vdp.lines = 224;
    vdp_line(10);
    uint16_t s = status();
    EXPECT_EQ(s & 0x0008, 0);  // active line, display on
    EXPECT_EQ(s & 0x0010, 0);  // odd frame shows only with interlace
    EXPECT_EQ(s & 0x0080, 0);
    set_reg(12, 0x02);
    EXPECT_EQ(status() & 0x0010, 0x0010);
    vdp_frame_start();
    EXPECT_EQ(status() & 0x0010, 0);
    vdp_line(224);  // first blanking line raises the vertical interrupt
    s = status();
    EXPECT_EQ(s & 0x0088, 0x0088);
    vdp_iack(6);
    EXPECT_EQ(status() & 0x0080, 0);
    vdp_line(5);
    set_reg(1, 0x04);  // display off: vertical blank whatever the line
    EXPECT_EQ(status() & 0x0008, 0x0008);
}

TEST_F(VdpPorts, LineInterruptCounter) {
    set_reg(0, 0x14);
    set_reg(10, 2);
    vdp_frame_start();
    for (int line = 0; line < 262; line++) vdp_line(line);  // counter now reloaded
    vdp_iack(4);
    std::vector<int> hint_lines;
    for (int line = 0; line < 262; line++) {
        vdp_line(line);
        if (vdp_ipl() == 4) {
            hint_lines.push_back(line);
            vdp_iack(4);
        }
    }
    // Reloaded on the blanking lines, so the counter starts at 2 in line 0: every third line.
    ASSERT_GE(hint_lines.size(), 3u);
    EXPECT_EQ(hint_lines[0], 2);
    EXPECT_EQ(hint_lines[1], 5);
    EXPECT_EQ(hint_lines.back(), 221);
    EXPECT_EQ(hint_lines.size(), 74u);

    set_reg(10, 0);  // every active line, once the old count of 2 has run out
    for (int line = 0; line < 262; line++) vdp_line(line);
    int count = 0;
    for (int line = 0; line < 262; line++) {
        vdp_line(line);
        if (vdp.hint) count++;
        vdp_iack(4);
    }
    EXPECT_EQ(count, 224);
}

TEST_F(VdpPorts, InterruptLevelsAndAcknowledge) {
    vdp.vint = 1;
    vdp.hint = 1;
    EXPECT_EQ(vdp_ipl(), 0);  // neither enabled
    set_reg(0, 0x14);
    EXPECT_EQ(vdp_ipl(), 4);
    EXPECT_EQ(mcpu.ipl, 4);   // register 0 write updates the CPU's level at once
    set_reg(1, 0x64);
    EXPECT_EQ(vdp_ipl(), 6);
    EXPECT_EQ(mcpu.ipl, 6);
    vdp_iack(5);
    EXPECT_EQ(vdp_ipl(), 6);
    vdp_iack(6);
    EXPECT_EQ(vdp_ipl(), 4);
    set_reg(0, 0x04);
    EXPECT_EQ(mcpu.ipl, 0);
    vdp_iack(4);
    EXPECT_EQ(vdp.hint, 0);
}

TEST_F(VdpPorts, VerticalInterruptAtFirstBlankingLine) {
    set_reg(1, 0x6C);  // 240 lines
    vdp_frame_start();
    EXPECT_EQ(vdp.lines, 240);
    for (int line = 0; line < 240; line++) vdp_line(line);
    EXPECT_EQ(vdp.vint, 0);
    vdp_line(240);
    EXPECT_EQ(vdp.vint, 1);
    EXPECT_EQ(vdp_ipl(), 6);
}

// ---------------------------------------------------------------------------------------
// DMA

void dma_length(int n) {
    set_reg(19, n & 0xFF);
    set_reg(20, n >> 8);
}

TEST_F(VdpPorts, FillVram) {
    set_reg(1, 0x54);  // DMA enabled
    set_reg(15, 1);
    dma_length(5);
    set_reg(23, 0x80);
    command(0x21, 0x1001);
    EXPECT_EQ(vdp.fill_armed, 1);
    data(0xAB12);
    EXPECT_EQ(vdp.fill_armed, 0);
    // The data write stores the swapped word at 0x1000 (low byte 0xAB at 0x1001); the
    // fill then writes 0xAB five times at addr ^ 1 from the written address on.
    for (int a = 0x1000; a < 0x1006; a++) EXPECT_EQ(vdp.vram[a], 0xAB) << a;
    EXPECT_EQ(vdp.vram[0x1006], 0x00);
    EXPECT_EQ(vdp.addr, 0x1006);
    EXPECT_EQ(vdp.regs[19], 0);
    EXPECT_EQ(vdp.regs[20], 0);
    EXPECT_EQ(vdp.dma_stall, 0);
}

TEST_F(VdpPorts, FillLengthZeroCoversAllOfVram) {
    set_reg(1, 0x54);
    set_reg(15, 1);
    dma_length(0);
    set_reg(23, 0x80);
    command(0x21, 0x0000);
    data(0x7700);
    for (int a = 0; a < 65536; a++) ASSERT_EQ(vdp.vram[a], 0x77) << a;
}

TEST_F(VdpPorts, FillCramAndVsram) {
    set_reg(1, 0x54);
    dma_length(3);
    set_reg(23, 0x80);
    command(0x23, 0x0002);
    data(0x0FFF);
    EXPECT_EQ(vdp.cram[0], 0);
    EXPECT_EQ(vdp.cram[1], 0x0EEE);
    EXPECT_EQ(vdp.cram[3], 0x0EEE);
    EXPECT_EQ(vdp.cram[4], 0);
    dma_length(4);
    set_reg(23, 0x80);
    command(0x25, 0x004C);  // entries 38, 39, then 40 and 41 dropped
    data(0x0FFF);
    EXPECT_EQ(vdp.vsram[37], 0);
    EXPECT_EQ(vdp.vsram[38], 0x07FF);
    EXPECT_EQ(vdp.vsram[39], 0x07FF);
    EXPECT_EQ(vdp.addr, 0x0054);
}

TEST_F(VdpPorts, FillNeedsDmaEnable) {
    set_reg(1, 0x44);
    dma_length(4);
    set_reg(23, 0x80);
    command(0x21, 0x0000);
    EXPECT_EQ(vdp.fill_armed, 0);
}

TEST_F(VdpPorts, VramCopy) {
    for (int i = 0; i < 8; i++) vdp.vram[0x3000 + i] = uint8_t(0x10 + i);
    set_reg(1, 0x54);
    set_reg(15, 1);
    dma_length(6);
    set_reg(21, 0x00);
    set_reg(22, 0x30);
    set_reg(23, 0xC0);
    command(0x20 | 0x03, 0x4000);  // CRAM code: the copy still targets VRAM
    // Byte i of the source (at address ^ 1) goes to the target at address ^ 1.
    for (int i = 0; i < 6; i++) EXPECT_EQ(vdp.vram[(0x4000 + i) ^ 1], vdp.vram[(0x3000 + i) ^ 1]) << i;
    EXPECT_EQ(vdp.vram[0x4006], 0);
    EXPECT_EQ(vdp.addr, 0x4006);
    EXPECT_EQ(vdp.regs[21], 0x06);
    EXPECT_EQ(vdp.regs[22], 0x30);
    EXPECT_EQ(vdp.regs[19], 0);
    EXPECT_EQ(vdp.dma_stall, 0);
}

TEST_F(VdpPorts, VramCopyLengthZeroWrapsSource) {
    set_reg(1, 0x54);
    set_reg(15, 1);
    dma_length(0);
    set_reg(21, 0x10);
    set_reg(22, 0xFF);  // source 0xFF10
    set_reg(23, 0xC0);
    command(0x21, 0x0000);
    EXPECT_EQ(vdp.regs[21], 0x10);
    EXPECT_EQ(vdp.regs[22], 0xFF);
}

// 68000-to-VDP transfer from a source outside word RAM, with the given length.
void dma_68k(int code, uint32_t source, int words) {
    set_reg(1, vdp.regs[1] | 0x14);
    dma_length(words);
    set_reg(21, int(source >> 1) & 0xFF);
    set_reg(22, int(source >> 9) & 0xFF);
    set_reg(23, int(source >> 17) & 0x7F);
    command(0x20 | code, 0x0000);
}

TEST_F(VdpPorts, DmaStallByModeAndLine) {
    struct Case { bool wide, display, active; int words; int stall; };
    const Case cases[] = {
        {true, true, true, 100, 100 * 488 / 18},
        {false, true, true, 100, 100 * 488 / 16},
        {true, true, false, 100, 100 * 488 / 205},
        {false, true, false, 100, 100 * 488 / 167},
        {true, false, true, 100, 100 * 488 / 205},   // display off counts as blanking
        {true, true, true, 0, 65536 * 488 / 18},     // length 0 = 65,536 words
    };
    for (const Case& c : cases) {
        vdp_reset();
        set_reg(1, c.display ? 0x44 : 0x04);
        set_reg(12, c.wide ? 0x81 : 0x00);
        set_reg(15, 2);
        vdp_frame_start();
        vdp_line(c.active ? 100 : 230);
        vdp.dma_stall = 7;
        dma_68k(VRAM_W, 0xFF0000, c.words);
        EXPECT_EQ(vdp.dma_stall, 7 + c.stall) << c.wide << c.display << c.active << " " << c.words;
    }
    // A stall near the top of its range saturates instead of wrapping.
    vdp.dma_stall = 0x7FFFFFF0;
    dma_68k(VRAM_W, 0xFF0000, 100);
    EXPECT_EQ(vdp.dma_stall, 0x7FFFFFFF);
}

TEST_F(VdpPorts, DmaSourceRegistersAfterTransfer) {
    dma_68k(VRAM_W, 0xFF0000, 0x10);
    EXPECT_EQ(vdp.regs[19], 0);
    EXPECT_EQ(vdp.regs[20], 0);
    EXPECT_EQ(vdp.regs[21], 0x10);  // source 0xFF0020
    EXPECT_EQ(vdp.regs[22], 0x80);
    EXPECT_EQ(vdp.regs[23], 0x7F);
    EXPECT_EQ(vdp.addr, 0x20);
    // The source wraps inside its 128 KB block.
    dma_68k(VRAM_W, 0x21FFFC, 4);
    EXPECT_EQ(vdp.regs[21], 0x02);  // 0x200004
    EXPECT_EQ(vdp.regs[22], 0x00);
    EXPECT_EQ(vdp.regs[23], 0x10);
}

uint32_t hook_calls, hook_addr, hook_source, hook_words;

TEST_F(VdpPorts, VramDmaHookSeesEveryVramTransferFirst) {
    hook_calls = 0;
    vdp_vram_dma = [](uint32_t a, uint32_t s, uint32_t n) {
        hook_calls++;
        hook_addr = a;
        hook_source = s;
        hook_words = n;
        EXPECT_EQ(vdp.regs[19], 0x30);  // before any word moves
    };
    set_reg(15, 2);
    set_reg(1, 0x54);
    dma_length(0x30);
    set_reg(21, 0x00);
    set_reg(22, 0x80);
    set_reg(23, 0x7F);
    command(0x21, 0x1234);
    EXPECT_EQ(hook_calls, 1u);
    EXPECT_EQ(hook_addr, 0x1234u);
    EXPECT_EQ(hook_source, 0xFF0000u);
    EXPECT_EQ(hook_words, 0x30u);
    dma_68k(CRAM_W, 0xFF0000, 4);    // CRAM and VSRAM transfers: no call, but a stall
    dma_68k(VSRAM_W, 0xFF0000, 4);
    EXPECT_EQ(hook_calls, 1u);
    EXPECT_GT(vdp.dma_stall, 0);
    vdp_vram_dma = nullptr;
}

TEST_F(VdpPorts, SaveStateRoundTrip) {
    // A sprite entry, an odd frame, a sprite flag and port state worth keeping.
    solid_pattern(1, 5);
    set_reg(5, 0x54);
    sprite(0xA800, 0, 128, 0, 0, name(1), 128 + 3);
    cram(5, 0x000E);
    vdp_frame_start();
    command(VRAM_W, 0x1234);
    ser_ctx out{};
    vdp_serialize(&out);
    EXPECT_EQ(out.pos, 66129u);
    EXPECT_EQ(out.error, 0);
    std::vector<uint8_t> saved(out.data, out.data + out.pos);
    std::free(out.data);

    vdp_reset();
    ser_ctx in{};
    in.data = saved.data();
    in.cap = saved.size();
    in.reading = 1;
    vdp_serialize(&in);
    EXPECT_EQ(in.pos, saved.size());
    EXPECT_EQ(vdp.addr, 0x1234);
    EXPECT_EQ(vdp.code, 1);
    EXPECT_EQ(vdp.regs[5], 0x54);
    set_reg(12, 0x02);
    EXPECT_EQ(status() & 0x10, 0x10);  // odd frame kept
    vdp.lines = 224;
    vdp_line(0);                       // the sprite cache came back with the state
    EXPECT_EQ(vdp.frame[0][3], 0xFF0000u);
    EXPECT_EQ(vdp.frame[0][2], 0u);

    // A short image is refused by the reader, which fills with zeros.
    ser_ctx cut{};
    cut.data = saved.data();
    cut.cap = 65000;
    cut.reading = 1;
    vdp_serialize(&cut);
    EXPECT_EQ(cut.error, 1);
}

}  // namespace
