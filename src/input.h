// Host input: SDL keyboard and gamepads turned into vk_code key numbers and one merged
// pad_button_mask, with latches so that a press shorter than one main-loop pass is
// still seen once. Main thread only.
#pragma once
#include <cstdint>

union SDL_Event;

constexpr int INPUT_MAX_PADS = 8;
constexpr int INPUT_PAD_BITS = 21;   // pad_button_mask bits 0-20

// pad_button_mask bits read as axes or as the guide chord (the buttons' bits are in the
// button map of input.cpp); the settings read the stick bits as the d-pad.
constexpr int INPUT_BIT_L2 = 6, INPUT_BIT_R2 = 7;   // triggers
constexpr int INPUT_BIT_BACK = 8, INPUT_BIT_START = 9, INPUT_BIT_GUIDE = 12;
constexpr int INPUT_BIT_STICK_UP = 17, INPUT_BIT_STICK_DOWN = 18, INPUT_BIT_STICK_LEFT = 19,
              INPUT_BIT_STICK_RIGHT = 20;

// Display names of the pad_button_mask bits, in bit order.
extern const char* const pad_button_names[INPUT_PAD_BITS];

// Starts SDL's gamepad subsystem; pads already plugged in arrive as added events.
void input_init();
// Every SDL event goes through here first: keys, focus, pad buttons, pad hot-plug.
void input_event(const SDL_Event* e);
// Once per pass after the events: samples the pads and publishes the taps.
void input_poll();

// 1 while the key is held or when it had a fresh press before the last poll.
int input_key(int vk);
// Buttons held at the last poll or tapped before it, all pads merged.
uint32_t input_pad_buttons();
// The latest fresh key press not yet taken (0 = none); taking it clears it.
int input_last_key_pressed();
// The lowest pad bit newly pressed at a poll and not yet taken (-1 = none).
int input_last_pad_pressed();
void input_flush_edges();
int input_pad_count();
const char* input_pad_name(int index);

// Display name of a vk_code; formatted names share one buffer the next call overwrites.
const char* key_name(int vk);
// vk_code of an SDL key: the layout's key code decides first, then the physical key.
int sdl_vk(uint32_t keycode, int scancode);

// The settings' bindings over the live input state.
int input_bind_down(int action);
uint16_t input_zd_mask();

// Closes every pad and clears all key and pad state (start of a run, tests).
void input_reset();
