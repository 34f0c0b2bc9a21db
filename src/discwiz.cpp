#include "discwiz.h"

const char* disc_wizard() { return nullptr; }
