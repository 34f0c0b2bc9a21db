// The renderer benchmarks' busy scene: both planes scrolled per line and per 2-cell column,
// a window, shadow/highlight and 80 sprites (20 on some lines), built through the ports.
#pragma once
#include <cstdint>

#include "vdp.h"

namespace busy_scene {

inline void ctrl(uint16_t v) { vdp_write16(0xC00004, v); }
inline void set_reg(int n, int v) { ctrl(uint16_t(0x8000 | n << 8 | (v & 0xFF))); }
inline void data(uint16_t v) { vdp_write16(0xC00000, v); }
inline void command(int code, uint16_t addr) {
    ctrl(uint16_t((code & 3) << 14 | (addr & 0x3FFF)));
    ctrl(uint16_t((code & 0x3C) << 2 | addr >> 14));
}

inline void build() {
    vdp_reset();
    set_reg(1, 0x44);
    set_reg(2, 0xC000 >> 10);
    set_reg(3, 0xB000 >> 10);
    set_reg(4, 0xE000 >> 13);
    set_reg(5, 0xA800 >> 9);
    set_reg(11, 0x07);  // per-line horizontal, 2-cell vertical scroll
    set_reg(12, 0x89);  // H40 with shadow/highlight
    set_reg(13, 0xAC00 >> 10);
    set_reg(15, 2);
    set_reg(16, 0x01);
    set_reg(17, 0x88);  // window on the right from column 128
    uint32_t seed = 12345;
    auto rnd = [&seed] { seed = seed * 1103515245 + 12345; return uint16_t(seed >> 16); };
    command(1, 0x0000);  // 256 patterns of noise
    for (int i = 0; i < 256 * 16; i++) data(rnd());
    for (uint16_t table : {0xB000, 0xC000, 0xE000}) {
        command(1, table);
        for (int i = 0; i < 64 * 32; i++) data(uint16_t(rnd() & 0xE0FF));
    }
    command(1, 0xAC00);
    for (int y = 0; y < 224; y++) {
        data(uint16_t(y * 3));
        data(uint16_t(500 - y));
    }
    command(5, 0);
    for (int i = 0; i < 40; i++) data(uint16_t(i * 7));
    command(3, 0);
    for (int i = 0; i < 64; i++) data(uint16_t(i * 0x111));
    command(1, 0xA800);  // 80 sprites of 2 x 2 cells, linked in order
    for (int i = 0; i < 80; i++) {
        data(uint16_t(128 + (i % 4) * 50));
        data(uint16_t(0x0500 | (i + 1 < 80 ? i + 1 : 0)));
        data(uint16_t(rnd() & 0xF8FF));
        data(uint16_t(128 + (i * 37) % 320));
    }
}

}  // namespace busy_scene
