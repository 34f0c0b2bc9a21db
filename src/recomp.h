// The dispatcher over translated guest code. No translated code is linked in yet:
// every pass is the interpreter step, as for an address without a translation.
#pragma once
#include <cstdint>

struct m68k_cpu;

struct rc_stat {
    uint64_t blocks_run;
    uint64_t insns_interpreted;
};

extern uint8_t rc_on;
extern rc_stat rc_stats[2];
extern uint32_t* rc_miss;
extern const int32_t rc_nblocks;
extern const int32_t rc_nentries;

// Runs cpu until its cycles reach limit (possibly a little past it).
void m68k_exec(m68k_cpu* cpu, int32_t limit);
