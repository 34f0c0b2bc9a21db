// Stand-in for the act-continue patch until it is built: nothing to patch, no trap handled.
#include "zones.h"

bool zones_frame() { return false; }
int zones_trap(m68k_cpu*, int) { return 0; }
