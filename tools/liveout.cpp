// liveout: writes, without a window or a sound device, what the window shows and the
// sound device is given, so that two builds of the program can be compared byte for byte
// (scripts/crosscheck runs it in the x86-64 and the aarch64 build):
//
//   liveout DISC OUTDIR
//
// Outputs in OUTDIR:
// - preview_cache.bin: the menu previews played from DISC by the preview run (scene
//   pictures, sound clips, opening still), the file the program keeps;
// - menu_WxH_*.bmp: the start menu with those previews (warming up, standing, mid-slide,
//   the Controls page) and the pause menu, at two window sizes; caption_WxH.bmp;
// - live.wav: a known sound through the output stage (rate control and volume, 48 kHz),
//   with the rate control walked through its whole range.
// Exit status 0 when every file was written, 1 otherwise, 2 on a wrong command line.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app.h"
#include "app_preview.h"
#include "config.h"
#include "main.h"
#include "ui.h"

namespace {

constexpr int kReturn = 13, kEscape = 27, kDown = 40;   // the menu's key codes
constexpr int kControlsEntry = 17;

bool keys[256];
double clock_now = 100;

int key(int vk) { return vk > 0 && vk < 256 && keys[vk]; }
uint32_t pads() { return 0; }
int last_key() { return 0; }
int last_pad() { return -1; }
double now() { return clock_now; }

ui_test_io io{key, pads, last_key, last_pad, now, 0, 0};
bool all_written = true;

// One menu frame, 1/60 s after the last.
void frame(uint8_t kind) {
    ui_frame(kind);
    clock_now += 1.0 / 60;
}

void tap(int vk, uint8_t kind) {
    keys[vk] = true;
    frame(kind);
    keys[vk] = false;
    frame(kind);
}

bool write_bmp(const std::string& path, const argb_pixel* px, int w, int h) {
    FILE* f = fopen(path.c_str(), "wb");
    bool ok = f && px && bmp32_write(f, px, w, h);
    if (f && fclose(f) != 0) ok = false;
    if (!ok) fprintf(stderr, "liveout: can't write %s\n", path.c_str());
    return ok;
}

void shot(const std::string& dir, int w, int h, const char* name) {
    int pw = 0, ph = 0;
    const argb_pixel* px = ui_debug_pixels(&pw, &ph);
    const std::string path = dir + "/menu_" + std::to_string(w) + "x" + std::to_string(h) + "_" + name + ".bmp";
    all_written = write_bmp(path, px, pw, ph) && all_written;
}

void hand_over_previews() {
    const argb_pixel* const scenes[2] = {pv[0], pv[1]};
    const argb_pixel* const wides[2] = {pvw[0], pvw[1]};
    ui_set_preview_frames(scenes, pv_w, pvclip[0], PV_CLIP_FRAMES);
    ui_set_preview_wide(wides, pvw_w, pvw_exl);
    ui_set_intro_still(0, pv_intro, pv_intro_w, PV_H);
}

// The menu pages at one window size. The first size also shows the monitor before the
// previews are there.
void menus(const std::string& dir, int w, int h, bool warming) {
    io.width = w;
    io.height = h;
    ui_init();
    for (int i = 0; i < 10; i++) frame(0);
    if (warming) {
        shot(dir, w, h, "warming");
        hand_over_previews();
        for (int i = 0; i < 10; i++) frame(0);
    }
    shot(dir, w, h, "start");
    // The selection bar halfway through its slide, and the scene of the entry below.
    keys[kDown] = true;
    frame(0);
    keys[kDown] = false;
    for (int i = 0; i < 3; i++) frame(0);
    shot(dir, w, h, "slide");
    ui_debug_set(kControlsEntry, 0);
    tap(kReturn, 0);
    for (int i = 0; i < 10; i++) frame(0);
    shot(dir, w, h, "controls");
    tap(kEscape, 0);
    ui_init();
    for (int i = 0; i < 10; i++) frame(1);
    shot(dir, w, h, "pause");
    int cw = 0, ch = 0;
    const argb_pixel* cap = osd_caption_test("Remastered intro", h / 8, 0.75f, &cw, &ch);
    const std::string path = dir + "/caption_" + std::to_string(w) + "x" + std::to_string(h) + ".bmp";
    all_written = write_bmp(path, cap, cw, ch) && all_written;
}

// A known sound, made with integer arithmetic only (nothing of the host's maths library):
// a triangle wave whose pitch rises, on the left, and a square wave with noise on the right.
void known_sound(int16_t* out, int frames, uint32_t first) {
    static uint32_t phase = 0, seed = 12345;
    for (int i = 0; i < frames; i++) {
        const uint32_t n = first + uint32_t(i);
        phase += 20000 + n / 4;   // 0.01 Hz steps, from about 220 Hz up
        const int32_t t = int32_t(phase >> 16) & 0xFFFF;
        const int32_t tri = (t < 0x8000 ? t : 0xFFFF - t) - 0x4000;
        seed = seed * 1103515245u + 12345u;
        const int32_t noise = int32_t(seed >> 20) - 2048;
        out[2 * i] = int16_t(tri);
        out[2 * i + 1] = int16_t(((n / 70) & 1 ? 9000 : -9000) + noise);
    }
}

// The sound through the output stage as the main loop feeds it: blocks of one frame's
// worth, the device queue read before each. The queue figure walks from empty to twice
// the target and back, so that the rate control takes every step it can.
bool live_sound(const std::string& path) {
    constexpr int kBlock = 800, kBlocks = 600;
    app_set_sound_open(false);   // audio_submit empties the ring instead of playing it
    std::vector<int16_t> out;
    std::vector<int16_t> in(2 * kBlock);
    for (int b = 0; b < kBlocks; b++) {
        const int walk = b % 200 < 100 ? b % 200 : 200 - b % 200;   // 0..100..0
        audio_rate_update(APP_TARGET_QUEUE * walk / 50);
        if (b == kBlocks / 2) cfg.volume = 70;
        known_sound(in.data(), kBlock, uint32_t(b * kBlock));
        audio_ring_add(in.data(), kBlock);
        const int16_t* ring = audio_ring_data();
        out.insert(out.end(), ring, ring + 2 * audio_ring_frames());
        audio_submit();
    }
    FILE* f = fopen(path.c_str(), "wb");
    uint8_t header[MAIN_WAV_HEADER];
    wav_header(header, uint32_t(out.size() * 2));
    bool ok = f && fwrite(header, 1, sizeof header, f) == sizeof header &&
              wav_append(f, out.data(), int(out.size() / 2));
    if (f && fclose(f) != 0) ok = false;
    if (!ok) fprintf(stderr, "liveout: can't write %s\n", path.c_str());
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: liveout DISC OUTDIR\n");
        return 2;
    }
    const std::string disc = std::filesystem::absolute(argv[1]).string(), dir = argv[2];
    mkdir(dir.c_str(), 0777);
    if (chdir(dir.c_str()) != 0) {
        fprintf(stderr, "liveout: can't enter %s\n", dir.c_str());
        return 1;
    }
    cfg_defaults(&cfg);
    // The preview run, here on the main thread; it writes the cache into the folder.
    app_previews_alloc();
    pv_set_disc(disc.c_str());
    pv_thread(nullptr);
    if (!preview_ready.load()) {
        fprintf(stderr, "liveout: the preview run made no previews of %s\n", disc.c_str());
        all_written = false;
    }
    ui_test_set_io(&io);
    menus(".", 1280, 800, true);
    menus(".", 1920, 1080, false);
    ui_test_set_io(nullptr);
    all_written = live_sound("live.wav") && all_written;
    printf("liveout: %s\n", all_written ? "written" : "FAILED");
    return all_written ? 0 : 1;
}
