// Line-renderer speed: a busy scene (both planes scrolled per line and per 2-cell
// column, a window, 80 sprites with 20 on some lines) rendered frame after frame.
// Prints the time per frame with the renderer, with 108 extra columns (the planes simply
// continued, then through a remap hook as on the widescreen menus), and with the
// display off (interrupt and line bookkeeping only, each line filled with the backdrop).
// Each figure is the best of five runs.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "busy_scene.h"
#include "vdp.h"

namespace {

// Seconds for the given frames: the best of five runs, as the machine may be shared.
double run(int frames) {
    double best = 1e9;
    for (int r = 0; r < 5; r++) {
        const auto start = std::chrono::steady_clock::now();
        for (int f = 0; f < frames; f++) {
            vdp_frame_start();
            for (int line = 0; line < 262; line++) vdp_line(line);
        }
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

// A remap hook like the widescreen menus': plane A transparent in the extra columns,
// plane B repeating its first and last 56 columns outward.
int repeat_56(int plane, int column, int, int*, int) {
    if (plane == 1) return VDP_REMAP_TRANSPARENT;
    if (column >= 320) return column - 56 * ((column - 320 + 56) / 56);
    return column + 56 * ((55 - column) / 56);
}

}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::atoi(argv[1]) : 2000;
    busy_scene::build();
    const double on = run(frames);
    vdp_exl = vdp_exr = 54;  // 428 columns, planes continued past both edges
    const double wide = run(frames);
    vdp_plane_remap = repeat_56;  // the extra columns through the hook, pixel by pixel
    const double hooked = run(frames);
    vdp_plane_remap = nullptr;
    vdp_exl = vdp_exr = 0;
    busy_scene::set_reg(1, 0x04);
    const double off = run(frames);
    std::printf("vdp: %d frames rendered in %.3f s: %.1f us per frame (%.0f frames/s)\n", frames, on,
                on * 1e6 / frames, frames / on);
    std::printf("vdp: %d frames at 428 columns in %.3f s: %.1f us per frame (%.0f frames/s)\n", frames, wide,
                wide * 1e6 / frames, frames / wide);
    std::printf("vdp: %d frames at 428 columns through a remap hook in %.3f s: %.1f us per frame (%.0f frames/s)\n",
                frames, hooked, hooked * 1e6 / frames, frames / hooked);
    std::printf("vdp: %d frames, display off, in %.3f s: %.1f us per frame (%.0f frames/s)\n", frames, off,
                off * 1e6 / frames, frames / off);
    return 0;
}
