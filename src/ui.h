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

// Shows a message for 2500 ms (printf-style, cut to 159 characters).
void osd_message(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Draws the message box and, with show_fps, the frame counter at the window's top left.
void osd_draw(double fps);
// Draws a caption at the lower right corner of the rectangle, faded by alpha (0..1).
void osd_caption(const char* text, int x, int y, int w, int h, float alpha);

// ---- inspection for tests ----
struct ui_debug_info {
    int sel, page, csel, ccol, capture, scene, hover, nitems;
};
ui_debug_info ui_debug_get();
// The current message text, or an empty text once it has expired.
const char* osd_current();
