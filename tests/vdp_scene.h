// Building VDP scenes through the ports, as a program on the console would.
#pragma once
#include <cstdint>
#include <initializer_list>

#include "vdp.h"

namespace vdpscene {

inline void ctrl(uint16_t v) { vdp_write16(0xC00004, v); }
inline void set_reg(int n, int v) { ctrl(uint16_t(0x8000 | n << 8 | (v & 0xFF))); }
inline void data(uint16_t v) { vdp_write16(0xC00000, v); }
inline uint16_t read_data() { return vdp_read16(0xC00000); }
inline uint16_t status() { return vdp_read16(0xC00004); }

// Two-word command: access code CD5-CD0 and a 16-bit address.
inline void command(int code, uint16_t addr) {
    ctrl(uint16_t((code & 3) << 14 | (addr & 0x3FFF)));
    ctrl(uint16_t((code & 0x3C) << 2 | addr >> 14));
}

enum { VRAM_W = 1, CRAM_W = 3, VSRAM_W = 5, VRAM_R = 0, VSRAM_R = 4, CRAM_R = 8, VRAM8_R = 12 };

inline void vram_word(uint16_t addr, uint16_t v) {
    set_reg(15, 2);
    command(VRAM_W, addr);
    data(v);
}
inline void cram(int index, uint16_t v) {
    set_reg(15, 2);
    command(CRAM_W, uint16_t(index * 2));
    data(v);
}
inline void vsram(int index, uint16_t v) {
    set_reg(15, 2);
    command(VSRAM_W, uint16_t(index * 2));
    data(v);
}

// Pattern n from 8 rows of 8 colour indices given as 0xPPPPPPPP nibbles, left pixel first.
inline void pattern(int n, std::initializer_list<uint32_t> rows) {
    int r = 0;
    for (uint32_t row : rows) {
        vram_word(uint16_t(n * 32 + r * 4), uint16_t(row >> 16));
        vram_word(uint16_t(n * 32 + r * 4 + 2), uint16_t(row));
        r++;
    }
}
// Pattern n with every pixel of colour c.
inline void solid_pattern(int n, int c) {
    uint32_t row = 0x11111111u * uint32_t(c);
    pattern(n, {row, row, row, row, row, row, row, row});
}

// Name-table word: priority, palette, flips, pattern.
inline uint16_t name(int pat, int pal = 0, bool pri = false, bool hflip = false, bool vflip = false) {
    return uint16_t((pri ? 0x8000 : 0) | (pal & 3) << 13 | (vflip ? 0x1000 : 0) | (hflip ? 0x0800 : 0) |
                    (pat & 0x7FF));
}

// One 8-byte sprite entry.
inline void sprite(uint16_t table, int index, int y, int size, int link, uint16_t pattern_word, int x) {
    uint16_t at = uint16_t(table + index * 8);
    vram_word(at, uint16_t(y));
    vram_word(uint16_t(at + 2), uint16_t(size << 8 | link));
    vram_word(uint16_t(at + 4), pattern_word);
    vram_word(uint16_t(at + 6), uint16_t(x));
}

}  // namespace vdpscene
