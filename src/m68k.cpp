// MC68000 interpreter: cycle-counting, one handler per instruction family, instantiated
// per class of opcodes behind a flat 65,536-entry table.
//
// The handlers themselves live in m68k_ops.h, shared with the translated code.
#include "m68k.h"

#include "m68k_ops.h"

// Exception entry stays one function: the handler instances below inline everything
// else they call.
[[gnu::noinline]] void m68k_exception(m68k_cpu* cpu, int vector);

#include <array>
#include <utility>

m68k_cpu mcpu;
m68k_cpu scpu;
m68k_handler m68k_table[65536];

namespace {

using handler_fn = m68k_handler;

bool tables_built = false;

// ---- Specialised handlers ---------------------------------------------------------
// Every opcode runs an instance of its family's handler made for a class of opcodes
// that differ only in register numbers (and other fields the handler reads cheaply at
// run time). The instance rebuilds the exact opcode from its class's constant bits, so
// the compiler folds the size, the addressing modes and the clock tables away and
// inlines the operand access: same code, same order of bus accesses, same clocks.

// Opcode bits an instance takes at run time; the others are constants of its class.
// Depends only on bits it keeps, so every opcode of a class has the same mask.
constexpr u16 runtime_bits(u16 op) {
    const int line = op >> 12;
    const u16 src_reg = ((op >> 3) & 7) == 7 ? 0 : 0x0007;   // mode 7: the register selects
    switch (line) {
        case 0x0: return u16(src_reg | ((op & 0x100) ? 0x0E00 : 0));   // Dn of BTST Dn & co, MOVEP
        case 0x1:
        case 0x2:
        case 0x3: return u16(src_reg | (((op >> 6) & 7) == 7 ? 0 : 0x0E00));
        case 0x4: return (op & 0xFFF8) == 0x4E70 ? 0 : src_reg;   // 0x4E70-0x4E77: eight opcodes
        case 0x6: return 0x00FF;   // displacement; the condition stays
        case 0x7: return 0x0EFF;   // MOVEQ
        case 0xA:
        case 0xF: return 0x0FFF;
        case 0xE: return ((op >> 6) & 3) == 3 ? src_reg : 0x0E07;   // memory shifts: bits 9-11 select
        default: return u16(src_reg | 0x0E00);
    }
}

struct opcode_class {
    m68k_kind kind;
    u16 key;    // the class's constant bits
    u16 mask;   // runtime_bits of the class
};

constexpr int MAX_CLASSES = 4096;
struct class_list {
    int n;
    opcode_class c[MAX_CLASSES];
};

// The classes, in opcode order of their first member; n = -1 when two members of a
// class belong to different families (runtime_bits would then be wrong). Unassigned
// opcodes have no class: they all share the one plain handler.
constexpr class_list build_classes() {
    class_list s{};
    int16_t class_of[65536] = {};
    for (u32 op = 0; op < 65536; op++) {
        const u16 mask = runtime_bits(u16(op)), key = u16(op & ~mask);
        const m68k_kind kind = kind_of(u16(op));
        if (kind == m68k_kind::illegal) continue;
        if (class_of[key]) {
            if (s.c[class_of[key] - 1].kind != kind) return {-1, {}};
            continue;
        }
        if (s.n == MAX_CLASSES) return {-1, {}};
        s.c[s.n++] = {kind, key, mask};
        class_of[key] = int16_t(s.n);
    }
    return s;
}
constexpr class_list CLASSES = build_classes();
static_assert(CLASSES.n > 0, "opcode classes mix handler families");

template <m68k_kind K>
[[gnu::always_inline]] inline void run_kind(m68k_cpu* c, u16 op) {
#define M68K_KIND_CALL(n) \
    if constexpr (K == m68k_kind::n) op_##n<BusExt>(c, op);
    M68K_KINDS(M68K_KIND_CALL)
#undef M68K_KIND_CALL
}

template <int I>
[[gnu::flatten]] void class_handler(m68k_cpu* c, u16 op) {
    constexpr opcode_class k = CLASSES.c[I];
    run_kind<k.kind>(c, u16((op & k.mask) | k.key));
}

template <int... I>
constexpr auto make_class_handlers(std::integer_sequence<int, I...>) {
    return std::array<handler_fn, sizeof...(I)>{class_handler<I>...};
}
constexpr auto CLASS_HANDLERS = make_class_handlers(std::make_integer_sequence<int, CLASSES.n>{});

// One instruction at pc, without the interrupt check and the trace that follows.
inline void execute(m68k_cpu* c) {
    if (c->insn_hook) c->insn_hook(c);
    c->ppc = c->pc;
    u16 op = u16(rd16(c, c->pc));
    c->ir = op;
    c->pc += 2;
    m68k_table[op](c, op);
}

// Pushes the short frame: PC high and low words, then the old SR below them.
inline void push_frame(m68k_cpu* c, u32 pc, u16 old_sr) {
    c->a[7] -= 4;
    wr16(c, c->a[7], pc >> 16);
    wr16(c, c->a[7] + 2, pc);
    c->a[7] -= 2;
    wr16(c, c->a[7], old_sr);
}

inline void enter_supervisor(m68k_cpu* c, u16 new_sr) {
    u16 old = c->sr;
    c->sr = new_sr;
    if (!(old & M68K_SR_S)) {
        u32 t = c->a[7];
        c->a[7] = c->other_sp;
        c->other_sp = t;
    }
    push_frame(c, c->pc, old);
}

inline u32 vector_address(int vector) { return (u32(vector) & 0x3FFFFF) * 4; }

}  // namespace

bool ea_ok(uint16_t opcode, uint32_t mask) { return ea_field_ok(opcode, mask); }

uint32_t eaddr(m68k_cpu* cpu, int mode, int reg, int size) { return eaddr_t<BusExt>(cpu, mode, reg, size); }

uint32_t rea(m68k_cpu* cpu, int mode, int reg, int size) { return rea_t<BusExt>(cpu, mode, reg, size); }

void m68k_init_tables() {
    if (tables_built) return;
    static u16 class_of_key[65536];
    for (int i = 0; i < CLASSES.n; i++) class_of_key[CLASSES.c[i].key] = u16(i);
    for (u32 op = 0; op < 65536; op++) {
        m68k_table[op] = kind_of(u16(op)) == m68k_kind::illegal ? op_illegal<BusExt>
                                                           : CLASS_HANDLERS[class_of_key[op & ~runtime_bits(u16(op))]];
    }
    tables_built = true;
}

m68k_window m68k_windows[M68K_WINDOWS];

void m68k_ram_window(m68k_cpu* cpu, uint32_t base, uint32_t size, uint8_t* mem, bool writable) {
    m68k_windows[cpu->id & (M68K_WINDOWS - 1)] = {cpu,
                                                  cpu->read8,
                                                  cpu->read16,
                                                  writable ? cpu->write8 : nullptr,
                                                  writable ? cpu->write16 : nullptr,
                                                  base & ~1u,
                                                  mem ? size & ~1u : 0,
                                                  mem,
                                                  nullptr,
                                                  0};
}

void m68k_ram_window_protect(m68k_cpu* cpu, const uint8_t* protect, uint32_t unit) {
    m68k_window& w = m68k_windows[cpu->id & (M68K_WINDOWS - 1)];
    if (w.cpu != cpu) return;
    w.write8 = cpu->write8;
    w.write16 = cpu->write16;
    w.protect = protect;
    w.protect_unit = unit;
}

void m68k_reset(m68k_cpu* cpu) {
    m68k_init_tables();
    cpu->sr = 0x2700;
    cpu->stopped = 0;
    cpu->halted = 0;
    cpu->a[7] = rd32(cpu, 0);
    cpu->pc = rd32(cpu, 4);
    cpu->cycles += 40;
}

void m68k_exception(m68k_cpu* cpu, int vector) {
    enter_supervisor(cpu, u16((cpu->sr & 0x271F) | M68K_SR_S));
    cpu->pc = rd32(cpu, vector_address(vector));
    cpu->stopped = 0;
}

void m68k_set_sr(m68k_cpu* cpu, uint32_t value) {
    value &= M68K_SR_BITS;
    if ((value ^ cpu->sr) & M68K_SR_S) {
        u32 t = cpu->a[7];
        cpu->a[7] = cpu->other_sp;
        cpu->other_sp = t;
    }
    cpu->sr = u16(value);
}

// The step when it is more than one plain instruction: an interrupt to take, a stopped
// or halted CPU, an instruction hook to call or a trace to take.
void m68k_step_slow(m68k_cpu* cpu) {
    const int level = cpu->ipl;
    if (level && (level == 7 || level > ((cpu->sr >> 8) & 7))) {
        int vector = cpu->iack ? cpu->iack(level) : -1;
        if (vector < 0) vector = 24 + level;
        enter_supervisor(cpu, u16((((cpu->sr | M68K_SR_S) & 0x78FF) | level << 8) & M68K_SR_BITS));
        cpu->pc = rd32(cpu, vector_address(vector));
        cpu->stopped = 0;
        cpu->cycles += 44;
        return;
    }
    if (cpu->stopped || cpu->halted) {
        cpu->cycles += 4;
        return;
    }
    const u16 t0 = cpu->sr;
    execute(cpu);
    if (t0 & M68K_SR_T) {
        m68k_exception(cpu, 9);
        cpu->cycles += 34;
    }
}

// The common step ends in the handler's call, so it can be a jump.
void m68k_step(m68k_cpu* cpu) { m68k_step_inline(cpu); }

uint32_t m68k_run_until(m68k_cpu* cpu, int32_t limit) {
    uint32_t steps = 0;
    do {
        m68k_step_inline(cpu);
        steps++;
    } while (cpu->cycles < limit);
    return steps;
}

void m68k_execute(m68k_cpu* cpu) { execute(cpu); }

int32_t m68k_run(m68k_cpu* cpu, int32_t n) {
    if (n <= 0) return 0;
    const int32_t start = cpu->cycles;
    while (cpu->cycles - start < n) m68k_step(cpu);
    return cpu->cycles - start;
}
