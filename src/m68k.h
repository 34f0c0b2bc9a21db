// MC68000 interpreter: the CPU record shared by the interpreter, the translated
// code and the machine, the step function, exception entry and SR writes.
#pragma once
#include <cstdint>

struct m68k_cpu;

// Bus callbacks. Addresses arrive already masked to 24 bits; word addresses are even.
using m68k_read8_fn = uint8_t (*)(uint32_t address);
using m68k_read16_fn = uint16_t (*)(uint32_t address);
using m68k_write8_fn = void (*)(uint32_t address, uint8_t value);
using m68k_write16_fn = void (*)(uint32_t address, uint16_t value);
// Interrupt acknowledge: a vector number, or a negative number for the autovector.
using m68k_iack_fn = int (*)(int level);
using m68k_reset_fn = void (*)();
// Offered every opcode 0xA000-0xAFFF; non-zero means handled.
using m68k_linea_fn = int (*)(m68k_cpu* cpu);
using m68k_insn_fn = void (*)(m68k_cpu* cpu);

struct m68k_cpu {
    uint32_t d[8];          // D0-D7
    uint32_t a[8];          // A0-A7; a[7] is always the active stack pointer
    uint32_t other_sp;      // inactive SP: user SP while S=1, supervisor SP while S=0
    uint32_t pc;            // past the opcode and the extension words consumed so far
    uint16_t sr;            // only bits of 0xA71F: T, S, mask, X N Z V C
    uint16_t ir;            // opcode being run
    uint8_t stopped;        // 1 after STOP until an interrupt or exception
    uint8_t halted;         // non-zero: no instruction runs (cleared by m68k_reset)
    uint8_t ipl;            // pending interrupt level 0-7, written by the machine
    uint8_t id;             // 0 main, 1 sub
    uint8_t spare;          // always 0; kept in save states
    int32_t cycles;         // 68000 clocks, advanced by every step
    uint32_t ppc;           // address of the instruction being run
    m68k_read8_fn read8;
    m68k_read16_fn read16;
    m68k_write8_fn write8;
    m68k_write16_fn write16;
    m68k_iack_fn iack;              // none = autovector
    m68k_reset_fn reset_hook;       // run by RESET
    m68k_linea_fn linea_hook;       // none = every line-A opcode raises vector 10
    m68k_insn_fn insn_hook;         // called before every interpreted instruction
    const uint16_t* ext_cursor;     // translated code's extension-word cursor; unused here
};

extern m68k_cpu mcpu;   // main 68000
extern m68k_cpu scpu;   // sub 68000

// Status-register bits.
enum : uint16_t {
    M68K_SR_C = 0x0001,
    M68K_SR_V = 0x0002,
    M68K_SR_Z = 0x0004,
    M68K_SR_N = 0x0008,
    M68K_SR_X = 0x0010,
    M68K_SR_MASK = 0x0700,
    M68K_SR_S = 0x2000,
    M68K_SR_T = 0x8000,
    M68K_SR_BITS = 0xA71F,
};

// Builds the 65,536-entry dispatch table; later calls do nothing.
void m68k_init_tables();
// RAM a record's callbacks reach plainly: in [base, base + size) of the 24-bit space
// (base and size even) read8 and read16 read, and for a writable window write8 and
// write16 store, the big-endian bytes at mem, with no other effect. The handlers' bus
// helpers then read and write there themselves: the same bytes in the same order, the
// call saved. Each callback's part holds while the record still has the callback it had
// when the window was set; a null mem ends the window. One window per CPU id (the last
// record set with that id has it).
void m68k_ram_window(m68k_cpu* cpu, uint32_t base, uint32_t size, uint8_t* mem, bool writable);
// Makes the record's window writable except for a protected start: a write at an offset
// below *protect * unit goes to the callback (which decides what it does), writes above
// it store as in a writable window. *protect is read at every write.
void m68k_ram_window_protect(m68k_cpu* cpu, const uint8_t* protect, uint32_t unit);

struct m68k_window {
    const m68k_cpu* cpu;
    m68k_read8_fn read8;     // the record's callbacks when the window was set; the
    m68k_read16_fn read16;   // write callbacks stay null in a read-only window
    m68k_write8_fn write8;
    m68k_write16_fn write16;
    uint32_t base, size;
    uint8_t* mem;
    const uint8_t* protect;  // null: no protected start
    uint32_t protect_unit;
};
constexpr int M68K_WINDOWS = 2;
extern m68k_window m68k_windows[M68K_WINDOWS];

// Processor reset: SR 0x2700, SSP and PC from vectors 0 and 1, 40 clocks.
void m68k_reset(m68k_cpu* cpu);
// One step: an interrupt entry, 4 idle clocks (stopped or halted), or one instruction.
void m68k_step(m68k_cpu* cpu);
// One instruction at pc (with insn_hook), without the interrupt check and without the
// trace exception that m68k_step takes after it; for test harnesses.
void m68k_execute(m68k_cpu* cpu);
// The interpreter's handler per opcode, and the step for anything but a plain
// instruction (interrupt entry, stopped or halted, hook, trace), for inlined steps.
using m68k_handler = void (*)(m68k_cpu*, uint16_t);
extern m68k_handler m68k_table[65536];
[[gnu::noinline]] void m68k_step_slow(m68k_cpu* cpu);
// Steps (at least one) until the clocks reach limit; returns the steps taken.
uint32_t m68k_run_until(m68k_cpu* cpu, int32_t limit);
// Steps until at least n clocks have elapsed; returns the clocks elapsed (0 for n <= 0).
int32_t m68k_run(m68k_cpu* cpu, int32_t n);
// Exception entry without clocks: frame on the supervisor stack, PC from the vector.
void m68k_exception(m68k_cpu* cpu, int vector);
// Whole-SR write (masked to 0xA71F), exchanging stacks when S changes.
void m68k_set_sr(m68k_cpu* cpu, uint32_t value);

// Effective-address slot masks (bit n = slot n) for ea_ok.
enum : uint32_t {
    M68K_EA_DATA_ALT = 0x1FD,
    M68K_EA_DATA = 0xFFD,
    M68K_EA_DATA_NOIMM = 0x7FD,
    M68K_EA_MEM_ALT = 0x1FC,
    M68K_EA_CONTROL = 0x7E4,
    M68K_EA_MOVEM_TO_MEM = 0x1F4,
    M68K_EA_MOVEM_FROM_MEM = 0x7EC,
};

// Whether the opcode's EA field (mode bits 5-3, register bits 2-0) is a slot of mask.
bool ea_ok(uint16_t opcode, uint32_t mask);
// Address of a memory operand (unmasked), with its side effects; size 1, 2 or 4.
uint32_t eaddr(m68k_cpu* cpu, int mode, int reg, int size);
// Adds the operand's effective-address time and reads it, zero-extended.
uint32_t rea(m68k_cpu* cpu, int mode, int reg, int size);
