// Immediate-mode widget toolkit of the small tool windows (installer, uninstaller,
// disc wizard). Widgets are identified by the order they are drawn in each frame.
// Coordinates are logical units; the canvas holds them scaled to pixels. Main thread only.
#pragma once
#include <cstdint>

#include "vg.h"

typedef uint32_t gfx_color;   // 0x00BBGGRR, always drawn opaque
typedef int (*gfx_page_fn)();   // 0 keeps the window open; anything else closes it

// Input of the current frame, written by the window loop and cleared by gfx_frame.
extern int gfx_mx, gfx_my;   // mouse in logical units, -1 before any motion
extern uint8_t gfx_click;    // left button pressed
extern int gfx_key;          // key pressed (vk_code)
extern uint8_t gfx_moved;    // mouse moved
extern char gfx_drop[1024];  // path of the last file or folder dropped on the window

extern argb_pixel* canvas;
extern int gfx_pw, gfx_ph;
extern float gfx_scale;

void gfx_canvas(int width, int height, float scale);
void gfx_begin();
int gfx_frame(gfx_page_fn page, uint8_t shift);

// Text styles: 0 large (font 0), 1 body (font 2), 2 small print (font 3), 3 caption (font 1).
void fill(float x, float y, float w, float h, gfx_color colour);
void text(float x, float y, int style, gfx_color colour, const char* s);
int text_w(int style, const char* s);
void text_r(float x, float y, int style, gfx_color colour, const char* s);
void text_wrap(float x, float y, float max_width, int style, gfx_color colour, const char* s);
void text_fit(float x, float y, float max_width, int style, gfx_color colour, const char* s);
int font_height(int style);
void panel(float x, float y, float w, float h, gfx_color fill_colour, gfx_color border);
void tab(float x, float y, const char* title);
void logo(float x, float y);
void sparkle(float x, float y);
void stars();
bool gfx_button(int x, int y, int width, const char* label);
bool gfx_check(int x, int y, const char* label, int* value);

// The opaque picture colour of a toolkit colour.
argb_pixel gfx_argb(gfx_color c);
