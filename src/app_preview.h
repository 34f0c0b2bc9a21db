// Menu previews (part of the app module): a worker thread plays the game headless with
// a fixed input script while the start menu is shown, captures two scene pictures (4:3
// and wide forms), two 5-second sound samples and a still of the game's opening, and
// writes them to "preview_cache.bin"; later runs read the file. A second worker decodes
// one still of the remastered intro. Both publish through ready flags the main loop
// polls; the main loop hands the results to the menu.
#pragma once
#include <atomic>
#include <cstdint>

#include "vg.h"   // argb_pixel

constexpr int PV_W = 320;              // 4:3 scene pictures and the opening still
constexpr int PV_WIDE_W = 448;         // wide scene pictures
constexpr int PV_H = 224;
constexpr int PV_CLIP_FRAMES = 240000; // 5 s at 48 kHz
constexpr int PV_RM_W = 640, PV_RM_H = 360;
constexpr const char* PV_CACHE_FILE = "preview_cache.bin";
constexpr long PV_CACHE_SIZE = 3583008;

// Buffers, allocated once by app_previews_alloc and zero-filled.
extern argb_pixel* pv[2];        // PV_W x PV_H, rows packed at pv_w
extern int32_t pv_w[2];          // 1..320 once filled
extern argb_pixel* pvw[2];       // PV_WIDE_W x PV_H, rows packed at pvw_w
extern int32_t pvw_w[2];         // 0 when the scene was not wider than 320
extern int32_t pvw_exl[2];       // the VDP's extra left columns at capture time
extern int16_t* pvclip[2];       // 0: with the low-pass filter, 1: without
extern argb_pixel* pv_intro;     // PV_W x PV_H
extern int32_t pv_intro_w;
extern argb_pixel* pv_rm;        // PV_RM_W x PV_RM_H
extern std::atomic<int32_t> preview_ready, rm_ready;

void app_previews_alloc();
// Cache file: false (and nothing trusted) unless every field reads and lies in range.
bool pv_cache_read(const char* path);
// Written whole through a temporary file renamed over path; false (errno set) when it
// could not be, also when path is neither absent nor a regular file.
bool pv_cache_write(const char* path);

// Thread functions (plat_thread). pv_thread plays the disc named by app_previews_start.
int pv_thread(void*);
// The disc image pv_thread plays, for a fresh run (app_previews_start sets it).
void pv_set_disc(const char* path);
int rm_thread(void*);

// Main-loop steps. Start-up: allocate, read the cache or start the preview thread, load
// the movie libraries and start the intro-still thread. Without build no preview thread
// starts (runs that never show the menu).
void app_previews_start(const char* disc_path, bool build = true);
// Once per pass: hands finished previews to the menu (each hand-over once).
void app_previews_poll();
// True while the preview thread may be driving the machine (started, not joined).
bool app_previews_running();
// True once nothing more will come: the previews are ready, no preview thread was
// started, or it has returned without them (its machine did not start).
bool app_previews_settled();
// Joins the preview thread if it was started (before any machine start).
void app_previews_join();
// Exit: stops an unfinished preview run (no cache is written) and joins both threads.
void app_previews_join_all();
