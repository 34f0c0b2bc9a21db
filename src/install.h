// Data folder, installer and uninstaller with desktop integration, and the outside
// file and folder pickers. Runs on the main thread before the game.
#pragma once
#include <cstddef>

#include "gfx.h"

struct SDL_Window;

// Makes the data folder the working directory, takes it over (one window per folder) and
// runs the installer or uninstaller window when needed. 1 = go on (disc wizard and game);
// 0 = exit now; -1 = exit with status 1: the data folder could not be made or entered, or
// another window plays from it (said in a box and on the standard error stream).
int plat_home();
// Asks the player for a disc image file (folder false) or a folder (folder true) with an
// outside picker program. 1 = a path was written to out, 0 = cancelled, -1 = no picker.
int plat_pick(bool folder, char* out, int size);
// Sets the window's icon from the embedded picture.
void sdl_icon(SDL_Window* window);

// Formats a path text into out; a result that would not fit fails (out emptied), it is
// never cut to another name.
[[gnu::format(printf, 3, 4)]] bool install_fmt(char* out, size_t size, const char* f, ...);

// The real path of the AppImage this program runs from, only when the running program
// really is inside that AppImage's mounted folder; false for a plain build.
bool install_appimage(char* out, int size);

// The tool-window loop the installer and the disc wizard open their pages with
// (gfx_window); tests put a driver here that runs the pages without a window.
typedef int (*tool_window_fn)(const char32_t* title, int width, int height, gfx_page_fn page);
extern tool_window_fn install_window;
// Test seam: the program file that "/proc/self/exe" names (null: the real one).
extern const char* install_exe_override;
// Test views of the installer window: its current page and the folder text page 0 shows.
int install_page();
const char* install_shown();
