// Lookup pairs of a build without translated code: none. Weak, like rc_tables.cpp, so a
// generated rc_entries file replaces them.
#include "recomp.h"

[[gnu::weak]] extern const int32_t rc_nentries = 0;
[[gnu::weak]] extern const uint32_t rc_keys[1] = {};
[[gnu::weak]] extern const uint32_t rc_vals[1] = {};
