// The program's icon, drawn with our own vector renderer the first time it is asked
// for: a 64 x 64 picture for the window icon and a 256 x 256 PNG file for the desktop.
// Main thread only.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr int icon_size = 64;
constexpr int icon_png_side = 256;

// icon_size x icon_size pixels, 4 bytes each in the order R, G, B, A, rows top to bottom.
const uint8_t* icon_rgba();
// A PNG file of icon_png_side x icon_png_side pixels, 8-bit RGBA; its length in *length.
const uint8_t* icon_png(size_t* length);
