// Start and pause menus, on-screen messages and the intro caption. The menu edits cfg
// live; each frame reads the navigation inputs with key repeat, runs the page's logic,
// draws the page over a cached background with the menu art into a window-sized
// picture and presents it, then draws the preview pictures into the monitor.
#include "ui.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app.h"
#include "config.h"
#include "input.h"
#include "intro.h"
#include "platform.h"
#include "ui_art.h"
#include "update.h"
#include "video.h"

namespace {

// ---- entries ----

enum item_kind : int { KIND_ACTION = 0, KIND_CHOICE = 1, KIND_SLIDER = 2 };
enum item_action : int { ACT_NONE = 0, ACT_START = 1, ACT_CONTROLS = 2, ACT_RESET = 3, ACT_QUIT = 4, ACT_SAMPLE = 5 };

struct ui_item {
    const char* label;
    int kind;
    int32_t* value;
    int min, max, step;
    const char* const* choices;
    const char* help;
    int preview;
    int action;
};

constexpr const char* kFilterChoices[] = {"Sharp", "Smooth", "Scale4x", "CRT"};
constexpr const char* kMaskChoices[] = {"Grille", "Shadow", "Slot"};
constexpr const char* kOffOn[] = {"Off", "On"};
constexpr const char* kScreenChoices[] = {"4:3", "16:9 blur-fill", "Rira16:9"};
constexpr const char* kFillChoices[] = {"Black bars", "Blur-fill"};
constexpr const char* kSoundChoices[] = {"Accurate", "Clean"};
constexpr const char* kPadChoices[] = {"3 button", "6 button"};
constexpr const char* kIntroChoices[] = {"Remastered", "Original"};

constexpr int kTemplateRows = 18;
const ui_item kTemplate[kTemplateRows] = {
    {"Filter", KIND_CHOICE, &cfg.filter, 0, 3, 1, kFilterChoices, "How the pixels get drawn.", 0, 0},
    {"CRT mask", KIND_CHOICE, &cfg.crt_mask, 0, 2, 1, kMaskChoices, "Phosphor pattern. Easier to see fullscreen.", 0,
     0},
    {"Scanlines", KIND_SLIDER, &cfg.crt_scanlines, 0, 100, 10, nullptr, "Scanline strength.", 0, 0},
    {"Glow", KIND_SLIDER, &cfg.crt_glow, 0, 100, 10, nullptr, "Bloom around bright stuff.", 0, 0},
    {"Curvature", KIND_CHOICE, &cfg.crt_curvature, 0, 1, 1, kOffOn, "Curved glass, dark corners.", 0, 0},
    {"Aspect", KIND_CHOICE, &cfg.screen, 0, 2, 1, kScreenChoices,
     "Rira16:9 widens menus, special screens, the first stage and one demo; other stages stay 4:3. 16:9 "
     "blur-fill blurs the picture into the sides.",
     1, 0},
    {"4:3 screens", KIND_CHOICE, &cfg.wide_fill, 0, 1, 1, kFillChoices,
     "In Rira16:9, what fills the sides of the screens that stay 4:3: Time Attack, RAM Data, Visual Mode, the "
     "movies.",
     0, 0},
    {"Integer scale", KIND_CHOICE, &cfg.integer_scale, 0, 1, 1, kOffOn, "Even pixels. Might leave borders.", 0, 0},
    {"Sound", KIND_CHOICE, &cfg.sound, 0, 1, 1, kSoundChoices,
     "Accurate adds the Vexa's filter on FM and PSG. CD music is never filtered. Enter plays a sample.", -2,
     ACT_SAMPLE},
    {"Volume", KIND_SLIDER, &cfg.volume, 0, 100, 10, nullptr, "Volume.", -2, 0},
    {"Fullscreen", KIND_CHOICE, &cfg.fullscreen, 0, 1, 1, kOffOn, "F11 works too.", -1, 0},
    {"VSync", KIND_CHOICE, &cfg.vsync, 0, 1, 1, kOffOn, "No tearing.", -1, 0},
    {"Show FPS", KIND_CHOICE, &cfg.show_fps, 0, 1, 1, kOffOn, "Frame counter in the corner.", -1, 0},
    {"Fast-forward", KIND_SLIDER, &cfg.ff_speed, 2, 8, 1, nullptr, "Speed while holding Tab.", -1, 0},
    {"Controller", KIND_CHOICE, &cfg.six_button, 0, 1, 1, kPadChoices, "Zelko CD was made for the 3 button pad.", -1,
     0},
    {"Controls", KIND_ACTION, nullptr, 0, 0, 0, nullptr,
     "Remap keys and pads. Fixed: F3 next state slot, F12 screenshot, F11 fullscreen, P pause.", -1, ACT_CONTROLS},
    {"Reset", KIND_ACTION, nullptr, 0, 0, 0, nullptr, "Restart from power-on. Your save is kept.", -1, ACT_RESET},
    {"Quit", KIND_ACTION, nullptr, 0, 0, 0, nullptr, "See you, Zelko.", -1, ACT_QUIT},
};

constexpr int kMaxItems = 32;
ui_item items[kMaxItems];
int nitems;
int sel, hover = -1, scene = -1;

// ---- input ----

struct nav_state {
    uint8_t held;
    double next;      // next repeat time
    double release;   // when the input went up; 0 while down
};
nav_state n_up, n_dn, n_lt, n_rt, n_ok, n_bk, n_tab;

constexpr double kNever = 1e300;
constexpr double kRepeatDelay = 0.4, kRepeatEvery = 0.12, kReleaseGap = 0.06;
constexpr double kClockSlack = 1e-6;   // a frame due exactly at the repeat time counts despite rounding

// Pad button bits of pad_button_mask.
constexpr uint32_t bit(int b) { return 1u << b; }
constexpr uint32_t kPadUp = bit(13) | bit(17), kPadDown = bit(14) | bit(18), kPadLeft = bit(15) | bit(19),
                   kPadRight = bit(16) | bit(20), kPadOk = bit(0), kPadBack = bit(1) | bit(9), kPadTab = bit(3);

constexpr int VK_BACK = 8, VK_TAB = 9, VK_RETURN = 13, VK_ESCAPE = 27, VK_LEFT = 37, VK_UP = 38, VK_RIGHT = 39,
              VK_DOWN = 40, VK_U = 85;

const ui_test_io* test_io;

int in_key(int vk) { return test_io ? test_io->key(vk) : input_key(vk); }
uint32_t in_pads() { return test_io ? test_io->pad_buttons() : input_pad_buttons(); }
int in_last_key() { return test_io ? test_io->last_key() : input_last_key_pressed(); }
int in_last_pad() { return test_io ? test_io->last_pad() : input_last_pad_pressed(); }
double now_s() { return test_io ? test_io->now() : plat_time(); }
int win_w() { return test_io ? test_io->width : video_width(); }
int win_h() { return test_io ? test_io->height : video_height(); }

// Fires on the press, again after 0.4 s, then every 0.12 s while the input stays down.
bool nav(int vk, uint32_t buttons, nav_state& s, double now) {
    const bool down = in_key(vk) || (in_pads() & buttons);
    if (down) {
        if (!s.held) {
            s.held = 1;
            s.next = now + kRepeatDelay;
            return true;
        }
        s.release = 0;
        if (now + kClockSlack >= s.next) {
            s.next = now + kRepeatEvery;
            return true;
        }
        return false;
    }
    if (s.held) {
        if (s.release == 0) s.release = now;
        else if (now - s.release > kReleaseGap) s.held = 0;
    }
    return false;
}

void block(nav_state& s) { s = {1, kNever, 0}; }

// ---- mouse ----

int mouse_x = -1, mouse_y = -1;
uint8_t mouse_was, mouse_click;
int wheel;

// ---- pages ----

int page, csel, ccol, capture;
constexpr int kControlRows = 18;   // 16 bindings, "Reset to defaults", "Back"

float sel_anim = -1;
double anim_t;

// ---- pictures ----

std::vector<argb_pixel> ui_px, ui_bg;
int ui_w, ui_h;
int bg_key = -1;
// Per row of ui_px, the columns the last drawn frame drew over the background; only
// those are copied back from ui_bg before the next frame is drawn.
std::vector<int> drawn_lo, drawn_hi;
art_rect ubtn;
std::vector<argb_pixel> pv_big;   // Scale4x preview: 4 x (448 x 224)
std::vector<argb_pixel> inset_px;   // the inset's frame, cut from ui_px
// What the window shows: the menu picture and the settings and preview inputs it was
// drawn with; whether it must be shown again anyway (the window was uncovered, or showed
// something else); whether the last frame drew anything.
std::vector<argb_pixel> shown_px;
cfg_record shown_cfg;
uintptr_t shown_inputs[19];
bool show_again = true;
bool presented;
// When the main page was last drawn into the menu picture: an unchanged page is drawn
// again twice a second, which catches what its inputs do not list.
double drawn_at = -1.0;

// Everything the main page is drawn from besides its cached background. While none of it
// changes, a frame draws nothing at all, not even into the menu picture.
struct page_inputs {
    std::array<int32_t, sizeof(cfg_record) / 4> settings{};
    int kind = -1, sel = 0, hover = 0, nitems = 0, scene = 0, w = 0, h = 0, bg = 0, ready = 0, scenes = 0;
    float bar = 0;
    const void* stills[2] = {};
    std::string texts;   // help, update label, start error
    bool operator==(const page_inputs&) const = default;
};
page_inputs drawn_inputs;

// Preview inputs.
const argb_pixel* scene_pic[2];
int32_t scene_w[2];
const argb_pixel* wide_pic[2];
int32_t wide_w[2], wide_exl[2];
int clip_frames;
const argb_pixel* still_pic[2];
int still_w[2], still_h[2];
std::string start_error;   // why the disc does not start; empty while nothing says so
const char* last_note = "";

// Display rows of the last frame.
ui_row rows[kMaxItems];
char row_text[kMaxItems][32];

// ---- messages ----

char osd_text[160];
uint32_t osd_until;
std::vector<argb_pixel> osd_px, cap_px;
int osd_w, osd_h, cap_w, cap_h;

// Message overlay size and position for a window height; returns the art scale.
float overlay_geometry(int window_h, int* w, int* h, int* at) {
    float k = window_h / 800.0f;
    if (k < 0.6f) {
        *w = 384, *h = 66, k = 0.6f;
    } else {
        *w = (int)(640 * k), *h = (int)(110 * k);
    }
    *at = (int)(8 * k);
    return k;
}

uint32_t ticks() { return test_io ? (uint32_t)(test_io->now() * 1000.0) : GetTickCount(); }

// ---- logic ----

bool disabled(const ui_item& it) {
    if (it.value == &cfg.crt_mask || it.value == &cfg.crt_curvature || it.value == &cfg.crt_scanlines ||
        it.value == &cfg.crt_glow)
        return cfg.filter != 3;
    if (it.value == &cfg.wide_fill) return cfg.screen != 2;
    return false;
}

void change(const ui_item& it, int dir) {
    if (!it.value || disabled(it)) return;
    int v = *it.value + (it.step ? dir * it.step : dir);
    if (it.kind == KIND_CHOICE) {
        if (v > it.max) v = it.min;
        else if (v < it.min) v = it.max;
    } else {
        v = std::clamp(v, it.min, it.max);
    }
    *it.value = v;
}

float slide(int target) {
    const double now = now_s();
    const double dt = anim_t == 0 ? 0 : now - anim_t;
    anim_t = now;
    float start = sel_anim;
    if (sel_anim < 0 || std::fabs(sel_anim - target) > 6 || !uitest_prefix.empty()) start = (float)target;
    float pos = start + (target - start) * (float)std::min(1.0, dt * 22);
    if (std::fabs(pos - target) < 0.01f) pos = (float)target;
    sel_anim = pos;
    return pos;
}

void build_items(uint8_t kind) {
    nitems = 0;
    items[nitems++] = {kind ? "Resume" : "Start game", KIND_ACTION, nullptr, 0, 0, 0, nullptr,
                       start_error.empty() ? "Esc brings you back here." : start_error.c_str(), -1, ACT_START};
    for (int r = 0; r <= 13; r++) items[nitems++] = kTemplate[r];
    items[nitems++] = {"Intro", KIND_CHOICE, &cfg.intro, 0, 1, 1, kIntroChoices,
                       cfg.intro == 1 ? "The game's own opening." : intro_status(), -3, 0};
    items[nitems++] = kTemplate[14];
    items[nitems++] = kTemplate[15];
    if (kind) items[nitems++] = kTemplate[16];
    items[nitems++] = kTemplate[17];
    if (sel >= nitems) sel = nitems - 1;
    if (sel < 0) sel = 0;
}

bool have_scenes() { return scene_pic[0] && scene_pic[1] && scene_w[0] > 0 && scene_w[1] > 0; }

struct fired {
    bool up, dn, lt, rt, ok, bk, tab;
};

void controls_logic(const fired& f) {
    if (capture == 1) {
        const int key = in_last_key();
        in_last_pad();
        if (key == VK_ESCAPE) capture = 0;
        else if (key == VK_BACK) cfg.key[csel] = 0, capture = 0;
        else if (key > 0) cfg.key[csel] = key, capture = 0;
        return;
    }
    if (capture == 2) {
        const int key = in_last_key();
        const int pad = in_last_pad();
        if (key == VK_ESCAPE) capture = 0;
        else if (key == VK_BACK) cfg.pad[csel] = 0, capture = 0;
        else if (pad >= 0) cfg.pad[csel] = pad + 1, capture = 0;
        // The button that was just bound must not also act as OK or back.
        block(n_ok);
        block(n_bk);
        return;
    }
    if (f.up) csel = (csel + kControlRows - 1) % kControlRows;
    if (f.dn) csel = (csel + 1) % kControlRows;
    if (f.lt || f.rt) ccol ^= 1;
    if (csel < CFG_ACTIONS && in_key(VK_BACK)) (ccol ? cfg.pad : cfg.key)[csel] = 0;
    if (f.ok) {
        if (csel < CFG_ACTIONS) {
            capture = ccol + 1;
            if (!test_io) input_flush_edges();
        } else if (csel == 16) {
            cfg_defaults_bindings(&cfg);
        } else {
            page = 0;
        }
    }
    if (f.bk) page = 0;
}

float list_row_h() { return std::min(30.0f, 426.0f / nitems); }

int list_logic(uint8_t kind, fired f) {
    int result = 0;
    float px = -1, py = -1;
    if (ui_w > 0 && ui_h > 0) {
        art_begin(ui_px.data(), ui_w, ui_h);
        art_page_pos(mouse_x, mouse_y, &px, &py);
    }

    // The update button exists only in the start menu, where it is drawn.
    if (kind == 0 && update_ready()) {
        const bool on_button = mouse_click && ubtn.w > 0 && ubtn.h > 0 && mouse_x >= ubtn.x &&
                               mouse_x < ubtn.x + ubtn.w && mouse_y >= ubtn.y && mouse_y < ubtn.y + ubtn.h;
        if (on_button || in_key(VK_U)) update_download();
    }

    hover = -1;
    if (mouse_x >= 0 && ui_w > 0 && px >= 56 && px < 604 && py >= 296) {
        const int row = (int)((py - 296) / list_row_h());
        if (row < nitems) {
            hover = row;
            if (mouse_click) {
                sel = row;
                if (items[row].kind == KIND_ACTION) f.ok = true;
                else change(items[row], +1);
            }
            if (wheel != 0) {
                sel = row;
                change(items[row], wheel > 0 ? +1 : -1);
            }
        }
    }

    if (f.up) sel = (sel + nitems - 1) % nitems;
    if (f.dn) sel = (sel + 1) % nitems;
    if (f.lt) change(items[sel], -1);
    if (f.rt) change(items[sel], +1);

    if (f.tab) scene = scene == -1 ? (items[sel].preview != 1 ? 1 : 0) : scene ^ 1;

    if (f.ok) {
        const ui_item& it = items[sel];
        switch (it.action) {
            case ACT_START: result = kind ? 2 : 1; break;
            case ACT_CONTROLS:
                page = 1;
                csel = 0;
                ccol = 0;
                break;
            case ACT_RESET: result = 4; break;
            case ACT_QUIT: result = 3; break;
            case ACT_SAMPLE: {
                const int16_t* clip = preview_clip(cfg.sound == 0 ? 1 : 0);
                if (clip && clip_frames) audio_play_clip(clip, clip_frames);
                break;
            }
            default:
                if (it.kind == KIND_CHOICE) change(it, +1);
                break;
        }
    }
    if (kind && f.bk) result = 2;
    return result;
}

// ---- drawing ----

constexpr argb_pixel kBlack = 0xFF000000, kWhite = 0xFFFFFFFF;
constexpr float kCtlRowH = 392.0f / 18, kCtlTop = 330, kCtlBase = 16.06329f, kCtlText = 14.373335f;
constexpr const char* kWarming = "Warming up\xE2\x80\xA6";

// What the monitor says while it has no picture: the previews are being made, or the
// disc did not start (the Start entry's help then says why).
const char* waiting_note() {
    last_note = start_error.empty() ? kWarming : "This disc doesn't start.";
    return last_note;
}

const char* choice_text(const ui_item& it) {
    const int v = *it.value;
    if (v < it.min || v > it.max) return "";   // a value outside the choices shows nothing
    return it.choices[v - it.min];
}

// Copies back from the background what the last frame drew over it.
void restore_background() {
    for (int y = 0; y < ui_h; y++) {
        if (drawn_lo[y] >= drawn_hi[y]) continue;
        const size_t row = size_t(y) * size_t(ui_w);
        std::copy(ui_bg.begin() + row + drawn_lo[y], ui_bg.begin() + row + drawn_hi[y], ui_px.begin() + row + drawn_lo[y]);
        drawn_lo[y] = ui_w;
        drawn_hi[y] = 0;
    }
}

void draw_controls() {
    art_begin(ui_px.data(), ui_w, ui_h);
    art_columns("Action", "Keyboard", "Pad", 320, 470, 820);
    const float r = slide(csel);
    art_select(60, kCtlTop + r * kCtlRowH, 1150, kCtlRowH);
    for (int j = 0; j < kControlRows; j++) {
        const float top = kCtlTop + j * kCtlRowH, base = top + kCtlBase;
        const bool selected = j == csel;
        if (j >= CFG_ACTIONS) {
            art_text(2, selected ? kWhite : kBlack, j == 16 ? "Reset to defaults" : "Back", kCtlText, 84, base);
            continue;
        }
        const char* pad_text = ui_pad_label(cfg.pad[j]);
        char key_text[32];
        snprintf(key_text, sizeof key_text, "%s", key_name(cfg.key[j]));
        if (!selected) {
            art_text(2, kBlack, bind_names[j], kCtlText, 84, base);
            art_text(2, kBlack, key_text, kCtlText, 470, base);
            art_text(2, kBlack, pad_text, kCtlText, 820, base);
            continue;
        }
        art_text(2, kWhite, bind_names[j], kCtlText, 84, base);
        const char* kt = capture == 1 ? "Press a key" : key_text;
        const char* pt = capture == 2 ? "Press a button" : pad_text;
        art_cell(kt, ccol == 0, capture == 1, 470, top, 320, kCtlRowH);
        art_cell(pt, ccol == 1, capture == 2, 820, top, 380, kCtlRowH);
        if (ccol == 0) art_text(2, kWhite, pt, kCtlText, 820, base);
        else art_text(2, kWhite, kt, kCtlText, 470, base);
    }

    char status[200];
    const int npads = input_pad_count();
    if (npads == 0) {
        snprintf(status, sizeof status, "No pads found. Plug one in any time.");
    } else {
        int len = snprintf(status, sizeof status, "Pads:");
        for (int i = 0; i < npads && i < 3 && len >= 0 && (size_t)len < sizeof status; i++)
            len += snprintf(status + len, sizeof status - len, " %s", input_pad_name(i));
    }
    if (capture) {
        const char* keys[] = {"ESC", "BACKSPACE"};
        const char* words[] = {"Cancel", "Clear"};
        art_band(keys, words, 2, status, 0);
    } else {
        const char* keys[] = {"ENTER", "\xE2\x86\x90\xE2\x86\x92", "BACKSPACE", "ESC"};
        const char* words[] = {"Rebind", "Key or pad", "Clear", "Back"};
        art_band(keys, words, 4, status, 0);
    }
}

void draw_main(uint8_t kind, art_rect mon, art_rect* inset, bool* have_inset) {
    for (int i = 0; i < nitems; i++) {
        const ui_item& it = items[i];
        ui_row& row = rows[i];
        row = {it.label, nullptr, 0, 0, (uint8_t)!disabled(it), (uint8_t)(it.kind == KIND_CHOICE)};
        if (it.kind == KIND_SLIDER && it.value == &cfg.ff_speed) {
            snprintf(row_text[i], sizeof row_text[i], "%dx", *it.value);
            row.value = row_text[i];
            row.arrows = 1;
        } else if (it.kind == KIND_SLIDER) {
            row.total = 10;
            row.filled = std::clamp((*it.value - it.min) * 10 / (it.max - it.min), 0, 10);
        } else if (it.kind == KIND_CHOICE) {
            snprintf(row_text[i], sizeof row_text[i], "%s", choice_text(it));
            row.value = row_text[i];
        }
    }
    art_list(rows, nitems, hover, 296, list_row_h(), slide(sel));
    art_help_text(items[sel].help);

    const char* keys[5];
    const char* words[5];
    int n = 0;
    auto pair = [&](const char* k, const char* w) { keys[n] = k, words[n] = w, n++; };
    pair("\xE2\x86\x91\xE2\x86\x93", "Choose");
    pair("\xE2\x86\x90\xE2\x86\x92", "Change");
    pair("ENTER", "Select");
    if (kind) pair("ESC", "Resume");
    if (items[sel].preview >= -1) pair("TAB", "Other scene");
    if (kind == 0) {
        art_band(keys, words, n, update_label(), update_ready());
    } else {
        art_band(keys, words, n, nullptr, 0);
        art_paused();
    }

    *have_inset = false;
    last_note = "";
    if (items[sel].preview == -3) {
        if (!still_pic[0]) art_note(mon, waiting_note());
    } else if (!have_scenes()) {
        art_note(mon, waiting_note());
    } else {
        *inset = art_inset();
        *have_inset = true;
    }
}

// Whether the main page would be drawn from the same inputs as the picture the window
// shows (and that is less than half a second old); remembers the inputs when not.
bool page_unchanged(uint8_t kind, double now) {
    page_inputs in;
    memcpy(in.settings.data(), &cfg, sizeof cfg);
    in.kind = kind;
    in.sel = sel;
    in.hover = hover;
    in.nitems = nitems;
    in.scene = scene;
    in.w = ui_w;
    in.h = ui_h;
    in.bg = bg_key;
    in.ready = kind == 0 && update_ready();
    in.scenes = have_scenes();
    in.bar = sel_anim;
    in.stills[0] = still_pic[0];
    in.stills[1] = still_pic[1];
    in.texts = items[sel].help + ("\n" + start_error);
    if (const char* label = kind == 0 ? update_label() : nullptr) in.texts += std::string("\n") + label;
    if (uitest_prefix.empty() && now - drawn_at < 0.5 && in == drawn_inputs) return true;
    drawn_inputs = std::move(in);
    drawn_at = now;
    return false;
}

// Whether the window must be drawn again: the menu picture or what the preview is drawn
// from (settings, scene, pictures) changed, or the window lost what it showed. An idle
// menu thus draws nothing on the GPU, whatever the window's size.
bool picture_changed() {
    const uintptr_t inputs[] = {
        uintptr_t(scene), uintptr_t(sel), uintptr_t(page), uintptr_t(scene_pic[0]), uintptr_t(scene_pic[1]),
        uintptr_t(scene_w[0]), uintptr_t(scene_w[1]), uintptr_t(wide_pic[0]), uintptr_t(wide_pic[1]),
        uintptr_t(wide_w[0]), uintptr_t(wide_w[1]), uintptr_t(wide_exl[0]), uintptr_t(wide_exl[1]),
        uintptr_t(still_pic[0]), uintptr_t(still_pic[1]), uintptr_t(still_w[0]), uintptr_t(still_w[1]),
        uintptr_t(video_width()), uintptr_t(video_height())};
    static_assert(sizeof inputs == sizeof shown_inputs);
    const bool same = !uitest_prefix.empty() ? false   // the menu test reads every frame back
                      : !show_again && shown_px.size() == ui_px.size() &&
                            memcmp(&shown_cfg, &cfg, sizeof cfg) == 0 && memcmp(shown_inputs, inputs, sizeof inputs) == 0 &&
                            std::equal(ui_px.begin(), ui_px.end(), shown_px.begin());
    if (same) return false;
    shown_px = ui_px;
    shown_cfg = cfg;
    memcpy(shown_inputs, inputs, sizeof inputs);
    show_again = false;
    return true;
}

// The inset lies over the monitor's corner: its frame, drawn into the menu picture, is
// put back over the monitor's preview so that the inset stands out from the picture.
void draw_inset_frame() {
    const art_rect f = art_inset_frame();
    const int x0 = std::max(f.x, 0), y0 = std::max(f.y, 0);
    const int x1 = std::min(f.x + f.w, ui_w), y1 = std::min(f.y + f.h, ui_h);
    if (x1 <= x0 || y1 <= y0) return;
    inset_px.resize((size_t)(x1 - x0) * (y1 - y0));
    for (int y = y0; y < y1; y++)
        std::copy_n(&ui_px[(size_t)y * ui_w + x0], x1 - x0, &inset_px[(size_t)(y - y0) * (x1 - x0)]);
    video_draw_rgba(inset_px.data(), x1 - x0, y1 - y0, x0, y0, x1 - x0, y1 - y0, false);
}

// The preview pictures go over the presented menu picture, into the monitor's screen.
void draw_preview(art_rect mon, art_rect inset, bool have_inset) {
    const ui_item& it = items[sel];
    if (it.preview == -3) {
        if (cfg.intro == 0 && still_pic[1] && still_w[1] > 0) {
            const int h = still_h[1] * mon.w / still_w[1];
            video_draw_rgba(still_pic[1], still_w[1], still_h[1], mon.x, mon.y + (mon.h - h) / 2, mon.w, h, false);
        } else if (still_pic[0] && still_w[0] > 0) {
            video_upload_game(still_pic[0], still_w[0], still_h[0]);
            video_draw_game(cfg, mon.x, mon.y, mon.w, mon.h);
        }
        return;
    }
    if (!have_scenes()) return;
    const int v = scene >= 0 ? scene : (it.preview == 1 ? 1 : 0);
    const bool wide = cfg.screen == 2 && wide_pic[v] && wide_w[v] > 0;
    const argb_pixel* pic = wide ? wide_pic[v] : scene_pic[v];
    const int w = std::min<int>(wide ? wide_w[v] : scene_w[v], 448);
    if (cfg.filter == 2) {
        pv_big.resize(1792 * 896);
        scale_epx(pic, w, 224, pv_big.data(), 4);
        video_upload_game(pv_big.data(), 4 * w, 896);
    } else {
        video_upload_game(pic, w, 224);
    }
    video_draw_game(cfg, mon.x, mon.y, mon.w, mon.h);
    if (!have_inset || inset.w <= 0) return;
    draw_inset_frame();
    const float g = (float)scene_w[v];
    float cx = v == 0 ? 0.42f * g : 0.3f * g;
    const float cy = v == 0 ? 0.28f : 0.62f;
    if (wide) cx += (float)wide_exl[v];
    const float hw = g / 12 / w, hh = (float)inset.h / inset.w / 12 * 4 / 3;
    video_draw_game(cfg, inset.x, inset.y, inset.w, inset.h, cx / w - hw, cy - hh, cx / w + hw, cy + hh);
}

}  // namespace

void ui_init() {
    sel = 0;
    page = 0;
    capture = 0;
    for (nav_state* s : {&n_up, &n_dn, &n_lt, &n_rt, &n_ok, &n_bk, &n_tab}) block(*s);
    intro_look();   // the Intro help reports on the movie file: looked for once per opening
    ui_show_again();   // the window shows something else (the game): draw the menu afresh
}

void ui_show_again() {
    show_again = true;
    drawn_at = -1.0;
}

int ui_frame(uint8_t kind) {
    // An update replaces the program and ends it: only from the start menu, never with a
    // game running behind the pause menu.
    if (kind == 0) {
        update_start_check();
        if (update_apply()) return 3;
    }

    build_items(kind);

    const double now = now_s();
    fired f;
    f.up = nav(VK_UP, kPadUp, n_up, now);
    f.dn = nav(VK_DOWN, kPadDown, n_dn, now);
    f.lt = nav(VK_LEFT, kPadLeft, n_lt, now);
    f.rt = nav(VK_RIGHT, kPadRight, n_rt, now);
    f.ok = nav(VK_RETURN, kPadOk, n_ok, now);
    f.bk = nav(VK_ESCAPE, kPadBack, n_bk, now);
    f.tab = nav(VK_TAB, kPadTab, n_tab, now);

    const int w = std::max(0, win_w()), h = std::max(0, win_h());
    if (w != ui_w || h != ui_h || ui_px.empty()) {
        ui_w = w;
        ui_h = h;
        ui_px.assign((size_t)w * h, 0);
        ui_bg.assign((size_t)w * h, 0);
        bg_key = -1;
    }

    int result = 0;
    if (page == 1) controls_logic(f);
    else result = list_logic(kind, f);
    mouse_click = 0;
    wheel = 0;

    if (ui_w <= 0 || ui_h <= 0) return result;   // no window to draw into

    const int key = page * 2 + kind;
    bool redraw = false;
    if (key != bg_key) {
        art_begin(ui_bg.data(), ui_w, ui_h);
        art_background(kind);
        // The main page's fixed pieces, which every frame drew over the background: the
        // monitor (twice over, as it is also part of the background) and the help box.
        // Of what the page drew before the help box, only the list, which lies well left
        // of it, now comes after it.
        if (page == 0) art_monitor(), art_monitor(), art_help_box();
        bg_key = key;
        std::copy(ui_bg.begin(), ui_bg.end(), ui_px.begin());
        drawn_lo.assign(size_t(ui_h), ui_w);
        drawn_hi.assign(size_t(ui_h), 0);
        redraw = true;
    }
    art_rect mon{}, inset{};
    bool have_inset = false;
    if (page == 0 && !test_io && page_unchanged(kind, now)) {
        anim_t = now;   // the bar's next slide starts from here, not from the last drawn frame
        presented = false;
        return result;
    }
    // The page's fills are collected first: when they are the very ones of the last
    // frame, the picture already shows them.
    vg_defer(ui_px.data());
    if (page == 0) {
        art_begin(ui_px.data(), ui_w, ui_h);
        mon = art_monitor_screen();
        draw_main(kind, mon, &inset, &have_inset);
    } else {
        draw_controls();
    }
    if (vg_defer_end() || redraw) {
        restore_background();
        vg_target(ui_px.data(), ui_w, ui_h);
        vg_damage(ui_px.data(), drawn_lo.data(), drawn_hi.data(), ui_h);
        vg_defer_draw();
        vg_damage(nullptr, nullptr, nullptr, 0);
    }
    ubtn = art_band_button();

    if (test_io) return result;   // tests check the logic; nothing is presented
    presented = picture_changed();
    if (!presented) return result;   // the window still shows this very picture
    video_clear(1, 1, 1);
    video_draw_rgba(ui_px.data(), ui_w, ui_h, 0, 0, ui_w, ui_h, false);
    if (page == 0) draw_preview(mon, inset, have_inset);
    return result;
}

void ui_mouse(int x, int y, uint8_t held, int steps) {
    mouse_x = x;
    mouse_y = y;
    if (held && !mouse_was) mouse_click = 1;
    mouse_was = held;
    wheel += steps;
}

void ui_debug_set(int s, int p) {
    sel = s;
    page = p;
}

void ui_set_preview_frames(const argb_pixel* const pics[2], const int32_t widths[2], const int16_t*, int frames) {
    for (int i = 0; i < 2; i++) {
        scene_pic[i] = pics[i];
        scene_w[i] = std::clamp<int32_t>(widths[i], 0, 320);
    }
    clip_frames = frames;
}

void ui_set_preview_wide(const argb_pixel* const pics[2], const int32_t widths[2], const int32_t exl[2]) {
    for (int i = 0; i < 2; i++) {
        wide_pic[i] = pics[i];
        wide_w[i] = std::clamp<int32_t>(widths[i], 0, 448);
        wide_exl[i] = exl[i];
    }
}

void ui_set_start_error(const char* text) { start_error = text ? text : ""; }

const char* ui_debug_note() { return last_note; }

bool ui_presented() { return presented; }

const char* ui_debug_help() { return nitems > 0 ? items[sel].help : ""; }

void ui_set_intro_still(int index, const argb_pixel* pic, int width, int height) {
    if (index < 0 || index > 1) return;
    const bool usable = pic && width > 0 && height > 0;
    still_pic[index] = usable ? pic : nullptr;
    still_w[index] = usable ? width : 0;
    still_h[index] = usable ? height : 0;
}

void osd_message(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(osd_text, sizeof osd_text, fmt, ap);
    va_end(ap);
    osd_until = ticks() + 2500;
}

const char* osd_current() { return ticks() >= osd_until ? "" : osd_text; }

void osd_draw(double fps) {
    char counter[32];
    const bool show_counter = cfg.show_fps != 0;
    if (show_counter) snprintf(counter, sizeof counter, "%.1f fps", fps);
    const bool expired = ticks() >= osd_until;
    if (expired && !show_counter) return;
    int w, h, m;
    const float k = overlay_geometry(video_height(), &w, &h, &m);
    if (w != osd_w || h != osd_h) {
        osd_px.assign((size_t)w * h, 0);
        osd_w = w, osd_h = h;
    }
    std::fill(osd_px.begin(), osd_px.end(), 0);
    art_osd(osd_px.data(), w, h, expired ? nullptr : osd_text, show_counter ? counter : nullptr, k);
    video_draw_rgba(osd_px.data(), w, h, m, m, w, h, true);
}

namespace {
// Builds the caption picture; false when there is nothing to show.
bool caption_picture(const char* text, int h, float alpha) {
    if (alpha <= 0 || !text) return false;
    const float k = std::max(0.6f, h / 800.0f * 1.25f);
    int cw = 0, ch = 0;
    art_caption_size(text, &cw, &ch, k);
    if (cw <= 0 || ch <= 0) return false;
    if (cw != cap_w || ch != cap_h) {
        cap_px.assign((size_t)cw * ch, 0);
        cap_w = cw, cap_h = ch;
    }
    std::fill(cap_px.begin(), cap_px.end(), 0);
    art_caption(cap_px.data(), cw, ch, text, k);
    if (alpha < 1)
        for (argb_pixel& p : cap_px) p = (p & 0x00FFFFFF) | ((argb_pixel)(int)((p >> 24) * alpha) << 24);
    return true;
}
}  // namespace

void osd_caption(const char* text, int x, int y, int w, int h, float alpha) {
    if (!caption_picture(text, h, alpha)) return;
    const int m = (int)(10 * std::max(0.6f, h / 800.0f * 1.25f));
    video_draw_rgba(cap_px.data(), cap_w, cap_h, x + w - cap_w - m, y + h - cap_h - m, cap_w, cap_h, true);
}

const char* ui_pad_label(int binding) {
    return binding >= 1 && binding <= INPUT_PAD_BITS ? pad_button_names[binding - 1] : "-";
}

// ---- test access ----

void ui_test_set_io(const ui_test_io* io) { test_io = io; }

ui_debug_info ui_debug_get() { return {sel, page, csel, ccol, capture, scene, hover, nitems}; }

const argb_pixel* ui_debug_pixels(int* w, int* h) {
    *w = ui_w;
    *h = ui_h;
    return ui_px.empty() ? nullptr : ui_px.data();
}

const char* ui_debug_row_value(int i) {
    if (i < 0 || i >= nitems) return nullptr;
    return rows[i].value ? rows[i].value : "";
}

int ui_debug_row_filled(int i) { return i >= 0 && i < nitems ? rows[i].filled : -1; }

const argb_pixel* osd_caption_test(const char* text, int h, float alpha, int* w, int* ch) {
    if (!caption_picture(text, h, alpha)) return nullptr;
    *w = cap_w;
    *ch = cap_h;
    return cap_px.data();
}

void osd_overlay_size(int window_h, int* w, int* h, int* at) { overlay_geometry(window_h, w, h, at); }
