// Z80 core: registers, flags and the whole documented instruction set with the
// published T-states, plus MEMPTR (wz) and the Q flag latch as the silicon keeps them.
// The core reaches memory and ports only through the record's four callbacks.
#pragma once
#include <cstddef>
#include <cstdint>

struct z80_cpu {
  // Register pairs in host order: the low byte is the second register of the name
  // (F of AF, C of BC, E of DE, L of HL).
  uint16_t af, bc, de, hl;
  uint16_t ix, iy;
  uint16_t af2, bc2, de2, hl2;  // alternate set (EX AF,AF' and EXX)
  uint16_t sp, pc;
  uint16_t wz;  // internal address register (MEMPTR)
  uint8_t i, r;  // vector base; refresh counter (low 7 bits count, bit 7 kept)
  uint8_t im;    // interrupt mode 0, 1, 2
  uint8_t iff1, iff2;
  uint8_t q;         // flags written by the current instruction, 0 when none
  uint8_t last_q;    // q of the previous instruction (SCF, CCF)
  uint8_t ei_delay;  // 1 for the instruction after EI: no maskable interrupt yet
  uint8_t halted;    // HALT executed; cleared by any interrupt
  uint8_t int_line;  // maskable interrupt input (level)
  uint8_t ir_read;   // set by LD A,I / LD A,R, cleared at the start of every step
  uint8_t reserved0[3];
  uint32_t extra;  // extra cycles of the current instruction, added by the bus
  uint8_t reserved1[4];
  uint8_t (*read)(uint16_t address);
  void (*write)(uint16_t address, uint8_t value);
  uint8_t (*in)(uint16_t port);
  void (*out)(uint16_t port, uint8_t value);
};
// Save states hold this record byte for byte: registers at 0-36, extra at 40,
// the callbacks (not state) in the last 32 bytes.
static_assert(offsetof(z80_cpu, wz) == 24);
static_assert(offsetof(z80_cpu, i) == 26);
static_assert(offsetof(z80_cpu, ir_read) == 36);
static_assert(offsetof(z80_cpu, extra) == 40);
static_assert(offsetof(z80_cpu, read) == 48);
static_assert(sizeof(z80_cpu) == 80);

// Power-on state: AF = SP = 0xFFFF, PC = 0, interrupt state cleared; the other
// registers keep their values. Builds the flag tables on the first call.
void z80cpu_reset(z80_cpu* cpu);
// Runs one instruction, or takes a pending maskable interrupt, or idles one HALT
// cycle; returns its T-states.
int z80cpu_step(z80_cpu* cpu);
// Non-maskable interrupt: pushes PC and continues at 0x0066 (no T-states counted).
void z80cpu_nmi(z80_cpu* cpu);
