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
