// Dispatcher stand-in: the tables are empty, so every pass takes the interpreter step.
#include "recomp.h"

uint8_t rc_on = 1;
rc_stat rc_stats[2];
uint32_t* rc_miss = nullptr;
const int32_t rc_nblocks = 0;
const int32_t rc_nentries = 0;

void m68k_exec(m68k_cpu*, int32_t) {}
