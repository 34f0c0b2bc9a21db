// Graphics ASIC speed: the ASIC kept busy for whole frames, driven in the scheduler's
// 64-clock sub-CPU slices. Each operation renders 112 lines of 256 pixels along rotated
// trace vectors through a repeating 4096-pixel map of 32-pixel stamps, which is about
// as much as one frame's sub-CPU time allows. Prints time per frame and per pixel.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "asic.h"
#include "zcd.h"

namespace {

void w16(uint32_t addr, uint16_t v) {
    zcd.word_ram[addr & 0x3FFFF] = uint8_t(v >> 8);
    zcd.word_ram[(addr + 1) & 0x3FFFF] = uint8_t(v);
}

constexpr int kLines = 112, kWidth = 256;

void setup() {
    std::memset(zcd.word_ram, 0, sizeof zcd.word_ram);
    zcd.wram_mode = 0;
    zcd.pm = 0;
    zcd.sub_mask = 0;
    asic_init();
    // 32-pixel stamps 4..60 (multiples of 4) with varied pixels, a 128 x 128 map at 0x38000.
    for (uint32_t i = 0x200; i < 0x8000; ++i) zcd.word_ram[i] = uint8_t(i * 37 + (i >> 7));
    for (uint32_t e = 0; e < 128 * 128; ++e) w16(0x38000 + e * 2, uint16_t((4 + 4 * (e % 15)) | (e % 8) << 13));
    // Trace table at 0x30000: a rotation by about 30 degrees with a scale of 1.25.
    for (int l = 0; l < kLines; ++l) {
        const uint32_t a = 0x30000 + uint32_t(l) * 8;
        w16(a, uint16_t((1000 + l * 5) << 3));
        w16(a + 2, uint16_t((500 + l * 9) << 3));
        w16(a + 4, uint16_t(int16_t(2217)));
        w16(a + 6, uint16_t(int16_t(1280)));
    }
}

void start_op() {
    asic_write(0, 1 | 2 | 4);           // repeat, 32-pixel stamps, 4096-pixel map
    asic_write(1, 0x38000 >> 2);
    asic_write(2, kLines / 8 - 1);
    asic_write(3, 0x10000 >> 2);
    asic_write(4, 0);
    asic_write(5, kWidth);
    asic_write(6, kLines);
    asic_write(7, 0x30000 >> 2);
}

}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::atoi(argv[1]) : 2000;
    setup();
    // Sub clocks per frame, as the scheduler hands them out (208,601 or 208,602).
    const int64_t sub_per_frame = int64_t(ZCD_FRAME_MCLK * ZCD_SUB_HZ / ZCD_MASTER_HZ);
    int64_t ops = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (int f = 0; f < frames; ++f) {
        for (int64_t done = 0; done < sub_per_frame; done += 64) {
            if (!(asic_read(0) & 0x8000)) {
                start_op();
                ++ops;
            }
            asic_run(64);
        }
    }
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double pixels = double(ops) * kLines * kWidth;
    std::printf("asic: %d frames, %lld operations of %dx%d in %.3f s: %.1f us per frame, %.2f ns per pixel\n",
                frames, (long long)ops, kWidth, kLines, secs, secs * 1e6 / frames, secs * 1e9 / pixels);
    return 0;
}
