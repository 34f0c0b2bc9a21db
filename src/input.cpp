// Host input: keys as vk_code numbers, gamepad buttons as one merged pad_button_mask.
// Presses are latched between polls so that a press shorter than one pass is seen.
#include "input.h"

#include <SDL3/SDL.h>

#include <cstdio>
#include <cstring>

#include "config.h"
#include "ui.h"

// Events fill shared file-level state as they arrive, and input_poll turns the collected taps into
// a snapshot for one pass. Held keys change as soon as their event comes in, while held pad
// buttons, triggers and sticks are sampled only in the poll. The readers then OR held state with
// the snapshot of taps, so a pass must feed its events first, poll once, and only then query.
// Separately, the latest fresh key and pad button wait in one-slot latches until a caller takes
// them.
const char* const pad_button_names[INPUT_PAD_BITS] = {
    "South (A/Cross)", "East (B/Circle)", "West (X/Square)", "North (Y/Triangle)",
    "L1/LB",           "R1/RB",           "L2/LT",           "R2/RT",
    "Select/Back",     "Start",           "L3",              "R3",
    "Home/Guide",      "D-pad Up",        "D-pad Down",      "D-pad Left",
    "D-pad Right",     "Stick Up",        "Stick Down",      "Stick Left",
    "Stick Right",
};

namespace {

// About 39% of the axis's positive range of 32767.
constexpr int kTriggerOn = 12850;   // trigger axis strictly above this is pressed
constexpr int kStickOn = 16000;     // stick axis strictly beyond +-this is a direction
constexpr uint32_t kBack = 1u << INPUT_BIT_BACK, kStart = 1u << INPUT_BIT_START, kGuide = 1u << INPUT_BIT_GUIDE;

struct button_bit {
    SDL_GamepadButton button;
    uint8_t bit;
};
// Bits 6, 7 and 17 to 20 are absent because sample_pad derives them from axes. Both the sampling
// and the button-down latch use this table, so they agree on the bits.
constexpr button_bit kButtonMap[15] = {
    {SDL_GAMEPAD_BUTTON_SOUTH, 0},          {SDL_GAMEPAD_BUTTON_EAST, 1},
    {SDL_GAMEPAD_BUTTON_WEST, 2},           {SDL_GAMEPAD_BUTTON_NORTH, 3},
    {SDL_GAMEPAD_BUTTON_LEFT_SHOULDER, 4},  {SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER, 5},
    {SDL_GAMEPAD_BUTTON_BACK, 8},           {SDL_GAMEPAD_BUTTON_START, 9},
    {SDL_GAMEPAD_BUTTON_LEFT_STICK, 10},    {SDL_GAMEPAD_BUTTON_RIGHT_STICK, 11},
    {SDL_GAMEPAD_BUTTON_GUIDE, 12},         {SDL_GAMEPAD_BUTTON_DPAD_UP, 13},
    {SDL_GAMEPAD_BUTTON_DPAD_DOWN, 14},     {SDL_GAMEPAD_BUTTON_DPAD_LEFT, 15},
    {SDL_GAMEPAD_BUTTON_DPAD_RIGHT, 16},
};

uint8_t keys[256];
// Collects fresh presses between polls; key_tap_now holds the previous batch, which input_key
// reads until the next poll.
uint8_t key_tap[256];
uint8_t key_tap_now[256];
int last_key;
SDL_Gamepad* pads[INPUT_MAX_PADS];
int npads;
// pad_state keeps the raw sampled buttons, whereas pad_prev also includes taps and the chord,
// since it is compared with a mask built the same way.
uint32_t pad_tap, pad_tap_now, pad_state, pad_prev;
int last_pad = -1;

// Back and Start together count as the guide button.
uint32_t with_chord(uint32_t m) { return (m & kBack) && (m & kStart) ? m | kGuide : m; }

const char* pad_label(SDL_Gamepad* pad) {
    const char* name = pad ? SDL_GetGamepadName(pad) : nullptr;
    return name && *name ? name : "Gamepad";
}

int find_pad(SDL_JoystickID id) {
    for (int i = 0; i < npads; ++i)
        if (SDL_GetGamepadID(pads[i]) == id) return i;
    return -1;
}

void pad_added(SDL_JoystickID id) {
    // A pad already open is not opened twice, and one beyond INPUT_MAX_PADS is ignored.
    if (find_pad(id) >= 0 || npads >= INPUT_MAX_PADS) return;
    SDL_Gamepad* pad = SDL_OpenGamepad(id);
    if (!pad) return;
    pads[npads++] = pad;
    osd_message("Controller connected: %s", pad_label(pad));
}

void pad_removed(SDL_JoystickID id) {
    const int i = find_pad(id);
    if (i < 0) return;
    // The name is read from the open pad, so the message has to come before the close.
    osd_message("Controller disconnected: %s", pad_label(pads[i]));
    SDL_CloseGamepad(pads[i]);
    // Keeps slots 0 to npads-1 filled: with three pads, removing index 0 moves pads[2] there and
    // clears slot 2. Indexes given to input_pad_name can therefore change after a removal.
    pads[i] = pads[--npads];   // the last pad takes the freed slot
    pads[npads] = nullptr;
}

uint32_t sample_pad(SDL_Gamepad* pad) {
    uint32_t held = 0;
    for (const button_bit& m : kButtonMap)
        if (SDL_GetGamepadButton(pad, m.button)) held |= 1u << m.bit;
    // Triggers and sticks have no tap latch; a deflection that starts and ends between two polls
    // goes unseen.
    if (SDL_GetGamepadAxis(pad, SDL_GAMEPAD_AXIS_LEFT_TRIGGER) > kTriggerOn) held |= 1u << INPUT_BIT_L2;
    if (SDL_GetGamepadAxis(pad, SDL_GAMEPAD_AXIS_RIGHT_TRIGGER) > kTriggerOn) held |= 1u << INPUT_BIT_R2;
    const int lx = SDL_GetGamepadAxis(pad, SDL_GAMEPAD_AXIS_LEFTX);
    const int ly = SDL_GetGamepadAxis(pad, SDL_GAMEPAD_AXIS_LEFTY);
    if (lx < -kStickOn) held |= 1u << INPUT_BIT_STICK_LEFT;
    if (lx > kStickOn) held |= 1u << INPUT_BIT_STICK_RIGHT;
    // SDL's Y axis is negative upwards. The axes are tested separately, so a diagonal can set two
    // direction bits.
    if (ly < -kStickOn) held |= 1u << INPUT_BIT_STICK_UP;
    if (ly > kStickOn) held |= 1u << INPUT_BIT_STICK_DOWN;
    return held;
}

// Scancodes 40..231 that have a vk_code; 0 = no code.
struct scan_vk {
    uint8_t scancode, vk;
};
constexpr scan_vk kScanTable[] = {
    {40, 13},  {41, 27},  {42, 8},   {43, 9},   {44, 32},  {72, 19},  {73, 45},  {74, 36},
    {75, 33},  {76, 46},  {77, 35},  {78, 34},  {79, 39},  {80, 37},  {81, 40},  {82, 38},
    {84, 111}, {85, 106}, {86, 109}, {87, 107}, {88, 13},  {98, 96},  {99, 110}, {224, 17},
    {225, 160}, {226, 18}, {227, 91}, {228, 17}, {229, 161}, {230, 18}, {231, 91},
};

// Punctuation by the character the layout gives the key.
struct char_vk {
    char c;
    uint8_t vk;
};
constexpr char_vk kCharTable[] = {
    {'\'', 222}, {',', 188}, {'-', 189}, {'.', 190}, {'/', 191}, {';', 186},
    {'=', 187},  {'[', 219}, {'\\', 220}, {']', 221}, {'`', 192},
};

int key_code_of(const SDL_KeyboardEvent& k) { return sdl_vk(k.key, int(k.scancode)); }

}  // namespace

// Letters, digits and punctuation follow the layout; what has no match there falls through to the
// physical key. Keycode 'a' (97) gives 65, whatever its scancode. 0 means no code.
int sdl_vk(uint32_t keycode, int scancode) {
    if (keycode >= 'a' && keycode <= 'z') return int(keycode - 'a') + 65;
    if (keycode >= '0' && keycode <= '9') return int(keycode - '0') + 48;
    for (const char_vk& c : kCharTable)
        if (keycode == uint32_t(uint8_t(c.c))) return c.vk;
    if (scancode >= 58 && scancode <= 69) return scancode - 58 + 112;     // F1..F12
    if (scancode >= 104 && scancode <= 115) return scancode - 104 + 124;  // F13..F24
    // Scancode 89 gives 97 and 97 gives 105. Keypad 0 comes after 9 in scancode order, so its code
    // 96 sits in kScanTable instead.
    if (scancode >= 89 && scancode <= 97) return scancode - 89 + 97;      // keypad 1..9
    for (const scan_vk& s : kScanTable)
        if (s.scancode == scancode) return s.vk;
    return 0;
}

void input_init() { SDL_InitSubSystem(SDL_INIT_GAMEPAD); }

void input_event(const SDL_Event* e) {
    switch (e->type) {
        case SDL_EVENT_WINDOW_FOCUS_LOST:
            // A key let go while another window has the focus must not stay held here.
            memset(keys, 0, sizeof keys);   // taps already collected stay
            break;
        case SDL_EVENT_KEY_DOWN:
        case SDL_EVENT_KEY_UP: {
            const int vk = key_code_of(e->key);
            // Rejects 0, the "no code" result, and keeps the index inside the 256-entry arrays.
            if (vk < 1 || vk > 255) break;
            if (e->type == SDL_EVENT_KEY_UP) {
                keys[vk] = 0;
                break;
            }
            // After a focus loss has cleared keys, a key still down may send repeats; the repeat
            // test keeps those from counting as a new press, though the key is marked held again.
            if (!keys[vk] && !e->key.repeat) {
                last_key = vk;
                key_tap[vk] = 1;
            }
            keys[vk] = 1;
            break;
        }
        case SDL_EVENT_GAMEPAD_BUTTON_DOWN:
            // Only the tap is latched here; release needs no case because the poll samples what is
            // held.
            for (const button_bit& m : kButtonMap)
                if (m.button == e->gbutton.button) pad_tap |= 1u << m.bit;
            break;
        case SDL_EVENT_GAMEPAD_ADDED: pad_added(e->gdevice.which); break;
        case SDL_EVENT_GAMEPAD_REMOVED: pad_removed(e->gdevice.which); break;
        default: break;
    }
}

// A second poll in the same pass would replace the published taps with an empty batch before
// anyone read them.
void input_poll() {
    uint32_t held = 0;
    for (int i = 0; i < npads; ++i) held |= sample_pad(pads[i]);
    pad_tap_now = pad_tap;
    pad_tap = 0;
    memcpy(key_tap_now, key_tap, sizeof key_tap);
    memset(key_tap, 0, sizeof key_tap);
    pad_state = held;
    // With Back held (0x100) and Start tapped (0x200) this is 0x1300. If pad_prev was 0x100, fresh
    // is 0x1200 and the loop picks bit 9, Start, ahead of the guide bit.
    const uint32_t combined = with_chord(held | pad_tap_now);
    const uint32_t fresh = combined & ~pad_prev;
    for (int bit = 0; bit < INPUT_PAD_BITS; ++bit)
        if (fresh & (1u << bit)) {
            last_pad = bit;
            break;
        }
    // Storing taps too means a press seen first as a tap and then as held is reported once.
    pad_prev = combined;
}

int input_key(int vk) {
    if (vk < 1 || vk > 255) return 0;
    return keys[vk] || key_tap_now[vk] ? 1 : 0;
}

// The chord is applied again because pad_state is stored without it.
uint32_t input_pad_buttons() { return with_chord(pad_state | pad_tap_now); }

// Set directly by the key event, so unlike the pad latch it needs no poll first.
int input_last_key_pressed() {
    const int k = last_key;
    last_key = 0;
    return k;
}

int input_last_pad_pressed() {
    const int p = last_pad;
    last_pad = -1;
    return p;
}

// Drops only the two untaken presses; held state and collected taps stay, so a pad tap not yet
// polled can still appear at the next poll.
void input_flush_edges() {
    last_key = 0;
    last_pad = -1;
}

int input_pad_count() { return npads; }

const char* input_pad_name(int index) {
    if (index < 0 || index >= npads) return "";
    return pad_label(pads[index]);
}

const char* key_name(int vk) {
    static char buf[32];
    switch (vk) {
        case 0: return "-";
        case 8: return "Backspace";
        case 9: return "Tab";
        case 13: return "Enter";
        case 17: return "Ctrl";
        case 18: return "Alt";
        case 19: return "Pause";
        case 27: return "Esc";
        case 32: return "Space";
        case 33: return "Page Up";
        case 34: return "Page Down";
        case 35: return "End";
        case 36: return "Home";
        case 37: return "Left";
        case 38: return "Up";
        case 39: return "Right";
        case 40: return "Down";
        case 45: return "Insert";
        case 46: return "Delete";
        case 91: return "Super";
        case 106: return "Num *";
        case 107: return "Num +";
        case 109: return "Num -";
        case 110: return "Num .";
        case 111: return "Num /";
        case 160: return "Left Shift";
        case 161: return "Right Shift";
        default: break;
    }
    // Digit and letter codes equal their ASCII values. The other ranges subtract a base: 135 gives
    // F24, and 186 indexes the first character, ';'.
    if ((vk >= 48 && vk <= 57) || (vk >= 65 && vk <= 90)) snprintf(buf, sizeof buf, "%c", vk);
    else if (vk >= 96 && vk <= 105) snprintf(buf, sizeof buf, "Num %d", vk - 96);
    else if (vk >= 112 && vk <= 135) snprintf(buf, sizeof buf, "F%d", vk - 111);
    else if (vk >= 186 && vk <= 192) snprintf(buf, sizeof buf, "%c", ";=,-./`"[vk - 186]);
    else if (vk >= 219 && vk <= 222) snprintf(buf, sizeof buf, "%c", "[\\]'"[vk - 219]);
    else snprintf(buf, sizeof buf, "Key %d", vk);
    return buf;
}

// Keys are passed as a lookup function, pads as a ready mask.
int input_bind_down(int action) { return cfg_bind_down(cfg, action, input_key, input_pad_buttons()); }

uint16_t input_zd_mask() { return cfg_pad_word(cfg, input_key, input_pad_buttons()); }

// Pads are closed before their pointers are wiped. A pad is opened again only by another added
// event.
void input_reset() {
    for (int i = 0; i < npads; ++i) SDL_CloseGamepad(pads[i]);
    memset(pads, 0, sizeof pads);
    npads = 0;
    memset(keys, 0, sizeof keys);
    memset(key_tap, 0, sizeof key_tap);
    memset(key_tap_now, 0, sizeof key_tap_now);
    last_key = 0;
    pad_tap = pad_tap_now = pad_state = pad_prev = 0;
    last_pad = -1;
}
