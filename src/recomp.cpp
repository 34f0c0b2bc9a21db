// Dispatcher over translated guest code. For every pass it finds the translation for the
// CPU's address (where the last block stopped, else a hashed cache in front of a binary
// search of the sorted keys) and runs the block, or takes one interpreter step. A block
// compares each instruction's words with memory before it runs it, so the dispatcher
// calls a remembered block without comparing first: a block that runs nothing has met
// other code, and the address is searched again.
#include "recomp.h"

#include <algorithm>

#include "m68k_ops.h"

uint8_t rc_on = 1;
rc_stat rc_stats[2];
uint32_t* rc_miss = nullptr;
rc_resume_point rc_resume[2];
uint64_t rc_searches = 0;
rc_returns rc_return_stack[2];

namespace {

// Zero slots read as key 0 -> block 0 entry 0, which is harmless: a cached value only
// names a block to call, and the block checks the words at pc before it runs anything.
rc_cache_slot cache[RC_CACHE_SLOTS];

// Beside a slot holding RC_FAILED: the words at its address when every candidate failed,
// as many as the longest candidate compares (1-5), the first four packed big-endian.
// While memory there still holds them, every candidate still fails.
struct failed_words {
    uint64_t words;
    uint16_t fifth;
    uint16_t count;
};
failed_words failed[RC_CACHE_SLOTS];

// Per CPU, the addresses of recent look-ups that found nothing to run, by address bits
// 1-6, with the words compared (none for a key without candidates): a loop in code
// without a translation looks up its branch targets again and again, and these answer
// before the cache.
struct last_miss {
    uint32_t pc = 1;      // odd: no look-up happens at an odd address
    uint32_t count = 0;   // words remembered, 0-5
    uint64_t words = 0;   // as in failed_words
    uint64_t mask = 0;    // the bits of words that count
    const uint8_t* code = nullptr;   // the words' bytes when all of them lie in RAM
    uint16_t fifth = 0;
};
constexpr uint32_t MISS_SLOTS = 64;
last_miss misses[2][MISS_SLOTS];
inline last_miss& miss_for(const m68k_cpu* cpu) { return misses[cpu->id & 1][(cpu->pc >> 1) & (MISS_SLOTS - 1)]; }

inline uint32_t slot_index(uint32_t key) { return (key ^ (key >> 14)) & (RC_CACHE_SLOTS - 1); }

inline uint32_t entry_first(const rc_block_desc& b, uint32_t e) { return b.entry_offsets[e]; }
inline uint32_t entry_end(const rc_block_desc& b, uint32_t e) {
    return e + 1 < b.nentries ? b.entry_offsets[e + 1] : b.nwords;
}

// Whether the words at pc are those of entry (value & 0xFF) of block (value >> 8).
bool matches(const m68k_cpu* cpu, uint32_t value) {
    const rc_block_desc& b = rc_blocks[value >> 8];
    const uint32_t e = value & 0xFF;
    const uint32_t first = entry_first(b, e);
    const uint16_t* w = b.code_words + first;
    const uint32_t n = entry_end(b, e) - first;
    if (const uint8_t* p = rc_direct(cpu, cpu->pc, n)) {
        for (uint32_t i = 0; i < n; i++)
            if (rc_be16(p + 2 * i) != w[i]) return false;
        return true;
    }
    for (uint32_t i = 0; i < n; i++)
        if (rc_fetch(cpu, cpu->pc + 2 * i) != w[i]) return false;
    return true;
}

// The words at pc, count of them (1-5), in the packed form of failed_words.
failed_words words_at(const m68k_cpu* cpu, uint32_t count) {
    failed_words f{0, 0, uint16_t(count)};
    if (const uint8_t* p = rc_direct(cpu, cpu->pc, count)) {
        for (uint32_t j = 0; j < count && j < 4; j++) f.words |= uint64_t(rc_be16(p + 2 * j)) << (48 - 16 * j);
        if (count == 5) f.fifth = uint16_t(rc_be16(p + 8));
        return f;
    }
    for (uint32_t j = 0; j < count && j < 4; j++) f.words |= uint64_t(rc_fetch(cpu, cpu->pc + 2 * j)) << (48 - 16 * j);
    if (count == 5) f.fifth = rc_fetch(cpu, cpu->pc + 8);
    return f;
}

// Whether memory at pc still holds the words remembered in f.
inline bool still_failed(const m68k_cpu* cpu, const failed_words& f) {
    if (f.count == 0) return true;
    const uint32_t a = cpu->pc & 0xFFFFFE;
    const uint8_t* p = nullptr;
    if (cpu->id != 0) {
        if (a + 10 <= 0x80000) p = zcd.prg_ram + a;
    } else if (a >= 0xFF0000 && a + 10 <= 0x1000000) {
        p = zcd.work_ram + (a & 0xFFFF);
    }
    if (!p) {
        const failed_words now = words_at(cpu, f.count);
        return now.words == f.words && now.fifth == f.fifth;
    }
    const uint32_t shown = f.count < 4 ? f.count : 4;
    const uint64_t mask = ~uint64_t(0) << (64 - 16 * shown);
    if ((rc_be64(p) & mask) != f.words) return false;
    return f.count < 5 || rc_be16(p + 8) == f.fifth;
}

// Where key's candidates begin in the sorted key table; rc_nentries when it has none.
inline uint32_t first_candidate(uint32_t key) {
    return uint32_t(std::lower_bound(rc_keys, rc_keys + rc_nentries, key) - rc_keys);
}

// The full search: the first candidate of key whose entry matches memory, noted in the
// key's slot; RC_NONE when there is none.
uint32_t search(const m68k_cpu* cpu, uint32_t key) {
    const uint32_t i = slot_index(key);
    rc_searches++;
    const uint32_t lo = first_candidate(key);
    if (lo == uint32_t(rc_nentries) || rc_keys[lo] != key) {
        cache[i] = {key, RC_NONE};   // true for good: the tables never change
        return RC_NONE;
    }
    uint32_t longest = 1;
    for (uint32_t j = lo; j < uint32_t(rc_nentries) && rc_keys[j] == key; j++) {
        const uint32_t v = rc_vals[j];
        if (matches(cpu, v)) {
            cache[i] = {key, v};
            return v;
        }
        const rc_block_desc& b = rc_blocks[v >> 8];
        const uint32_t n = entry_end(b, v & 0xFF) - entry_first(b, v & 0xFF);
        if (n > longest) longest = n;
    }
    cache[i] = {key, RC_FAILED};
    failed[i] = words_at(cpu, longest);
    return RC_NONE;
}

// Notes a look-up that found nothing to run at pc; false (the interpreter steps).
inline bool note_miss(const m68k_cpu* cpu, const failed_words& f) {
    const uint32_t shown = f.count < 4 ? f.count : 4;
    const uint64_t mask = shown ? ~uint64_t(0) << (64 - 16 * shown) : 0;
    miss_for(cpu) = {cpu->pc, f.count, f.words, mask, rc_direct(cpu, cpu->pc, 5), f.fifth};
    return false;
}

// Whether translated code may run in this pass (beyond the switch and the tables).
inline bool translatable(const m68k_cpu* cpu) {
    const unsigned level = cpu->ipl;
    const bool irq = level == 7 || level > ((cpu->sr >> 8) & 7u);
    return !cpu->insn_hook && !(cpu->stopped | cpu->halted) && !(cpu->sr & M68K_SR_T) && !irq &&
           !(cpu->pc & 1);
}

// Whether a translation of the code at pc exists and matches memory: the search without
// the cache, which it leaves as it is (only the statistics ask).
bool translation_at(const m68k_cpu* cpu) {
    const uint32_t key = uint32_t(cpu->id) << 24 | (cpu->pc & 0xFFFFFF);
    for (uint32_t j = first_candidate(key); j < uint32_t(rc_nentries) && rc_keys[j] == key; j++)
        if (matches(cpu, rc_vals[j])) return true;
    return false;
}

inline void interpret(m68k_cpu* cpu, rc_stat& stat) {
    if (rc_miss) {
        if (rc_nentries != 0 && !(cpu->pc & 1) && translation_at(cpu)) stat.insns_covered++;
        else rc_miss[(cpu->id ? RC_MISS_PER_CPU : 0) + ((cpu->pc >> 4) & 0xFFFFF)]++;
    }
    m68k_step(cpu);
    stat.insns_interpreted++;
}

// Whether the recent miss noted at pc still holds: the interpreter steps there.
inline bool recent_miss(const m68k_cpu* cpu) {
    const last_miss& m = miss_for(cpu);
    if (m.pc != cpu->pc) return false;
    if (m.code)   // the common case: one masked compare of the bytes in RAM
        return (rc_be64(m.code) & m.mask) == m.words && (m.count < 5 || rc_be16(m.code + 8) == m.fifth);
    return still_failed(cpu, {m.words, m.fifth, uint16_t(m.count)});
}

// Per CPU, the interpreter steps after a look-up that found nothing to run during which
// no look-up is made (rounded up to the slice end), and the next such budget. The budget
// grows (1, 3, 7, ... 1023) while look-ups keep finding nothing and drops to 0 when a
// block runs: code the translation does not cover then costs a look-up every 1023 steps
// or more rather than at every branch, and translated code that returns is found again
// within that many steps and a slice (a few lines of a frame). Only the speed depends on
// it: the interpreter gives the same results as the blocks.
struct quiet_budget {
    uint32_t left = 0;
    uint32_t next = 0;
};
quiet_budget quiet[2];
constexpr uint32_t QUIET_MAX = 1023;
inline uint32_t grown(uint32_t budget) { return budget * 2 + 1 > QUIET_MAX ? QUIET_MAX : budget * 2 + 1; }

// Interprets from a pc without a translation: through the straight-line code that
// follows (pc moved on by one instruction, 2 to 10 bytes), through whatever the quiet
// budget covers, and on across transfers to recent misses, up to the slice end or a
// transfer that needs a look-up. A slice that ends here resumes in the interpreter.
inline void interpret_on(m68k_cpu* cpu, int32_t limit, rc_stat& stat) {
    quiet_budget& q = quiet[cpu->id & 1];
    uint32_t left = q.left;
    uint64_t steps = 0;
    for (;;) {
        if (left) {   // quiet steps, in the interpreter's own loop to the slice end
            const uint32_t quiet_steps = m68k_run_until(cpu, limit);
            left = quiet_steps < left ? left - quiet_steps : 0;
            steps += quiet_steps;
            break;
        }
        const uint32_t from = cpu->pc;
        m68k_step_inline(cpu);
        steps++;
        if (cpu->cycles >= limit) break;
        if (uint32_t(cpu->pc - from) - 2 <= 8) continue;
        if (!recent_miss(cpu)) {
            q.left = 0;
            stat.insns_interpreted += steps;
            return;
        }
        left = q.next;
        q.next = grown(q.next);
    }
    rc_resume[cpu->id & 1] = {cpu->pc, RC_NONE};
    q.left = left;
    stat.insns_interpreted += steps;
}

// Whether the last slice stopped interpreting at pc.
inline bool resumed_interpreting(const m68k_cpu* cpu) {
    const rc_resume_point& r = rc_resume[cpu->id & 1];
    return r.pc == cpu->pc && r.value == RC_NONE;
}

// Calls the block of value at pc; whether it ran anything.
inline bool run(m68k_cpu* cpu, int32_t limit, uint32_t value, rc_stat& stat) {
    const int32_t before = cpu->cycles;
    rc_blocks[value >> 8].block_fn(cpu, limit, int32_t(value & 0xFF));
    if (cpu->cycles == before) return false;
    stat.blocks_run++;
    quiet[cpu->id & 1] = {};
    return true;
}

// One pass in translated code if any fits at pc; false when the interpreter must step.
// The block where the last slice stopped comes first, then the recent misses, the cache
// and the search.
inline bool pass(m68k_cpu* cpu, int32_t limit, rc_stat& stat) {
    // The resumed block tests the trace bit and the interrupt level itself before it runs
    // anything (its guard), and it paused at an even address.
    if (cpu->insn_hook || (cpu->stopped | cpu->halted)) return false;
    const rc_resume_point& r = rc_resume[cpu->id & 1];
    if (r.pc == cpu->pc && run(cpu, limit, r.value, stat)) return true;
    if (!translatable(cpu)) return false;
    if (recent_miss(cpu)) return false;
    const uint32_t pc = cpu->pc & 0xFFFFFF;
    const uint32_t key = uint32_t(cpu->id) << 24 | pc;
    const uint32_t i = slot_index(key);
    if (cache[i].key == key) {
        const uint32_t v = cache[i].value;
        if (v == RC_NONE) return note_miss(cpu, {});
        if (v == RC_FAILED) {
            if (still_failed(cpu, failed[i])) return note_miss(cpu, failed[i]);
        } else if (run(cpu, limit, v, stat)) {
            return true;
        }
    }
    const uint32_t v = search(cpu, key);
    if (v == RC_NONE) return note_miss(cpu, cache[i].value == RC_FAILED ? failed[i] : failed_words{});
    // A matching candidate runs at least its first instruction: the pass checked that the
    // slice has clocks left and nothing stops the block.
    return run(cpu, limit, v, stat);
}

}  // namespace

rc_cache_slot rc_cache_peek(uint32_t key) { return cache[slot_index(key)]; }

namespace {

// Everything but the common cases of m68k_exec: interpreter-only runs, look-ups, and
// the interpreter steps between them.
[[gnu::noinline]] void exec_rest(m68k_cpu* cpu, int32_t limit) {
    rc_stat& stat = rc_stats[cpu->id ? 1 : 0];
    if (!(rc_on && rc_nentries != 0)) {   // counting every step for the statistics
        while (cpu->cycles < limit) interpret(cpu, stat);
        return;
    }
    do {
        // Where the last slice stopped interpreting, the interpreter goes on with the quiet
        // budget that slice left; elsewhere a look-up that finds nothing to run starts the
        // next budget.
        if (!resumed_interpreting(cpu)) {
            if (pass(cpu, limit, stat)) continue;
            quiet_budget& q = quiet[cpu->id & 1];
            q.left = q.next;
            q.next = grown(q.next);
        }
        if (!rc_miss) {
            interpret_on(cpu, limit, stat);
            continue;
        }
        for (;;) {   // the same without the budget, counting every step where it happens
            const uint32_t from = cpu->pc;
            interpret(cpu, stat);
            if (cpu->cycles >= limit) {
                rc_resume[cpu->id & 1] = {cpu->pc, RC_NONE};
                break;
            }
            if (uint32_t(cpu->pc - from) - 2 > 8) break;
        }
    } while (cpu->cycles < limit);
}

}  // namespace

void m68k_exec(m68k_cpu* cpu, int32_t limit) {
    if (cpu->cycles >= limit) return;
    // The common cases first, kept small so that they save few registers: the last slice
    // stopped interpreting here with quiet budget left, and this slice is interpreted to
    // its end; or the last slice paused a block here, and the block (which tests the trace
    // bit and the interrupt level itself) runs to this slice's end. Both marks are made
    // only while translated code is on, the quiet one only without per-step counting.
    rc_stat& stat = rc_stats[cpu->id ? 1 : 0];
    rc_resume_point& r = rc_resume[cpu->id & 1];
    if (r.pc == cpu->pc) {
        quiet_budget& q = quiet[cpu->id & 1];
        if (r.value == RC_NONE) {
            if (q.left && !rc_miss) {
                const uint32_t steps = m68k_run_until(cpu, limit);
                q.left = steps < q.left ? q.left - steps : 0;
                stat.insns_interpreted += steps;
                r.pc = cpu->pc;
                return;
            }
        } else if (rc_on && rc_nentries != 0 && !cpu->insn_hook && !(cpu->stopped | cpu->halted) &&
                   run(cpu, limit, r.value, stat) && cpu->cycles >= limit) {
            return;
        }
    }
    if (!(rc_on && rc_nentries != 0) && !rc_miss) {   // the interpreter alone
        stat.insns_interpreted += m68k_run_until(cpu, limit);
        return;
    }
    exec_rest(cpu, limit);
}
