#include "res.h"

const uint8_t* icon_rgba() { return nullptr; }
const uint8_t* icon_png(size_t* length) {
    *length = 0;
    return nullptr;
}
