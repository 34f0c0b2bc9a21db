#include "window.h"
void (*gfx_window_hook)();
int gfx_window(const char32_t*, int, int, gfx_page_fn) { return -1; }
int gfx_window_scale(int, int) { return 2; }
