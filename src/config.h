#pragma once
// The settings record, its binding table and the settings file "orvane.ini".
#include <cstdint>

// 48 signed 32-bit values in file order: 16 settings, 16 key bindings, 16 pad bindings.
struct cfg_record {
    int32_t filter;         // 0 Sharp, 1 Smooth, 2 Scale4x, 3 CRT
    int32_t crt_mask;       // 0 Grille, 1 Shadow, 2 Slot
    int32_t crt_curvature;  // 0/1
    int32_t crt_scanlines;  // percent
    int32_t crt_glow;       // percent
    int32_t screen;         // 0 4:3, 1 16:9 blur-fill, 2 widescreen
    int32_t wide_fill;      // 0 black bars, 1 blur-fill
    int32_t integer_scale;  // 0/1
    int32_t fullscreen;     // 0/1
    int32_t vsync;          // 0/1
    int32_t show_fps;       // 0/1
    int32_t sound;          // 0 Accurate (low-pass), 1 Clean
    int32_t volume;         // percent
    int32_t ff_speed;       // frames per pass while fast forward is held
    int32_t six_button;     // 0 three-button pad, 1 six-button pad
    int32_t intro;          // 0 Remastered, 1 Original
    int32_t key[16];        // vk_code bound to each action, 0 = none
    int32_t pad[16];        // pad_button_mask bit number + 1 bound to each action, 0 = none
};
static_assert(sizeof(cfg_record) == 48 * sizeof(int32_t), "the record is 48 values in file order");

constexpr int CFG_ACTIONS = 16;
constexpr int CFG_PAD_ACTIONS = 12;   // actions 0-11 are the console pad's buttons

enum cfg_action : int {
    BIND_UP, BIND_DOWN, BIND_LEFT, BIND_RIGHT, BIND_A, BIND_B, BIND_C, BIND_START,
    BIND_X, BIND_Y, BIND_Z, BIND_MODE, BIND_FAST_FORWARD, BIND_SAVE_STATE, BIND_LOAD_STATE,
    BIND_MENU,
};

// The process-wide settings; all zero until cfg_load runs.
extern cfg_record cfg;

// Action names in action order ("Up" ... "Menu").
extern const char* const bind_names[CFG_ACTIONS];

// Every field to its default.
void cfg_defaults(cfg_record* r);
// Only the 32 bindings to their defaults; the settings are untouched.
void cfg_defaults_bindings(cfg_record* r);

// cfg = defaults, then the file's values where it opens. Values outside their range keep
// the default; unreadable lines, lines too long to be settings and unknown keys are
// skipped. A file that exists but cannot be read (also a FIFO, device or folder) is said
// once on the standard error stream and is then never replaced by cfg_save.
void cfg_load(const char* path);
// Writes cfg to path through a temporary file renamed over the old one, so a failed
// write leaves the previous file whole. False, with errno saying why, when nothing was
// written, also when path is neither absent nor a regular file; always false for a file
// that cfg_load could not read.
bool cfg_save(const char* path);
// Whether the last cfg_load found its file but could not read it.
bool cfg_unreadable();
// The first time after such a load: the text that says so, for the screen; else null.
const char* cfg_unreadable_notice();

// Binding queries over an explicit host state, so the input layer can wrap them:
// key_down(vk) answers for one vk_code (1..255), pad_buttons is the merged pad_button_mask.
using cfg_key_fn = int (*)(int vk);
int cfg_bind_down(const cfg_record& r, int action, cfg_key_fn key_down, uint32_t pad_buttons);
// The console pad_word for port 0 from actions 0-11 and the left-stick bits 17-20.
uint16_t cfg_pad_word(const cfg_record& r, cfg_key_fn key_down, uint32_t pad_buttons);
