#include "z80cpu.h"

void z80cpu_reset(z80_cpu* cpu) { (void)cpu; }
int z80cpu_step(z80_cpu* cpu) { (void)cpu; return 4; }
void z80cpu_nmi(z80_cpu* cpu) { (void)cpu; }
