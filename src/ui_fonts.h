// The five fonts embedded in the program, as whole TrueType files:
// 0 Archivo Black expanded, 1 Archivo Black extra-condensed, 2 Archivo Bold,
// 3 Archivo Medium (all Latin), 4 Dela Gothic One (katakana and Japanese punctuation);
// and their licence texts (SIL Open Font License 1.1, one per family), which go with
// every copy of the program.
#pragma once

constexpr int vg_font_count = 5;
extern const unsigned char* const vg_font_data[vg_font_count];
extern const int vg_font_size[vg_font_count];   // 0 = missing

constexpr int ui_fonts_licence_count = 2;
// File names ("Archivo-OFL.txt", "DelaGothicOne-OFL.txt"), texts and their sizes.
extern const char* const ui_fonts_licence_name[ui_fonts_licence_count];
extern const unsigned char* const ui_fonts_licence_text[ui_fonts_licence_count];
extern const int ui_fonts_licence_size[ui_fonts_licence_count];

// Writes the licence texts into folder (made when missing); a file that already holds
// its text is left alone. False when a file could not be written.
bool ui_fonts_write_licences(const char* folder);
