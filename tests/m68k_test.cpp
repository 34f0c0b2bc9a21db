// The 68000 interpreter where the per-instruction vectors do not reach: exceptions raised
// by the core, interrupts, STOP, line A, trace, reset, bus access order.
#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "m68k.h"

namespace {

// A flat 16 MB bus that logs every access in order.
struct Access {
    char kind;  // 'r' byte read, 'R' word read, 'w' byte write, 'W' word write
    uint32_t addr;
    uint32_t value;
    bool operator==(const Access&) const = default;
};
std::vector<uint8_t> mem(1 << 24);
std::vector<Access> bus_log;

uint8_t r8(uint32_t a) {
    bus_log.push_back({'r', a, mem[a]});
    return mem[a];
}
uint16_t r16(uint32_t a) {
    uint16_t v = uint16_t(mem[a] << 8 | mem[a + 1]);
    bus_log.push_back({'R', a, v});
    return v;
}
void w8(uint32_t a, uint8_t v) {
    bus_log.push_back({'w', a, v});
    mem[a] = v;
}
void w16(uint32_t a, uint16_t v) {
    bus_log.push_back({'W', a, v});
    mem[a] = uint8_t(v >> 8);
    mem[a + 1] = uint8_t(v);
}

constexpr uint32_t SSP = 0x8000, USP = 0x6000, START = 0x1000;
// Every vector points at its own handler address.
constexpr uint32_t handler(int vector) { return 0x10000 + uint32_t(vector) * 16; }

int iack_vector = -1;
int iack_level = 0;
int iack(int level) {
    iack_level = level;
    return iack_vector;
}
int linea_calls = 0;
int linea_result = 0;
int linea(m68k_cpu* c) {
    linea_calls++;
    if (linea_result) c->cycles += 100;
    return linea_result;
}
int reset_calls = 0;
void reset_hook() { reset_calls++; }
std::vector<uint32_t> hook_pcs;
void insn_hook(m68k_cpu* c) { hook_pcs.push_back(c->pc); }

class M68k : public ::testing::Test {
protected:
    m68k_cpu cpu{};

    void SetUp() override {
        std::fill(mem.begin(), mem.end(), 0);
        put32(0, SSP);
        put32(4, START);
        for (int v = 2; v < 256; v++) put32(uint32_t(v) * 4, handler(v));
        cpu.read8 = r8;
        cpu.read16 = r16;
        cpu.write8 = w8;
        cpu.write16 = w16;
        iack_vector = -1;
        linea_calls = linea_result = reset_calls = 0;
        hook_pcs.clear();
        m68k_reset(&cpu);
        cpu.other_sp = USP;
        cpu.cycles = 0;
        bus_log.clear();
    }

    static void put16(uint32_t a, uint16_t v) {
        mem[a] = uint8_t(v >> 8);
        mem[a + 1] = uint8_t(v);
    }
    static void put32(uint32_t a, uint32_t v) {
        put16(a, uint16_t(v >> 16));
        put16(a + 2, uint16_t(v));
    }
    static uint16_t get16(uint32_t a) { return uint16_t(mem[a] << 8 | mem[a + 1]); }
    static uint32_t get32(uint32_t a) { return uint32_t(get16(a)) << 16 | get16(a + 2); }
    static void code(std::initializer_list<uint16_t> words, uint32_t at = START) {
        for (uint16_t w : words) {
            put16(at, w);
            at += 2;
        }
    }
    void user_mode() { m68k_set_sr(&cpu, 0x0000); }

    // The short frame at the active stack: SR, then PC.
    void expect_frame(uint32_t sp, uint16_t sr, uint32_t pc) {
        EXPECT_EQ(get16(sp), sr);
        EXPECT_EQ(get32(sp + 2), pc);
    }
    std::vector<Access> writes() const {
        std::vector<Access> out;
        for (auto& a : bus_log)
            if (a.kind == 'w' || a.kind == 'W') out.push_back(a);
        return out;
    }
};

TEST_F(M68k, ResetLoadsStackAndPcAndKeepsTheRest) {
    cpu.d[3] = 0x1234;
    cpu.other_sp = 0x5555;
    cpu.ipl = 2;
    m68k_set_sr(&cpu, 0x001F);  // user mode: a[7] and other_sp exchange
    cpu.stopped = cpu.halted = 1;
    cpu.cycles = 0;
    m68k_reset(&cpu);
    EXPECT_EQ(cpu.sr, 0x2700);
    EXPECT_EQ(cpu.a[7], SSP);
    EXPECT_EQ(cpu.pc, START);
    EXPECT_EQ(cpu.other_sp, SSP);  // left as it was, no exchange
    EXPECT_EQ(cpu.d[3], 0x1234u);
    EXPECT_EQ(cpu.ipl, 2);
    EXPECT_EQ(cpu.stopped, 0);
    EXPECT_EQ(cpu.halted, 0);
    EXPECT_EQ(cpu.cycles, 40);
}

// Exceptions the core raises itself: vector, the PC in the frame, clocks.
struct ExceptionCase {
    const char* what;
    std::vector<uint16_t> code;
    uint16_t sr;  // before the instruction
    int vector;
    bool pushes_next;  // the next instruction's address, else the instruction's own
    int clocks;
};

TEST_F(M68k, ExceptionsPushTheRightPcAndCountTheirClocks) {
    const ExceptionCase cases[] = {
        {"DIVU #0,D0", {0x80FC, 0x0000}, 0x2700, 5, true, 4 + 38},
        {"DIVS (A0),D1 by zero", {0x83D0}, 0x2700, 5, true, 4 + 38},
        {"ILLEGAL", {0x4AFC}, 0x2700, 4, false, 34},
        {"unassigned 0x4E74", {0x4E74}, 0x2700, 4, false, 34},
        {"JMP (A0)+ is unassigned", {0x4ED8}, 0x2700, 4, false, 34},
        {"MOVEQ with bit 8 set", {0x7101}, 0x2700, 4, false, 34},
        {"line F", {0xF123}, 0x2700, 11, false, 34},
        {"line A without a hook", {0xA123}, 0x2700, 10, false, 34},
        {"TRAP #3", {0x4E43}, 0x2700, 35, true, 34},
        {"TRAP #15 from user mode", {0x4E4F}, 0x0000, 47, true, 34},
        {"TRAPV with V set", {0x4E76}, 0x2702, 7, true, 4 + 30},
        {"CHK #3,D0 with D0 = 5", {0x41BC, 0x0003}, 0x2700, 6, true, 10 + 4 + 28},
        {"CHK #3,D2 with D2 = -1", {0x45BC, 0x0003}, 0x2700, 6, true, 10 + 4 + 30},
        {"MOVE #0,SR in user mode", {0x46FC, 0x0000}, 0x0000, 8, false, 34},
        {"ANDI #0,SR in user mode", {0x027C, 0x0000}, 0x0000, 8, false, 34},
        {"MOVE USP,A0 in user mode", {0x4E68}, 0x0000, 8, false, 34},
        {"RTE in user mode", {0x4E73}, 0x0000, 8, false, 34},
        {"STOP in user mode", {0x4E72, 0x2000}, 0x0000, 8, false, 34},
        {"RESET in user mode", {0x4E70}, 0x0000, 8, false, 34},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.what);
        SetUp();
        uint32_t at = START;
        for (uint16_t w : t.code) put16(at, w), at += 2;
        cpu.d[0] = 5;
        cpu.d[2] = 0xFFFF;
        cpu.a[0] = 0x3000;  // a zero word for DIVS
        m68k_set_sr(&cpu, t.sr);
        m68k_step(&cpu);
        EXPECT_EQ(cpu.pc, handler(t.vector));
        EXPECT_EQ(cpu.a[7], SSP - 6);
        EXPECT_EQ(cpu.sr & 0xA700, 0x2000 | (t.sr & 0x0700));
        EXPECT_EQ(get32(SSP - 4), t.pushes_next ? at : START);
        EXPECT_EQ(get16(SSP - 6) & 0xA700, t.sr & 0xA700);
        EXPECT_EQ(cpu.cycles, t.clocks);
    }
}

TEST_F(M68k, DivisionByZeroSetsFlagsBeforeTheFrame) {
    struct Case {
        uint16_t op;
        uint32_t dividend;
        uint16_t flags;  // expected X N Z V C, X set beforehand
    } cases[] = {
        {0x80FC, 0x80000000u, 0x18},  // DIVU: N from bit 31
        {0x80FC, 0x0000FFFFu, 0x14},  // DIVU: Z below 0x10000
        {0x80FC, 0x00010000u, 0x10},
        {0x81FC, 0xFFFFFFFFu, 0x18},  // DIVS: negative dividend gives N only
        {0x81FC, 0x00001234u, 0x14},
        {0x81FC, 0x00123456u, 0x10},
    };
    for (auto& t : cases) {
        SCOPED_TRACE(t.dividend);
        SetUp();
        code({t.op, 0x0000});
        cpu.d[0] = t.dividend;
        cpu.sr = 0x2713;  // X, V and C set
        m68k_step(&cpu);
        EXPECT_EQ(cpu.pc, handler(5));
        EXPECT_EQ(cpu.sr & 0x1F, t.flags);
        EXPECT_EQ(get16(SSP - 6) & 0x1F, t.flags);
        EXPECT_EQ(cpu.d[0], t.dividend);
    }
}

// A DIVS quotient of exactly -32768 fits in a word: no overflow. One beyond either end
// does not. The per-instruction vectors hold no such quotient.
TEST_F(M68k, DivsQuotientOfMinus32768IsNoOverflow) {
    struct Case {
        uint32_t dividend;
        uint16_t divisor;
        uint32_t d0;     // after
        uint16_t flags;  // X N Z V C after, X V C set before
        int clocks;
    } cases[] = {
        {0xFFFF8000u, 0x0001, 0x00008000u, 0x18, 4 + 2 * 77},
        {0x00400000u, 0xFF80, 0x00008000u, 0x18, 4 + 2 * 75},  // 4194304 / -128
        {0xFFFEFFFFu, 0x0002, 0xFFFF8000u, 0x18, 4 + 2 * 77},  // -65537 / 2: remainder -1
        {0x00008000u, 0x0001, 0x00008000u, 0x12, 4 + 2 * 74},  // +32768: overflow, D0 kept
        {0xFFFF7FFFu, 0x0001, 0xFFFF7FFFu, 0x12, 4 + 2 * 77},  // -32769: overflow, D0 kept
    };
    for (auto& t : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << t.dividend << " / " << t.divisor);
        SetUp();
        code({0x81FC, t.divisor});  // DIVS #divisor,D0
        cpu.d[0] = t.dividend;
        cpu.sr = 0x2713;
        m68k_step(&cpu);
        EXPECT_EQ(cpu.pc, START + 4);
        EXPECT_EQ(cpu.d[0], t.d0);
        EXPECT_EQ(cpu.sr & 0x1F, t.flags);
        EXPECT_EQ(cpu.cycles, t.clocks);
    }
}

TEST_F(M68k, InterruptIsTakenOnlyAboveTheMaskOrAtLevelSeven) {
    struct Case {
        uint16_t mask;
        uint8_t level;
        bool taken;
    } cases[] = {{0, 0, false}, {0, 1, true}, {3, 3, false}, {3, 4, true}, {6, 6, false},
                 {7, 6, false}, {7, 7, true}, {0, 7, true}};
    for (auto& t : cases) {
        SCOPED_TRACE(testing::Message() << "mask " << t.mask << " level " << int(t.level));
        SetUp();
        code({0x4E71});
        cpu.sr = uint16_t(0x2000 | t.mask << 8);
        cpu.ipl = t.level;
        m68k_step(&cpu);
        EXPECT_EQ(cpu.pc, t.taken ? handler(24 + t.level) : START + 2);
        EXPECT_EQ(cpu.cycles, t.taken ? 44 : 4);
    }
}

TEST_F(M68k, InterruptFromUserModeSwitchesStacksAndUsesIack) {
    code({0x4E71});
    user_mode();
    cpu.sr = 0x801F;  // T set, user mode, all condition codes
    cpu.ipl = 4;
    cpu.iack = iack;
    iack_vector = 0x40;
    m68k_step(&cpu);
    EXPECT_EQ(iack_level, 4);
    EXPECT_EQ(cpu.pc, handler(0x40));
    EXPECT_EQ(cpu.sr, 0x241F);  // S set, T cleared, mask = level, flags kept
    EXPECT_EQ(cpu.a[7], SSP - 6);
    EXPECT_EQ(cpu.other_sp, USP);
    expect_frame(SSP - 6, 0x801F, START);
    EXPECT_EQ(cpu.cycles, 44);
    // The frame goes out PC high, PC low, then SR; the vector is read after.
    std::vector<Access> w = writes();
    ASSERT_EQ(w.size(), 3u);
    EXPECT_EQ(w[0].addr, SSP - 4);
    EXPECT_EQ(w[1].addr, SSP - 2);
    EXPECT_EQ(w[2].addr, SSP - 6);
    EXPECT_EQ(cpu.ipl, 4);  // the machine lowers it, not the core

    // A negative iack result asks for the autovector.
    SetUp();
    code({0x4E71});
    cpu.iack = iack;
    iack_vector = -1;
    cpu.ipl = 2;
    cpu.sr = 0x2000;
    m68k_step(&cpu);
    EXPECT_EQ(cpu.pc, handler(26));
}

TEST_F(M68k, LevelSevenIsTakenAgainWhileItStaysPending) {
    code({0x4E71});
    cpu.ipl = 7;
    m68k_step(&cpu);
    EXPECT_EQ(cpu.pc, handler(31));
    EXPECT_EQ(cpu.sr & 0x0700, 0x0700);
    m68k_step(&cpu);
    EXPECT_EQ(cpu.pc, handler(31));
    EXPECT_EQ(cpu.a[7], SSP - 12);
    expect_frame(SSP - 12, 0x2700, handler(31));
}

TEST_F(M68k, StopWaitsForAnInterrupt) {
    code({0x4E72, 0x2300, 0x4E71});  // STOP #0x2300
    m68k_step(&cpu);
    EXPECT_EQ(cpu.stopped, 1);
    EXPECT_EQ(cpu.sr, 0x2300);
    EXPECT_EQ(cpu.pc, START + 4);
    EXPECT_EQ(cpu.cycles, 4);
    bus_log.clear();
    cpu.ipl = 3;  // equal to the mask: still stopped
    m68k_step(&cpu);
    m68k_step(&cpu);
    EXPECT_EQ(cpu.stopped, 1);
    EXPECT_EQ(cpu.cycles, 12);
    EXPECT_TRUE(bus_log.empty());
    cpu.ipl = 4;
    m68k_step(&cpu);
    EXPECT_EQ(cpu.stopped, 0);
    EXPECT_EQ(cpu.pc, handler(28));
    expect_frame(SSP - 6, 0x2300, START + 4);
    EXPECT_EQ(cpu.cycles, 12 + 44);
}

TEST_F(M68k, StopCanSwitchToUserMode) {
    code({0x4E72, 0x0000});
    m68k_step(&cpu);
    EXPECT_EQ(cpu.sr, 0x0000);
    EXPECT_EQ(cpu.a[7], USP);
    EXPECT_EQ(cpu.other_sp, SSP);
}

TEST_F(M68k, HaltedCpuIdlesUntilAnInterrupt) {
    code({0x4E71});
    cpu.halted = 1;
    m68k_step(&cpu);
    EXPECT_EQ(cpu.cycles, 4);
    EXPECT_EQ(cpu.pc, START);
    EXPECT_TRUE(bus_log.empty());
    cpu.ipl = 7;
    m68k_step(&cpu);
    EXPECT_EQ(cpu.pc, handler(31));
}

TEST_F(M68k, LineAGoesToTheHookFirst) {
    code({0xA123});
    cpu.linea_hook = linea;
    linea_result = 1;
    m68k_step(&cpu);
    EXPECT_EQ(linea_calls, 1);
    EXPECT_EQ(cpu.pc, START + 2);  // handled: nothing pushed, the hook's own clocks
    EXPECT_EQ(cpu.a[7], SSP);
    EXPECT_EQ(cpu.cycles, 100);
    EXPECT_EQ(cpu.ir, 0xA123);

    SetUp();
    code({0xAFFF});
    cpu.linea_hook = linea;
    linea_result = 0;
    m68k_step(&cpu);
    EXPECT_EQ(linea_calls, 1);
    EXPECT_EQ(cpu.pc, handler(10));
    expect_frame(SSP - 6, 0x2700, START);
    EXPECT_EQ(cpu.cycles, 34);
}

TEST_F(M68k, TraceFollowsEveryInstruction) {
    code({0x7001, 0x4E43});  // MOVEQ #1,D0; TRAP #3
    cpu.sr = 0xA700;
    m68k_step(&cpu);
    EXPECT_EQ(cpu.d[0], 1u);
    EXPECT_EQ(cpu.pc, handler(9));
    expect_frame(SSP - 6, 0xA700, START + 2);
    EXPECT_EQ(cpu.sr, 0x2700);
    EXPECT_EQ(cpu.cycles, 4 + 34);

    // After an instruction that raised its own exception, trace still follows.
    SetUp();
    code({0x4E43});
    cpu.sr = 0xA700;
    m68k_step(&cpu);
    EXPECT_EQ(cpu.pc, handler(9));
    expect_frame(SSP - 12, 0x2700, handler(35));
    expect_frame(SSP - 6, 0xA700, START + 2);
    EXPECT_EQ(cpu.cycles, 34 + 34);

    // Set by the instruction itself: no trace yet.
    SetUp();
    code({0x007C, 0x8000, 0x4E71});  // ORI #0x8000,SR
    m68k_step(&cpu);
    EXPECT_EQ(cpu.pc, START + 4);
    m68k_step(&cpu);
    EXPECT_EQ(cpu.pc, handler(9));
}

TEST_F(M68k, ResetInstructionCallsTheHook) {
    code({0x4E70, 0x4E70});
    m68k_step(&cpu);
    EXPECT_EQ(cpu.cycles, 132);
    cpu.reset_hook = reset_hook;
    m68k_step(&cpu);
    EXPECT_EQ(reset_calls, 1);
    EXPECT_EQ(cpu.pc, START + 4);
}

TEST_F(M68k, InsnHookSeesEachInstructionButNotInterrupts) {
    code({0x4E71, 0x4E71});
    cpu.insn_hook = insn_hook;
    m68k_step(&cpu);
    cpu.ipl = 7;
    m68k_step(&cpu);
    EXPECT_EQ(hook_pcs, std::vector<uint32_t>{START});
}

TEST_F(M68k, RteToUserModeExchangesStacks) {
    code({0x4E73});
    put16(SSP - 6, 0x0004);
    put32(SSP - 4, 0x2468);
    cpu.a[7] = SSP - 6;
    m68k_step(&cpu);
    EXPECT_EQ(cpu.pc, 0x2468u);
    EXPECT_EQ(cpu.sr, 0x0004);
    EXPECT_EQ(cpu.a[7], USP);
    EXPECT_EQ(cpu.other_sp, SSP);
    EXPECT_EQ(cpu.cycles, 20);
}

// Long results in memory: high word first, except the predecrement forms.
TEST_F(M68k, LongWritesGoInTheRightWordOrder) {
    struct Case {
        const char* what;
        std::vector<uint16_t> code;
        std::vector<uint32_t> addrs;  // word writes in order
    } cases[] = {
        {"MOVE.L D0,(A0)", {0x2080}, {0x3000, 0x3002}},
        {"MOVE.L D0,-(A0)", {0x2100}, {0x2FFE, 0x2FFC}},
        {"ADDX.L -(A1),-(A0)", {0xD189}, {0x2FFE, 0x2FFC}},
        {"MOVEM.L D0-D1,-(A0)", {0x48E0, 0xC000}, {0x2FFE, 0x2FFC, 0x2FFA, 0x2FF8}},
        {"MOVEM.L D0-D1,(A0)", {0x48D0, 0x0003}, {0x3000, 0x3002, 0x3004, 0x3006}},
        {"ADD.L D0,(A0)", {0xD190}, {0x3000, 0x3002}},
        {"PEA (A0)", {0x4850}, {SSP - 4, SSP - 2}},
    };
    for (auto& t : cases) {
        SCOPED_TRACE(t.what);
        SetUp();
        uint32_t at = START;
        for (uint16_t w : t.code) put16(at, w), at += 2;
        cpu.d[0] = 0x11112222;
        cpu.d[1] = 0x33334444;
        cpu.a[0] = 0x3000;
        cpu.a[1] = 0x4000;
        m68k_step(&cpu);
        std::vector<uint32_t> got;
        for (auto& w : writes()) got.push_back(w.addr);
        EXPECT_EQ(got, t.addrs);
    }
}

// Read-modify-write forms read the operand before they write it.
TEST_F(M68k, MemoryOperandsAreReadBeforeTheyAreWritten) {
    struct Case {
        const char* what;
        uint16_t op;
        std::vector<Access> data;  // the data accesses after the opcode fetch
    } cases[] = {
        {"CLR.W (A0)", 0x4250, {{'R', 0x3000, 0xABCD}, {'W', 0x3000, 0}}},
        {"CLR.L (A0)", 0x4290, {{'R', 0x3000, 0xABCD}, {'R', 0x3002, 0x1234}, {'W', 0x3000, 0}, {'W', 0x3002, 0}}},
        {"ST (A0)", 0x50D0, {{'r', 0x3000, 0xAB}, {'w', 0x3000, 0xFF}}},
        {"SF (A0)", 0x51D0, {{'r', 0x3000, 0xAB}, {'w', 0x3000, 0x00}}},
        {"MOVE SR,(A0)", 0x40D0, {{'R', 0x3000, 0xABCD}, {'W', 0x3000, 0x2700}}},
        {"NOT.B (A0)", 0x4610, {{'r', 0x3000, 0xAB}, {'w', 0x3000, 0x54}}},
        {"TAS (A0)", 0x4AD0, {{'r', 0x3000, 0xAB}, {'w', 0x3000, 0xAB}}},
    };
    for (auto& t : cases) {
        SCOPED_TRACE(t.what);
        SetUp();
        code({t.op});
        put32(0x3000, 0xABCD1234);
        cpu.a[0] = 0x3000;
        m68k_step(&cpu);
        ASSERT_FALSE(bus_log.empty());
        EXPECT_EQ(bus_log[0], (Access{'R', START, t.op}));
        EXPECT_EQ(std::vector<Access>(bus_log.begin() + 1, bus_log.end()), t.data);
    }
}

TEST_F(M68k, MovemLoadSignExtendsAndReadsOneWordMore) {
    code({0x4C98, 0x0201});  // MOVEM.W (A0)+,D0/A1
    put16(0x3000, 0x8001);
    put16(0x3002, 0x7FFF);
    cpu.a[0] = 0x3000;
    m68k_step(&cpu);
    EXPECT_EQ(cpu.d[0], 0xFFFF8001u);
    EXPECT_EQ(cpu.a[1], 0x7FFFu);
    EXPECT_EQ(cpu.a[0], 0x3004u);
    EXPECT_EQ(cpu.cycles, 12 + 2 * 4);
    std::vector<Access> data(bus_log.begin() + 2, bus_log.end());
    EXPECT_EQ(data, (std::vector<Access>{{'R', 0x3000, 0x8001}, {'R', 0x3002, 0x7FFF}, {'R', 0x3004, 0}}));
}

TEST_F(M68k, CmpiAcceptsPcRelativeOperands) {
    code({0x0C7A, 0x1234, 0x0010});  // CMPI.W #0x1234,(16,PC)
    put16(START + 4 + 0x10, 0x1234);
    m68k_step(&cpu);
    EXPECT_EQ(cpu.pc, START + 6);
    EXPECT_EQ(cpu.sr & 0x1F, 0x04);
    EXPECT_EQ(cpu.cycles, 8 + 8);
    EXPECT_TRUE(writes().empty());
}

TEST_F(M68k, OddAddressesAreMadeEven) {
    code({0x3010, 0x2210});  // MOVE.W (A0),D0; MOVE.L (A0),D1
    put32(0x3000, 0xAABBCCDD);
    cpu.a[0] = 0x3001;
    m68k_step(&cpu);
    EXPECT_EQ(cpu.d[0] & 0xFFFF, 0xAABBu);
    m68k_step(&cpu);
    EXPECT_EQ(cpu.d[1], 0xAABBCCDDu);
    // Addresses are 24 bits.
    SetUp();
    code({0x3010});
    put16(0x3000, 0x5A5A);
    cpu.a[0] = 0xFF003000;
    m68k_step(&cpu);
    EXPECT_EQ(cpu.d[0] & 0xFFFF, 0x5A5Au);
}

TEST_F(M68k, RunStepsUntilEnoughClocks) {
    code({0x4E71, 0x4E71, 0x4E71, 0x60F8});  // NOP x3; BRA back
    EXPECT_EQ(m68k_run(&cpu, 0), 0);
    EXPECT_EQ(m68k_run(&cpu, -5), 0);
    EXPECT_EQ(m68k_run(&cpu, 9), 12);
    EXPECT_EQ(m68k_run(&cpu, 12), 14);  // BRA, NOP
    EXPECT_EQ(cpu.pc, START + 2);
}

TEST_F(M68k, SetSrExchangesStacksOnlyWhenSChanges) {
    m68k_set_sr(&cpu, 0xFFFF);
    EXPECT_EQ(cpu.sr, 0xA71F);
    EXPECT_EQ(cpu.a[7], SSP);
    m68k_set_sr(&cpu, 0x0000);
    EXPECT_EQ(cpu.a[7], USP);
    EXPECT_EQ(cpu.other_sp, SSP);
    m68k_exception(&cpu, 32);  // from user mode: the frame goes to the supervisor stack
    EXPECT_EQ(cpu.a[7], SSP - 6);
    EXPECT_EQ(cpu.other_sp, USP);
    EXPECT_EQ(cpu.sr, 0x2000);
    EXPECT_EQ(cpu.pc, handler(32));
    EXPECT_EQ(cpu.cycles, 0);  // the caller adds the clocks
}

uint16_t r16_nop(uint32_t a) {
    bus_log.push_back({'R', a, 0x4E71});
    return 0x4E71;
}

// A RAM window gives what the callbacks would: code changed in memory runs as changed,
// data goes to and from the same bytes, writes to a read-only window and every access
// outside it use the callbacks, and a record whose callback was replaced afterwards uses
// the new one.
TEST_F(M68k, RamWindowActsAsTheCallbacksWould) {
    code({0x303C, 0x1234, 0x7001,          // MOVE.W #$1234,D0; MOVEQ #1,D0
          0x3238, 0x1100,                  // MOVE.W ($1100).W,D1
          0x31C0, 0x1102,                  // MOVE.W D0,($1102).W
          0x11C0, 0x3000});                // MOVE.B D0,($3000).W
    put16(0x1100, 0xBEEF);
    m68k_ram_window(&cpu, START, 0x1000, mem.data() + START, false);
    m68k_step(&cpu);
    EXPECT_EQ(cpu.d[0], 0x1234u);
    put16(START + 4, 0x7005);              // MOVEQ #5,D0 written behind the CPU's back
    m68k_step(&cpu);
    EXPECT_EQ(cpu.d[0], 5u);
    m68k_step(&cpu);
    EXPECT_EQ(cpu.d[1], 0xBEEFu);
    EXPECT_TRUE(bus_log.empty()) << "code and data came from the window";
    m68k_step(&cpu);
    m68k_step(&cpu);
    EXPECT_EQ(get16(0x1102), 5u);
    EXPECT_EQ(bus_log, (std::vector<Access>{{'W', 0x1102, 5}, {'w', 0x3000, 5}})) << "read-only window";

    m68k_ram_window(&cpu, START, 0x1000, mem.data() + START, true);
    code({0x31C1, 0x1104}, START + 18);    // MOVE.W D1,($1104).W
    bus_log.clear();
    m68k_step(&cpu);
    EXPECT_EQ(get16(0x1104), 0xBEEFu);
    EXPECT_TRUE(bus_log.empty()) << "writable window";

    cpu.read16 = r16_nop;
    m68k_step(&cpu);
    EXPECT_EQ(bus_log, (std::vector<Access>{{'R', START + 22, 0x4E71}})) << "NOP from the new read16";
    m68k_ram_window(&cpu, 0, 0, nullptr, false);
}

// Writes below the protected start go to the callbacks, as the boundary stands at each
// write; writes above it store straight into the window.
TEST_F(M68k, RamWindowProtectedStartUsesTheCallbacks) {
    code({0x7005,                          // MOVEQ #5,D0
          0x31C0, 0x11FE,                  // MOVE.W D0,($11FE).W  (offset 0x1FE, protected)
          0x11C0, 0x1200,                  // MOVE.B D0,($1200).W  (offset 0x200, free)
          0x31C0, 0x1202,                  // MOVE.W D0,($1202).W
          0x11C0, 0x1201});                // MOVE.B D0,($1201).W  (protected after the move)
    uint8_t boundary = 1;                  // in units of 512 bytes
    m68k_ram_window(&cpu, START, 0x1000, mem.data() + START, false);
    m68k_ram_window_protect(&cpu, &boundary, 512);
    for (int i = 0; i < 4; i++) m68k_step(&cpu);
    EXPECT_EQ(get16(0x1202), 5u);
    EXPECT_EQ(mem[0x1200], 5u);
    EXPECT_EQ(bus_log, (std::vector<Access>{{'W', 0x11FE, 5}}));
    boundary = 2;
    bus_log.clear();
    m68k_step(&cpu);
    EXPECT_EQ(bus_log, (std::vector<Access>{{'w', 0x1201, 5}}));
    m68k_ram_window(&cpu, 0, 0, nullptr, false);
}

TEST(M68kDecode, EffectiveAddressSlots) {
    EXPECT_TRUE(ea_ok(0x0C7A, M68K_EA_DATA_NOIMM));   // (d16,PC)
    EXPECT_FALSE(ea_ok(0x4ED8, M68K_EA_CONTROL));     // (A0)+
    EXPECT_FALSE(ea_ok(0x003D, 0xFFF));               // mode 7, register 5
    EXPECT_TRUE(ea_ok(0x003C, 0xFFF));                // #imm
    EXPECT_FALSE(ea_ok(0x0008, M68K_EA_DATA));        // An
}

}  // namespace
