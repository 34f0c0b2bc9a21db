// Save states: the whole machine as one byte stream. One call sequence (zcd_serialize)
// writes a state into a growing buffer or reads one back; every device lists its saved
// fields through ser_bytes in a fixed order.
#pragma once
#include <cstddef>
#include <cstdint>

struct m68k_cpu;

// One direction of a save-state stream; zero-initialise it before use.
struct ser_ctx {
    uint8_t* data;    // the buffer (grown by the writer, owned by the user)
    size_t pos;       // next byte to write or read
    size_t cap;       // buffer size; for reading, the bytes available
    uint8_t reading;  // 1 = read into the machine, 0 = write from it
    uint8_t error;    // a read ran past cap, or a header, length or value was refused
};

constexpr uint32_t STATE_VERSION = 2;
// Bytes of a state before the FM block's own bytes (the file is this plus its length).
constexpr size_t STATE_FIXED_BYTES = 1183636;

// Writes n bytes from p, or reads n bytes into p (zeros, and error set, past the end).
void ser_bytes(ser_ctx* ctx, void* p, size_t n);

// For the readers' range checks: a false ok refuses the state. Returns ok.
inline bool ser_check(ser_ctx* ctx, bool ok) {
    if (!ok) ctx->error = 1;
    return ok;
}
// A master-clock time read from a state is usable only when it lies near the main CPU's
// time (already read): further off, a catch-up loop would run for ever or never.
bool ser_time_near(uint64_t t);

// The whole machine in file order: header, machine record, both CPUs, scheduler
// clocks, then the VDP, Z80, CD, ASIC and sound sections.
void zcd_serialize(ser_ctx* ctx);
// One 68000 record: registers and flags, not its callbacks or id.
void cpu_ser(ser_ctx* ctx, m68k_cpu* cpu);

// File operations. A failed save leaves any earlier file at path as it was; a refused
// load leaves the running machine as it was. Neither prints anything.
bool app_save_state(const char* path);
bool app_load_state(const char* path);
