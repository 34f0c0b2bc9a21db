// Graphics ASIC speed: the ASIC kept busy for whole frames, driven in the scheduler's
// 64-clock sub-CPU slices. Each operation renders 112 lines of 256 pixels along rotated
// trace vectors through a repeating 4096-pixel map of 32-pixel stamps, which is about
// as much as one frame's sub-CPU time allows. Prints time per frame and per pixel.
// Each figure is the best of five runs.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "asic.h"
#include "asic_scene.h"
#include "zcd.h"

namespace {

using asic_scene::kLines;
using asic_scene::kWidth;

void setup() {
    zcd.wram_mode = 0;
    zcd.pm = 0;
    zcd.sub_mask = 0;
    asic_init();
    asic_scene::build();
}

void start_op() {
    asic_write(0, 1 | 2 | 4);           // repeat, 32-pixel stamps, 4096-pixel map
    asic_write(1, asic_scene::kMap >> 2);
    asic_write(2, kLines / 8 - 1);
    asic_write(3, asic_scene::kImage >> 2);
    asic_write(4, 0);
    asic_write(5, kWidth);
    asic_write(6, kLines);
    asic_write(7, asic_scene::kTrace >> 2);
}

}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::atoi(argv[1]) : 2000;
    setup();
    // Sub clocks per frame, as the scheduler hands them out (208,601 or 208,602).
    const int64_t sub_per_frame = int64_t(ZCD_FRAME_MCLK * ZCD_SUB_HZ / ZCD_MASTER_HZ);
    // The best of five runs, as the machine may be shared.
    int64_t ops = 0;
    double secs = 1e9;
    for (int r = 0; r < 5; ++r) {
        int64_t run_ops = 0;
        const auto t0 = std::chrono::steady_clock::now();
        for (int f = 0; f < frames; ++f) {
            for (int64_t done = 0; done < sub_per_frame; done += 64) {
                if (!(asic_read(0) & 0x8000)) {
                    start_op();
                    ++run_ops;
                }
                asic_run(64);
            }
        }
        const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (t < secs) secs = t, ops = run_ops;
    }
    const double pixels = double(ops) * kLines * kWidth;
    std::printf("asic: %d frames, %lld operations of %dx%d in %.3f s: %.1f us per frame, %.2f ns per pixel\n",
                frames, (long long)ops, kWidth, kLines, secs, secs * 1e6 / frames, secs * 1e9 / pixels);
    return 0;
}
