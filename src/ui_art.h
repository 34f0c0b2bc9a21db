// The look of the start/pause menu, the on-screen messages and the intro caption: a
// fixed 1280 x 800 page design scaled into any target, drawn with the vector renderer.
#pragma once
#include <cstdint>

#include "vg.h"

struct art_rect {
    int x, y, w, h;   // device pixels
};

// One display row of the menu list.
struct ui_row {
    const char* label;
    const char* value;   // or nullptr
    int filled;          // slider squares filled
    int total;           // slider squares in all; above 0 makes the row a slider
    uint8_t enabled;
    uint8_t arrows;      // draw the change arrows when highlighted
};

void art_begin(argb_pixel* pixels, int width, int height);
art_rect art_dev(float x, float y, float w, float h);
void art_page_pos(int x, int y, float* px, float* py);
void art_background(int kind);
art_rect art_monitor();
// The monitor's screen rectangle, as art_monitor returns it, without drawing.
art_rect art_monitor_screen();
art_rect art_inset();
// The device rectangle of the inset with its frame (art_inset draws both).
art_rect art_inset_frame();
void art_help(const char* text);
// The two halves of art_help: the box, and the text in it.
void art_help_box();
void art_help_text(const char* text);
void art_list(const ui_row* rows, int count, int marker, float top, float row_h, float bar);
void art_select(float x, float y, float w, float h);
void art_columns(const char* a, const char* b, const char* c, float y, float x2, float x3);
void art_cell(const char* text, uint8_t selected, uint8_t capturing, float x, float y, float w, float h);
void art_text(int font, argb_pixel colour, const char* text, float size, float x, float y);
void art_note(art_rect screen, const char* text);
void art_band(const char* const* keys, const char* const* words, int count, const char* status, uint8_t button);
art_rect art_band_button();
void art_paused();
void art_osd(argb_pixel* pixels, int width, int height, const char* message, const char* counter, float scale);
void art_caption_size(const char* text, int* width, int* height, float scale);
void art_caption(argb_pixel* pixels, int width, int height, const char* text, float scale);

// Which row of the list is highlighted at bar position p (-1 while the bar slides).
int art_highlighted_row(float bar);
