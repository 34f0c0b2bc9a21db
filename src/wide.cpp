// Widescreen mode (being filled in): every hook finds nothing to do.
#include "wide.h"

static int wide_on;

void wide_enable(int on) { wide_on = on; }
bool wide_stage() { return false; }
void wide_reset() {}
void wide_disc() {}
void wide_check() {}
void wide_frame() {}
void wide_wram_to_main() {}
int wide_trap(m68k_cpu*, int) { return 0; }
void level_drawn() {}
int wide_target(int, int, int) { return 0; }
int pic_ext(int, int, int, int, int) { return -1; }
int title_remap(int, int column, int, int*, int) { return column; }
int menu_remap(int, int column, int, int*, int) { return column; }
void pic_dma(uint32_t, uint32_t, uint32_t) {}
uint32_t wide_title_digest() { return 0; }
wide_status wide_get_status() { return wide_status{-1, uint8_t(wide_on), 0, 0, 0, 0, 0, 0, -1, -1, nullptr, 0, 0, 0, {0, 0}, 0}; }
