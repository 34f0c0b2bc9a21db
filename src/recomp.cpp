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

// Beside each slot, what running its value needs, copied from the constant tables when
// the slot is written: the entry instruction's words packed big-endian (the first four,
// then the fifth) and their count. So the common pass compares
// memory with the slot's own copy instead of following the block record to its words;
// the comparison and its answer are those of matches, since the tables never change.
struct cached_entry {
    uint64_t words;     // words 0-3 of the entry instruction, word 0 in the top bits
    uint16_t fifth;     // word 4 of a five-word instruction
    uint16_t count;     // 1-5 words; 0 until the slot holds a translation
};
cached_entry cache_entry[RC_CACHE_SLOTS];

inline uint32_t slot_index(uint32_t key) { return (key ^ (key >> 14)) & (RC_CACHE_SLOTS - 1); }
inline rc_cache_slot& slot_for(uint32_t key) { return cache[slot_index(key)]; }

// Whether the words at pc are those of entry (value & 0xFF) of block (value >> 8).
bool matches(const m68k_cpu* cpu, uint32_t value) {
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

// Stores a lookup result in the slot of key, with the copy of its entry's words.
void remember(uint32_t key, uint32_t value) {
    const uint32_t i = slot_index(key);
    cache[i] = {key, value};
    cached_entry& c = cache_entry[i];
    if (value == RC_NONE) {
        c = {};
        return;
    }
    const rc_block_desc& b = rc_blocks[value >> 8];
    const uint32_t e = value & 0xFF;
    const uint32_t first = b.entry_offsets[e];
    const uint32_t end = e + 1 < b.nentries ? b.entry_offsets[e + 1] : b.nwords;
    c = {0, 0, uint16_t(end - first)};
    for (uint32_t j = 0; j < c.count && j < 4; j++) c.words |= uint64_t(b.code_words[first + j]) << (48 - 16 * j);
    if (c.count == 5) c.fifth = b.code_words[first + 4];
}

// matches for the value cached in slot i, from the slot's copy of the words: one 8-byte
// compare (masked to the instruction's length) when at least 8 bytes of the same RAM lie
// at pc, else through the tables.
[[gnu::always_inline]] inline bool cached_matches(const m68k_cpu* cpu, uint32_t i) {
    const cached_entry& c = cache_entry[i];
    const uint32_t a = cpu->pc & 0xFFFFFE;
    const uint8_t* p = nullptr;
    if (cpu->id != 0) {
        if (a + 8 <= 0x80000) p = zcd.prg_ram + a;
    } else if (a >= 0xFF0000 && a + 8 <= 0x1000000) {
        p = zcd.work_ram + (a & 0xFFFF);
    }
    if (!p || c.count == 0) return matches(cpu, cache[i].value);   // 0: a slot never written
    const uint32_t shown = c.count < 4 ? c.count : 4;
    const uint64_t mask = ~uint64_t(0) << (64 - 16 * shown);
    if ((rc_be64(p) & mask) != c.words) return false;
    return c.count < 5 || rc_be16(p + 8) == c.fifth;
}

// The translation to run at the CPU's pc, or RC_NONE.
uint32_t lookup(const m68k_cpu* cpu) {
    const uint32_t key = uint32_t(cpu->id) << 24 | (cpu->pc & 0xFFFFFF);
    const uint32_t i = slot_index(key);
    if (cache[i].key == key) {
        if (cache[i].value == RC_NONE) return RC_NONE;
        if (cached_matches(cpu, i)) return cache[i].value;
    }
    uint32_t lo = 0, hi = uint32_t(rc_nentries);
    while (lo < hi) {
        const uint32_t mid = (lo + hi) / 2;
        if (rc_keys[mid] < key) lo = mid + 1;
        else hi = mid;
    }
    if (lo == uint32_t(rc_nentries) || rc_keys[lo] != key) {
        remember(key, RC_NONE);   // true for good: the tables never change
        return RC_NONE;
    }
    for (uint32_t j = lo; j < uint32_t(rc_nentries) && rc_keys[j] == key; j++) {
        if (matches(cpu, rc_vals[j])) {
            remember(key, rc_vals[j]);
            return rc_vals[j];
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
