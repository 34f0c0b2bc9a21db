// Stand-in: no disc has been installed.
#include "discwiz.h"

const char* disc_wizard() { return nullptr; }
