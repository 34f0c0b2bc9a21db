// Dispatcher over translated guest code. For every pass it looks the CPU's address up
// (a hashed cache in front of a binary search of the sorted keys), compares the entry
// instruction's words with memory, and runs the block, or takes one interpreter step.
#include "recomp.h"

uint8_t rc_on = 1;
rc_stat rc_stats[2];
uint32_t* rc_miss = nullptr;

namespace {

// Zero slots read as key 0 -> block 0 entry 0, which is harmless: every cached value is
// compared with memory before it is used.
rc_cache_slot cache[RC_CACHE_SLOTS];

inline rc_cache_slot& slot_for(uint32_t key) { return cache[(key ^ (key >> 14)) & (RC_CACHE_SLOTS - 1)]; }

// Whether the words at pc are those of entry (value & 0xFF) of block (value >> 8).
[[gnu::always_inline]] inline bool matches(const m68k_cpu* cpu, uint32_t value) {
    const rc_block_desc& b = rc_blocks[value >> 8];
    const uint32_t e = value & 0xFF;
    const uint32_t first = b.entry_offsets[e];
    const uint32_t end = e + 1 < b.nentries ? b.entry_offsets[e + 1] : b.nwords;
    const uint16_t* w = b.code_words + first;
    const uint32_t n = end - first;
    if (const uint8_t* p = rc_direct(cpu, cpu->pc, n)) {
        for (uint32_t i = 0; i < n; i++)
            if (rc_be16(p + 2 * i) != w[i]) return false;
        return true;
    }
    for (uint32_t i = 0; i < n; i++)
        if (rc_fetch(cpu, cpu->pc + 2 * i) != w[i]) return false;
    return true;
}

// The translation to run at the CPU's pc, or RC_NONE.
uint32_t lookup(const m68k_cpu* cpu) {
    const uint32_t key = uint32_t(cpu->id) << 24 | (cpu->pc & 0xFFFFFF);
    rc_cache_slot& slot = slot_for(key);
    if (slot.key == key) {
        if (slot.value == RC_NONE) return RC_NONE;
        if (matches(cpu, slot.value)) return slot.value;
    }
    uint32_t lo = 0, hi = uint32_t(rc_nentries);
    while (lo < hi) {
        const uint32_t mid = (lo + hi) / 2;
        if (rc_keys[mid] < key) lo = mid + 1;
        else hi = mid;
    }
    if (lo == uint32_t(rc_nentries) || rc_keys[lo] != key) {
        slot = {key, RC_NONE};   // true for good: the tables never change
        return RC_NONE;
    }
    for (uint32_t i = lo; i < uint32_t(rc_nentries) && rc_keys[i] == key; i++) {
        if (matches(cpu, rc_vals[i])) {
            slot = {key, rc_vals[i]};
            return rc_vals[i];
        }
    }
    return RC_NONE;   // the slot stays as it was: the next visit searches again
}

// Whether translated code may run at all in this pass.
inline bool translatable(const m68k_cpu* cpu) {
    const unsigned level = cpu->ipl;
    const bool irq = level == 7 || level > ((cpu->sr >> 8) & 7u);
    return rc_on && rc_nentries != 0 && !cpu->insn_hook && !cpu->stopped && !cpu->halted &&
           !(cpu->sr & M68K_SR_T) && !irq && !(cpu->pc & 1);
}

inline void interpret(m68k_cpu* cpu, rc_stat& stat) {
    if (rc_miss) rc_miss[(cpu->id ? RC_MISS_PER_CPU : 0) + ((cpu->pc >> 4) & 0xFFFFF)]++;
    m68k_step(cpu);
    stat.insns_interpreted++;
}

}  // namespace

rc_cache_slot rc_cache_peek(uint32_t key) { return slot_for(key); }

void m68k_exec(m68k_cpu* cpu, int32_t limit) {
    if (cpu->cycles >= limit) return;
    rc_stat& stat = rc_stats[cpu->id ? 1 : 0];
    do {
        if (translatable(cpu)) {
            const uint32_t value = lookup(cpu);
            if (value != RC_NONE) {
                const int32_t before = cpu->cycles;
                rc_blocks[value >> 8].block_fn(cpu, limit, int32_t(value & 0xFF));
                stat.blocks_run++;
                if (cpu->cycles != before) continue;   // a block that ran nothing: step too
            }
        }
        interpret(cpu, stat);
    } while (cpu->cycles < limit);
}
