// Known releases of the game disc, told apart by the SHA-1 of their data volume.
#pragma once
#include <cstdint>

struct disc_release {
    const char* name;
    const char* digest;   // 40 lower-case hexadecimal digits
    int32_t value;
};

// Rows of known releases, closed by an all-zero row.
extern const disc_release disc_versions[];

// The row whose digest equals `digest` exactly (case matters), or nullptr.
const disc_release* disc_version(const char* digest);
