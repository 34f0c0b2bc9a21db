// Coverage recorder: an open-addressing table of (CPU and address, code hash) pairs.
#include "cov.h"

#include <cerrno>
#include <cstdio>
#include <new>

#include "files.h"
#include "m68k.h"

cov_observer_fn cov_observer = nullptr;

namespace {

cov_slot* tab = nullptr;   // COV_SLOTS slots once enabled; never freed
uint32_t count = 0;
bool alloc_failed = false;

uint32_t code_hash(m68k_cpu* cpu) {
    uint32_t h = 0x811C9DC5u;
    for (uint32_t i = 0; i < 4; i++) {
        const uint32_t w = cpu->read16((cpu->pc + 2 * i) & 0xFFFFFE);
        h = (h ^ w) * 0x01000193u;   // the whole word at once, not byte by byte
    }
    return h ? h : 1;
}

void record(uint32_t key, uint32_t hash) {
    uint32_t s = ((key * 0x9E3779B1u) ^ (hash * 0x9E37u)) >> 10;
    for (uint32_t n = 0; n < COV_SLOTS; n++, s = (s + 1) & (COV_SLOTS - 1)) {
        cov_slot& slot = tab[s];
        if (slot.key == 0) {
            slot = {key, hash};
            count++;
            return;
        }
        if (slot.key == key && slot.hash == hash) return;
    }
    // Full: the pair is dropped.
}

}  // namespace

void cov_hook(m68k_cpu* cpu) {
    if (tab) {
        const uint32_t key = (cpu->id ? 0x80000000u : 0u) | 0x40000000u | (cpu->pc & 0xFFFFFF);
        record(key, code_hash(cpu));
    }
    if (cov_observer) cov_observer(cpu);
}

void cov_enable() {
    if (!tab && !alloc_failed) {
        tab = new (std::nothrow) cov_slot[COV_SLOTS]();
        if (!tab) {
            alloc_failed = true;
            fprintf(stderr, "cov: not enough memory for the coverage table; nothing is recorded\n");
        }
    }
    mcpu.insn_hook = cov_hook;
    scpu.insn_hook = cov_hook;
}

bool cov_save(const char* path) {
    if (!tab) {
        errno = ENOMEM;   // the table was never made
        return false;
    }
    file_out out;
    if (!file_begin(&out, path, "w")) return false;
    for (uint32_t i = 0; i < COV_SLOTS; i++) {
        const cov_slot& s = tab[i];
        if (s.key) fprintf(out.f, "%c %06x %08x\n", (s.key & 0x80000000u) ? 's' : 'm', s.key & 0xFFFFFF, s.hash);
    }
    return file_commit(&out);
}

uint32_t cov_count() { return count; }
