// The interactive program: main loop, menu and game modes, frame pacing, hot keys,
// state slots, screenshots, backup-RAM autosave, the sound output path and the
// test harnesses that run inside the loop.
#include "app.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "app_preview.h"
#include "audio.h"
#include "config.h"
#include "datalock.h"
#include "disc.h"
#include "files.h"
#include "hle.h"
#include "input.h"
#include "intro.h"
#include "io.h"
#include "main.h"
#include "platform.h"
#include "resample.h"
#include "state.h"
#include "ui.h"
#include "update.h"
#include "video.h"
#include "wide.h"
#include "zcd.h"

uint8_t app_quit;
std::string uitest_prefix, apptest_prefix, apptest_state;
int32_t apptest_frames;
int apptest_nshots;
int32_t apptest_shots[256];

namespace {

constexpr int kChunk = 1024;         // frames per push to the device
constexpr int kBlockMax = 8000;      // input frames used from one block
constexpr int kResampleMax = 8192;   // output frames of one block
constexpr int kFetch = 4096;         // frames per audio_fetch call
constexpr int kPicW = 448, kPicH = 240;
constexpr uint32_t kStartBit = 0x80;
constexpr uint16_t kConsoleButtons = 0x0FFF;

// ---- sound output path ----
int16_t ring[APP_RING_FRAMES * 2];
int ring_n;
int16_t resampled[kResampleMax * 2];
double drc_step = 1.0, drc_pos = 0.0, fill = APP_TARGET_QUEUE;
int16_t drc_hist[APP_DRC_HIST][2];   // the last input frames of the previous block, oldest first
float drc_in[2][APP_DRC_HIST + kBlockMax];   // per side: that history, then the block
uint8_t snd;
const int16_t* clip;
int clip_len, clip_pos;
int16_t fetch_buf[kFetch * 2];
// Frames run since the game started, counted up to the end of the start-up second.
constexpr int kStartFrames = 60;
int start_frames = kStartFrames;

// The game test's WAV file: every block given to the ring, unchanged.
FILE* wav_file;      // wav_out.f while the test's WAV is written
file_out wav_out;
uint32_t wav_bytes;

// ---- shell state ----
std::string disc_path;
int slot;
bool is_fullscreen;
argb_pixel pic[kPicW * kPicH];
argb_pixel big[kPicW * 4 * kPicH * 4];
argb_pixel uploaded[kPicW * kPicH];   // the game picture last uploaded
double refresh;
int refresh_n;
int since_flush;
uint16_t intro_prev_word = 0xFFFF;   // pad word seen by the last hold step
bool intro_held_before;

bool harness() { return !apptest_prefix.empty() || !uitest_prefix.empty(); }

// ---- the files the player keeps ----
constexpr const char* kBramFile = "backup_ram.bin";
constexpr const char* kSettingsFile = "orvane.ini";
// A backup-RAM write failed and the saves have not changed since (their change count
// then): the periodic autosave waits for the game's next save before it tries again.
bool bram_failed;
uint32_t bram_failed_at;
char bram_failed_text[160];   // what the screen said about it
int bram_told_why;            // the reason last said about it; 0 once a write succeeds

int16_t saturate(int v) { return int16_t(std::clamp(v, -32768, 32767)); }

// Frames still queued for the device (stream plus ring).
int queued_frames() { return snd_busy() + ring_n; }

// In the first second of a game the frames come in bursts (the first ones are slow to
// draw, and pacing then catches up) and the queue would end up far from its target,
// leaving the rate control playing 0.5 % off pitch for seconds while it drifts back.
// So the queue is set to the target outright: frames beyond it are dropped, oldest
// first, before they reach the device; and on the game's first frame, whose sound
// begins the game, a shortfall is made up with silence in front of it. The estimate
// then starts from the target.
void settle_queue(bool first) {
    const int queued = queued_frames();
    if (queued > APP_TARGET_QUEUE) {
        const int drop = std::min(queued - APP_TARGET_QUEUE, ring_n);
        memmove(ring, ring + size_t(drop) * 2, size_t(ring_n - drop) * 4);
        ring_n -= drop;
    } else if (first && queued < APP_TARGET_QUEUE) {
        const int pad = std::min(APP_TARGET_QUEUE - queued, APP_RING_FRAMES - ring_n);
        memmove(ring + size_t(pad) * 2, ring, size_t(ring_n) * 4);
        memset(ring, 0, size_t(pad) * 4);
        ring_n += pad;
    }
    fill = APP_TARGET_QUEUE;
}

void play_clip_pass() {
    while (clip && clip_pos < clip_len) {
        if (queued_frames() > 4095) return;   // wait for the next pass
        const int k = std::min(kChunk, clip_len - clip_pos);
        audio_ring_add(clip + size_t(clip_pos) * 2, k);
        clip_pos += k;
        if (snd) audio_submit();
        else ring_n = 0;
    }
    clip = nullptr;
}

bool wav_begin() {
    const std::string path = apptest_prefix + ".wav";
    wav_bytes = 0;
    if (!file_begin(&wav_out, path.c_str())) return false;
    static const uint8_t zeros[MAIN_WAV_HEADER] = {};
    if (fwrite(zeros, 1, sizeof zeros, wav_out.f) != sizeof zeros) {
        file_abort(&wav_out);   // nothing half-made is put in place
        return false;
    }
    wav_file = wav_out.f;
    return true;
}

// Puts the test's WAV in place; false, said on the error stream, when it cannot be.
bool wav_finish() {
    if (!wav_file) return true;
    uint8_t h[MAIN_WAV_HEADER];
    wav_header(h, wav_bytes);
    wav_file = nullptr;
    errno = 0;
    if (fseek(wav_out.f, 0, SEEK_SET) == 0 && fwrite(h, 1, sizeof h, wav_out.f) == sizeof h && file_commit(&wav_out))
        return true;
    fprintf(stderr, "orvane: can't write %s.wav: %s\n", apptest_prefix.c_str(), file_strerror(errno ? errno : EIO));
    file_abort(&wav_out);
    return false;
}

// Reads the window back and writes it as a BMP.
void capture_window(const std::string& path) {
    const int w = video_width(), h = video_height();
    std::vector<argb_pixel> buf(size_t(w) * size_t(h));
    video_read(buf.data());
    write_bmp32(path.c_str(), buf.data(), w, h);
}

constexpr const char* kSavesFolder = "saves";

std::string slot_path(int s) {
    char path[64];
    snprintf(path, sizeof path, "%s/slot%d.state", kSavesFolder, s);
    return path;
}

// Makes the folder a file is written into; false, with errno saying why, when it is not
// there and cannot be made (so a read-only folder is said as such, not as a missing file).
bool make_folder(const char* name) { return plat_mkdir(name) == 0 || errno == EEXIST; }

// ---- the loop's own state ----
// What a game picture is drawn from besides the machine's frame counter; compared
// whole, so it is built from zeroed memory.
struct game_view {
    uint64_t picture;      // which game picture the texture holds
    double fps;            // 0 unless the counter is shown
    int32_t width, height;
    uint8_t paused;
    char osd[160];
    cfg_record settings;
};

// The loop's clock and its sleep: the platform's, or a test's own.
double (*loop_now)() = plat_time;
void (*loop_sleep_until)(double) = plat_sleep_until;

struct loop_state {
    bool started = false, in_game = false, paused = false;
    double base = 0.0, acc = 0.0;
    int lock_counter = 0;
    int fps_frames = 0;
    double fps_time = 0.0, fps = 0.0;
    double last_snd_try = 0.0;
    bool snd_trying = false;             // an attempt to open the device runs
    bool snd_told = false;
    bool start_holdover = false;
    uint8_t l_menu = 0, l_start = 0, l_save = 0, l_load = 0, l_f3 = 0, l_f11 = 0, l_f12 = 0, l_pause = 0;
    double last_present = -1.0;
    // Presenting in game: what the picture was last drawn from, whether the last pass
    // presented, and whether the buffer swap waits for the display (with VSync on it is
    // taken to until swaps back to back come too quickly).
    game_view shown{};
    bool shown_valid = false;
    // What the game texture holds (the menu draws its previews with it too).
    bool uploaded_valid = false;
    int uploaded_w = 0, uploaded_h = 0;
    bool uploaded_scaled = false;
    uint64_t picture_gen = 0;            // counts the pictures handed to the texture
    bool presented_last = false;
    bool swap_waits = true;
    int off_beat = 0;                    // app_swap_judge's count
    int vsync_seen = -1;
    int64_t frames_run = 0;              // game frames run since the start (harnesses)
    bool shot_done[MAIN_MAX_SHOTS] = {};
    int status = 0;
    // menu test
    int ut_step = 0;
    std::string ut_name;
    double ut_t0 = 0.0;
    int64_t ut_frames0 = 0;
};

void ut_capture(loop_state& L) {
    capture_window(uitest_prefix + "_" + L.ut_name + ".bmp");
    L.ut_name.clear();
    ++L.ut_step;
}

// Starts the machine afresh; false when it cannot (app_quit is then set).
bool start_game(loop_state& L) {
    app_previews_join();   // the preview thread drives the same machine: it must finish first
    static char msg[8192];   // room for the longest path and the reason after it
    msg[0] = 0;
    if (!machine_start(disc_path.c_str(), msg, sizeof msg)) {
        plat_error(msg);   // under a test harness on the standard error stream only
        app_quit = 1;
        L.status = 1;
        return false;
    }
    if (*disc_incomplete()) {
        fprintf(stderr, "orvane: %s\n", disc_incomplete());
        osd_message("%s", disc_incomplete());
    }
    app_bram_for_start(L.started);
    if (!apptest_prefix.empty() && !apptest_state.empty() && !app_load_state(apptest_state.c_str())) {
        const int why = errno;
        fprintf(stderr, "orvane: can't load %s: %s\n", apptest_state.c_str(),
                why ? file_strerror(why) : "not a save state this version can load");
        app_quit = 1;
        L.status = 1;
        return false;
    }
    intro_reset(!harness());
    intro_held_before = false;
    intro_prev_word = 0xFFFF;
    if (!apptest_prefix.empty() && !wav_file && !wav_begin()) {
        fprintf(stderr, "orvane: can't write %s.wav: %s\n", apptest_prefix.c_str(), file_strerror(errno ? errno : EIO));
        app_quit = 1;
        L.status = 1;
        return false;
    }
    audio_drain();
    audio_game_start();
    return true;
}

void enter_game(loop_state& L) {
    app_save_settings();
    // The menu shows no messages: a failure told on the way into it is told again here.
    if (bram_failed && bram_dirty()) osd_message("%s", bram_failed_text);
    audio_stop_clip();
    L.start_holdover = true;
    input_flush_edges();
    L.base = loop_now();
    L.acc = 0.0;
    L.l_start = L.l_menu = 1;
    L.started = L.in_game = true;
    L.paused = false;
    L.uploaded_valid = false;   // the menu drew with the game texture
}

void leave_for_menu(loop_state& L) {
    ui_init();
    input_flush_edges();
    if (uitest_prefix.empty()) app_bram_save_point(false);
    L.in_game = false;
}

void menu_pass(loop_state& L) {
    if (plat_take_exposed()) ui_show_again();
    int result = ui_frame(L.started ? 1 : 0);
    if (!apptest_prefix.empty()) result = L.started ? 2 : 1;
    if (!uitest_prefix.empty()) {
        result = 0;
        if (!L.ut_name.empty()) {
            ut_capture(L);
        } else if (L.ut_step > 0 || app_previews_settled()) {   // the captures show the previews
            static const struct {
                int filter, screen, crt_mask, sel, page;   // -1 = unchanged
                const char* name;
            } kSteps[9] = {
                {1, 0, -1, 1, 0, "01_filter_smooth"}, {3, -1, -1, 2, 0, "02_crt_aperture"},
                {-1, -1, 1, -1, -1, "03_crt_shadow"}, {2, -1, 0, 1, 0, "04_pixelart"},
                {0, -1, -1, 1, 0, "05_sharp"},        {1, 2, -1, 6, 0, "06_aspect_true169"},
                {-1, 1, -1, 6, 0, "07_aspect_ambient"}, {-1, 0, -1, 0, 1, "08_controls"},
                {3, -1, -1, 0, 0, nullptr},
            };
            if (L.ut_step < 9) {
                const auto& s = kSteps[L.ut_step];
                if (s.filter >= 0) cfg.filter = s.filter;
                if (s.screen >= 0) cfg.screen = s.screen;
                if (s.crt_mask >= 0) cfg.crt_mask = s.crt_mask;
                if (s.sel >= 0) ui_debug_set(s.sel, s.page);
                if (s.name) L.ut_name = s.name;
                else result = 1;
            }
        }
    }
    play_clip_pass();
    if (ui_presented()) video_present();   // an unchanged menu is not drawn again
    plat_pace_frame();   // the menu never draws faster than the display refreshes
    if (result == 3) {
        app_quit = 1;
    } else if (result == 1 || result == 2 || result == 4) {
        const bool fresh = result == 4 || !L.started;
        if (fresh && !start_game(L)) return;
        enter_game(L);
    }
}

// Frames the game test may still run this pass so that it stops exactly at its frame
// count and each of its shots is taken at its own frame.
int harness_limit(const loop_state& L) {
    int64_t limit = 4;
    if (apptest_frames > 0) limit = std::min<int64_t>(limit, apptest_frames - L.frames_run);
    for (int i = 0; i < apptest_nshots; ++i)
        if (!L.shot_done[i] && apptest_shots[i] >= L.frames_run)
            limit = std::min<int64_t>(limit, apptest_shots[i] + 1 - L.frames_run);
    return int(std::max<int64_t>(limit, 0));
}

void apptest_after_draw(loop_state& L) {
    for (int i = 0; i < apptest_nshots; ++i) {
        if (L.shot_done[i] || apptest_shots[i] >= L.frames_run) continue;
        L.shot_done[i] = true;
        char name[32];
        snprintf(name, sizeof name, "_%05d.bmp", apptest_shots[i]);
        capture_window(apptest_prefix + name);
    }
    if (apptest_frames > 0 && L.frames_run >= apptest_frames) {
        if (!wav_finish()) L.status = 1;
        app_quit = 1;
    }
}

// Display multiple of the display-locked pacing, 0 for the wall clock: the lock needs a
// swap that waits for the display, as only such a swap paces the loop.
int display_lock(const loop_state& L) {
    return L.swap_waits ? app_lock_multiple(cfg.vsync != 0, refresh_n, refresh) : 0;
}

// Runs the frames of one game pass; returns how many ran.
int run_game_frames(loop_state& L) {
    const bool with_audio = snd || wav_file;
    const int limit = apptest_prefix.empty() ? 4 : harness_limit(L);
    int ran = 0;
    const int x = display_lock(L);
    if (x > 0) {
        if (limit > 0 && app_pace_locked(x, &L.lock_counter, snd ? queued_frames() : -1)) {
            run_frame(with_audio);
            ran = 1;
        }
        L.base = loop_now();
        L.acc = 0.0;
    } else {
        double acc = L.acc;
        const int n = app_pace_wall(loop_now() - L.base, &acc, limit);
        L.acc = acc;
        for (int i = 0; i < n; ++i) run_frame(with_audio);
        ran = n;
    }
    if (!snd) audio_drain();
    return ran;
}

void uitest_game_pass(loop_state& L, int* ran) {
    if (L.frames_run < 1320) {
        for (int i = 0; i < 20; ++i) {
            const int64_t f = L.frames_run;
            const uint16_t pad = (f >= 400 && f < 410) || (f >= 500 && f < 510) ? 0x80 : f >= 900 ? 8 : 0;
            io_set_pad(0, pad);
            run_frame(false);
            ++L.frames_run;
            ++*ran;
        }
        audio_drain();
        return;
    }
    if (L.ut_step < 12) return;   // captures with the emulation stopped
    io_set_pad(0, 8);
    if (L.ut_step == 12) {
        if (L.ut_t0 == 0.0) {
            L.ut_t0 = loop_now();
            L.ut_frames0 = L.frames_run;
            L.base = L.ut_t0;
            L.acc = 0.0;
        }
        const int n = run_game_frames(L);
        L.frames_run += n;
        *ran += n;
        const double elapsed = loop_now() - L.ut_t0;
        if (elapsed >= 3.0) {
            printf("uitest: %.2f emulated frames/s with audio pacing (audio device %s)\n",
                   double(L.frames_run - L.ut_frames0) / elapsed, snd ? "open" : "missing");
            fflush(stdout);
            ++L.ut_step;
        }
    } else {
        app_quit = 1;
    }
}

void uitest_game_captures(loop_state& L) {
    if (L.frames_run < 1320 || L.ut_step >= 12) return;
    if (!L.ut_name.empty()) {
        ut_capture(L);
        return;
    }
    static const char* const kNames[4] = {"09_game_crt", "10_game_smooth", "11_game_ambient", "12_game_sharp"};
    switch (L.ut_step) {
        case 9: cfg.filter = 1; break;
        case 10: cfg.screen = 1; break;
        case 11:
            cfg.filter = 0;
            cfg.screen = 0;
            break;
        default: break;
    }
    L.ut_name = kNames[L.ut_step - 8];
}

// Hands the game picture to the game texture, unless the texture holds that very picture:
// with software OpenGL the upload and its mipmaps cost a paused pass more than all else.
void upload_game_picture(loop_state& L) {
    int w = 0, h = 0;
    game_picture(pic, &w, &h);
    const bool scaled = cfg.filter == 2 && w > 0 && h > 0 && w <= kPicW && h <= kPicH;
    const size_t bytes = size_t(std::clamp(w, 0, kPicW)) * size_t(std::clamp(h, 0, kPicH)) * sizeof(argb_pixel);
    if (L.uploaded_valid && w == L.uploaded_w && h == L.uploaded_h && scaled == L.uploaded_scaled &&
        memcmp(pic, uploaded, bytes) == 0)
        return;
    if (scaled) {
        scale_epx(pic, w, h, big, 4);
        video_upload_game(big, w * 4, h * 4);
    } else {
        video_upload_game(pic, std::max(w, 1), std::max(h, 1));
    }
    memcpy(uploaded, pic, bytes);
    ++L.picture_gen;
    L.uploaded_w = w;
    L.uploaded_h = h;
    L.uploaded_scaled = scaled;
    L.uploaded_valid = true;
}

// Longest sleep of a pass: keys are still read that often. One frame, so that a running
// game sleeps until its next frame is due.
constexpr double kIdlePeriod = APP_FRAME_PERIOD;

// Whether the game picture would differ from the one last presented: a frame made a new
// picture, or the messages, counter, pause, settings or window size changed. Frames that
// leave the picture as it was show nothing new.
bool game_view_changed(loop_state& L) {
    game_view v;
    memset(&v, 0, sizeof v);
    v.picture = L.picture_gen;
    v.fps = cfg.show_fps ? L.fps : 0.0;
    v.width = video_width();
    v.height = video_height();
    v.paused = L.paused ? 1 : 0;
    snprintf(v.osd, sizeof v.osd, "%s", osd_current());
    memcpy(&v.settings, &cfg, sizeof cfg);
    const bool changed = !L.shown_valid || memcmp(&v, &L.shown, sizeof v) != 0;
    memcpy(&L.shown, &v, sizeof v);
    L.shown_valid = true;
    return changed;
}

void draw_game(loop_state& L) {
    video_clear(0, 0, 0);
    if (intro_active()) intro_draw(0, 0, video_width(), video_height());
    else video_draw_game(cfg, 0, 0, video_width(), video_height());
    osd_draw(L.fps);
    if (!apptest_prefix.empty()) apptest_after_draw(L);
    if (!uitest_prefix.empty()) uitest_game_captures(L);
    video_present();
    if (cfg.vsync) {
        video_sync();
        const double t = loop_now();
        // Only swaps back to back measure the display, and show whether the swap waits
        // for it.
        if (L.presented_last && L.last_present >= 0.0) {
            const double interval = t - L.last_present;
            if (L.swap_waits) {
                app_refresh_update(interval, &refresh, &refresh_n);
                L.swap_waits = app_swap_judge(interval, 1.0 / plat_refresh_rate(), &L.off_beat);
            }
        }
        L.last_present = t;
    }
    L.presented_last = true;
}

void game_pass(loop_state& L) {
    const bool test = harness();
    if (app_edge(input_bind_down(BIND_MENU) != 0, &L.l_menu) && !test) {
        leave_for_menu(L);
        return;
    }
    const bool start_held = input_bind_down(BIND_START) != 0;
    if (app_edge(start_held, &L.l_start) && !test && app_start_opens_menu()) {
        leave_for_menu(L);
        return;
    }
    if (!start_held) L.start_holdover = false;
    if (app_edge(input_bind_down(BIND_SAVE_STATE) != 0, &L.l_save)) app_key_save_state();
    if (app_edge(input_bind_down(BIND_LOAD_STATE) != 0, &L.l_load)) app_key_load_state();
    if (app_edge(input_key(114) != 0, &L.l_f3)) app_key_next_slot();
    if (app_edge(input_key(80) || input_key(19), &L.l_pause)) {
        L.paused = !L.paused;
        osd_message(L.paused ? "Paused" : "Resumed");
    }
    const bool ff = input_bind_down(BIND_FAST_FORWARD) != 0;
    int ran = 0;
    if (!uitest_prefix.empty()) {
        uitest_game_pass(L, &ran);
    } else if (!L.paused) {
        io_six_button = uint8_t(cfg.six_button ? 1 : 0);
        uint16_t word = input_zd_mask();
        if (L.start_holdover) word &= uint16_t(~kStartBit);
        io_set_pad(0, app_console_pad(word));
        if (ff && apptest_prefix.empty()) {
            const int n = std::clamp(cfg.ff_speed, 1, 16);
            for (int i = 0; i < n; ++i) run_frame(false);
            audio_drain();
            L.base = loop_now();
            L.acc = 0.0;
            ran = n;
        } else {
            ran = run_game_frames(L);
        }
        L.frames_run += ran;
    }
    upload_game_picture(L);
    if (app_edge(input_key(123) != 0, &L.l_f12)) app_key_screenshot();
    since_flush += ran;
    if (since_flush > 59 && uitest_prefix.empty()) {
        since_flush = 0;
        app_bram_save_point(true);
    }
    L.fps_frames += ran;
    const double now = loop_now();
    if (now - L.fps_time >= 0.5) {
        L.fps = L.fps_frames / (now - L.fps_time);
        L.fps_frames = 0;
        L.fps_time = now;
    }
    if (cfg.vsync != L.vsync_seen) {   // another swap interval: find out afresh whether it waits
        L.vsync_seen = cfg.vsync;
        L.swap_waits = true;
        L.off_beat = 0;
    }
    // Where the swap paces the loop (display-locked pacing, or a swap that waits for the
    // display), every pass presents as before; otherwise only a new picture is presented
    // and the pass sleeps until the next frame is due. The test harnesses take their
    // pictures and end their runs as they draw, so under them every pass draws.
    const bool swap_paces = display_lock(L) > 0 || (cfg.vsync && L.swap_waits);
    const bool exposed = plat_take_exposed();
    const bool changed = game_view_changed(L) || exposed;
    if (swap_paces || changed || intro_active() || harness()) {
        draw_game(L);
    } else {
        L.presented_last = false;
    }
    if (!swap_paces && uitest_prefix.empty()) {
        const double t = loop_now();
        const double due = L.paused ? t + kIdlePeriod : L.base + L.acc;
        loop_sleep_until(std::min(due, t + kIdlePeriod));
        L.presented_last = false;
    }
}

// While there is no sound device it is tried again every 5 seconds, on a worker thread:
// a device that takes long to fail must not stall a frame. Until an attempt opens one,
// the machine's sound is dropped as it is without a device.
void sound_retry(loop_state& L) {
    if (snd) return;
    if (L.snd_trying) {
        const int opened = snd_open_result();
        if (opened < 0) return;   // still trying
        L.snd_trying = false;
        if (opened) {
            snd = 1;
            // Stale emulator sound is dropped, but never while the preview thread may be running
            // the machine (and its mixer); the game start drains it after joining that thread.
            if (!app_previews_running()) audio_drain();
            if (L.snd_told) osd_message("Sound found");
        } else if (!L.snd_told && !harness()) {
            L.snd_told = true;
            osd_message("No sound device");
        }
        return;
    }
    const double now = loop_now();
    if (now - L.last_snd_try <= 5.0) return;
    L.last_snd_try = now;
    snd_open_begin();
    L.snd_trying = true;
}

}  // namespace

// ---- sound output path ----

void audio_ring_add(const int16_t* frames, int n) {
    if (n < 0) n = 0;
    if (wav_file) {
        wav_append(wav_file, frames, n);
        wav_bytes += uint32_t(n) * 4u;
    }
    const int m = std::min(n, kBlockMax);
    // A windowed sinc with its cutoff at the output's Nyquist frequency: spurs stay far
    // below the tone at any step the rate control takes, and at step 1 from a whole
    // position every weight but one is 0, so the input passes unchanged.
    static const float* const kernel = rs_kernel(APP_DRC_HALF, 0.5);
    for (int ch = 0; ch < 2; ++ch) {
        float* x = drc_in[ch];
        for (int i = 0; i < APP_DRC_HIST; ++i) x[i] = float(drc_hist[i][ch]);
        for (int i = 0; i < m; ++i) x[APP_DRC_HIST + i] = float(frames[i * 2 + ch]);
    }
    double p = drc_pos;
    int produced = 0;
    while (produced < kResampleMax && int(p) < m) {
        // Input frame c - APP_DRC_DELAY + t: samples c - 31 up to c, at x[c] up to x[c + 31].
        const int c = int(p);
        float w[2 * APP_DRC_HALF];
        rs_weights(kernel, APP_DRC_HALF, p - c, w);
        for (int ch = 0; ch < 2; ++ch) {
            const float* x = drc_in[ch] + c;
            float acc = 0.0f;
            for (int j = 0; j < 2 * APP_DRC_HALF; ++j) acc += x[j] * w[j];
            resampled[produced * 2 + ch] = saturate(int(std::lrint(acc)));
        }
        ++produced;
        p += drc_step;
    }
    drc_pos = std::max(p - m, 0.0);
    for (int i = 0; i < APP_DRC_HIST; ++i)
        for (int ch = 0; ch < 2; ++ch) drc_hist[i][ch] = int16_t(drc_in[ch][m + i]);
    // A volume above 100 can only come from a hand-edited file: saturate, never wrap.
    const int g = cfg.volume * 256 / 100;
    const int room = std::min(produced, APP_RING_FRAMES - ring_n);
    int16_t* dst = ring + size_t(ring_n) * 2;
    for (int i = 0; i < room * 2; ++i) dst[i] = saturate((resampled[i] * g) >> 8);
    ring_n += room;
}

void audio_submit() {
    if (!snd) {
        ring_n = 0;
        return;
    }
    while (ring_n >= kChunk && snd_put(ring, kChunk)) {
        memmove(ring, ring + kChunk * 2, size_t(ring_n - kChunk) * 4);
        ring_n -= kChunk;
    }
}

void audio_drain() {
    while (audio_fetch(fetch_buf, kFetch) > 0) {
    }
}

void audio_play_clip(const int16_t* frames, int n) {
    clip = frames;
    clip_len = n;
    clip_pos = 0;
}

void audio_stop_clip() { clip = nullptr; }

// "Accurate" (flag 1) plays sample 0, made with the low-pass filter; "Clean" sample 1.
const int16_t* preview_clip(int flag) {
    if (!preview_ready.load(std::memory_order_acquire)) return nullptr;
    return flag ? pvclip[0] : pvclip[1];
}

int audio_ring_frames() { return ring_n; }

double audio_rate_update(int queued) {
    fill += 0.05 * (queued - fill);
    const double r = (fill - APP_TARGET_QUEUE) / APP_TARGET_QUEUE * 0.02;
    drc_step = r > 0.005 ? 1.005 : r < -0.005 ? 0.995 : 1.0 + r;
    return drc_step;
}

audio_path_state audio_path_get() {
    audio_path_state s{drc_step, drc_pos, fill, {}, ring_n};
    std::memcpy(s.hist, drc_hist, sizeof drc_hist);
    return s;
}

void audio_path_set(const audio_path_state& s) {
    drc_step = s.step;
    drc_pos = s.pos;
    fill = s.fill;
    std::memcpy(drc_hist, s.hist, sizeof drc_hist);
    ring_n = std::clamp(s.ring_n, 0, APP_RING_FRAMES);
}

const int16_t* audio_ring_data() { return ring; }

void app_set_sound_open(bool open) { snd = open ? 1 : 0; }

// ---- pacing ----

int app_lock_multiple(bool vsync, int rn, double r) {
    if (!vsync || rn < 120 || !(r > 0.0)) return 0;
    const double ratio = APP_FRAME_PERIOD / r;
    const int x = int(std::lround(ratio));
    if (x < 1 || x > 4) return 0;
    return std::fabs(ratio - x) < 0.004 * x ? x : 0;
}

int app_pace_wall(double elapsed, double* acc, int max_frames) {
    int n = 0;
    while (*acc <= elapsed && n < max_frames) {
        ++n;
        *acc += APP_FRAME_PERIOD;
    }
    if (elapsed - *acc > 0.25) *acc = elapsed;
    return n;
}

int app_pace_locked(int x, int* counter, int queued) {
    ++*counter;
    if (queued < 0) {   // no device: one frame every X presents
        if (*counter >= x) {
            *counter = 0;
            return 1;
        }
        return 0;
    }
    if (*counter >= x) {
        *counter = 0;
        return queued > 7679 ? 0 : 1;
    }
    if (queued <= 511) {
        *counter = 0;
        return 1;
    }
    return 0;
}

bool app_refresh_update(double interval, double* r, int* rn) {
    if (interval < 0.002 || interval > 0.05) return false;
    *r = *rn == 0 ? interval : *r + 0.02 * (interval - *r);
    ++*rn;
    return true;
}

namespace {
// A swap on the beat lies within an eighth of a period of a whole number of periods. Each
// swap off the beat counts 3, each on it takes 1 off: a swap that waits may miss the
// beat now and then (the compositor, a busy machine) and stays judged waiting, one that
// does not wait is found out after 8 swaps off the beat in a row, or after a few more
// when some land on it by chance. Intervals over 4 periods (a stall) tell nothing.
constexpr double kBeatTolerance = 0.125;
constexpr int kOffBeatWeight = 3, kOffBeatLimit = 8 * kOffBeatWeight;
constexpr double kBeatMaxPeriods = 4.0;
}  // namespace

bool app_swap_judge(double interval, double period, int* off_beat) {
    if (period > 0.0 && interval > 0.0 && interval <= kBeatMaxPeriods * period) {
        const double beats = std::round(interval / period);
        const bool on_beat = beats >= 1.0 && std::fabs(interval - beats * period) <= kBeatTolerance * period;
        *off_beat = on_beat ? std::max(*off_beat - 1, 0) : *off_beat + kOffBeatWeight;
    }
    return *off_beat < kOffBeatLimit;
}

void app_set_clock(double (*now)(), void (*sleep_until)(double)) {
    loop_now = now ? now : plat_time;
    loop_sleep_until = sleep_until ? sleep_until : plat_sleep_until;
}

// ---- hot keys ----

bool app_edge(bool held, uint8_t* latch) {
    const bool fresh = held && !*latch;
    *latch = held ? 1 : 0;
    return fresh;
}

int app_slot() { return slot; }
void app_set_slot(int s) { slot = ((s % 10) + 10) % 10; }

void app_key_save_state() {
    const std::string path = slot_path(slot);
    if (make_folder(kSavesFolder) && app_save_state(path.c_str())) {
        osd_message("Saved state %d", slot);
        return;
    }
    const int why = errno ? errno : EIO;
    fprintf(stderr, "orvane: couldn't write %s (%s)\n", path.c_str(), file_strerror(why));
    osd_message("Couldn't save state %d: %s", slot, file_strerror(why));
}

void app_key_load_state() {
    const std::string path = slot_path(slot);
    make_folder(kSavesFolder);   // a slot of a folder that is not there is empty
    const state_load_result r = app_load_state_why(path.c_str());
    const int why = errno;
    switch (r) {
    case STATE_LOADED: osd_message("Loaded state %d", slot); break;
    case STATE_OTHER_VERSION: osd_message("State %d is from another version", slot); break;
    case STATE_DAMAGED: osd_message("State %d is damaged", slot); break;
    case STATE_UNREADABLE:
        if (why == ENOENT) osd_message("State %d is empty", slot);
        else osd_message("Couldn't read state %d: %s", slot, file_strerror(why));
        break;
    case STATE_NO_MEMORY: osd_message("Couldn't load state %d: %s", slot, strerror(ENOMEM)); break;
    }
}

void app_key_next_slot() {
    slot = (slot + 1) % 10;
    osd_message("State slot %d", slot);
}

void app_key_screenshot() {
    const std::string path = app_screenshot();
    if (!path.empty()) {
        osd_message("Screenshot saved: %s", path.c_str());
        return;
    }
    const int why = errno;
    fprintf(stderr, "orvane: couldn't write a screenshot into screenshots/ (%s)\n", file_strerror(why));
    osd_message("Couldn't save screenshot: %s", file_strerror(why));
}

std::string app_screenshot() {
    int w = 0, h = 0;
    game_picture(pic, &w, &h);
    if (!make_folder("screenshots")) return {};
    const time_t now = time(nullptr);
    tm t{};
    localtime_r(&now, &t);
    char stamp[64], path[96];
    snprintf(stamp, sizeof stamp, "screenshots/zelko_%04d%02d%02d_%02d%02d%02d", t.tm_year + 1900, t.tm_mon + 1,
             t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    // A second shot in the same second gets the next free number: none is overwritten.
    for (int n = 1; n < 1000; ++n) {
        if (n == 1) snprintf(path, sizeof path, "%s.bmp", stamp);
        else snprintf(path, sizeof path, "%s_%d.bmp", stamp, n);
        struct stat st;
        if (lstat(path, &st) == 0) continue;
        file_out out;
        if (!file_begin(&out, path)) return {};
        errno = 0;
        if (!bmp32_write(out.f, pic, w, h)) {
            if (!errno) errno = EIO;
            return {};
        }
        if (file_commit_new(&out)) return path;
        if (errno != EEXIST) return {};   // taken meanwhile: the next number
    }
    errno = EEXIST;   // a thousand shots in one second
    return {};
}

void app_toggle_fullscreen() {
    is_fullscreen = !is_fullscreen;
    plat_fullscreen(is_fullscreen);
    cfg.fullscreen = is_fullscreen ? 1 : 0;
}

// ---- one frame ----

uint16_t app_console_pad(uint16_t word) {
    // From the hold until every console button is up, the pad stays released: set even
    // for a moment, the key that skips the movie would be latched for the game to read.
    if (intro_holding()) intro_held_before = true;
    if (intro_held_before) {
        if (word & kConsoleButtons) return 0;
        intro_held_before = false;
    }
    return word;
}

bool app_start_opens_menu() {
    if (intro_holding()) return false;   // the movie holds the game: Start skips it, as A, B and C do
    const int stage = intro_stage();
    return stage == 1 || (stage < 0 && wide_stage());
}

void app_bram_for_start(bool after_game) {
    // Saves still in memory are kept when they could not be written.
    if (after_game && !app_bram_save_point(false)) return;
    bram_load(kBramFile);
}

bool app_bram_save_point(bool periodic) {
    if (!bram_dirty()) return true;
    if (periodic && bram_failed && bram_change_count() == bram_failed_at) return false;
    if (bram_save(kBramFile)) {
        bram_failed = false;
        bram_told_why = 0;
        return true;
    }
    const int why = errno ? errno : EIO;
    bram_failed = true;
    bram_failed_at = bram_change_count();
    snprintf(bram_failed_text, sizeof bram_failed_text, "Couldn't write %s: %s", kBramFile, file_strerror(why));
    // A game that saves every second would say the same thing every second, over every
    // other message: each cause is said once, until a write succeeds.
    if (why != bram_told_why) {
        bram_told_why = why;
        fprintf(stderr, "orvane: couldn't write %s (%s); the game's saves stay in memory and are tried again\n",
                kBramFile, file_strerror(why));
        osd_message("%s", bram_failed_text);
    }
    errno = why;
    return false;
}

bool app_quit_saves(bool game) {
    bool settings_written = false, saves_written = !game;
    for (;;) {
        std::string failed;
        if (!settings_written) {
            // A settings file that could not be read is kept as it was, on purpose (said
            // when it was loaded): nothing a retry could change.
            settings_written = app_save_settings() || cfg_unreadable();
            if (!settings_written) failed += std::string("\n  the settings, ") + kSettingsFile + ": " + file_strerror(errno);
        }
        if (!saves_written) {
            saves_written = app_bram_save_point(false);
            if (!saves_written) failed += std::string("\n  the game's saves, ") + kBramFile + ": " + file_strerror(errno);
        }
        if (failed.empty()) return true;
        char folder[4096];
        std::string text = std::string("Orvane could not write these files in ") +
                           (getcwd(folder, sizeof folder) ? folder : "its data folder") + ":" + failed +
                           "\n\nFree some space or fix the folder, then try again. If you quit now, what they hold "
                           "since they were last written is lost.";
        if (update_restarting())
            text += "\n\nThe update is in place; the new version starts when the files are written, or next time.";
        static const char* const kChoices[] = {"Try again", "Quit"};
        if (plat_ask(text.c_str(), kChoices, 2) != 0) return false;
    }
}

int app_end(bool game) {
    // The window goes first: nothing of a game that has ended stays on the screen behind a
    // box about its files.
    snd_close();
    input_reset();
    plat_close();
    const bool saved = app_quit_saves(game);
    if (update_restarting()) {
        if (saved) update_restart();
        else fprintf(stderr, "orvane: the new version was not started, as the files above could not be written\n");
    }
    return saved ? 0 : 1;
}

bool app_save_settings() {
    if (cfg_save(kSettingsFile)) return true;
    const int why = errno ? errno : EIO;
    if (cfg_unreadable()) {   // said on the standard error stream when it was loaded
        if (const char* text = cfg_unreadable_notice()) osd_message("%s", text);
    } else {
        fprintf(stderr, "orvane: couldn't write %s (%s)\n", kSettingsFile, file_strerror(why));
        osd_message("Couldn't save settings to %s: %s", kSettingsFile, file_strerror(why));
    }
    errno = why;
    return false;
}

void run_frame(bool with_audio) {
    if (intro_holding()) {
        const uint16_t word = input_zd_mask();
        const bool skip = ((word & ~intro_prev_word) & 0xF0) != 0;   // new A, B, C or Start
        intro_prev_word = word;
        const int n = intro_hold_step(skip, fetch_buf, kFetch, APP_FRAME_PERIOD);
        if (with_audio) {
            audio_ring_add(fetch_buf, n);
            audio_submit();
        }
        intro_held_before = true;
        return;
    }
    wide_enable(cfg.screen == 2 ? 1 : 0);
    zcd_run_frame();
    if (const char* damaged = disc_take_notice()) osd_message("%s", damaged);
    static int16_t movie_buf[kFetch * 2];
    int movie_n = 0;
    const bool movie_sound = intro_step(movie_buf, &movie_n, kFetch, APP_FRAME_PERIOD);
    for (;;) {
        const int n = audio_fetch(fetch_buf, kFetch);
        if (n <= 0) break;
        if (with_audio && !movie_sound) audio_ring_add(fetch_buf, n);
    }
    if (movie_sound && with_audio) audio_ring_add(movie_buf, movie_n);
    if (!with_audio) return;
    audio_frame_end();
}

void audio_game_start() { start_frames = 0; }

void audio_frame_end() {
    if (snd && start_frames < kStartFrames) {
        settle_queue(start_frames == 0);
        ++start_frames;
    }
    if (snd) audio_submit();
    else ring_n = 0;
    audio_rate_update(queued_frames());
}

// ---- the program ----

int app_run(const char* path) {
    disc_path = path ? path : "";
    app_state_loaded_hook = intro_state_loaded;
    plat_no_boxes = harness() ? 1 : 0;
    app_quit = 0;
    if (!datalock_own()) return 1;   // another window plays from this folder
    cfg_load(kSettingsFile);
    bram_notice = [](const char* text) { osd_message("%s", text); };
    if (!plat_open()) {
        if (plat_display_error()) {
            plat_tell_no_display();
        } else {
            if (const char* why = plat_open_error()) fprintf(stderr, "orvane: %s\n", why);
            plat_error("OpenGL initialisation failed.");
        }
        return 1;
    }
    if (cfg.fullscreen) {
        is_fullscreen = true;
        plat_fullscreen(true);
    }
    loop_state L;
    snd = snd_open() ? 1 : 0;
    L.last_snd_try = loop_now();
    ui_init();
    // Cache or preview thread, movie libraries, intro still. The game test never shows the
    // menu, so it does not wait for a preview run.
    app_previews_start(disc_path.c_str(), apptest_prefix.empty());
    L.base = loop_now();
    L.fps_time = L.base;
    if (!app_quit) {
        plat_events();
        input_poll();
    }
    while (!app_quit) {
        sound_retry(L);
        app_previews_poll();
        if (app_edge(input_key(122) != 0, &L.l_f11)) app_toggle_fullscreen();
        else if ((cfg.fullscreen != 0) != is_fullscreen) {
            is_fullscreen = cfg.fullscreen != 0;
            plat_fullscreen(is_fullscreen);
        }
        if (!app_previews_running()) audio_lowpass = cfg.sound == 0 ? 1 : 0;   // else the thread owns it
        if (L.in_game) game_pass(L);
        else menu_pass(L);
        if (app_quit) break;
        plat_events();
        input_poll();
    }
    if (!wav_finish()) L.status = 1;
    app_previews_join_all();
    const int end = app_end(L.started && uitest_prefix.empty());
    return L.status ? L.status : end;
}

namespace {
loop_state test_loop;   // the loop of app_test_game_pass and app_test_loop_pass

void test_loop_fresh() {
    test_loop = loop_state{};
    intro_held_before = false;
    intro_prev_word = 0xFFFF;
    refresh = 0.0;   // no display measured yet
    refresh_n = 0;
    enter_game(test_loop);
    test_loop.last_snd_try = test_loop.base;   // as after the start-up's attempt
}
}  // namespace

int app_test_game_pass(bool fresh) {
    loop_state& L = test_loop;
    if (fresh) test_loop_fresh();
    const int64_t before = L.frames_run;
    game_pass(L);
    return L.in_game ? int(L.frames_run - before) : -1;
}

int app_test_loop_pass(bool fresh) {
    if (fresh) test_loop_fresh();
    sound_retry(test_loop);
    return app_test_game_pass(false);
}
