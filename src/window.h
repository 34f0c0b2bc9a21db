// The small tool window of the installer, uninstaller and disc wizard: an SDL window
// with a 2-D renderer showing the widget toolkit's canvas.
#pragma once
#include <cstdint>

#include "gfx.h"

// Runs a tool window until the page function returns non-zero (its value is returned)
// or the window is closed (-1). The title is a 32-bit character string.
int gfx_window(const char32_t* title, int width, int height, gfx_page_fn page);

// Takes the path of a file or folder dropped on the window into gfx_drop. A path that
// does not fit is refused with a message, never cut; false then.
bool gfx_take_drop(const char* path);

// Pixel scale of a tool window of the given logical height on a display whose usable
// height is usable_h (<= 0: unknown).
int gfx_window_scale(int usable_h, int logical_h);

// Test hook: when set, called once per frame after the events, before the page runs.
extern void (*gfx_window_hook)();
