// Coverage recorder: notes every (CPU, address, code) the two 68000s execute, through
// the per-instruction hook of their records, and writes the set as a text file, one
// line "m|s ADDRESS HASH" per distinct instruction (the hash covers four code words).
// While it is enabled no translated code runs, so every instruction is seen.
#pragma once
#include <cstdint>

struct m68k_cpu;

struct cov_slot {
    uint32_t key;    // 0 empty; bit 31 sub CPU, bit 30 always set, bits 0-23 the address
    uint32_t hash;   // FNV-1a of the four code words at the address; never 0
};
constexpr uint32_t COV_SLOTS = 1u << 22;

// Allocates the table once (kept for the life of the process) and hooks both CPUs.
void cov_enable();
// Writes the coverage file whole; false (errno set) when recording never started
// (ENOMEM) or the file fails.
bool cov_save(const char* path);

// The hook itself: records the instruction at cpu->pc (public for tests and tools).
void cov_hook(m68k_cpu* cpu);
// Called by the hook after each recording (also when the table is missing); null by default.
// The translator uses it to see every instruction as it is about to run.
using cov_observer_fn = void (*)(m68k_cpu* cpu);
extern cov_observer_fn cov_observer;
// Number of occupied slots.
uint32_t cov_count();
