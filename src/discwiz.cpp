#include "discwiz.h"

#include <SDL3/SDL.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "disc.h"
#include "files.h"
#include "gfx.h"
#include "install.h"
#include "platform.h"

namespace {

constexpr int kCanvasW = 320, kCanvasH = 160;
constexpr int kEsc = 27;
constexpr gfx_color kNote = 0x606060, kTrack = 0xEEEEEE, kBar = 0xCF4F0B;
constexpr int kMaxFiles = 128;
constexpr int64_t kChunk = 1 << 20;
constexpr int kStepsPerFrame = 8;
constexpr size_t kCueLine = 1200;   // the sheet parser reads lines in pieces of this size

enum page_id { PICK, NOT_GAME, UNKNOWN, COPY_FAILED, NO_PICKER, COPYING, CHECKING };

int page;
char picked[1024];
char files[kMaxFiles][1024];
int nfiles, cur_file;
char main_name[256];
FILE* src_f;
file_out dst;            // the current file, written to a temporary file until it is whole
char dst_name[1200];     // its final name
std::string failure;               // why the last copy failed, in words: the file and the reason
std::string failure_reason;        // the reason alone, for the page
int64_t copied, total;
uint8_t buffer[kChunk];
char path[600];

// The fingerprint runs on a worker thread; the main thread polls `fp_done`.
SDL_Thread* fp_thread;
std::atomic<int> fp_done;
char fp_digest[41];
int fp_frames;

const char* base_of(const char* p) {
    const char* b = p;
    for (const char* c = p; *c; ++c)
        if (*c == '/' || *c == '\\') b = c + 1;
    return b;
}

const char* ext_of(const char* p) {
    const char* dot = strrchr(base_of(p), '.');
    return dot ? dot + 1 : "";
}

bool ieq(const char* a, const char* b) { return strcasecmp(a, b) == 0; }

bool is_regular(const char* p) {
    struct stat st;
    return stat(p, &st) == 0 && S_ISREG(st.st_mode);
}

const char* installed_disc() {
    FILE* f = file_open_read("disc/disc.txt", "r");   // never waits on a FIFO
    if (!f) return nullptr;
    char name[257] = "";
    bool got = fgets(name, sizeof name, f) != nullptr;
    fclose(f);
    if (!got) return nullptr;
    name[strcspn(name, "\r\n")] = 0;
    if (!name[0] || !install_fmt(path, sizeof path, "disc/%s", name)) return nullptr;
    FILE* d = file_open_read(path);
    if (!d) return nullptr;
    fclose(d);
    return path;
}

// ---- identification ----

int fingerprint(void*) {
    disc_id(fp_digest);
    fp_done.store(1, std::memory_order_release);
    return 0;
}

// Sector 0 of the open disc (read into s) is the game's boot header.
bool header_ok(uint8_t* s) {
    return disc_read_data(0, s) && memcmp(s, DISC_HEADER_MAGIC, sizeof DISC_HEADER_MAGIC - 1) == 0 && memcmp(s + 336, "ZELKO THE BRACKWEN-CD", 21) == 0;
}

// The sectors of the first (data) track.
uint32_t data_track_length() {
    const cd_toc& t = disc_toc();
    if (t.ntracks < 1 || t.tracks[0].mode == 0) return 0;
    int32_t end = t.ntracks > 1 ? t.tracks[1].start : t.leadout;
    return end > t.tracks[0].start ? uint32_t(end - t.tracks[0].start) : 0;
}

// Opens the image and checks its header; true when it is the game. The fingerprint is
// then started on a worker thread (page CHECKING) unless the volume claims more sectors
// than the data track holds, which no release of the game does.
bool check_header(bool* hash_started) {
    *hash_started = false;
    char msg[256];
    if (!disc_open(picked, msg, sizeof msg)) return false;
    static uint8_t s[2048];
    if (!header_ok(s)) {
        disc_close();
        return false;
    }
    uint32_t volume = disc_read_data(16, s) ? uint32_t(s[80] | s[81] << 8 | s[82] << 16 | uint32_t(s[83]) << 24) : 0;
    if (volume > data_track_length()) {
        disc_close();
        return true;
    }
    fp_done.store(0);
    fp_frames = 0;
    fp_thread = plat_thread(fingerprint);
    if (!fp_thread) fingerprint(nullptr);   // no thread to be had: do it here, once
    *hash_started = true;
    return true;
}

void finish_fingerprint() {
    plat_join(fp_thread);
    fp_thread = nullptr;
    disc_close();
}

// ---- copy ----

// Notes why the copy failed (said on the error stream and on the failure page); false.
bool failed(const char* path, int why) {
    failure_reason = file_strerror(why ? why : EIO);
    failure = std::string(path) + ": " + failure_reason;
    fprintf(stderr, "orvane: couldn't copy the disc: %s\n", failure.c_str());
    return false;
}

bool failed_because(const char* what) {
    failure = failure_reason = what;
    fprintf(stderr, "orvane: couldn't copy the disc: %s\n", failure.c_str());
    return false;
}

bool reserved_or_bad(const char* base) {
    return !base[0] || !strcmp(base, ".") || !strcmp(base, "..") || !strcmp(base, "disc.txt") || base[0] == '.';
}

bool start_copy() {
    failure.clear();
    failure_reason.clear();
    nfiles = disc_image_files(picked, files, kMaxFiles);
    if (nfiles <= 0) return failed_because("the image names no files");
    // Every file lands in one folder under its base name: two of the same name would
    // overwrite each other, so such an image is refused.
    for (int i = 0; i < nfiles; ++i) {
        const char* b = base_of(files[i]);
        if (reserved_or_bad(b)) return failed_because("a file of the image has a name that can't be used");
        for (int j = 0; j < i; ++j)
            if (!strcmp(b, base_of(files[j]))) return failed_because("two files of the image have the same name");
    }
    plat_mkdir("disc");
    copied = total = 0;
    for (int i = 0; i < nfiles; ++i) {
        FILE* f = file_open_read(files[i]);
        if (!f) return failed(files[i], errno);
        struct stat st;
        const bool ok = fstat(fileno(f), &st) == 0;
        const int why = errno;
        fclose(f);
        if (!ok) return failed(files[i], why);
        total += st.st_size;
    }
    if (!install_fmt(main_name, sizeof main_name, "%s", base_of(picked))) return failed(picked, ENAMETOOLONG);
    cur_file = 0;
    src_f = nullptr;
    return true;
}

void close_pair() {
    if (src_f) fclose(src_f);
    src_f = nullptr;
    file_abort(&dst);
}

bool open_source() {
    src_f = file_open_read(files[cur_file]);
    return src_f || failed(files[cur_file], errno);
}

// A temporary file in "disc" for the current file (whose source is open), so that a
// source already lying in "disc" is never truncated by opening its own name for writing.
bool open_target() {
    if (!install_fmt(dst_name, sizeof dst_name, "disc/%s", base_of(files[cur_file])))
        return failed(files[cur_file], ENAMETOOLONG);
    // A link left in "disc" under the copy's name is replaced, never written through:
    // it may lead to the player's own image.
    if (!file_begin(&dst, dst_name, "wb", file_links::replace)) return failed(dst_name, errno);
    // Never more readable than the player's own file (at most 0644).
    struct stat st;
    const mode_t mode = src_f && fstat(fileno(src_f), &st) == 0 ? (st.st_mode & 0644) : 0600;
    fchmod(fileno(dst.f), mode);
    return true;
}

// Puts the target in place; false when anything was not written.
bool commit_target() { return file_commit(&dst) || failed(dst_name, errno); }

bool write_failed() { return failed(dst_name, errno); }

// Copies a sheet, every FILE line naming only the base name of its file.
bool rewrite_cue() {
    if (!open_source() || !open_target()) return false;
    char line[kCueLine];
    while (fgets(line, sizeof line, src_f)) {
        const char* name;
        const char* rest;
        size_t len;
        errno = 0;
        if (!disc_cue_file_line(line, &name, &len, &rest)) {
            if (fputs(line, dst.f) < 0) return write_failed();
            continue;
        }
        char full[kCueLine];
        memcpy(full, name, len);
        full[len] = 0;
        const char* base = base_of(full);
        if (strchr(base, '"'))   // could not be written back as a name
            return failed_because("a FILE line of the sheet names a file with a '\"' in its name");
        if (fprintf(dst.f, "FILE \"%s\"%s", base, rest) < 0) return write_failed();
    }
    if (ferror(src_f)) return failed(files[cur_file], errno);
    fclose(src_f);
    src_f = nullptr;
    return commit_target();
}

// One chunk of a plain file: 1 = the file is done, 0 = more of it, -1 = failed.
int copy_chunk() {
    if (!src_f && (!open_source() || !open_target())) return -1;
    errno = 0;
    size_t n = fread(buffer, 1, sizeof buffer, src_f);
    if (ferror(src_f)) return failed(files[cur_file], errno), -1;
    errno = 0;
    if (n && fwrite(buffer, 1, n, dst.f) != n) return write_failed(), -1;
    copied += int64_t(n);
    if (n == sizeof buffer) return 0;
    fclose(src_f);
    src_f = nullptr;
    return commit_target() ? 1 : -1;
}

// The installed copy must open as a disc and still be the game before it is recorded.
bool verify_copy() {
    char p[600], msg[256];
    if (!install_fmt(p, sizeof p, "disc/%s", main_name)) return failed(main_name, ENAMETOOLONG);
    if (!disc_open(p, msg, sizeof msg)) return failed_because(msg);
    static uint8_t s[2048];
    bool ok = header_ok(s);
    disc_close();
    return ok || failed_because("the copy no longer reads as the game's disc");
}

bool write_disc_txt() {
    file_out out;
    if (!file_begin(&out, "disc/disc.txt", "w")) return failed("disc/disc.txt", errno);
    errno = 0;
    if (fprintf(out.f, "%s\n", main_name) < 0 || !file_commit(&out)) return failed("disc/disc.txt", errno);
    return true;
}

int copy_step() {
    for (int steps = 0; steps < kStepsPerFrame; ++steps) {
        if (cur_file >= nfiles) {
            if (!verify_copy() || !write_disc_txt()) return -1;
            u8remove("preview_cache.bin");
            return 1;
        }
        if (ieq(ext_of(files[cur_file]), "cue")) {
            if (!rewrite_cue()) return -1;
            ++cur_file;
            continue;
        }
        int r = copy_chunk();
        if (r < 0) return -1;
        if (r > 0) ++cur_file;
    }
    return 0;
}

// ---- pages ----

void after_check(bool is_game, bool hashing) {
    if (!is_game) page = NOT_GAME;
    else if (hashing) page = CHECKING;
    else page = UNKNOWN;
}

void begin_copy() {
    if (start_copy()) page = COPYING;
    else {
        close_pair();
        page = COPY_FAILED;
    }
}

void browse() {
    if (gfx_drop[0]) {
        install_fmt(picked, sizeof picked, "%s", gfx_drop);
        gfx_drop[0] = 0;
    } else {
        char out[1024];
        int r = plat_pick(false, out, sizeof out);
        if (r < 0) {
            page = NO_PICKER;
            return;
        }
        if (r == 0) return;
        memcpy(picked, out, sizeof picked);
    }
    // A BIN or IMG with its sheet beside it is the sheet's image: the disc reader opens
    // it through the sheet, so the sheet and all its files are what gets installed.
    const char* e = ext_of(picked);
    if (ieq(e, "bin") || ieq(e, "img")) {
        char cue[1024];
        size_t stem = size_t(e - picked);
        if (stem + 3 < sizeof cue) {
            memcpy(cue, picked, stem);
            memcpy(cue + stem, "cue", 4);
            if (is_regular(cue)) memcpy(picked, cue, sizeof picked);
        }
    }
    bool hashing;
    bool game = check_header(&hashing);
    after_check(game, hashing);
}

void frame(const char* heading, const char* note) {
    logo(8, 2);
    panel(8, 36, kCanvasW - 16, kCanvasH - 44, 0xFFFFFF, 0);
    tab(16, 30, "DISC");
    text(18, 48, 1, 0, heading);
    if (note) text(18, 64, 2, kNote, note);
}

bool button(int slot, const char* label) { return gfx_button(18 + 90 * slot, kCanvasH - 30, 84, label); }

int copying() {
    frame("Copying the disc...", nullptr);
    int r = copy_step();
    if (r < 0) {
        close_pair();
        page = COPY_FAILED;
        return 0;
    }
    panel(18, 66, kCanvasW - 36, 12, kTrack, 0);
    float w = total > 0 ? float(copied * (kCanvasW - 40) / total) : 0.0f;
    fill(20, 68, w, 8, kBar);
    char t[80];
    snprintf(t, sizeof t, "%" PRId64 " of %" PRId64 " MB", copied / kChunk, total / kChunk);
    text(18, 84, 2, kNote, t);
    return r == 1 ? 1 : 0;
}

int checking() {
    frame("Checking the disc...", "Reading the data track once.");
    // A block sweeping along the track while the worker reads.
    panel(18, 66, kCanvasW - 36, 12, kTrack, 0);
    float span = float(kCanvasW - 40 - 40);
    float pos = float(fp_frames++ % 90) / 89.0f * span;
    fill(20 + pos, 68, 40, 8, kBar);
    if (!fp_done.exchange(0, std::memory_order_acquire)) return 0;
    finish_fingerprint();
    if (disc_version(fp_digest)) begin_copy();
    else page = UNKNOWN;
    return 0;
}

int step() {
    if (page == COPYING) return copying();
    if (page == CHECKING) return checking();
    static const char* const heading[] = {"Pick your Zelko CD disc image.", "That's not Zelko CD.",
                                          "That's not a known Zelko CD release.", "Couldn't copy the disc.",
                                          "No file picker found."};
    static const char* const note[] = {".cue, .chd, .iso or .ccd. The Japanese release is tested.", "Try another file.",
                                       "It might still work, but it's untested.", "Check the disk space and try again.",
                                       "Drop the disc image (.cue/.chd) on this window."};
    frame(heading[page], note[page]);
    if (page == COPY_FAILED && !failure_reason.empty()) text(18, 80, 2, kNote, failure_reason.c_str());
    bool first = button(0, page == UNKNOWN ? "Use it" : "Browse...");
    bool second = button(1, page == UNKNOWN ? "Pick another" : "Quit");
    if (page == UNKNOWN) {
        if (first) begin_copy();
        else if (second) browse();
    } else {
        if (first) browse();
        else if (second) return 2;
    }
    if (page < COPYING && gfx_drop[0]) browse();
    if (page < COPYING && gfx_key == kEsc) return 2;
    return 0;
}

}  // namespace

const char* disc_wizard() {
    if (const char* p = installed_disc()) return p;
    page = PICK;
    picked[0] = 0;
    int r = install_window(U"Orvane", kCanvasW, kCanvasH, step);
    // A window closed mid-way: the fingerprint ends by itself (it reads one bounded
    // track), and a half-copied file is not left under its final name.
    if (fp_thread) finish_fingerprint();
    close_pair();
    return r == 1 ? installed_disc() : nullptr;
}

int discwiz_page() { return page; }

const char* discwiz_failure() { return failure.c_str(); }
