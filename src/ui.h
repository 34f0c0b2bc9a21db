// Start/pause menu and on-screen messages. Stand-in until the menu lands: the menu
// starts the game at once, messages go to the standard error stream.
#pragma once
#include <cstdint>

void ui_init();
// One menu frame: 0 stay, 1 start the game, 2 resume, 3 quit, 4 reset the machine.
int ui_frame(uint8_t kind);
void ui_mouse(int x, int y, uint8_t held, int wheel);
void ui_debug_set(int sel, int page);
void osd_message(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void osd_draw(double fps);
