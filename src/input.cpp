#include "input.h"
const char* const pad_button_names[INPUT_PAD_BITS] = {};
void input_init() {}
void input_event(const SDL_Event*) {}
void input_poll() {}
int input_key(int) { return 0; }
uint32_t input_pad_buttons() { return 0; }
int input_last_key_pressed() { return 0; }
int input_last_pad_pressed() { return -1; }
void input_flush_edges() {}
int input_pad_count() { return 0; }
const char* input_pad_name(int) { return ""; }
const char* key_name(int) { return "-"; }
int sdl_vk(uint32_t, int) { return 0; }
int input_bind_down(int) { return 0; }
uint16_t input_zd_mask() { return 0; }
void input_reset() {}
