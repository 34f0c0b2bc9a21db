#include "version.h"

#include <cstring>

// The digest of the tested release's data volume is a build setting. Its default is
// empty, which no disc's 40-digit fingerprint equals: every disc is then taken as an
// unknown pressing and the player is asked to confirm it.
#ifndef ORVANE_RELEASE_DIGEST
#define ORVANE_RELEASE_DIGEST ""
#endif

const disc_release disc_versions[] = {
    {"Zelko the Brackwen CD (Japan)", ORVANE_RELEASE_DIGEST, 330},
    {nullptr, nullptr, 0},
};

const disc_release* disc_version(const char* digest) {
    return digest && !strcmp(digest, disc_versions[0].digest) ? &disc_versions[0] : nullptr;
}
