// Remastered intro controller. The game streams its opening film from OPN.STM; while the
// drive reads inside that file the movie plays in step with the read position. Which
// .MMD program the drive read last tells the main loop whether a round is running, and
// the step from the title program straight into the first round can hold the machine
// while the whole movie plays.
#include "intro.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "cdc.h"
#include "config.h"
#include "disc.h"
#include "files.h"
#include "movie.h"
#include "ui.h"
#include "video.h"

namespace {

constexpr double kFadeStart = 90.5;   // picture and sound fade out from here...
constexpr double kFadeEnd = 90.6;     // ...and are gone from here
constexpr double kHoldEnd = 90.85;    // a hold ends by itself
constexpr double kGain = 0.355;
constexpr double kSectorsPerSecond = 75.0;
constexpr int kMovieStartSector = 78;   // movie time 0 within OPN.STM
constexpr int kMaxProgs = 256;
constexpr size_t kPathMax = 1200;
constexpr const char* kCredit = "Intro remastered by a fan. Thank you!";

bool tried, holding, active, newgame_on, opn_known;
uint32_t opn_lba, opn_end;
iso_entry progs[kMaxProgs];
int nprogs;
int title_prog = -1, first_prog = -1, last_prog = -1;
char path[kPathMax];
bool assume_video;   // tests: no window, but the movie may still open
bool open_failed;    // the movie file was found but would not open or cannot be shown
// What the menu's help text reports: looked up when the menu opens, not every frame.
enum class lookup : uint8_t { not_yet, no_file, no_player, ready };
lookup looked = lookup::not_yet;

uint32_t sectors_of(uint32_t size) { return (uint32_t)(((uint64_t)size + 2047) / 2048); }

bool ends_with_mmd(const char* name) {
    size_t n = strlen(name);
    return n > 3 && strcmp(name + n - 4, ".MMD") == 0;
}

int program_containing(uint32_t lba) {
    for (int i = 0; i < nprogs; i++)
        if (lba >= progs[i].lba && (uint64_t)lba < (uint64_t)progs[i].lba + sectors_of(progs[i].size)) return i;
    return -1;
}

// The movie file: working directory first, then beside the program and its resource folders.
bool find_file(char* out, size_t size) {
    static const char* const names[] = {"intro.mkv", "intro.webm", "intro.mp4"};
    static const char* const places[] = {"", "", "../Resources/", "../share/orvane/"};
    char exe[1024];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    bool have_dir = false;
    if (n > 0) {
        exe[n] = 0;
        char* cut = strrchr(exe, '/');
        char* cut2 = strrchr(exe, '\\');
        if (cut2 > cut) cut = cut2;
        if (cut) {
            cut[1] = 0;
            have_dir = true;
        }
    }
    for (int p = 0; p < 4; p++) {
        if (p > 0 && !have_dir) break;
        const char* folder = p == 0 ? "" : exe;
        for (const char* name : names) {
            int len = snprintf(out, size, "%s%s%s", folder, places[p], name);
            if (len < 0 || (size_t)len >= size) continue;
            if (FILE* f = file_open_read(out)) {   // a FIFO of that name is passed over, never waited on
                fclose(f);
                return true;
            }
        }
    }
    out[0] = 0;
    return false;
}

bool can_play() { return movie_available() && (assume_video || video_can_draw_movie()); }

// The movie may take over only while its pictures can be shown; one that cannot be
// (an unusual pixel format) leaves the game its own opening, as a missing one does.
bool ensure_open() {
    if (movie_is_open()) return !movie_unshowable();
    if (tried) return false;
    tried = true;
    if (!find_file(path, sizeof path) || !can_play()) return false;
    if (!movie_open(path)) {
        open_failed = true;
        fprintf(stderr, "intro: %s\n", movie_error());
        return false;
    }
    movie_gain(kGain);
    return true;
}

// True once the open movie's pictures turned out impossible to show.
bool dropped_out() {
    if (!movie_unshowable()) return false;
    if (!open_failed) fprintf(stderr, "intro: %s\n", movie_error());
    open_failed = true;
    return true;
}

// Fades the last n frames written, which end at the movie clock.
void fade_audio(int16_t* out, int n) {
    double t_end = movie_time();
    for (int i = 0; i < n; i++) {
        double t = t_end - (double)(n - i) / 48000.0;
        if (t < kFadeStart) continue;
        double k = t >= kFadeEnd ? 0.0 : (kFadeEnd - t) / (kFadeEnd - kFadeStart);
        for (int c = 0; c < 2; c++) out[2 * i + c] = (int16_t)std::lround(out[2 * i + c] * k);
    }
}

}  // namespace

void intro_reset(bool newgame) {
    holding = active = false;
    newgame_on = newgame;
    if (!movie_is_open()) tried = open_failed = false;
    looked = lookup::not_yet;

    iso_entry e;
    if (iso_find("OPN.STM", &e)) {
        opn_known = true;
        opn_lba = e.lba;
        opn_end = e.lba + sectors_of(e.size);
    } else {
        opn_known = false;
    }

    static iso_entry all[kMaxProgs];
    int n = iso_list(all, kMaxProgs);
    last_prog = first_prog = title_prog = -1;
    nprogs = 0;
    for (int i = 0; i < n && nprogs < kMaxProgs; i++) {
        if (!ends_with_mmd(all[i].name)) continue;
        if (strcmp(all[i].name, "TITLEM.MMD") == 0) title_prog = nprogs;
        if (strcmp(all[i].name, "R11A__.MMD") == 0) first_prog = nprogs;
        progs[nprogs++] = all[i];
    }
}

bool intro_step(int16_t* out, int* count, int capacity, double dt) {
    *count = 0;
    if (dropped_out()) holding = active = false;
    uint32_t a = drive.lba;
    bool reading = drive.state == CD_READ;
    if (reading) {
        int p = program_containing(a);
        if (p >= 0 && p != last_prog) {
            if (p == first_prog && last_prog == title_prog && title_prog >= 0 && newgame_on && cfg.intro == 0 &&
                ensure_open()) {
                holding = active = true;
                movie_seek(-0.4);
            }
            last_prog = p;
            if (holding) return false;
        }
    }
    bool applies = cfg.intro == 0 && opn_known;
    if (applies && (a < opn_lba || a > opn_end)) {
        active = false;
        return false;
    }
    double t = ((double)a - opn_lba - kMovieStartSector) / kSectorsPerSecond;
    if (active) {
        if (!applies) {
            active = false;
            return false;
        }
        if (reading && std::fabs(movie_time() - t) > 0.5) movie_seek(t);
    } else {
        if (!applies || !reading || !ensure_open()) return false;
        active = true;
        movie_seek(t);
    }
    int n = movie_advance(out, capacity, dt);
    fade_audio(out, n);
    *count = n;
    return true;
}

int intro_hold_step(bool skip, int16_t* out, int capacity, double dt) {
    if (dropped_out()) {
        holding = active = false;
        return 0;
    }
    int n = movie_advance(out, capacity, dt);
    fade_audio(out, n);
    double t = movie_time();
    if ((skip && t > 0) || t >= kHoldEnd) holding = active = false;
    return n;
}

bool intro_holding() { return holding; }
bool intro_active() { return active; }

int intro_stage() {
    if (last_prog < 0) return -1;
    const char* name = progs[last_prog].name;
    return name[0] == 'R' && name[1] >= '1' && name[1] <= '9' ? 1 : 0;
}

void intro_state_loaded() {
    holding = active = false;
    last_prog = drive.state == CD_READ ? program_containing(drive.lba) : -1;
}

void intro_draw(int x, int y, int w, int h) {
    double t = movie_time();
    if (t >= kFadeEnd) return;
    const movie_pic* pic = movie_frame();
    if (!pic || pic->w <= 0 || pic->h <= 0) return;
    float fade = t > kFadeStart ? (float)((kFadeEnd - t) / (kFadeEnd - kFadeStart)) : 1.0f;
    video_draw_movie(pic, x, y, w, h, fade);

    if (t < 0.5) return;
    float alpha = t <= 2.0 ? 1.0f : (float)std::fmax(0.0, 1.0 - (t - 2.0) * 2.0);
    // The caption sits on the rectangle the picture actually covers.
    double f = (double)pic->w / pic->h;
    int g = (int)(w / f + 0.5);
    int rx = x, ry = y, rw = w, rh = h;
    if (h < g) {
        rw = (int)(h * f + 0.5);
        rx = x + (w - rw) / 2;
    } else {
        rh = g;
        ry = y + (h - g) / 2;
    }
    osd_caption(kCredit, rx, ry, rw, rh, alpha);
}

void intro_look() {
    char found[kPathMax];
    looked = !find_file(found, sizeof found) ? lookup::no_file : !can_play() ? lookup::no_player : lookup::ready;
}

const char* intro_status() {
    if (looked == lookup::not_yet) intro_look();
    if (looked == lookup::no_file)
        return "Remastered intro: a fan remake, with thanks to its author. Put intro.mkv, .webm or .mp4 in "
               "~/.local/share/orvane or beside the program.";
    if (looked == lookup::no_player)
        return "Remastered intro: a fan remake, with thanks to its author. It can't play here: FFmpeg was not found.";
    if (open_failed)   // the reason went to the error stream
        return "Remastered intro: a fan remake, with thanks to its author. This movie file can't play here, so the "
               "game's own opening plays.";
    return "Remastered intro: a fan remake, with thanks to its author. Plays full screen in place of the game's own opening.";
}

bool intro_still(argb_pixel* out, int width, int height) {
    char found[kPathMax];
    if (!find_file(found, sizeof found)) return false;
    return movie_grab(found, out, width, height, 1.0);
}

void intro_test_assume_video(bool on) { assume_video = on; }
