#include "version.h"

#include <cstring>

const disc_release disc_versions[] = {
    {"Zelko the Brackwen CD (Japan)", "", 330},
    {nullptr, nullptr, 0},
};

const disc_release* disc_version(const char* digest) {
    (void)digest;
    return nullptr;
}
