/*
 * Publishes the embedded font and licence tables under the names other code uses, and writes the
 * licence texts to a folder, skipping files that already match.
 */
#include "ui_fonts.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "files.h"
#include "platform.h"

#include "ui_fonts_data.inc"

const unsigned char* const vg_font_data[vg_font_count] = {font_files[0], font_files[1], font_files[2],
                                                          font_files[3], font_files[4]};
const int vg_font_size[vg_font_count] = {font_file_sizes[0], font_file_sizes[1], font_file_sizes[2],
                                         font_file_sizes[3], font_file_sizes[4]};

// Stops the build when the embedded licence count and the public one differ; the lists below must
// then change too.
static_assert(sizeof licence_names / sizeof licence_names[0] == ui_fonts_licence_count);
const char* const ui_fonts_licence_name[ui_fonts_licence_count] = {licence_names[0], licence_names[1]};
const unsigned char* const ui_fonts_licence_text[ui_fonts_licence_count] = {licence_texts[0], licence_texts[1]};
const int ui_fonts_licence_size[ui_fonts_licence_count] = {licence_sizes[0], licence_sizes[1]};

namespace {

bool holds(const std::string& path, const unsigned char* text, int size) {
    FILE* f = file_open_read(path.c_str());
    if (!f) return false;
    // One byte more than the text, so a longer file reads as size + 1 bytes and fails the length
    // test instead of matching on its beginning.
    std::vector<unsigned char> have(size_t(size) + 1);
    const size_t n = fread(have.data(), 1, have.size(), f);
    fclose(f);
    return n == size_t(size) && std::equal(text, text + size, have.begin());
}

}  // namespace

bool ui_fonts_write_licences(const char* folder) {
    plat_mkdir(folder);
    bool ok = true;
    for (int i = 0; i < ui_fonts_licence_count; ++i) {
        const std::string path = std::string(folder) + "/" + ui_fonts_licence_name[i];
        const unsigned char* text = ui_fonts_licence_text[i];
        const int size = ui_fonts_licence_size[i];
        if (holds(path, text, size)) continue;
        // The write stands before ok, so an earlier failure does not keep the remaining files from
        // being written.
        ok = file_write_whole(path.c_str(), text, size_t(size)) && ok;
    }
    return ok;
}
