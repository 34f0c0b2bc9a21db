// Stand-in: the working directory stays as it is; nothing is installed.
#include "install.h"

int plat_home() { return 1; }
void sdl_icon(SDL_Window*) {}
