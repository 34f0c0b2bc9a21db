// The console's Z80 sound processor and its bus: 8 KB RAM, the YM2612, the bank
// register with its 32 KB window into the 68000 space, the VDP/PSG ports, the main
// CPU's access to Z80 space, the bus-request and reset lines and the interrupt line.
#pragma once
#include <cstdint>
#include "z80cpu.h"

struct ser_ctx;

extern z80_cpu z;
extern uint8_t zram[8192];
// Window bits 23-15 of the 68000 address (low 9 bits used).
extern uint16_t bank;
// Master-clock time up to which the Z80 has run.
extern uint64_t z_mclk;
// Master-clock time at which the interrupt line drops; 0 = none.
extern uint64_t int_until;
// 1 while z80_run_until executes instructions; z80_clock is then the master-clock
// time of the instruction being run (the sound chips catch up to it).
extern uint8_t z80_running;
extern uint64_t z80_clock;

// Clears registers and RAM, installs the bus callbacks, resets the core.
void z80_init();
// Main-CPU byte access to 0xA00000-0xA0FFFF (only the low 16 bits are decoded).
uint8_t z80_bus_r8(uint32_t address);
void z80_bus_w8(uint32_t address, uint8_t value);
// Bus-request line (1 = the main CPU holds the bus) and reset line (0 = held in reset).
void z80_busreq_w(uint8_t bit);
void z80_reset_w(uint8_t bit);
// Raises the interrupt line for one line time from the main CPU's current time.
void z80_vint();
// Runs the Z80 up to master-clock time t (possibly one instruction past it).
void z80_run_until(uint64_t t);
// Record, RAM, bank and clocks through ser_bytes; reading keeps the running callbacks.
void z80_serialize(ser_ctx* ctx);
