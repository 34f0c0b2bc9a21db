// The settings record and "orvane.ini": defaults, range-checked loading, safe saving,
// and the binding queries that turn host input into the console's pad word.
#include "config.h"

#include "files.h"
#include "input.h"  // the stick bits of pad_button_mask

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

cfg_record cfg;

const char* const bind_names[CFG_ACTIONS] = {
    "Up", "Down", "Left", "Right", "A", "B", "C", "Start",
    "X", "Y", "Z", "Mode", "Fast forward", "Save state", "Load state", "Menu",
};

namespace {

constexpr int kSettings = 16;
constexpr int kFields = 48;

struct setting_desc {
    const char* name;
    int32_t cfg_record::*member;
    int32_t lo, hi, def;
};

// The sixteen settings in record (and file) order with their accepted values and defaults.
constexpr setting_desc kSettingTable[kSettings] = {
    {"filter", &cfg_record::filter, 0, 3, 1},
    {"crt_mask", &cfg_record::crt_mask, 0, 2, 0},
    {"crt_curvature", &cfg_record::crt_curvature, 0, 1, 1},
    {"crt_scanlines", &cfg_record::crt_scanlines, 0, 100, 70},
    {"crt_glow", &cfg_record::crt_glow, 0, 100, 40},
    {"screen", &cfg_record::screen, 0, 2, 2},
    {"wide_fill", &cfg_record::wide_fill, 0, 1, 1},
    {"integer_scale", &cfg_record::integer_scale, 0, 1, 0},
    {"fullscreen", &cfg_record::fullscreen, 0, 1, 0},
    {"vsync", &cfg_record::vsync, 0, 1, 1},
    {"show_fps", &cfg_record::show_fps, 0, 1, 0},
    {"sound", &cfg_record::sound, 0, 1, 1},
    {"volume", &cfg_record::volume, 0, 100, 100},
    {"ff_speed", &cfg_record::ff_speed, 2, 8, 4},
    {"six_button", &cfg_record::six_button, 0, 1, 0},
    {"intro", &cfg_record::intro, 0, 1, 0},
};

constexpr int32_t kKeyMax = 255;   // vk_code
constexpr int32_t kPadMax = INPUT_PAD_BITS;   // pad_button_mask bits 0-20, stored + 1

constexpr int32_t kDefaultKeys[CFG_ACTIONS] = {38, 40, 37, 39, 90, 88, 67, 13,
                                               65, 83, 68, 161, 9, 113, 115, 27};
constexpr int32_t kDefaultPads[CFG_ACTIONS] = {14, 15, 16, 17, 3, 1, 2, 10,
                                               5, 4, 6, 9, 8, 0, 0, 13};

// pad_word bit set by each of the console actions 0-11.
constexpr uint16_t kActionBits[CFG_PAD_ACTIONS] = {
    1u << 0, 1u << 1, 1u << 2, 1u << 3, 1u << 6, 1u << 4,
    1u << 5, 1u << 7, 1u << 10, 1u << 9, 1u << 8, 1u << 11,
};

// Field i in file order: settings 0-15, key bindings 16-31, pad bindings 32-47.
int32_t* field(cfg_record* r, int i) {
    if (i < kSettings) return &(r->*kSettingTable[i].member);
    if (i < kSettings + CFG_ACTIONS) return &r->key[i - kSettings];
    return &r->pad[i - kSettings - CFG_ACTIONS];
}

int32_t field_lo(int i) { return i < kSettings ? kSettingTable[i].lo : 0; }
int32_t field_hi(int i) {
    if (i < kSettings) return kSettingTable[i].hi;
    return i < kSettings + CFG_ACTIONS ? kKeyMax : kPadMax;
}

// Index of the field named by key, or -1: the setting names, then "key_%d" and "pad_%d"
// with 0..15 written without leading zeros, matched exactly and case-sensitively.
int field_index(const char* key) {
    for (int i = 0; i < kSettings; ++i)
        if (strcmp(key, kSettingTable[i].name) == 0) return i;
    char name[16];
    for (int a = 0; a < CFG_ACTIONS; ++a) {
        snprintf(name, sizeof name, "key_%d", a);
        if (strcmp(key, name) == 0) return kSettings + a;
        snprintf(name, sizeof name, "pad_%d", a);
        if (strcmp(key, name) == 0) return kSettings + CFG_ACTIONS + a;
    }
    return -1;
}

bool is_blank(char c) { return isspace(static_cast<unsigned char>(c)) != 0; }

// Matches a line against " KEY = NUMBER": optional white space, a key of 1 to 63
// characters that are neither '=' nor a space, optional white space, '=', optional white
// space, a decimal integer with optional sign. Anything after the number is ignored.
// The number is read wide so that a huge value is seen as out of range, not wrapped.
bool parse_line(const char* s, char (&key)[64], long long* value) {
    while (is_blank(*s)) ++s;
    size_t n = 0;
    while (*s && *s != '=' && *s != ' ' && n < 63) key[n++] = *s++;
    key[n] = 0;
    if (n == 0) return false;
    while (is_blank(*s)) ++s;
    if (*s != '=') return false;
    ++s;
    while (is_blank(*s)) ++s;
    const char* digits = s + (*s == '+' || *s == '-');
    if (!isdigit(static_cast<unsigned char>(*digits))) return false;
    char* end = nullptr;
    *value = strtoll(s, &end, 10);   // saturates on overflow, which is out of range anyway
    return end != s;
}

}  // namespace

void cfg_defaults_bindings(cfg_record* r) {
    for (int a = 0; a < CFG_ACTIONS; ++a) {
        r->key[a] = kDefaultKeys[a];
        r->pad[a] = kDefaultPads[a];
    }
}

void cfg_defaults(cfg_record* r) {
    *r = cfg_record{};
    for (int i = 0; i < kSettings; ++i) *field(r, i) = kSettingTable[i].def;
    cfg_defaults_bindings(r);
}

namespace {

// The settings file last loaded when it exists but could not be read: it is never
// replaced, so the player's settings in it are not lost to the defaults.
std::string unreadable_path;
int unreadable_why;
bool unreadable_noticed;   // the screen notice was taken since that load
char unreadable_text[1300];

void note_unreadable(const char* path, int why) {
    const bool again = unreadable_path == path && unreadable_why == why;
    unreadable_path = path;
    unreadable_why = why;
    if (again) return;   // said once
    unreadable_noticed = false;
    snprintf(unreadable_text, sizeof unreadable_text, "Can't read %s: settings are not saved", path);
    fprintf(stderr, "orvane: can't read %s: %s; using the default settings, and the file is kept as it is\n", path,
            file_strerror(why));
}

// A line longer than this is no setting: it is skipped whole.
constexpr size_t kLineMax = 4096;

// Reads one line, without its end, into line. False at the end of the file or on a read
// error; *whole is false when the line was too long and only its start is in line.
bool read_line(FILE* f, std::string* line, bool* whole) {
    line->clear();
    *whole = true;
    char piece[256];
    bool any = false;
    while (fgets(piece, sizeof piece, f)) {
        any = true;
        const size_t n = strlen(piece);
        const bool ended = n > 0 && piece[n - 1] == '\n';
        if (line->size() + n <= kLineMax) line->append(piece, ended ? n - 1 : n);
        else *whole = false;
        if (ended) return true;
    }
    return any && !ferror(f);
}

}  // namespace

void cfg_load(const char* path) {
    cfg_defaults(&cfg);
    FILE* f = file_open_read(path, "r");
    if (!f) {
        if (errno == ENOENT) unreadable_path.clear();   // a first start: nothing to keep
        else note_unreadable(path, errno);
        return;
    }
    // Later lines override earlier ones; the range check happens once at the end so the
    // last line for a key decides, and a value out of range leaves the default.
    long long read_value[kFields];
    bool seen[kFields] = {};
    std::string line;
    bool whole = true;
    while (read_line(f, &line, &whole)) {
        char key[64];
        long long value = 0;
        if (!whole || !parse_line(line.c_str(), key, &value)) continue;
        int i = field_index(key);
        if (i < 0) continue;
        read_value[i] = value;
        seen[i] = true;
    }
    // A file that opens but fails part way (a folder of that name, a bad disk) keeps what
    // was read, and is never written over.
    if (ferror(f)) note_unreadable(path, errno ? errno : EIO);
    else unreadable_path.clear();
    fclose(f);
    for (int i = 0; i < kFields; ++i)
        if (seen[i] && read_value[i] >= field_lo(i) && read_value[i] <= field_hi(i))
            *field(&cfg, i) = static_cast<int32_t>(read_value[i]);
}

bool cfg_save(const char* path) {
    if (!unreadable_path.empty() && unreadable_path == path) {
        errno = unreadable_why;
        return false;
    }
    file_out out;
    if (!file_begin(&out, path, "w")) return false;
    FILE* f = out.f;
    fprintf(f, "; Orvane settings (also editable from the in-game menu)\n");
    for (int i = 0; i < kSettings; ++i) fprintf(f, "%s = %d\n", kSettingTable[i].name, *field(&cfg, i));
    for (int a = 0; a < CFG_ACTIONS; ++a) {
        fprintf(f, "key_%d = %d ; %s (virtual key)\n", a, cfg.key[a], bind_names[a]);
        fprintf(f, "pad_%d = %d ; %s (pad button + 1)\n", a, cfg.pad[a], bind_names[a]);
    }
    return file_commit(&out);
}

bool cfg_unreadable() { return !unreadable_path.empty(); }

const char* cfg_unreadable_notice() {
    if (unreadable_path.empty() || unreadable_noticed) return nullptr;
    unreadable_noticed = true;
    return unreadable_text;
}

int cfg_bind_down(const cfg_record& r, int action, cfg_key_fn key_down, uint32_t pad_buttons) {
    if (action < 0 || action >= CFG_ACTIONS) return 0;
    const int32_t key = r.key[action];
    if (key >= 1 && key <= kKeyMax && key_down && key_down(key)) return 1;
    const int32_t p = r.pad[action];
    if (p > 0 && p <= 32 && ((pad_buttons >> (p - 1)) & 1u)) return 1;
    return 0;
}

uint16_t cfg_pad_word(const cfg_record& r, cfg_key_fn key_down, uint32_t pad_buttons) {
    enum : uint16_t { UP = 1, DOWN = 2, LEFT = 4, RIGHT = 8, EXTRA = 0x0F00 };
    uint16_t w = 0;
    for (int a = 0; a < CFG_PAD_ACTIONS; ++a)
        if (cfg_bind_down(r, a, key_down, pad_buttons)) w |= kActionBits[a];
    // Left-stick directions act as the d-pad whatever the bindings say.
    if (pad_buttons & (1u << INPUT_BIT_STICK_UP)) w |= UP;
    if (pad_buttons & (1u << INPUT_BIT_STICK_DOWN)) w |= DOWN;
    if (pad_buttons & (1u << INPUT_BIT_STICK_LEFT)) w |= LEFT;
    if (pad_buttons & (1u << INPUT_BIT_STICK_RIGHT)) w |= RIGHT;
    if ((w & (UP | DOWN)) == (UP | DOWN)) w &= ~(UP | DOWN);
    if ((w & (LEFT | RIGHT)) == (LEFT | RIGHT)) w &= ~(LEFT | RIGHT);
    if (r.six_button == 0) w &= ~EXTRA;
    return w;
}
