// Dispatcher over translated guest code. No translated code is linked in yet
// (rc_nentries is 0), so every pass is the interpreter step, counted as such.
#include "recomp.h"

#include "m68k.h"

uint8_t rc_on = 1;
rc_stat rc_stats[2];
uint32_t* rc_miss = nullptr;
const int32_t rc_nblocks = 0;
const int32_t rc_nentries = 0;

void m68k_exec(m68k_cpu* cpu, int32_t limit) {
    rc_stat& stat = rc_stats[cpu->id & 1];
    while (cpu->cycles < limit) {
        if (rc_miss) rc_miss[uint32_t(cpu->id & 1) * 1048576u + ((cpu->pc >> 4) & 0xFFFFF)]++;
        m68k_step(cpu);
        stat.insns_interpreted++;
    }
}
