// The start and pause menus (settings list, Controls page, preview monitor, key band,
// update button), the on-screen messages and the intro caption. Main thread only.
#pragma once
#include <cstdint>

#include "vg.h"   // argb_pixel

// Resets the selection, the page and any capture; inputs held when the menu opens do
// nothing until released.
void ui_init();
// One menu frame (kind 0 start menu, 1 pause menu): input, drawing and presentation.
// Returns 0 stay, 1 start the game, 2 resume, 3 quit, 4 reset the machine.
int ui_frame(uint8_t kind);
// Pointer position in window pixels, left button held, wheel steps since the last call.
void ui_mouse(int x, int y, uint8_t held, int wheel);
// Sets the selection and the page directly (scripted menu test).
void ui_debug_set(int sel, int page);

// Preview hand-over. Pictures are 224 lines, rows packed at their own width; the
// menu keeps the pointers, so the buffers must live as long as the program.
// The third argument of ui_set_preview_frames is not used.
void ui_set_preview_frames(const argb_pixel* const pics[2], const int32_t widths[2], const int16_t* unused,
                           int clip_frames);
void ui_set_preview_wide(const argb_pixel* const pics[2], const int32_t widths[2], const int32_t exl[2]);
// Still 0: a frame of the game's own opening; 1: the remastered opening's still.
void ui_set_intro_still(int index, const argb_pixel* pic, int width, int height);
// Whether the last ui_frame drew the window: false when it would have drawn exactly
// what the window already shows, and then there is nothing to present either.
bool ui_presented();
// The window lost what it showed (uncovered, resized): the next frame draws the menu again.
void ui_show_again();
// The disc's start error, as soon as the preview run found it: the monitor says the disc
// does not start and the Start entry's help gives the reason. Empty or null clears it.
void ui_set_start_error(const char* text);

// Shows a message for 2500 ms (printf-style, cut to 159 characters).
void osd_message(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Draws the message box and, with show_fps, the frame counter at the window's top left.
void osd_draw(double fps);
// Draws a caption at the lower right corner of the rectangle, faded by alpha (0..1).
void osd_caption(const char* text, int x, int y, int w, int h, float alpha);

// Name shown for a pad binding (pad_button_mask bit + 1); "-" for none or unknown.
const char* ui_pad_label(int binding);

// ---- inspection for tests ----
struct ui_debug_info {
    int sel, page, csel, ccol, capture, scene, hover, nitems;
};
ui_debug_info ui_debug_get();
// The note drawn over the monitor in the last frame ("" for none) and the selected
// entry's help text.
const char* ui_debug_note();
const char* ui_debug_help();
// The current message text, or an empty text once it has expired.
const char* osd_current();

// Test seam: synthetic input, clock and window size. While set, ui_frame draws into its
// pictures (when the size is above 0) but presents nothing. nullptr restores the real ones.
struct ui_test_io {
    int (*key)(int vk);
    uint32_t (*pad_buttons)();
    int (*last_key)();
    int (*last_pad)();
    double (*now)();
    int width, height;
};
void ui_test_set_io(const ui_test_io* io);
// Value text of display row i in the last drawn frame ("" for none), nullptr past the end.
const char* ui_debug_row_value(int i);
int ui_debug_row_filled(int i);
// The menu picture of the last drawn frame (nullptr before the first), and its size.
const argb_pixel* ui_debug_pixels(int* w, int* h);
// Builds the caption picture osd_caption would show for a rectangle of height h.
const argb_pixel* osd_caption_test(const char* text, int h, float alpha, int* w, int* ch);
// The message overlay's size and its offset from the window's top left.
void osd_overlay_size(int window_h, int* w, int* h, int* at);
