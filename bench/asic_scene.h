// The graphics-ASIC benchmark scene, written straight into word RAM: 32-pixel stamps of
// varied pixels, a 4096-pixel map of 128 x 128 entries with every rotation code, and a
// trace table of 112 lines rotated by about 30 degrees at a scale of 1.25. The image
// buffer lies at 0x10000, 256 pixels wide, 14 cells per column.
#pragma once
#include <cstdint>
#include <cstring>

#include "zcd.h"

namespace asic_scene {

constexpr int kLines = 112, kWidth = 256;
constexpr uint32_t kMap = 0x38000, kTrace = 0x30000, kImage = 0x10000;

inline void w16(uint32_t addr, uint16_t v) {
    zcd.word_ram[addr & 0x3FFFF] = uint8_t(v >> 8);
    zcd.word_ram[(addr + 1) & 0x3FFFF] = uint8_t(v);
}

inline void build() {
    std::memset(zcd.word_ram, 0, sizeof zcd.word_ram);
    for (uint32_t i = 0x200; i < 0x8000; ++i) zcd.word_ram[i] = uint8_t(i * 37 + (i >> 7));
    for (uint32_t e = 0; e < 128 * 128; ++e) w16(kMap + e * 2, uint16_t((4 + 4 * (e % 15)) | (e % 8) << 13));
    for (int l = 0; l < kLines; ++l) {
        const uint32_t a = kTrace + uint32_t(l) * 8;
        w16(a, uint16_t((1000 + l * 5) << 3));
        w16(a + 2, uint16_t((500 + l * 9) << 3));
        w16(a + 4, uint16_t(int16_t(2217)));
        w16(a + 6, uint16_t(int16_t(1280)));
    }
}

}  // namespace asic_scene
