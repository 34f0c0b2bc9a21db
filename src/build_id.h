#pragma once
// Commit id of this build: 40 hexadecimal digits, or empty for a build outside git.
extern const char build_id[41];
