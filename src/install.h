// Data folder, installer and desktop integration. Stand-in until it lands: the working
// directory stays as it is and nothing is installed.
#pragma once

struct SDL_Window;

// 1 = go on to the disc wizard and the game, 0 = exit now.
int plat_home();
// Sets the window's icon (nothing yet).
void sdl_icon(SDL_Window* window);
