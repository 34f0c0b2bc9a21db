// The five fonts embedded in the program, as whole TrueType files:
// 0 Archivo Black expanded, 1 Archivo Black extra-condensed, 2 Archivo Bold,
// 3 Archivo Medium (all Latin), 4 Dela Gothic One (katakana and Japanese punctuation).
#pragma once

constexpr int vg_font_count = 5;
extern const unsigned char* const vg_font_data[vg_font_count];
extern const int vg_font_size[vg_font_count];   // 0 = missing
