// The translated instruction functions a vectors build carries, by encoding (generated
// as rc_index.cpp by tools/rctrans encodings).
#pragma once
#include <cstdint>

#include "m68k.h"

struct rc_index_entry {
    void (*fn)(m68k_cpu* cpu);
    int nwords;            // opcode and extension words
    uint16_t words[5];
};

extern const int rc_index_count;
extern const rc_index_entry rc_index[];
