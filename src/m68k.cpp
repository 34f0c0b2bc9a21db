// MC68000 interpreter: cycle-counting, one handler per instruction family behind a
// flat 65,536-entry table.
//
// The handlers themselves live in m68k_ops.h, shared with the translated code.
#include "m68k.h"

#include "m68k_ops.h"

#include <iterator>

m68k_cpu mcpu;
m68k_cpu scpu;

namespace {

using handler_fn = void (*)(m68k_cpu*, u16);

handler_fn table[65536];
bool tables_built = false;

// The interpreter's handler of every kind: extension words from the bus.
constexpr handler_fn HANDLERS[] = {
#define M68K_KIND_HANDLER(n) op_##n<BusExt>,
    M68K_KINDS(M68K_KIND_HANDLER)
#undef M68K_KIND_HANDLER
};
static_assert(std::size(HANDLERS) == size_t(m68k_kind::count));

// One instruction at pc, without the interrupt check and the trace that follows.
inline void execute(m68k_cpu* c) {
    if (c->insn_hook) c->insn_hook(c);
    c->ppc = c->pc;
    u16 op = c->read16(c->pc & 0xFFFFFE);
    c->ir = op;
    c->pc += 2;
    table[op](c, op);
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

bool ea_ok(uint16_t opcode, uint32_t mask) {
    int mode = (opcode >> 3) & 7, reg = opcode & 7;
    if (mode == 7 && reg > 4) return false;
    return (mask >> slot_of(mode, reg)) & 1;
}

uint32_t eaddr(m68k_cpu* cpu, int mode, int reg, int size) { return eaddr_t<BusExt>(cpu, mode, reg, size); }

uint32_t rea(m68k_cpu* cpu, int mode, int reg, int size) { return rea_t<BusExt>(cpu, mode, reg, size); }

void m68k_init_tables() {
    if (tables_built) return;
    for (u32 op = 0; op < 65536; op++) table[op] = HANDLERS[size_t(kind_of(u16(op)))];
    tables_built = true;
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

void m68k_step(m68k_cpu* cpu) {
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

void m68k_execute(m68k_cpu* cpu) { execute(cpu); }

int32_t m68k_run(m68k_cpu* cpu, int32_t n) {
    if (n <= 0) return 0;
    const int32_t start = cpu->cycles;
    while (cpu->cycles - start < n) m68k_step(cpu);
    return cpu->cycles - start;
}
