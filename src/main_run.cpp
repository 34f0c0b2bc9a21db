// The command line and the headless frame runner: reads the options left to right,
// answers the information options, and runs the machine without a window for a given
// number of frames, writing hashes, pictures, sound and memory dumps.
#include "main.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <iterator>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "cdc.h"
#include "cov.h"
#include "disc.h"
#include "files.h"
#include "hle.h"
#include "io.h"
#include "m68k.h"
#include "movie.h"
#include "recomp.h"
#include "state.h"
#include "app.h"
#include "audio.h"
#include "discwiz.h"
#include "install.h"
#include "platform.h"
#include "vdp.h"
#include "wide.h"

script_entry script[MAIN_MAX_SCRIPT];
int nscript;

namespace {

constexpr size_t kMissCounters = 2 * 1048576;   // per CPU, one per 16-byte granule
constexpr int kMissReport = 12;
constexpr int kShotNameMax = 511;
constexpr int kAudioBlock = 4096;               // frames taken from the ring per call
constexpr uint64_t kWavDataMax = 0xFFFFFFFFull - 36;   // RIFF size = data + 36 fits 32 bits

// ---- small scanners with scanf's matching rules, but no undefined overflow ----

const char* skip_space(const char* s) {
    while (isspace(static_cast<unsigned char>(*s))) ++s;
    return s;
}

// "%d": white space, optional sign, at least one digit. Saturates at the int32 limits.
bool scan_dec(const char** sp, int32_t* out) {
    const char* s = skip_space(*sp);
    bool neg = false;
    if (*s == '+' || *s == '-') neg = *s++ == '-';
    if (!isdigit(static_cast<unsigned char>(*s))) return false;
    int64_t v = 0;
    for (; isdigit(static_cast<unsigned char>(*s)); ++s) v = std::min<int64_t>(v * 10 + (*s - '0'), int64_t(INT32_MAX) + 1);
    v = neg ? -v : v;
    *out = static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
    *sp = s;
    return true;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "%x": white space, optional sign, optional "0x", at least one hex digit. Keeps the low
// 32 bits, which is all any caller uses (they keep 8 or 16 of them).
bool scan_hex(const char** sp, uint32_t* out) {
    const char* s = skip_space(*sp);
    bool neg = false;
    if (*s == '+' || *s == '-') neg = *s++ == '-';
    if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X') && hex_digit(s[2]) >= 0) s += 2;
    if (hex_digit(*s) < 0) return false;
    uint32_t v = 0;
    for (; hex_digit(*s) >= 0; ++s) v = (v << 4) | uint32_t(hex_digit(*s));
    *out = neg ? 0u - v : v;
    *sp = s;
    return true;
}

// "%d W %x %x": a poke. The blanks of the format match any white space, also none.
bool parse_poke(const char* line, script_entry* e) {
    const char* s = line;
    int32_t frame;
    uint32_t address, value;
    if (!scan_dec(&s, &frame)) return false;
    s = skip_space(s);
    if (*s++ != 'W') return false;
    if (!scan_hex(&s, &address) || !scan_hex(&s, &value)) return false;
    *e = script_entry{frame, 0, 1, static_cast<int32_t>(address), static_cast<uint8_t>(value)};
    return true;
}

// "%d %x": a pad entry.
bool parse_pad(const char* line, script_entry* e) {
    const char* s = line;
    int32_t frame;
    uint32_t pad;
    if (!scan_dec(&s, &frame) || !scan_hex(&s, &pad)) return false;
    *e = script_entry{frame, static_cast<uint16_t>(pad), 0, 0, 0};
    return true;
}

// A whole number of the command line: decimal digits only, nothing before or after them,
// at most INT32_MAX. Stops at end or at the separator; false for anything else.
bool scan_whole(const char** sp, char separator, int32_t* out) {
    const char* s = *sp;
    if (!isdigit(static_cast<unsigned char>(*s))) return false;
    int64_t v = 0;
    for (; isdigit(static_cast<unsigned char>(*s)); ++s) {
        v = v * 10 + (*s - '0');
        if (v > INT32_MAX) return false;
    }
    if (*s != 0 && *s != separator) return false;
    *out = int32_t(v);
    *sp = s;
    return true;
}

// ---- option table ----

enum class opt : uint8_t {
    version, rc_info, movie_check, frames, shot, shotprefix, script, wav, dump, hashlog,
    state, bram, savestate, uitest, apptest, debug, wide, interp, rcstats, cov,
};

struct opt_desc {
    const char* name;
    opt id;
    const char* value;     // the value's name in the usage text; null = a flag
    const char* help;
    const char* heading = nullptr;   // starts a group of the usage text
};

// Every option, in the order the usage text lists them.
constexpr opt_desc kOptions[] = {
    {"--version", opt::version, nullptr, "print the version and exit", nullptr},
    {"--rc-info", opt::rc_info, nullptr, "print how many translated code blocks are built in, and exit"},
    {"--movie-check", opt::movie_check, nullptr, "check that the FFmpeg libraries for the intro movie load, and exit"},
    {"--frames", opt::frames, "N", "run N frames without a window, then exit", "Without a window:"},
    {"--shot", opt::shot, "LIST", "save the picture of these frames (comma-separated, 256 in all at most) as BMP files"},
    {"--shotprefix", opt::shotprefix, "TEXT", "start of the shot file names (default \"shot\": shot_00042.bmp)"},
    {"--script", opt::script, "FILE", "pad input: lines \"FRAME PAD\" and pokes \"FRAME W ADDRESS BYTE\" (hex); 4096 in all at most"},
    {"--wav", opt::wav, "FILE", "write the sound as a 48 kHz stereo WAV file"},
    {"--dump", opt::dump, "PREFIX", "write the RAM and VDP memories as PREFIX_work.bin, PREFIX_vram.bin, ..."},
    {"--hashlog", opt::hashlog, "FILE", "write a hash of work RAM and PRG-RAM after every frame"},
    {"--state", opt::state, "FILE", "load this save state after the boot"},
    {"--bram", opt::bram, "FILE", "load backup RAM from FILE and save it back when it changed"},
    {"--savestate", opt::savestate, "FILE", "save a state after the last frame"},
    {"--cov", opt::cov, "FILE", "write the coverage of the 68000 code that ran"},
    {"--rcstats", opt::rcstats, nullptr, "print translated-code statistics after the last frame"},
    {"--wide", opt::wide, nullptr, "Rira16:9 widescreen patches on"},
    {"--interp", opt::interp, nullptr, "run both 68000s in the interpreter only", "With or without a window:"},
    {"--debug", opt::debug, nullptr, "machine debug output on the error stream"},
    {"--uitest", opt::uitest, "PREFIX", "scripted menu test: writes PREFIX_*.bmp", "Test harnesses in a window:"},
    {"--apptest", opt::apptest, "PREFIX", "scripted game test (with --frames, --shot, --state)"},
};

const opt_desc* find_option(const char* arg) {
    for (const opt_desc& d : kOptions)
        if (strcmp(arg, d.name) == 0) return &d;
    return nullptr;
}

void set_path(std::string* path, bool* has, const char* value) {
    *path = value;
    *has = true;
}

// ---- little-endian writers ----

void put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

void put32(uint8_t* p, uint32_t v) {
    put16(p, uint16_t(v));
    put16(p + 2, uint16_t(v >> 16));
}

// ---- the headless run's pieces ----

// An output the run could not write: said at once, and the run ends with status 1 after
// its frames.
bool output_failed;

void write_failed(const std::string& path, int why) {
    fprintf(stderr, "orvane: can't write %s: %s\n", path.c_str(), file_strerror(why ? why : EIO));
    output_failed = true;
}

struct dump_region {
    const char* name;
    const void* memory;
    size_t size;
};

constexpr int kDumpRegions = 7;

void dump_table(dump_region (&rows)[kDumpRegions]) {
    rows[0] = {"work", zcd.work_ram, sizeof zcd.work_ram};
    rows[1] = {"prg", zcd.prg_ram, sizeof zcd.prg_ram};
    rows[2] = {"word", zcd.word_ram, sizeof zcd.word_ram};
    rows[3] = {"vram", vdp.vram, sizeof vdp.vram};
    rows[4] = {"cram", vdp.cram, sizeof vdp.cram};
    rows[5] = {"vsram", vdp.vsram, sizeof vdp.vsram};
    rows[6] = {"vreg", vdp.regs, sizeof vdp.regs};
}
static_assert(sizeof zcd_state::work_ram == 65536 && sizeof zcd_state::prg_ram == 524288 &&
              sizeof zcd_state::word_ram == 262144);
static_assert(sizeof vdp_state::vram == 65536 && sizeof vdp_state::cram == 128 &&
              sizeof vdp_state::vsram == 80 && sizeof vdp_state::regs == 24);

void write_dumps(const std::string& prefix) {
    dump_region rows[kDumpRegions];
    dump_table(rows);
    for (const dump_region& r : rows) {
        const std::string name = prefix + "_" + r.name + ".bin";
        if (!file_write_whole(name.c_str(), r.memory, r.size)) write_failed(name, errno);
    }
}

// Applies the script for frame f: its pokes, then the pad word for port 1.
void apply_script(int32_t f) {
    for (int i = 0; i < nscript; ++i) {
        const script_entry& e = script[i];
        if (e.is_write && e.frame == f) main_w8(static_cast<uint32_t>(e.address), e.value);
    }
    io_set_pad(0, main_script_pad(f));
}

// Takes all waiting sound; appends it to the WAV when one is open.
// Returns false when the WAV did not take a block.
bool drain_audio(FILE* wav, uint32_t* data_bytes) {
    static int16_t buffer[kAudioBlock * 2];
    int32_t n;
    bool ok = true;
    while ((n = audio_fetch(buffer, kAudioBlock)) > 0) {
        // A WAV cannot describe more than 4 GiB: past that (about 6 hours) sound is dropped
        // rather than wrapping the header's sizes.
        if (!wav || uint64_t(*data_bytes) + uint64_t(n) * 4 > kWavDataMax) continue;
        ok = wav_append(wav, buffer, n) && ok;
        *data_bytes += uint32_t(n) * 4;
    }
    return ok;
}

void write_shots(const main_options& o, int32_t f) {
    static argb_pixel picture[VDP_MAX_LINES * VDP_MAX_WIDTH];
    for (int i = 0; i < o.nshots; ++i) {
        if (o.shots[i] != f) continue;
        int width = 0, lines = 0;
        game_picture(picture, &width, &lines);
        char name[kShotNameMax + 1];
        int len = snprintf(name, sizeof name, "%s_%05d.bmp", o.shot_prefix.c_str(), f);
        if (len < 0 || len > kShotNameMax) {   // never cut the name down to another one
            char tail[16];
            snprintf(tail, sizeof tail, "_%05d.bmp", f);
            write_failed(o.shot_prefix + tail, ENAMETOOLONG);
            continue;
        }
        if (!write_bmp32(name, picture, width, lines)) write_failed(name, errno);
    }
}

void trace_line(int32_t f) {
    fprintf(stderr, "frame %d main pc %06x sub pc %06x sr %04x | drive %d track %d lba %u\n", f,
            mcpu.pc, scpu.pc, scpu.sr, drive.state, drive.track, drive.lba);
}

// The largest counter of one CPU's half; the lowest index among equals.
size_t largest_miss(const uint32_t* half) {
    return size_t(std::max_element(half, half + kMissCounters / 2) - half);
}

void print_statistics() {
    static const char* const kCpu[2] = {"main", "sub"};
    for (int c = 0; c < 2; ++c)
        printf("%s: %llu recompiled blocks run, %llu instructions interpreted\n", kCpu[c],
               static_cast<unsigned long long>(rc_stats[c].blocks_run),
               static_cast<unsigned long long>(rc_stats[c].insns_interpreted));
    if (!rc_miss) return;
    // Code with a translation that ran in the interpreter needs no capture: counted apart
    // from the granules below, which list only code the translation does not cover.
    for (int c = 0; c < 2; ++c)
        printf("%s: %llu of them had a translation\n", kCpu[c],
               static_cast<unsigned long long>(rc_stats[c].insns_covered));
    for (int k = 0; k < kMissReport; ++k) {
        int cpu = 0;
        size_t index = largest_miss(rc_miss);
        const size_t sub_index = largest_miss(rc_miss + kMissCounters / 2);
        if (rc_miss[kMissCounters / 2 + sub_index] > rc_miss[index]) {
            cpu = 1;
            index = sub_index;
        }
        uint32_t& counter = rc_miss[cpu * (kMissCounters / 2) + index];
        if (counter == 0) break;
        printf("  %s %06x: %u\n", kCpu[cpu], static_cast<unsigned>(index * 16), counter);
        counter = 0;
    }
}

// The test-harness settings the main loop reads.
void hand_over_harness(const main_options& o) {
    if (o.has_uitest) uitest_prefix = o.uitest_prefix;
    if (!o.has_apptest) return;
    apptest_prefix = o.apptest_prefix;
    apptest_state = o.has_state ? o.state_path : std::string();
    apptest_frames = o.frames;
    apptest_nshots = o.nshots;
    std::copy(o.shots, o.shots + MAIN_MAX_SHOTS, apptest_shots);
}

}  // namespace

// ---- command line ----

// Lines of the usage text fit a terminal of 80 columns: an option's help wraps at word
// boundaries onto lines indented to the help column.
constexpr size_t kUsageWidth = 80, kUsageHelpColumn = 25;

std::string main_usage() {
    std::string text =
        "Usage: orvane [OPTION]... [DISC]\n"
        "  play DISC in a window; without DISC: enter the data folder, offer to install\n"
        "  the program, ask for the disc image once (the disc wizard), then play it\n"
        "       orvane --frames N [OPTION]... DISC\n"
        "  run DISC without a window, for checks and scripts\n"
        "DISC is a disc image: .cue (with BIN, WAV, MP3, OGG or FLAC tracks), .chd, .iso\n"
        "or .ccd.\n"
        "\n"
        "In the window: Esc menu, F2/F4 save/load a state, F3 next state slot, F12\n"
        "screenshot, F11 or Alt+Enter fullscreen, Tab fast-forward, P pause. The pad:\n"
        "arrows, Z X C (A B C), A S D (X Y Z), Enter (Start), Right Shift (Mode); the\n"
        "menu's Controls page changes these keys.\n"
        "\n"
        "Answer and exit:\n"
        "  -h, --help             show this text and exit\n";
    for (const opt_desc& d : kOptions) {
        if (d.heading) text += std::string(d.heading) + "\n";
        std::string line = "  " + std::string(d.name) + (d.value ? std::string(" ") + d.value : std::string());
        line.resize(kUsageHelpColumn, ' ');
        for (const char* w = d.help; *w;) {
            const char* end = strchr(w, ' ');
            const size_t n = end ? size_t(end - w) : strlen(w);
            if (line.size() > kUsageHelpColumn && line.size() + 1 + n > kUsageWidth) {
                text += line + "\n";
                line.assign(kUsageHelpColumn, ' ');
            }
            if (line.size() > kUsageHelpColumn) line += ' ';
            line.append(w, n);
            w += n;
            while (*w == ' ') ++w;
        }
        text += line + "\n";
    }
    return text;
}

bool main_add_shots(main_options* o, const char* text) {
    // The whole list is checked before any of it is taken.
    int32_t values[MAIN_MAX_SHOTS];
    int n = 0;
    bool too_many = false;
    for (const char* s = text; *s;) {
        int32_t v = 0;
        if (!scan_whole(&s, ',', &v)) return false;
        if (o->nshots + n < MAIN_MAX_SHOTS) values[n++] = v;
        else too_many = true;
        if (*s == ',' && *++s == 0) return false;   // a comma with no number after it
    }
    if (too_many) {   // never a run that quietly leaves shots out
        o->problem = "--shot names more than " + std::to_string(MAIN_MAX_SHOTS) + " frames in all";
        return false;
    }
    for (int i = 0; i < n; ++i) o->shots[o->nshots++] = values[i];
    return true;
}

namespace {

// Ends the reading: the command line cannot be carried out as written.
main_options usage_error(main_options& o, const char* arg, const std::string& problem) {
    o.road = main_road::bad_option;
    o.bad_option = arg;
    o.problem = problem;
    return o;
}

// A headless run writes only shots of frames it runs.
const int32_t* shot_past_the_end(const main_options& o) {
    for (int i = 0; i < o.nshots; ++i)
        if (o.shots[i] >= o.frames) return &o.shots[i];
    return nullptr;
}

}  // namespace

main_options main_parse(int argc, const char* const* argv) {
    main_options o;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0) {
            o.road = main_road::help;
            return o;
        }
        const opt_desc* d = find_option(arg);
        if (!d) {
            if (strncmp(arg, "-psn", 4) == 0) continue;   // a process serial number some launchers add
            if (arg[0] == '-' && arg[1] != 0)   // a typo, never a disc path
                return usage_error(o, arg, std::string("unknown option ") + arg);
            if (o.has_disc)
                return usage_error(o, arg, "more than one disc image given: " + o.disc_path + " and " + arg);
            set_path(&o.disc_path, &o.has_disc, arg);
            continue;
        }
        if (d->value && i + 1 >= argc) return usage_error(o, arg, std::string("option ") + arg + " needs a value");
        const char* value = d->value ? argv[++i] : nullptr;
        switch (d->id) {
            case opt::version: o.road = main_road::version; return o;
            case opt::rc_info: o.road = main_road::rc_info; return o;
            case opt::movie_check: o.road = main_road::movie_check; return o;
            case opt::frames: {
                const char* s = value;
                if (!scan_whole(&s, 0, &o.frames))
                    return usage_error(o, arg, std::string("--frames takes a whole number from 0 to 2147483647, not \"") +
                                                   value + "\"");
                break;
            }
            case opt::shot:
                if (!main_add_shots(&o, value)) {
                    if (!o.problem.empty()) return usage_error(o, arg, std::string(o.problem));
                    return usage_error(o, arg, std::string("--shot takes frame numbers from 0 to 2147483647 separated "
                                                           "by commas, not \"") + value + "\"");
                }
                break;
            case opt::shotprefix: o.shot_prefix = value; break;
            case opt::script: o.scripts.emplace_back(value); break;
            case opt::wav: set_path(&o.wav_path, &o.has_wav, value); break;
            case opt::dump: set_path(&o.dump_prefix, &o.has_dump, value); break;
            case opt::hashlog: o.hashlogs.emplace_back(value); break;
            case opt::state: set_path(&o.state_path, &o.has_state, value); break;
            case opt::bram: set_path(&o.bram_path, &o.has_bram, value); break;
            case opt::savestate: set_path(&o.savestate_path, &o.has_savestate, value); break;
            case opt::uitest: set_path(&o.uitest_prefix, &o.has_uitest, value); break;
            case opt::apptest: set_path(&o.apptest_prefix, &o.has_apptest, value); break;
            case opt::debug: o.debug = true; break;
            case opt::wide: o.wide = true; break;
            case opt::interp: o.interp = true; break;
            case opt::rcstats: o.rcstats = true; break;
            case opt::cov: set_path(&o.cov_path, &o.has_cov, value); break;
        }
    }
    if (o.has_apptest) o.road = main_road::apptest;
    else if (o.frames >= 0) o.road = main_road::headless;
    else if (o.has_disc) o.road = main_road::play;
    else o.road = main_road::home;
    if (o.road == main_road::headless) {
        if (const int32_t* shot = shot_past_the_end(o)) {
            const std::string frames = std::to_string(o.frames);
            return usage_error(o, "--shot", "--shot " + std::to_string(*shot) + " is past the last frame (--frames " +
                                                frames + (o.frames ? " runs frames 0 to " + std::to_string(o.frames - 1)
                                                                   : std::string(" runs none")) + ")");
        }
    }
    return o;
}

// ---- input script ----

int main_script_read(FILE* f) {
    int added = 0;
    char line[256];
    while (fgets(line, sizeof line, f)) {   // long lines in pieces
        script_entry e;
        if (!parse_poke(line, &e) && !parse_pad(line, &e)) continue;
        if (nscript == MAIN_MAX_SCRIPT) return MAIN_SCRIPT_FULL;   // never a run with part of its script
        script[nscript++] = e;
        ++added;
    }
    return added;
}

int main_script_load(const char* path) {
    FILE* f = file_open_read(path, "r");
    if (!f) return -1;
    errno = 0;
    const int added = main_script_read(f);
    const int why = ferror(f) ? (errno ? errno : EIO) : 0;
    fclose(f);
    if (added == MAIN_SCRIPT_FULL) return added;
    if (why) {   // read part way only: not the script that was asked for
        errno = why;
        return -1;
    }
    return added;
}

uint16_t main_script_pad(int32_t f) {
    uint16_t pad = 0;
    for (int i = 0; i < nscript; ++i)
        if (!script[i].is_write && script[i].frame <= f) pad = script[i].pad;
    return pad;
}

// ---- machine hash ----
//
// FNV-1a is a serial chain, too slow to run over 576 KB every frame, but it splits into
// chunks: hashing a chunk of n bytes turns an incoming h into h * P^n + C[h & 255]
// (modulo 2^32), where C depends only on the chunk's bytes. (XOR with a byte adds a
// value that depends only on h's low byte, and the low byte of a product depends only
// on the low bytes.) So a chunk that stays unchanged is hashed once into its 256-entry
// table C and afterwards costs one multiply and one look-up; changed chunks are hashed
// byte by byte. A copy of the memory tells which chunks changed. The values are those
// of the plain byte-by-byte hash.
namespace {

constexpr uint32_t FNV_BASIS = 0x811C9DC5u;
constexpr uint32_t FNV_PRIME = 16777619u;
constexpr size_t HASH_CHUNK = 1024;
constexpr size_t HASH_WORK = sizeof zcd.work_ram;
constexpr size_t HASH_BYTES = HASH_WORK + sizeof zcd.prg_ram;
constexpr size_t HASH_CHUNKS = HASH_BYTES / HASH_CHUNK;
static_assert(HASH_WORK % HASH_CHUNK == 0 && HASH_BYTES % HASH_CHUNK == 0);

constexpr uint32_t fnv_power(size_t n) {
    uint32_t p = 1;
    for (size_t i = 0; i < n; i++) p *= FNV_PRIME;
    return p;
}
constexpr uint32_t CHUNK_POWER = fnv_power(HASH_CHUNK);   // P^n of one chunk

// A chunk that changes after its table was built waits twice as long for the next one,
// so memory that keeps changing is hashed byte by byte without building tables.
constexpr uint8_t FIRST_WAIT = 2, LAST_WAIT = 128;

struct hash_chunk {
    uint32_t own[256];       // C of this chunk's bytes, when built
    const uint32_t* table;   // own, the shared table of an all-zero chunk, or null
    uint8_t stable;          // hashes in a row that found the chunk unchanged
    uint8_t wait;            // unchanged hashes before a table is built
};

struct hash_cache {
    uint8_t copy[HASH_BYTES];   // the memory as the last hash saw it
    hash_chunk chunk[HASH_CHUNKS];
    uint32_t zero_table[256];   // C of a chunk of zero bytes
    bool primed;                // copy holds a previous hash's memory
};
std::unique_ptr<hash_cache> hcache;

const uint8_t* hashed_bytes(size_t chunk) {
    const size_t off = chunk * HASH_CHUNK;
    return off < HASH_WORK ? zcd.work_ram + off : zcd.prg_ram + (off - HASH_WORK);
}

uint32_t fnv_bytes(uint32_t h, const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; i++) h = (h ^ p[i]) * FNV_PRIME;
    return h;
}

// C for every low byte: the chunk hashed from the 256 starts s, minus each start's own
// s * P^n term. The starts run in groups, each group's state kept as 16-bit halves so
// the loop becomes vector code of 16-bit lanes: with h = hi * 2^16 + lo and
// P = 2^24 + 0x193, h * P modulo 2^32 has the halves lo * 0x193 (low 16 bits) and
// hi * 0x193 + the high 16 bits of lo * 0x193 + (low byte of lo) * 2^8.
void build_table(uint32_t* table, const uint8_t* p) {
    constexpr uint32_t P_LOW = FNV_PRIME & 0xFFFF;
    static_assert(FNV_PRIME == (1u << 24) + P_LOW);
    constexpr uint32_t GROUP = 64;
    for (uint32_t s0 = 0; s0 < 256; s0 += GROUP) {
        uint16_t lo[GROUP], hi[GROUP];
        for (uint32_t s = 0; s < GROUP; s++) {
            lo[s] = uint16_t(s0 + s);
            hi[s] = 0;
        }
        for (size_t i = 0; i < HASH_CHUNK; i++) {
            const uint16_t b = p[i];
            for (uint32_t s = 0; s < GROUP; s++) {
                const uint16_t x = uint16_t(lo[s] ^ b);
                hi[s] = uint16_t(hi[s] * P_LOW + uint16_t((uint32_t(x) * P_LOW) >> 16) + uint16_t(x << 8));
                lo[s] = uint16_t(x * P_LOW);
            }
        }
        for (uint32_t s = 0; s < GROUP; s++) table[s0 + s] = (uint32_t(hi[s]) << 16 | lo[s]) - (s0 + s) * CHUNK_POWER;
    }
}

const uint8_t zero_chunk[HASH_CHUNK] = {};

}  // namespace

uint32_t main_machine_hash() {
    if (!hcache) {
        hcache.reset(new (std::nothrow) hash_cache());
        if (!hcache) return fnv_bytes(fnv_bytes(FNV_BASIS, zcd.work_ram, HASH_WORK), zcd.prg_ram, sizeof zcd.prg_ram);
        for (hash_chunk& c : hcache->chunk) c.wait = FIRST_WAIT;
        build_table(hcache->zero_table, zero_chunk);
    }
    hash_cache& hc = *hcache;
    uint32_t h = FNV_BASIS;
    for (size_t i = 0; i < HASH_CHUNKS; i++) {
        const uint8_t* p = hashed_bytes(i);
        uint8_t* copy = hc.copy + i * HASH_CHUNK;
        hash_chunk& c = hc.chunk[i];
        if (hc.primed && memcmp(p, copy, HASH_CHUNK) == 0) {
            if (!c.table && ++c.stable >= c.wait) {
                if (memcmp(p, zero_chunk, HASH_CHUNK) == 0) {
                    c.table = hc.zero_table;
                } else {
                    build_table(c.own, p);
                    c.table = c.own;
                }
            }
            if (c.table) {
                h = h * CHUNK_POWER + c.table[h & 255];
                continue;
            }
        } else {
            if (c.table) {
                c.table = nullptr;
                c.wait = uint8_t(std::min(2 * c.wait, int(LAST_WAIT)));
            }
            c.stable = 0;
            memcpy(copy, p, HASH_CHUNK);
        }
        h = fnv_bytes(h, p, HASH_CHUNK);
    }
    hc.primed = true;
    return h;
}

// ---- file formats ----

bool bmp32_write(FILE* f, const argb_pixel* pixels, int width, int height) {
    width = std::max(width, 0);
    height = std::max(height, 0);
    const uint32_t pixel_bytes = uint32_t(width) * uint32_t(height) * 4u;
    uint8_t h[MAIN_BMP_HEADER] = {'B', 'M'};
    put32(h + 2, MAIN_BMP_HEADER + pixel_bytes);
    put32(h + 10, MAIN_BMP_HEADER);
    put32(h + 14, 40);
    put32(h + 18, uint32_t(width));
    put32(h + 22, uint32_t(-height));   // negative height: rows top to bottom
    put16(h + 26, 1);
    put16(h + 28, 32);
    if (fwrite(h, 1, sizeof h, f) != sizeof h) return false;
    uint8_t row[VDP_MAX_WIDTH * 4];
    for (int y = 0; y < height; ++y) {
        const argb_pixel* src = pixels + size_t(y) * size_t(width);
        for (int x0 = 0; x0 < width; x0 += VDP_MAX_WIDTH) {
            const int n = std::min(width - x0, VDP_MAX_WIDTH);
            for (int x = 0; x < n; ++x) put32(row + x * 4, src[x0 + x]);
            if (fwrite(row, 4, size_t(n), f) != size_t(n)) return false;
        }
    }
    return true;
}

bool write_bmp32(const char* path, const argb_pixel* pixels, int width, int height) {
    file_out out;
    if (!file_begin(&out, path)) return false;
    errno = 0;
    if (!bmp32_write(out.f, pixels, width, height)) {
        if (!errno) errno = EIO;
        return false;
    }
    return file_commit(&out);
}

void wav_header(uint8_t out[MAIN_WAV_HEADER], uint32_t data_bytes) {
    memcpy(out, "RIFF", 4);
    put32(out + 4, data_bytes + 36);
    memcpy(out + 8, "WAVEfmt ", 8);
    put32(out + 16, 16);
    put16(out + 20, 1);        // PCM
    put16(out + 22, 2);        // channels
    put32(out + 24, 48000);    // frames per second
    put32(out + 28, 192000);   // bytes per second
    put16(out + 32, 4);        // bytes per frame
    put16(out + 34, 16);       // bits per sample
    memcpy(out + 36, "data", 4);
    put32(out + 40, data_bytes);
}

bool wav_append(FILE* f, const int16_t* frames, int n) {
    uint8_t bytes[1024 * 4];
    for (int done = 0; done < n;) {
        const int chunk = std::min(n - done, 1024);
        for (int i = 0; i < chunk * 2; ++i) put16(bytes + i * 2, uint16_t(frames[done * 2 + i]));
        if (fwrite(bytes, 4, size_t(chunk), f) != size_t(chunk)) return false;
        done += chunk;
    }
    return true;
}

// ---- roads ----

int main_apply(const main_options& o) {
    for (const std::string& path : o.scripts) {
        const int added = main_script_load(path.c_str());
        if (added == MAIN_SCRIPT_FULL) {
            fprintf(stderr, "orvane: --script %s goes past %d entries (all --script files together hold at most %d)\n\n%s",
                    path.c_str(), MAIN_MAX_SCRIPT, MAIN_MAX_SCRIPT, main_usage().c_str());
            return 2;
        }
        if (added < 0) {
            fprintf(stderr, "orvane: can't read script %s: %s\n", path.c_str(), file_strerror(errno));
            return 1;
        }
    }
    if (o.debug) zcd_debug(true);
    if (o.wide) wide_enable(1);
    if (o.interp) rc_on = 0;
    if (o.rcstats) {
        if (!rc_miss) rc_miss = new (std::nothrow) uint32_t[kMissCounters]();
        else std::fill(rc_miss, rc_miss + kMissCounters, 0u);
        if (!rc_miss) fprintf(stderr, "orvane: not enough memory for the --rcstats counters; reporting totals only\n");
    }
    return 0;
}

namespace {

// A run told to stop (Ctrl+C, a termination request, a closed terminal) ends at once, as
// it would without this handler, but takes the temporary files of its outputs with it.
// The hash log stays: it holds the lines of the frames that ran.
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

void stop_now(int sig) {
    file_remove_temps();
    signal(sig, SIG_DFL);
    raise(sig);   // delivered when the handler returns: the run ends as by that signal
}

struct stop_handlers {
    struct sigaction before[std::size(kStopSignals)];
    stop_handlers() {
        struct sigaction sa = {};
        sa.sa_handler = stop_now;
        sigemptyset(&sa.sa_mask);
        for (size_t i = 0; i < std::size(kStopSignals); ++i) {
            sigaction(kStopSignals[i], nullptr, &before[i]);
            // Started to ignore it (nohup, a background job): it stays ignored.
            if (before[i].sa_handler != SIG_IGN) sigaction(kStopSignals[i], &sa, nullptr);
        }
    }
    ~stop_handlers() {
        for (size_t i = 0; i < std::size(kStopSignals); ++i) sigaction(kStopSignals[i], &before[i], nullptr);
    }
};

// The hash log: the last --hashlog. It is opened once the first frame has run (or at the
// end of a run of no frames), so a run that plays nothing never touches it, and written a
// line per frame, so a run that crashes or is stopped leaves the lines of its frames. The
// earlier --hashlog files are emptied at the same moment.
struct hash_log {
    file_log log;
    bool started = false;
};

void hashlog_start(hash_log* h, const main_options& o) {
    h->started = true;
    for (size_t k = 0; k < o.hashlogs.size(); ++k) {
        const std::string& path = o.hashlogs[k];
        file_log earlier;
        file_log* log = k + 1 == o.hashlogs.size() ? &h->log : &earlier;
        if (!file_log_open(log, path.c_str()) || (log == &earlier && !file_log_close(log))) write_failed(path, errno);
    }
}

void hashlog_line(hash_log* h, const main_options& o, int32_t f) {
    if (!h->started) hashlog_start(h, o);
    if (h->log.fd < 0) return;
    char line[64];
    const int n = snprintf(line, sizeof line, "%d %08x %06x %06x\n", f, main_machine_hash(), mcpu.pc, scpu.pc);
    if (!file_log_line(&h->log, line, size_t(n))) write_failed(o.hashlogs.back(), errno);
}

void hashlog_finish(hash_log* h, const main_options& o) {
    if (!h->started) hashlog_start(h, o);
    if (h->log.fd >= 0 && !file_log_close(&h->log)) write_failed(o.hashlogs.back(), errno);
}

// A WAV of the run: 44 bytes of room for the header, then the sound as it comes.
struct wav_output {
    file_out out;
    uint32_t bytes = 0;
    int error = 0;   // the first failure
};

void wav_open(wav_output* w, const std::string& path) {
    if (!file_begin(&w->out, path.c_str())) {
        w->error = errno;
        return;
    }
    const uint8_t room[MAIN_WAV_HEADER] = {};
    errno = 0;
    if (fwrite(room, 1, sizeof room, w->out.f) != sizeof room) w->error = errno ? errno : EIO;
}

// Writes the header and puts the file in place; false when any of it failed.
bool wav_close(wav_output* w) {
    if (!w->out.f) return w->error == 0;
    uint8_t header[MAIN_WAV_HEADER];
    wav_header(header, w->bytes);
    errno = 0;
    const bool whole = fseek(w->out.f, 0, SEEK_SET) == 0 && fwrite(header, 1, sizeof header, w->out.f) == sizeof header;
    if (!whole && !w->error) w->error = errno ? errno : EIO;
    if (w->error) file_abort(&w->out);
    else if (!file_commit(&w->out)) w->error = errno ? errno : EIO;
    return w->error == 0;
}

}  // namespace

int main_headless(const main_options& o) {
    stop_handlers stopping;
    if (!o.has_disc) {
        fprintf(stderr, "orvane: no disc image given\n");
        return 1;
    }
    static char err[8192];   // room for the longest path and the reason after it
    err[0] = 0;
    if (!machine_start(o.disc_path.c_str(), err, sizeof err)) {
        fprintf(stderr, "orvane: %s\n", err);
        return 1;
    }
    if (*disc_incomplete()) fprintf(stderr, "orvane: %s\n", disc_incomplete());
    if (o.has_cov) cov_enable();
    // A missing backup-RAM file is a fresh one; one that exists and cannot be read is not.
    if (o.has_bram && !bram_load(o.bram_path.c_str()) && errno != 0 && errno != ENOENT) {
        fprintf(stderr, "orvane: can't read %s: %s\n", o.bram_path.c_str(), file_strerror(errno));
        return 1;
    }
    if (o.has_state && !app_load_state(o.state_path.c_str())) {
        const int why = errno;
        fprintf(stderr, "orvane: can't load state %s: %s\n", o.state_path.c_str(),
                why ? file_strerror(why) : "not a save state this version can load");
        return 1;
    }
    hash_log hashlog;
    const bool hashing = !o.hashlogs.empty();
    wav_output wav;
    if (o.has_wav) wav_open(&wav, o.wav_path);
    const bool trace = getenv("OV_TRACE") != nullptr;

    for (int32_t f = 0; f < o.frames; ++f) {
        apply_script(f);
        zcd_run_frame();
        if (!drain_audio(wav.out.f, &wav.bytes) && !wav.error) wav.error = errno ? errno : EIO;
        if (hashing) hashlog_line(&hashlog, o, f);
        write_shots(o, f);
        if (trace && f % 60 == 0) trace_line(f);
    }

    if (o.has_wav && !wav_close(&wav)) write_failed(o.wav_path, wav.error);
    if (o.has_savestate && !app_save_state(o.savestate_path.c_str())) write_failed(o.savestate_path, errno);
    if (o.has_bram && bram_dirty() && !bram_save(o.bram_path.c_str())) write_failed(o.bram_path, errno);
    if (o.has_cov && !cov_save(o.cov_path.c_str())) write_failed(o.cov_path, errno);
    if (o.has_dump) write_dumps(o.dump_prefix);
    if (hashing) hashlog_finish(&hashlog, o);
    printf("frames=%d main=%06x sub=%06x wordram=%s\n", o.frames, mcpu.pc, scpu.pc,
           zcd.wram_mode == 1 ? "1M" : "2M");
    if (o.rcstats) print_statistics();
    return output_failed ? 1 : 0;
}

int main_entry(int argc, const char* const* argv) {
    const main_options o = main_parse(argc, argv);
    if (o.road == main_road::help) {
        fputs(main_usage().c_str(), stdout);
        return 0;
    }
    if (o.road == main_road::bad_option) {
        fprintf(stderr, "orvane: %s\n\n%s", o.problem.c_str(), main_usage().c_str());
        return 2;
    }
    if (const int status = main_apply(o)) return status;
    switch (o.road) {
        case main_road::help:
        case main_road::bad_option:
            return 1;   // answered above
        case main_road::version:
            printf("Orvane 1.1\n");
            return 0;
        case main_road::rc_info:
            printf("%d recompiled blocks, %d entry points\n", rc_nblocks, rc_nentries);
            return rc_nblocks == 0 ? 1 : 0;
        case main_road::movie_check:
            if (movie_available()) {
                printf("ffmpeg ok\n");
                return 0;
            }
            printf("ffmpeg missing: %s\n", movie_error());
            return 1;
        case main_road::headless:
            return main_headless(o);
        case main_road::apptest:
            hand_over_harness(o);
            if (!o.has_disc) return 1;
            return app_run(o.disc_path.c_str());
        case main_road::play:
            hand_over_harness(o);
            return app_run(o.disc_path.c_str());
        case main_road::home: {
            hand_over_harness(o);
            // The installer and the wizard are windows: without a display they say so,
            // as the game's window does, instead of ending as if the person closed them.
            const int home = plat_home();
            if (home < 0) return 1;
            const char* path = home ? disc_wizard() : nullptr;
            if (path) return app_run(path);
            if (!plat_display_error()) return 0;
            plat_tell_no_display();
            return 1;
        }
    }
    return 1;
}
