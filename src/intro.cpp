// Stand-in intro controller: the game always plays its own opening.
#include "intro.h"

void intro_reset(bool) {}
bool intro_step(int16_t*, int* count, int, double) {
    if (count) *count = 0;
    return false;
}
int intro_hold_step(bool, int16_t*, int, double) { return 0; }
bool intro_holding() { return false; }
bool intro_active() { return false; }
int intro_stage() { return -1; }
void intro_draw(int, int, int, int) {}
const char* intro_status() { return ""; }
bool intro_still(argb_pixel*, int, int) { return false; }
void intro_state_loaded() {}
