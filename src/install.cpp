#include "install.h"

tool_window_fn install_window = nullptr;
const char* install_exe_override = nullptr;

int plat_home() { return 1; }
int plat_pick(bool, char*, int) { return -1; }
void sdl_icon(SDL_Window*) {}
bool install_appimage(char*, int) { return false; }
