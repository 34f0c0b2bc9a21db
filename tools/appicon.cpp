// Writes the program's 256 x 256 icon, the PNG the installer installs, to a file: the
// AppImage carries it beside its desktop entry (scripts/appimage).
#include <cstdio>

#include "res.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: appicon OUT.png\n");
        return 2;
    }
    size_t length = 0;
    const uint8_t* png = icon_png(&length);
    FILE* f = fopen(argv[1], "wb");
    bool ok = f && png && length > 0 && fwrite(png, 1, length, f) == length;
    if (f && fclose(f) != 0) ok = false;
    if (!ok) fprintf(stderr, "appicon: can't write %s\n", argv[1]);
    return ok ? 0 : 1;
}
