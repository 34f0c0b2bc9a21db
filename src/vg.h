// A small immediate-mode 2-D vector renderer: closed contours under an affine
// transform, filled with one colour, anti-aliased by exact area coverage, into a pixel
// buffer owned by the caller. Main thread only.
#pragma once
#include <cstdint>

typedef uint32_t argb_pixel;   // 0xAARRGGBB, straight alpha

void vg_target(argb_pixel* pixels, int width, int height);
void vg_clear(argb_pixel colour);
// Damage record for redrawing only what changed: while set, every fill into the given
// pixels widens, for each row r (below rows) of its box, the span [row_lo[r], row_hi[r])
// to the box's columns. nullptr stops recording. vg_clear is not recorded.
void vg_damage(const argb_pixel* pixels, int* row_lo, int* row_hi, int rows);
// Deferred drawing, so that a picture whose fills are the same as last time is left as
// it is: from vg_defer on, fills into the given pixels are recorded instead of drawn.
// vg_defer_end ends the recording and tells whether it differs from the one before it
// (or the target's size does); vg_defer_draw then draws the recorded fills in order into
// the current target, which must be the recorded one.
void vg_defer(const argb_pixel* pixels);
bool vg_defer_end();
void vg_defer_draw();

void vg_reset();
void vg_push();
void vg_pop();
void vg_translate(float tx, float ty);
void vg_scale(float sx, float sy);
void vg_rotate(float degrees);
void vg_skewx(float degrees);

void vg_begin();
void vg_move(float x, float y);
void vg_line(float x, float y);
void vg_quad(float cx, float cy, float x, float y);
void vg_close();
void vg_poly(const float* xy, int n);
void vg_rect(float x, float y, float w, float h);
void vg_circle(float cx, float cy, float r);
void vg_ring(float cx, float cy, float outer, float thickness);
void vg_stroke(const float* xy, int n, uint8_t closed, float width);
void vg_fill(argb_pixel colour);

// The append step the text renderer shares: transforms a user point, appends it to the
// current contour and makes it the current point.
void vg_addp(float x, float y);

// Text in the embedded fonts (0-4), added to the current path; px is the size in user
// units that ascent - descent spans. Returns the advance width (not including x).
float vg_text(int font, const char* text, float px, float x, float y);
float vg_text_w(int font, const char* text, float px);
float vg_ascent(int font, float px);
// Word-wraps the text to max_width (only blanks separate words); returns the height used.
float vg_text_wrap(int font, const char* text, float px, float x, float y, float max_width, float line_height);
