// Save states: the whole machine as one byte stream. One call sequence (zcd_serialize)
// writes a state into a growing buffer or reads one back through the serializer (ser.h).
#pragma once
#include <cstddef>
#include <cstdint>

#include "ser.h"

struct m68k_cpu;

constexpr uint32_t STATE_VERSION = 2;
// Bytes of a state before the FM block's own bytes (the file is this plus its length).
constexpr size_t STATE_FIXED_BYTES = 1183636;

// The whole machine in file order: header, machine record, both CPUs, scheduler
// clocks, then the VDP, Z80, CD, ASIC and sound sections.
void zcd_serialize(ser_ctx* ctx);
// One 68000 record: registers and flags, not its callbacks or id.
void cpu_ser(ser_ctx* ctx, m68k_cpu* cpu);

// What a load found.
enum state_load_result : int {
    STATE_LOADED,
    STATE_UNREADABLE,      // the file could not be opened or read (errno says why)
    STATE_OTHER_VERSION,   // a header of another format or version
    STATE_DAMAGED,         // empty, cut short, oversized, or our header over values no machine has
    STATE_NO_MEMORY,
};

// File operations. A failed save leaves any earlier file at path as it was; a refused
// load leaves the running machine as it was. Neither prints anything. On failure errno
// says why: the file's own error (file_strerror), or for a load 0 when the file was read
// but holds no state this program loads. Only regular files are read or replaced.
bool app_save_state(const char* path);
bool app_load_state(const char* path);
// app_load_state that says what it found.
state_load_result app_load_state_why(const char* path);
// Called after every state that loads, when set: the shell learns that the running game
// jumped, without the machine knowing the shell.
extern void (*app_state_loaded_hook)();
