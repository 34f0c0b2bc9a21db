// MC68000 interpreter (placeholder bodies; filled in by the interpreter work).
#include "m68k.h"

m68k_cpu mcpu;
m68k_cpu scpu;

void m68k_init_tables() {}
void m68k_reset(m68k_cpu*) {}
void m68k_step(m68k_cpu* cpu) { cpu->cycles += 4; }
int32_t m68k_run(m68k_cpu*, int32_t) { return 0; }
void m68k_exception(m68k_cpu*, int) {}
void m68k_set_sr(m68k_cpu* cpu, uint32_t value) { cpu->sr = uint16_t(value & M68K_SR_BITS); }
bool ea_ok(uint16_t, uint32_t) { return false; }
uint32_t eaddr(m68k_cpu*, int, int, int) { return 0; }
uint32_t rea(m68k_cpu*, int, int, int) { return 0; }
