// Menu drawing speed: the start menu's main page drawn frame after frame into a window-
// sized picture (nothing is presented), at 3840x2160 and 1920x1080. Three loads: the page
// standing still, the selection bar sliding down one row every 12 frames (most of those
// frames change the picture), and the Controls page standing still. The background,
// drawn once per size, is not counted. Each figure is the best of five runs.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "app.h"
#include "config.h"
#include "ui.h"

namespace {

constexpr int kDown = 40, kReturn = 13, kEscape = 27;

bool keys[256];
double clock_now = 100;

int key(int vk) { return vk > 0 && vk < 256 && keys[vk]; }
uint32_t pads() { return 0; }
int last_key() { return 0; }
int last_pad() { return -1; }
double now() { return clock_now; }

ui_test_io io{key, pads, last_key, last_pad, now, 0, 0};

// One menu frame, 1/60 s after the last.
void frame() {
    ui_frame(0);
    clock_now += 1.0 / 60;
}

void tap(int vk) {
    keys[vk] = true;
    frame();
    keys[vk] = false;
    frame();
}

// FNV-1a of the menu picture, folded into one running value per size: the same figures
// before and after a change to the drawing show that it draws the same pictures.
uint32_t picture_sum = 2166136261u;
void sum_picture() {
    int w, h;
    const argb_pixel* px = ui_debug_pixels(&w, &h);
    if (!px) return;
    const uint8_t* b = reinterpret_cast<const uint8_t*>(px);
    for (size_t i = 0; i < size_t(w) * size_t(h) * 4; i++) picture_sum = (picture_sum ^ b[i]) * 16777619u;
}

// Milliseconds per frame: the best of five runs of the given frames, as the machine
// may be shared.
template <typename Step>
double time_frames(int frames, Step step) {
    double best = 1e9;
    for (int run = 0; run < 5; run++) {
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < frames; i++) step(i);
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() * 1e3 / frames);
    }
    return best;
}

void bench(int w, int h, int frames) {
    io.width = w;
    io.height = h;
    ui_init();
    picture_sum = 2166136261u;
    for (int i = 0; i < 10; i++) frame();  // the background, and keys held at opening let go
    const double still = time_frames(frames, [](int) { frame(); });
    sum_picture();
    const double sliding = time_frames(frames, [](int i) {
        keys[kDown] = i % 12 == 0;
        frame();
    });
    // Pictures of a slide, checked outside the timing.
    for (int i = 0; i < 12; i++) {
        keys[kDown] = i == 0;
        frame();
        sum_picture();
    }
    keys[kDown] = false;
    // Down to Controls (entry 17) and in.
    ui_debug_set(17, 0);
    tap(kReturn);
    for (int i = 0; i < 10; i++) frame();
    const double controls = time_frames(frames, [](int) { frame(); });
    sum_picture();
    tap(kEscape);
    frame();
    sum_picture();
    std::printf("menu %dx%d: %.3f ms per frame standing, %.3f ms sliding, %.3f ms on the Controls page "
                "(pictures %08x)\n",
                w, h, still, sliding, controls, picture_sum);
}

}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::atoi(argv[1]) : 120;
    cfg_defaults(&cfg);
    // Two synthetic preview scenes, so the zoom inset is drawn as in a real run.
    static std::vector<argb_pixel> scene(320 * 224);
    for (size_t i = 0; i < scene.size(); i++) scene[i] = 0xFF000000u | uint32_t(i * 2654435761u >> 8);
    const argb_pixel* pics[2] = {scene.data(), scene.data()};
    const int32_t widths[2] = {320, 320};
    ui_set_preview_frames(pics, widths, nullptr, 0);
    ui_test_set_io(&io);
    bench(3840, 2160, frames);
    bench(1920, 1080, frames);
    ui_test_set_io(nullptr);
    return 0;
}
