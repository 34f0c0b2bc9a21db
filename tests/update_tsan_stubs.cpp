// What the updater calls outside itself, for its ThreadSanitizer test program, which
// builds only the updater: saving is a no-op and the AppImage is trusted as the
// installer trusts it (APPDIR must hold the program file).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "build_id.h"
#include "install.h"

std::string uitest_prefix;
const char build_id[41] = "";
const char* install_exe_override = nullptr;

bool cfg_save(const char* path) {
    FILE* f = fopen(path, "w");
    return f && fclose(f) == 0;
}
bool bram_dirty() { return false; }
bool bram_save(const char*) { return true; }

bool install_appimage(char* out, int size) {
    const char* image = getenv("APPIMAGE");
    const char* appdir = getenv("APPDIR");
    if (!image || !appdir || !install_exe_override) return false;
    char* img = realpath(image, nullptr);
    char* dir = realpath(appdir, nullptr);
    bool ok = img && dir && !strncmp(install_exe_override, dir, strlen(dir)) && int(strlen(img)) < size;
    if (ok) snprintf(out, size_t(size), "%s", img);
    free(img);
    free(dir);
    return ok;
}
