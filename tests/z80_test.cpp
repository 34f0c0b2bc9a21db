// The Z80 core's behaviour outside single instructions (interrupts, HALT, NMI, prefix
// chains), and the Z80's bus: RAM mirror, bank register, window, lines and catch-up.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "state.h"
#include "z80.h"
#include "z80cpu.h"
#include "zcd.h"

namespace {

// ---- the core on a flat 64 KB memory ----
uint8_t flat[65536];
uint8_t flat_read(uint16_t a) { return flat[a]; }
void flat_write(uint16_t a, uint8_t v) { flat[a] = v; }
uint8_t no_in(uint16_t) { return 0xFF; }
void no_out(uint16_t, uint8_t) {}

z80_cpu fresh_cpu(std::initializer_list<uint8_t> program, uint16_t at = 0) {
  std::memset(flat, 0, sizeof flat);
  uint16_t a = at;
  for (uint8_t b : program) flat[a++] = b;
  z80_cpu c{};
  c.read = flat_read;
  c.write = flat_write;
  c.in = no_in;
  c.out = no_out;
  z80cpu_reset(&c);
  c.pc = at;
  c.sp = 0xF000;
  return c;
}

TEST(Z80Core, ResetState) {
  z80_cpu c = fresh_cpu({});
  c.bc = 0x1234;
  c.iff1 = c.iff2 = 1;
  c.im = 2;
  c.pc = 0x4444;
  c.halted = 1;
  z80cpu_reset(&c);
  EXPECT_EQ(c.af, 0xFFFF);
  EXPECT_EQ(c.sp, 0xFFFF);
  EXPECT_EQ(c.pc, 0);
  EXPECT_EQ(c.bc, 0x1234);  // kept
  EXPECT_EQ(c.iff1 | c.iff2 | c.im | c.halted, 0);
}

TEST(Z80Core, PrefixChainsAndIndexedBitGroup) {
  struct Case {
    const char* what;
    std::initializer_list<uint8_t> program;
    int cycles;
    uint16_t ix, bc;
    uint8_t mem_at_x5;
  };
  const Case cases[] = {
      // Two prefixes of 4 each, then LD IX,nn (10).
      {"DD DD 21 34 12", {0xDD, 0xDD, 0x21, 0x34, 0x12}, 18, 0x1234, 0x0000, 0x81},
      // FD then DD: the last prefix wins.
      {"FD DD 21 78 56", {0xFD, 0xDD, 0x21, 0x78, 0x56}, 18, 0x5678, 0x0000, 0x81},
      // RLC (IX+5): memory only.
      {"DD CB 05 06", {0xDD, 0xCB, 0x05, 0x06}, 23, 0x2000, 0x0000, 0x03},
      // The undocumented form also stores the result in B.
      {"DD CB 05 00", {0xDD, 0xCB, 0x05, 0x00}, 23, 0x2000, 0x0300, 0x03},
      // BIT 0,(IX+5).
      {"DD CB 05 46", {0xDD, 0xCB, 0x05, 0x46}, 20, 0x2000, 0x0000, 0x81},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    z80_cpu c = fresh_cpu(k.program);
    c.ix = 0x2000;
    c.bc = 0;
    flat[0x2005] = 0x81;
    EXPECT_EQ(z80cpu_step(&c), k.cycles);
    EXPECT_EQ(c.ix, k.ix);
    EXPECT_EQ(c.bc, k.bc);
    EXPECT_EQ(flat[0x2005], k.mem_at_x5);
    EXPECT_EQ(c.pc, k.program.size());
  }
}

// The flag results at the edges of INC, DEC and DAA (overflow at 0x7F and 0x80, the
// half carry, DAA's correction thresholds at 9 and 0x99, DAA after a subtraction): a few
// random vectors per opcode seldom land on them.
TEST(Z80Core, IncDecAndDaaFlagsAtTheirEdges) {
  constexpr uint8_t INC_A = 0x3C, DEC_A = 0x3D, DAA = 0x27;
  struct Case {
    uint8_t op, a, f, want_a, want_f;
  };
  const Case cases[] = {
      {INC_A, 0x7F, 0x01, 0x80, 0x95},  // S, H, overflow; carry kept
      {INC_A, 0xFF, 0x00, 0x00, 0x50},  // Z, H
      {INC_A, 0x80, 0x01, 0x81, 0x81},  // no overflow
      {DEC_A, 0x80, 0x00, 0x7F, 0x3E},  // overflow, H, N, bits 5 and 3
      {DEC_A, 0x00, 0x01, 0xFF, 0xBB},  // S, H, N; carry kept
      {DAA, 0x99, 0x00, 0x99, 0x8C},    // no correction
      {DAA, 0x9A, 0x00, 0x00, 0x55},    // both corrections: Z, H, P, C
      {DAA, 0x09, 0x00, 0x09, 0x0C},    // no correction
      {DAA, 0x0A, 0x00, 0x10, 0x10},    // low correction: H
      {DAA, 0xFA, 0x02, 0x94, 0x83},    // after a subtraction: both corrections subtracted
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "op " << int(k.op) << " a " << int(k.a) << " f " << int(k.f));
    z80_cpu c = fresh_cpu({k.op});
    c.af = uint16_t(k.a << 8 | k.f);
    z80cpu_step(&c);
    EXPECT_EQ(c.af >> 8, k.want_a);
    EXPECT_EQ(c.af & 0xFF, k.want_f);
  }
}

TEST(Z80Core, MaskableInterruptModes) {
  struct Case {
    uint8_t im;
    int cycles;
    uint16_t target;
  };
  for (const Case& k : {Case{0, 13, 0x0038}, Case{1, 13, 0x0038}, Case{2, 19, 0x5678}}) {
    SCOPED_TRACE(int(k.im));
    z80_cpu c = fresh_cpu({0x00}, 0x1234);
    c.im = k.im;
    c.i = 0x40;
    flat[0x40FF] = 0x78;
    flat[0x4100] = 0x56;
    c.iff1 = c.iff2 = 1;
    c.int_line = 1;
    uint8_t r = c.r;
    EXPECT_EQ(z80cpu_step(&c), k.cycles);
    EXPECT_EQ(c.pc, k.target);
    EXPECT_EQ(c.wz, k.target);
    EXPECT_EQ(c.sp, 0xF000 - 2);
    EXPECT_EQ(flat[0xEFFF], 0x12);  // high byte at SP-1
    EXPECT_EQ(flat[0xEFFE], 0x34);
    EXPECT_EQ(c.iff1 | c.iff2, 0);
    EXPECT_EQ(c.int_line, 1);  // the acknowledge does not drop the line
    EXPECT_EQ(c.r, uint8_t(r + 1));
  }
}

TEST(Z80Core, InterruptWaitsForEnableAndOneInstructionAfterEi) {
  // DI-state: NOP runs, the interrupt is not taken. Then EI, NOP, and only then the jump.
  z80_cpu c = fresh_cpu({0x00, 0xFB, 0x00, 0x00});
  c.im = 1;
  c.int_line = 1;
  EXPECT_EQ(z80cpu_step(&c), 4);  // NOP, interrupts disabled
  EXPECT_EQ(c.pc, 1);
  EXPECT_EQ(z80cpu_step(&c), 4);  // EI
  EXPECT_EQ(c.pc, 2);
  EXPECT_EQ(z80cpu_step(&c), 4);  // the instruction after EI still runs
  EXPECT_EQ(c.pc, 3);
  EXPECT_EQ(z80cpu_step(&c), 13);  // now the interrupt
  EXPECT_EQ(c.pc, 0x38);
  EXPECT_EQ(flat[0xEFFE], 3);
}

TEST(Z80Core, HaltIdlesUntilInterruptAndPushesNextAddress) {
  z80_cpu c = fresh_cpu({0x76, 0x00}, 0x0100);
  c.im = 1;
  c.iff1 = c.iff2 = 1;
  EXPECT_EQ(z80cpu_step(&c), 4);
  EXPECT_TRUE(c.halted);
  for (int i = 0; i < 3; i++) {
    uint8_t r = c.r;
    EXPECT_EQ(z80cpu_step(&c), 4);
    EXPECT_EQ(c.pc, 0x0101);
    EXPECT_EQ(c.r, uint8_t(r + 1));
  }
  c.int_line = 1;
  EXPECT_EQ(z80cpu_step(&c), 13);
  EXPECT_FALSE(c.halted);
  EXPECT_EQ(flat[0xEFFF] << 8 | flat[0xEFFE], 0x0101);
}

TEST(Z80Core, NmiSavesIff1AndLeavesHalt) {
  z80_cpu c = fresh_cpu({0x76}, 0x0200);
  c.iff1 = c.iff2 = 1;
  z80cpu_step(&c);
  z80cpu_nmi(&c);
  EXPECT_EQ(c.pc, 0x66);
  EXPECT_EQ(c.iff1, 0);
  EXPECT_EQ(c.iff2, 1);
  EXPECT_FALSE(c.halted);
  EXPECT_EQ(flat[0xEFFF] << 8 | flat[0xEFFE], 0x0201);
  // RETN gives the enable back.
  flat[0x66] = 0xED;
  flat[0x67] = 0x45;
  EXPECT_EQ(z80cpu_step(&c), 14);
  EXPECT_EQ(c.pc, 0x0201);
  EXPECT_EQ(c.iff1, 1);
}

// ---- the bus ----
class Z80Bus : public ::testing::Test {
 protected:
  void SetUp() override {
    std::memset(&zcd, 0, sizeof zcd);
    z80_init();
  }
  void load(std::initializer_list<uint8_t> program) {
    uint16_t a = 0;
    for (uint8_t b : program) zram[a++] = b;
  }
  void release() {
    z80_busreq_w(0);
    z80_reset_w(1);
  }
};

TEST_F(Z80Bus, RamMirrorAndUnmappedReads) {
  zram[0x0000] = 0x11;
  zram[0x1FFF] = 0x22;
  EXPECT_EQ(z.read(0x2000), 0x11);
  EXPECT_EQ(z.read(0x3FFF), 0x22);
  z.write(0x2001, 0x33);
  EXPECT_EQ(zram[1], 0x33);
  for (uint16_t a : {0x6000, 0x60FF, 0x6100, 0x7EFF, 0x7F20, 0x7FFF}) EXPECT_EQ(z.read(a), 0xFF) << a;
  // The main CPU's side: same RAM, mirrored, by the low 16 bits of its address.
  EXPECT_EQ(z80_bus_r8(0xA02000), 0x11);
  z80_bus_w8(0xA03FFE, 0x44);
  EXPECT_EQ(zram[0x1FFE], 0x44);
  for (uint32_t a : {0xA06000u, 0xA07F00u, 0xA08000u, 0xA0FFFFu}) EXPECT_EQ(z80_bus_r8(a), 0xFF) << a;
}

TEST_F(Z80Bus, BankRegisterShiftsInNineBits) {
  for (uint8_t bit : {1, 0, 0, 0, 0, 0, 0, 0, 1}) z.write(0x6000, bit);
  EXPECT_EQ(bank, 0x101);
  // The main CPU reaches the same register; only bit 0 counts.
  for (uint8_t v : {0xFF, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFF}) z80_bus_w8(0xA060FF, v);
  EXPECT_EQ(bank, 0x101);
  z.write(0x6100, 1);  // not the bank register
  EXPECT_EQ(bank, 0x101);
}

TEST_F(Z80Bus, WindowCostsThreeCyclesExceptIntoZ80Space) {
  // LD A,(0x8000): 13 cycles, plus 3 when the window reaches the 68000 bus.
  load({0x3A, 0x00, 0x80});
  release();
  bank = 0x1FF;  // 0xFF8000, main work RAM
  zcd.work_ram[0x8000] = 0x42;
  z80_run_until(1);
  EXPECT_EQ(z_mclk, (13u + 3u) * 15u);
  EXPECT_EQ(z.af >> 8, 0x42);
  z.write(0xFFFF, 0x24);  // the window's last byte is 0xFFFFFF
  EXPECT_EQ(zcd.work_ram[0xFFFF], 0x24);

  z80_init();
  load({0x3A, 0x00, 0x80});
  bank = 0xA00000 >> 15;  // the Z80's own space: no access at all
  z80_run_until(1);
  EXPECT_EQ(z_mclk, 13u * 15u);
  EXPECT_EQ(z.af >> 8, 0xFF);
}

TEST_F(Z80Bus, HeldInResetOrBusRequestedOnlyTimePasses) {
  load({0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
  z80_run_until(1000);  // starts held in reset
  EXPECT_EQ(z_mclk, 1000u);
  EXPECT_EQ(z.pc, 0);
  release();
  z80_run_until(1000 + 2 * 60);  // two NOPs of 60 master clocks
  EXPECT_EQ(z.pc, 2);
  z80_busreq_w(1);
  EXPECT_EQ(zcd.z80_busreq, 1);
  z80_run_until(5000);
  EXPECT_EQ(z_mclk, 5000u);
  EXPECT_EQ(z.pc, 2);
  z80_busreq_w(0);
  z80_run_until(5000 + 60);
  EXPECT_EQ(z.pc, 3);
}

TEST_F(Z80Bus, RunUntilKeepsTheOvershoot) {
  load({0x21, 0x00, 0x00, 0x00});  // LD HL,nn (10), NOP
  release();
  z80_run_until(1);  // one instruction, past the target
  EXPECT_EQ(z_mclk, 150u);
  EXPECT_EQ(z.pc, 3);
  z80_run_until(150);  // already there: nothing runs
  EXPECT_EQ(z.pc, 3);
  z80_run_until(151);
  EXPECT_EQ(z_mclk, 210u);
}

TEST_F(Z80Bus, ResetLineResetsTheCoreEveryTimeAndKeepsRam) {
  load({0x00, 0x00, 0x00});
  release();
  z80_run_until(120);
  EXPECT_EQ(z.pc, 2);
  for (int i = 0; i < 2; i++) {
    z.pc = 0x1234;
    z.iff1 = 1;
    z80_reset_w(0);
    EXPECT_EQ(z.pc, 0);
    EXPECT_EQ(z.iff1, 0);
    EXPECT_EQ(zcd.z80_reset_off, 0);
  }
  EXPECT_EQ(zram[0], 0x00);
  bank = 0x55;
  z80_reset_w(0);
  EXPECT_EQ(bank, 0x55);
  z80_reset_w(1);
  EXPECT_EQ(zcd.z80_reset_off, 1);
}

TEST_F(Z80Bus, VerticalInterruptLastsOneLine) {
  // IM 1; EI; loop: JR loop. Handler at 0x38: INC B; HALT.
  load({0xED, 0x56, 0xFB, 0x18, 0xFE});
  zram[0x38] = 0x04;  // INC B
  zram[0x39] = 0x76;  // HALT
  const uint64_t start = zcd_now();  // the line's times follow the main CPU's clock
  z80_run_until(start);
  release();
  z80_run_until(start + 300);
  EXPECT_EQ(z.pc, 3);  // spinning in the loop
  z80_vint();
  const uint64_t until = zcd_now() + 3420;
  EXPECT_EQ(int_until, until);
  EXPECT_EQ(z.int_line, 1);
  z80_run_until(z_mclk + 1);  // takes the interrupt
  EXPECT_EQ(z.pc, 0x38);
  z80_run_until(z_mclk + 1);
  EXPECT_EQ(z.bc >> 8, 1);
  // The line drops at the first call that reaches its end time, before any instruction.
  z80_run_until(until);
  EXPECT_EQ(z.int_line, 0);
  EXPECT_EQ(int_until, 0u);
}

TEST_F(Z80Bus, SaveStateSectionRoundTripKeepsCallbacks) {
  load({0x00});
  z.af = 0x1234;
  z.pc = 0x0456;
  z.i = 0x77;
  z.int_line = 1;
  z.extra = 9;
  zram[0x1FFF] = 0xAB;
  bank = 0x101;
  z_mclk = 123456789;
  int_until = 123456789 + 3420;
  main_mclk_done = 123456000;  // a loaded Z80 clock must lie near the machine's

  ser_ctx out{};
  z80_serialize(&out);
  ASSERT_FALSE(out.error);
  ASSERT_EQ(out.pos, 8290u);  // 80-byte record, RAM, bank, two clocks
  // The record image: af at 0, pc at 22, i at 26, int_line at 35, extra at 40, no callbacks.
  EXPECT_EQ(out.data[0] | out.data[1] << 8, 0x1234);
  EXPECT_EQ(out.data[22] | out.data[23] << 8, 0x0456);
  EXPECT_EQ(out.data[26], 0x77);
  EXPECT_EQ(out.data[35], 1);
  EXPECT_EQ(out.data[40], 9);
  for (int i = 48; i < 80; i++) EXPECT_EQ(out.data[i], 0) << i;
  EXPECT_EQ(out.data[80 + 0x1FFF], 0xAB);

  const z80_cpu running = z;
  z80_init();
  ser_ctx in{};
  in.data = out.data;
  in.cap = out.pos;
  in.reading = 1;
  z80_serialize(&in);
  EXPECT_FALSE(in.error);
  EXPECT_EQ(in.pos, 8290u);
  EXPECT_EQ(0, std::memcmp(&z, &running, sizeof z));  // registers and the same callbacks
  EXPECT_EQ(zram[0x1FFF], 0xAB);
  EXPECT_EQ(bank, 0x101);
  EXPECT_EQ(z_mclk, 123456789u);
  EXPECT_EQ(int_until, 123456789u + 3420);

  // A section cut short sets the error; the callbacks still stand.
  ser_ctx cut{};
  cut.data = out.data;
  cut.cap = 100;
  cut.reading = 1;
  z80_serialize(&cut);
  EXPECT_TRUE(cut.error);
  EXPECT_EQ(z.read, running.read);
  std::free(out.data);
}

}  // namespace
