// Stand-in for the widescreen patch until it is built: every hook finds nothing to do,
// which is also what the real patch does on a disc it does not know.
#include "wide.h"

static int wide_on;

void wide_enable(int on) { wide_on = on; }
void wide_disc() {}
void wide_reset() {}
void wide_check() {}
void wide_frame() {}
void wide_wram_to_main() {}
int wide_trap(m68k_cpu*, int) { return 0; }
