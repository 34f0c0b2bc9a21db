// Menu previews and the preview cache (part of the app module). The preview thread plays
// the disc headless with a fixed input script while the start menu is on screen; the
// main loop never touches the machine until it has joined that thread.
#include "app_preview.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "audio.h"
#include "disc.h"
#include "files.h"
#include "intro.h"
#include "io.h"
#include "movie.h"
#include "platform.h"
#include "ui.h"
#include "vdp.h"
#include "wide.h"
#include "zcd.h"

argb_pixel* pv[2];
int32_t pv_w[2];
argb_pixel* pvw[2];
int32_t pvw_w[2];
int32_t pvw_exl[2];
int16_t* pvclip[2];
argb_pixel* pv_intro;
int32_t pv_intro_w;
argb_pixel* pv_rm;
std::atomic<int32_t> preview_ready{0}, rm_ready{0};

namespace {

constexpr int kScenePixels = PV_W * PV_H;        // 71,680
constexpr int kWidePixels = PV_WIDE_W * PV_H;    // 100,352
constexpr int kSceneFrames[2] = {380, 1320};
constexpr int kLastFrame = 1320;
constexpr int kSoundSkipFrames = 240;
constexpr int kOpeningFrames = 1440;
constexpr int kFetchBlock = 4096;
constexpr char kMagic[4] = {'O', 'V', 'P', '3'};

std::string disc_path;
SDL_Thread* pv_th;
SDL_Thread* rm_th;
bool frames_handed, rm_handed, error_handed;
std::atomic<bool> pv_stop{false};   // set at exit: the run is abandoned, nothing is written
std::atomic<bool> pv_finished{false};   // the preview thread has returned, ready or not
// Why the disc did not start in the preview run: written before pv_failed is set.
char pv_error[256];
std::atomic<bool> pv_failed{false};

// Buffers live from the first allocation to exit.
template <typename T>
T* alloc_zeroed(size_t n) {
    T* p = new T[n];
    std::fill(p, p + n, T(0));
    return p;
}

void clear_previews() {
    for (int i = 0; i < 2; i++) {
        std::fill(pv[i], pv[i] + kScenePixels, 0u);
        std::fill(pvw[i], pvw[i] + kWidePixels, 0u);
        std::fill(pvclip[i], pvclip[i] + 2 * PV_CLIP_FRAMES, int16_t(0));
        pv_w[i] = pvw_w[i] = pvw_exl[i] = 0;
    }
    std::fill(pv_intro, pv_intro + kScenePixels, 0u);
    pv_intro_w = 0;
}

// ---- little-endian file fields ----

struct file_closer {
    void operator()(FILE* f) const { fclose(f); }
};
using file_ptr = std::unique_ptr<FILE, file_closer>;

bool read_i32(FILE* f, int32_t* v) {
    uint8_t b[4];
    if (fread(b, 1, 4, f) != 4) return false;
    *v = (int32_t)((uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 | (uint32_t)b[3] << 24);
    return true;
}

bool write_i32(FILE* f, int32_t v) {
    const uint32_t u = (uint32_t)v;
    const uint8_t b[4] = {(uint8_t)u, (uint8_t)(u >> 8), (uint8_t)(u >> 16), (uint8_t)(u >> 24)};
    return fwrite(b, 1, 4, f) == 4;
}

// Pixels are stored as their in-memory words, least significant byte first.
bool read_pixels(FILE* f, argb_pixel* out, size_t n) {
    static_assert(sizeof(argb_pixel) == 4);
    uint8_t buf[4096 * 4];
    while (n) {
        const size_t k = std::min<size_t>(n, 4096);
        if (fread(buf, 4, k, f) != k) return false;
        for (size_t i = 0; i < k; i++)
            out[i] = (argb_pixel)buf[4 * i] | (argb_pixel)buf[4 * i + 1] << 8 | (argb_pixel)buf[4 * i + 2] << 16 |
                     (argb_pixel)buf[4 * i + 3] << 24;
        out += k;
        n -= k;
    }
    return true;
}

bool write_pixels(FILE* f, const argb_pixel* in, size_t n) {
    uint8_t buf[4096 * 4];
    while (n) {
        const size_t k = std::min<size_t>(n, 4096);
        for (size_t i = 0; i < k; i++) {
            const argb_pixel p = in[i];
            buf[4 * i] = (uint8_t)p, buf[4 * i + 1] = (uint8_t)(p >> 8);
            buf[4 * i + 2] = (uint8_t)(p >> 16), buf[4 * i + 3] = (uint8_t)(p >> 24);
        }
        if (fwrite(buf, 4, k, f) != k) return false;
        in += k;
        n -= k;
    }
    return true;
}

bool read_samples(FILE* f, int16_t* out, size_t n) {
    uint8_t buf[8192 * 2];
    while (n) {
        const size_t k = std::min<size_t>(n, 8192);
        if (fread(buf, 2, k, f) != k) return false;
        for (size_t i = 0; i < k; i++) out[i] = (int16_t)(uint16_t)(buf[2 * i] | buf[2 * i + 1] << 8);
        out += k;
        n -= k;
    }
    return true;
}

bool write_samples(FILE* f, const int16_t* in, size_t n) {
    uint8_t buf[8192 * 2];
    while (n) {
        const size_t k = std::min<size_t>(n, 8192);
        for (size_t i = 0; i < k; i++) {
            const uint16_t s = (uint16_t)in[i];
            buf[2 * i] = (uint8_t)s, buf[2 * i + 1] = (uint8_t)(s >> 8);
        }
        if (fwrite(buf, 2, k, f) != k) return false;
        in += k;
        n -= k;
    }
    return true;
}

bool read_cache(FILE* f) {
    char magic[4];
    if (fread(magic, 1, 4, f) != 4 || memcmp(magic, kMagic, 4) != 0) return false;
    for (int s = 0; s < 2; s++) {
        if (!read_i32(f, &pv_w[s]) || pv_w[s] < 1 || pv_w[s] > PV_W) return false;
        if (!read_pixels(f, pv[s], kScenePixels)) return false;
        if (!read_i32(f, &pvw_w[s]) || pvw_w[s] < 0 || pvw_w[s] > PV_WIDE_W) return false;
        // A wide form holds its 320-column 4:3 part at the extra-left offset.
        if (!read_i32(f, &pvw_exl[s]) || pvw_exl[s] < 0 || pvw_exl[s] > PV_WIDE_W - PV_W) return false;
        if (pvw_w[s] > 0 && (pvw_w[s] <= PV_W || pvw_exl[s] + PV_W > pvw_w[s])) return false;
        if (!read_pixels(f, pvw[s], kWidePixels)) return false;
        if (!read_samples(f, pvclip[s], 2 * (size_t)PV_CLIP_FRAMES)) return false;
    }
    if (!read_i32(f, &pv_intro_w) || pv_intro_w < 1 || pv_intro_w > PV_W) return false;
    if (!read_pixels(f, pv_intro, kScenePixels)) return false;
    return fgetc(f) == EOF;   // nothing may follow: a longer file is not one we wrote
}

bool write_cache(FILE* f) {
    bool ok = fwrite(kMagic, 1, 4, f) == 4;
    for (int s = 0; s < 2 && ok; s++) {
        ok = write_i32(f, pv_w[s]) && write_pixels(f, pv[s], kScenePixels) && write_i32(f, pvw_w[s]) &&
             write_i32(f, pvw_exl[s]) && write_pixels(f, pvw[s], kWidePixels) &&
             write_samples(f, pvclip[s], 2 * (size_t)PV_CLIP_FRAMES);
    }
    return ok && write_i32(f, pv_intro_w) && write_pixels(f, pv_intro, kScenePixels);
}

// ---- the scripted run ----

uint16_t script_pad(int frame) {
    if ((frame >= 400 && frame <= 409) || (frame >= 500 && frame <= 509)) return 0x80;   // Start
    if (frame >= 900) return 8;                                                            // Right
    return 0;
}

// Appends whole blocks while they fit; a block that does not fit is dropped.
void collect(int32_t (*fetch)(int16_t*, int32_t), int16_t* clip, int* len, bool keep) {
    static int16_t block[2 * kFetchBlock];
    for (;;) {
        const int n = fetch(block, kFetchBlock);
        if (n <= 0) return;
        if (!keep || *len + n > PV_CLIP_FRAMES) continue;
        std::copy(block, block + 2 * n, clip + 2 * (size_t)*len);
        *len += n;
    }
}

void drain_all() {
    static int16_t block[2 * kFetchBlock];
    while (audio_fetch(block, kFetchBlock) > 0) {
    }
}

argb_pixel scratch[448 * 240];

void capture_scene(int s) {
    int w = 0, lines = 0;
    game_picture(scratch, &w, &lines);
    w = std::clamp(w, 1, PV_WIDE_W);
    const int rows = std::clamp(lines, 0, PV_H);
    const int exl = std::clamp<int>(vdp_exl, 0, PV_WIDE_W - PV_W);
    std::fill(pv[s], pv[s] + kScenePixels, 0u);
    std::fill(pvw[s], pvw[s] + kWidePixels, 0u);
    if (w > PV_W) {
        const int left = std::min(exl, w - PV_W);
        for (int y = 0; y < rows; y++) {
            std::copy(scratch + y * w, scratch + (y + 1) * w, pvw[s] + y * w);
            std::copy(scratch + y * w + left, scratch + y * w + left + PV_W, pv[s] + y * PV_W);
        }
        pvw_w[s] = w;
        pv_w[s] = PV_W;
        pvw_exl[s] = left;
    } else {
        for (int y = 0; y < rows; y++) std::copy(scratch + y * w, scratch + (y + 1) * w, pv[s] + y * w);
        pvw_w[s] = 0;
        pv_w[s] = w;
        pvw_exl[s] = exl;
    }
}

}  // namespace

void app_previews_alloc() {
    if (pv[0]) return;
    for (int i = 0; i < 2; i++) {
        pv[i] = alloc_zeroed<argb_pixel>(kScenePixels);
        pvw[i] = alloc_zeroed<argb_pixel>(kWidePixels);
        pvclip[i] = alloc_zeroed<int16_t>(2 * (size_t)PV_CLIP_FRAMES);
    }
    pv_intro = alloc_zeroed<argb_pixel>(kScenePixels);
    pv_rm = alloc_zeroed<argb_pixel>((size_t)PV_RM_W * PV_RM_H);
}

bool pv_cache_read(const char* path) {
    app_previews_alloc();
    file_ptr f(file_open_read(path));   // a FIFO in its place is never waited on
    if (f && read_cache(f.get())) return true;
    clear_previews();   // nothing partly read is kept
    return false;
}

bool pv_cache_write(const char* path) {
    // Whole or not at all, and only over a regular file.
    file_out out;
    if (!file_begin(&out, path)) return false;
    errno = 0;
    if (!write_cache(out.f)) {
        if (!errno) errno = EIO;
        return false;
    }
    return file_commit(&out);
}

namespace {

int pv_run() {
    char err[256];
    if (!machine_start(disc_path.c_str(), err, sizeof err)) {
        snprintf(pv_error, sizeof pv_error, "%s", err);
        pv_failed.store(true, std::memory_order_release);
        return 0;
    }

    const uint8_t lowpass = audio_lowpass;
    audio_lowpass = 1;
    audio_dual = 1;
    wide_enable(1);
    int len[2] = {0, 0};
    int next_scene = 0;
    for (int i = 0; i <= kLastFrame && !pv_stop.load(std::memory_order_relaxed); i++) {
        io_set_pad(0, script_pad(i));
        zcd_run_frame();
        const bool keep = i >= kSoundSkipFrames;
        collect(audio_fetch, pvclip[0], &len[0], keep);
        collect(audio_fetch_alt, pvclip[1], &len[1], keep);
        if (next_scene < 2 && i == kSceneFrames[next_scene]) capture_scene(next_scene++);
    }
    wide_enable(0);
    audio_dual = 0;
    audio_lowpass = lowpass;

    if (pv_stop.load()) return 0;
    // A fresh power-on for the game's own opening, widescreen off.
    if (machine_start(disc_path.c_str(), err, sizeof err)) {
        for (int i = 0; i < kOpeningFrames; i++) {
            if (pv_stop.load(std::memory_order_relaxed)) return 0;
            io_set_pad(0, 0);
            zcd_run_frame();
            drain_all();
        }
        int w = 0, lines = 0;
        game_picture(scratch, &w, &lines);
        w = std::clamp(w, 1, PV_W);
        std::fill(pv_intro, pv_intro + kScenePixels, 0u);
        for (int y = 0; y < std::clamp(lines, 0, PV_H); y++)
            std::copy(scratch + y * w, scratch + (y + 1) * w, pv_intro + y * w);
        pv_intro_w = w;
    } else {
        pv_intro_w = 0;
    }

    pv_cache_write(PV_CACHE_FILE);
    preview_ready.exchange(1, std::memory_order_acq_rel);
    return 0;
}

}  // namespace

int pv_thread(void*) {
    const int r = pv_run();
    pv_finished.store(true, std::memory_order_release);
    return r;
}

int rm_thread(void*) {
    if (intro_still(pv_rm, PV_RM_W, PV_RM_H)) rm_ready.exchange(1, std::memory_order_acq_rel);
    return 0;
}

// A new run for this disc: nothing is known yet of whether it starts, and nothing asks
// the run to stop.
void pv_set_disc(const char* path) {
    disc_path = path ? path : "";
    pv_stop = false;
    pv_finished = false;
    pv_failed = false;
    error_handed = false;
}

namespace {

// With the previews from the cache no preview run tries the disc: it is tried here, so
// that one that does not start says so in the menu at once, not only at Start.
void check_disc() {
    char err[256];
    if (machine_start(disc_path.c_str(), err, sizeof err)) return;
    snprintf(pv_error, sizeof pv_error, "%s", err);
    pv_failed.store(true, std::memory_order_release);
}

}  // namespace

void app_previews_start(const char* path, bool build) {
    pv_set_disc(path);
    app_previews_alloc();
    if (pv_cache_read(PV_CACHE_FILE)) {
        preview_ready.store(1, std::memory_order_release);
        if (build) check_disc();
    } else if (build) {
        pv_th = plat_thread(pv_thread);
    }
    movie_available();   // the movie libraries load here, on the main thread
    rm_th = plat_thread(rm_thread);
}

void app_previews_poll() {
    if (!frames_handed && preview_ready.load(std::memory_order_acquire)) {
        frames_handed = true;
        const argb_pixel* const scenes[2] = {pv[0], pv[1]};
        const argb_pixel* const wides[2] = {pvw[0], pvw[1]};
        ui_set_preview_frames(scenes, pv_w, pvclip[0], PV_CLIP_FRAMES);
        ui_set_preview_wide(wides, pvw_w, pvw_exl);
        ui_set_intro_still(0, pv_intro, pv_intro_w, PV_H);
    }
    if (!error_handed && pv_failed.load(std::memory_order_acquire)) {   // the menu says so at once
        error_handed = true;
        ui_set_start_error(pv_error);
    }
    if (!rm_handed && rm_ready.load(std::memory_order_acquire)) {
        rm_handed = true;
        ui_set_intro_still(1, pv_rm, PV_RM_W, PV_RM_H);
    }
}

bool app_previews_running() { return pv_th != nullptr; }

bool app_previews_settled() {
    return preview_ready.load(std::memory_order_acquire) || !pv_th || pv_finished.load(std::memory_order_acquire);
}

void app_previews_join() {
    plat_join(pv_th);
    pv_th = nullptr;
}

void app_previews_join_all() {
    pv_stop = true;   // quitting during the preview run does not wait for it to finish
    app_previews_join();
    plat_join(rm_th);
    rm_th = nullptr;
}
