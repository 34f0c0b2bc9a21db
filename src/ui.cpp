// Stand-in menu: starts the game at once; messages go to the standard error stream.
#include "ui.h"

#include <cstdarg>
#include <cstdio>

void ui_init() {}

int ui_frame(uint8_t kind) { return kind ? 2 : 1; }

void ui_mouse(int, int, uint8_t, int) {}

void ui_debug_set(int, int) {}

void osd_message(const char* fmt, ...) {
    char text[160];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    fprintf(stderr, "osd: %s\n", text);
}

void osd_draw(double) {}

void ui_set_preview_frames(const argb_pixel* const*, const int32_t*, const int16_t*, int) {}
void ui_set_preview_wide(const argb_pixel* const*, const int32_t*, const int32_t*) {}
void ui_set_intro_still(int, const argb_pixel*, int, int) {}
void osd_caption(const char*, int, int, int, int, float) {}
ui_debug_info ui_debug_get() { return {}; }
const char* osd_current() { return ""; }
