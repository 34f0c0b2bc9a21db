#include "z80.h"

z80_cpu z;
uint8_t zram[8192];
uint16_t bank;
uint64_t z_mclk;
uint64_t int_until;
uint8_t z80_running;
uint64_t z80_clock;

void z80_init() {}
uint8_t z80_bus_r8(uint32_t) { return 0xFF; }
void z80_bus_w8(uint32_t, uint8_t) {}
void z80_busreq_w(uint8_t) {}
void z80_reset_w(uint8_t) {}
void z80_vint() {}
void z80_run_until(uint64_t t) { z_mclk = t; }
void z80_serialize(ser_ctx*) {}
