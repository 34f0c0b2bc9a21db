// The dispatcher over translated guest code, and the tables that describe that code.
//
// The translated code is generated ahead of time (tools/rctrans) from the 68000 code a
// disc actually runs: block functions (rc_blocksNN), one function per instruction
// encoding (rc_insnNN), the block records (rc_tables) and the sorted lookup pairs
// (rc_entries). A build without generated files links empty tables and runs everything
// in the interpreter. Nothing is trusted by address alone: every translated instruction
// is compared with the code words in memory before it runs.
#pragma once
#include <cstdint>

#include "m68k.h"
#include "zcd.h"

// One translated block: a run of instructions ending at its first control transfer.
using rc_block_fn = void (*)(m68k_cpu* cpu, int32_t limit, int32_t entry);
struct rc_block_desc {
    rc_block_fn block_fn;            // rcB<N>
    const uint16_t* code_words;      // W<N>: every instruction's words, in address order
    const uint16_t* entry_offsets;   // S<N>: index in code_words of each instruction
    uint16_t nwords;                 // 1-512
    uint16_t nentries;               // 1-256
};

struct rc_stat {
    uint64_t blocks_run;          // block function calls
    uint64_t insns_interpreted;   // m68k_step calls made by the dispatcher
    // With rc_miss: the interpreted steps at an address whose translation matches memory
    // (straight-line code run on from a miss, a slice resumed in the interpreter); those
    // are not counted in rc_miss, which holds only code the translation does not cover.
    uint64_t insns_covered;
};

// One slot of the lookup cache: the last answer for a key. RC_NONE: the key has no
// translation; RC_FAILED: every candidate of the key differed from memory, and the slot
// keeps the words that were compared so that an unchanged address skips the search.
struct rc_cache_slot {
    uint32_t key;
    uint32_t value;
};
constexpr uint32_t RC_NONE = 0xFFFFFFFFu;
constexpr uint32_t RC_FAILED = 0xFFFFFFFEu;   // never a lookup value: blocks stay below 0xFFFFFF
constexpr int RC_CACHE_SLOTS = 16384;
constexpr uint32_t RC_MISS_PER_CPU = 1048576;   // rc_miss counters per CPU (16-byte granules)

extern uint8_t rc_on;             // translated code allowed (cleared for --interp)
extern rc_stat rc_stats[2];       // by CPU id
extern uint32_t* rc_miss;         // null, or 2 x RC_MISS_PER_CPU counters of interpreter
                                  // steps at code without a matching translation
extern uint64_t rc_searches;      // full searches of the sorted keys (for tests and benchmarks)

// The generated tables. A build without generated files links empty ones (both counts 0).
extern const int32_t rc_nblocks;
extern const rc_block_desc rc_blocks[];
extern const int32_t rc_nentries;
extern const uint32_t rc_keys[];   // (cpu id << 24) | address, sorted
extern const uint32_t rc_vals[];   // (block << 8) | entry, parallel to rc_keys

// Runs cpu until its cycles reach limit (possibly one instruction past it): translated
// blocks where the code in memory matches one, single interpreter steps elsewhere.
void m68k_exec(m68k_cpu* cpu, int32_t limit);

// One code word as translated code compares it: PRG-RAM (sub CPU, below 0x80000) and work
// RAM (main CPU, 0xFF0000 up) straight from the machine record, anything else via read16.
inline uint16_t rc_fetch(const m68k_cpu* cpu, uint32_t address) {
    const uint32_t a = address & 0xFFFFFE;
    if (cpu->id != 0) {
        if (a <= 0x7FFFE) return uint16_t(zcd.prg_ram[a] << 8 | zcd.prg_ram[a + 1]);
    } else if (a >= 0xFF0000) {
        const uint32_t w = a & 0xFFFE;
        return uint16_t(zcd.work_ram[w] << 8 | zcd.work_ram[w + 1]);
    }
    return cpu->read16(a);
}

// The bytes of the code words at address .. address + 2 * (words - 1) when rc_fetch reads
// every one of them straight from RAM (none wraps past the region's end); null when any of
// them goes through read16. So one range test stands for the test of each word.
inline const uint8_t* rc_direct(const m68k_cpu* cpu, uint32_t address, uint32_t words) {
    const uint32_t a = address & 0xFFFFFE;
    const uint32_t end = a + 2 * words;
    if (cpu->id != 0) return end <= 0x80000 ? zcd.prg_ram + a : nullptr;
    return a >= 0xFF0000 && end <= 0x1000000 ? zcd.work_ram + (a & 0xFFFF) : nullptr;
}

// The same for code of one CPU known ahead (0 main, 1 sub; -1 either): translated
// blocks run for the CPU they were captured on, so they skip the test of the id.
template <int Cpu>
inline const uint8_t* rc_direct_on(const m68k_cpu* cpu, uint32_t address, uint32_t words) {
    if constexpr (Cpu < 0) {
        return rc_direct(cpu, address, words);
    } else {
        const uint32_t a = address & 0xFFFFFE;
        const uint32_t end = a + 2 * words;
        if constexpr (Cpu != 0) return end <= 0x80000 ? zcd.prg_ram + a : nullptr;
        else return a >= 0xFF0000 && end <= 0x1000000 ? zcd.work_ram + (a & 0xFFFF) : nullptr;
    }
}

// Big-endian loads of 2, 4 and 8 code bytes (compilers turn each into one load).
inline uint32_t rc_be16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }
inline uint32_t rc_be32(const uint8_t* p) { return rc_be16(p) << 16 | rc_be16(p + 2); }
inline uint64_t rc_be64(const uint8_t* p) { return uint64_t(rc_be32(p)) << 32 | rc_be32(p + 4); }

// Whether the bytes at p hold the words W... (big-endian), in one or two wide compares.
template <uint16_t... W>
inline bool rc_words_at(const uint8_t* p) {
    static constexpr uint16_t w[] = {W...};
    constexpr int n = int(sizeof...(W));
    static_assert(n >= 1 && n <= 5, "an instruction is 1 to 5 words");
    constexpr uint64_t w64 = uint64_t(w[0]) << 48 | uint64_t(n > 1 ? w[1] : 0) << 32 |
                             uint64_t(n > 2 ? w[2] : 0) << 16 | (n > 3 ? w[3] : 0);
    if constexpr (n == 1) return rc_be16(p) == w[0];
    else if constexpr (n == 2) return rc_be32(p) == uint32_t(w64 >> 32);
    else if constexpr (n == 3) return rc_be32(p) == uint32_t(w64 >> 32) && rc_be16(p + 4) == w[2];
    else if constexpr (n == 4) return rc_be64(p) == w64;
    else return rc_be64(p) == w64 && rc_be16(p + 8) == w[n - 1];
}

// Whether the words in memory at the CPU's pc are W..., by the fetch rule of rc_fetch: one
// wide compare when they lie in RAM, else word by word up to the first difference.
// Cpu as in rc_direct_on.
template <int Cpu, uint16_t... W>
inline bool rc_code_on(const m68k_cpu* cpu) {
    static constexpr uint16_t w[] = {W...};
    constexpr int n = int(sizeof...(W));
    if (const uint8_t* p = rc_direct_on<Cpu>(cpu, cpu->pc, n)) return rc_words_at<W...>(p);
    for (int i = 0; i < n; i++)
        if (rc_fetch(cpu, cpu->pc + 2 * uint32_t(i)) != w[i]) return false;
    return true;
}

// A block's words straight from RAM: the bytes from its first word on when the CPU's pc is
// at its word `offset` and all `nwords` of it lie where rc_fetch reads RAM; else null.
// Inside a block pc only moves on to the next instruction (the progress check) or back to
// a loop start of the same block, so each instruction's words then sit at a constant
// offset from this base, and one range test per call stands for the test of every word.
template <int Cpu>
inline const uint8_t* rc_block_code(const m68k_cpu* cpu, uint32_t offset, uint32_t nwords) {
    return rc_direct_on<Cpu>(cpu, cpu->pc - 2 * offset, nwords);
}

// Whether the words at the CPU's pc, word Offset of its block, are W...: from the block's
// bytes in RAM (code, from rc_block_code), or by rc_code_on when it has none.
template <int Cpu, uint32_t Offset, uint16_t... W>
inline bool rc_code_in(const m68k_cpu* cpu, const uint8_t* code) {
    if (code) return rc_words_at<W...>(code + 2 * Offset);
    return rc_code_on<Cpu, W...>(cpu);
}
template <uint16_t... W>
inline bool rc_code_is(const m68k_cpu* cpu) { return rc_code_on<-1, W...>(cpu); }

// Per SR high byte, the interrupt levels (bit n: level n) that would be taken now: every
// level with the trace bit set (a traced instruction must run in the interpreter), else
// level 7 and the levels above the mask.
constexpr uint8_t rc_stopping_levels(unsigned sr_high) {
    if (sr_high & (M68K_SR_T >> 8)) return 0xFF;
    const unsigned mask = sr_high & 7;
    return uint8_t((0xFEu << mask) | 0x80u);
}
constexpr auto RC_STOPPING_LEVELS = [] {
    struct table { uint8_t at[256]; } t{};
    for (unsigned i = 0; i < 256; i++) t.at[i] = rc_stopping_levels(i);
    return t;
}();

// Whether a block must stop before its next instruction: the slice is used up, the trace
// bit is set, or an interrupt would be taken (the level is 0-7).
inline bool rc_stop(const m68k_cpu* cpu, int32_t limit) {
    return cpu->cycles >= limit || ((RC_STOPPING_LEVELS.at[cpu->sr >> 8] >> (cpu->ipl & 7)) & 1);
}

// Where a CPU's last block stopped before an instruction (the slice ran out, or a branch
// closed a loop): the address and that instruction's lookup value. The next pass at that
// address calls the block there at once; the block compares the words itself, and the
// dispatcher searches as usual when it ran nothing.
struct rc_resume_point {
    uint32_t pc;
    uint32_t value;
};
extern rc_resume_point rc_resume[2];   // by CPU id

// A block's exit at instruction `value` (generated code): notes where to resume.
// Cpu: 0 or 1 when the block runs on that CPU only, -1 either.
template <int Cpu = -1>
inline void rc_pause(const m68k_cpu* cpu, uint32_t value) {
    rc_resume[Cpu < 0 ? cpu->id & 1 : Cpu] = {cpu->pc, value};
}

// Return addresses of the subroutine calls made in translated blocks, with the lookup
// value of the block at each, per CPU: a block ending in RTS goes on into the block of
// the call it returns from, when the return address is the one noted (a guess that the
// block checks like any other: a return elsewhere goes back to the dispatcher).
struct rc_returns {
    rc_resume_point at[16];
    uint32_t top;
};
extern rc_returns rc_return_stack[2];   // by CPU id

// After a JSR or BSR (generated code): notes the return address and its block.
template <int Cpu = -1>
inline void rc_called(const m68k_cpu* cpu, uint32_t return_pc, uint32_t value) {
    rc_returns& r = rc_return_stack[Cpu < 0 ? cpu->id & 1 : Cpu];
    r.top = (r.top + 1) & 15;
    r.at[r.top] = {return_pc, value};
}

// After an RTS (generated code): goes on in the caller's block when pc is the return
// address noted last.
template <int Cpu = -1>
inline void rc_returned(m68k_cpu* cpu, int32_t limit) {
    rc_returns& r = rc_return_stack[Cpu < 0 ? cpu->id & 1 : Cpu];
    const rc_resume_point to = r.at[r.top];
    if (cpu->pc != to.pc) return;
    r.top = (r.top - 1) & 15;
    rc_blocks[to.value >> 8].block_fn(cpu, limit, int32_t(to.value & 0xFF));
}

// The cache slot a key maps to, as it stands now (for tests and diagnostics).
rc_cache_slot rc_cache_peek(uint32_t key);
