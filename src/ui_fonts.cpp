#include "ui_fonts.h"

#include "ui_fonts_data.inc"

const unsigned char* const vg_font_data[vg_font_count] = {font_files[0], font_files[1], font_files[2],
                                                          font_files[3], font_files[4]};
const int vg_font_size[vg_font_count] = {font_file_sizes[0], font_file_sizes[1], font_file_sizes[2],
                                         font_file_sizes[3], font_file_sizes[4]};
