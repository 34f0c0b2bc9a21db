// Small helpers shared by the disc reader's files (disc, disc_audio, disc_chd).
#pragma once

#include <sys/stat.h>

#include <cctype>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

// Writes a formatted message into a caller's buffer; nothing when there is none.
[[gnu::format(printf, 3, 4)]] inline void disc_err_set(char* err, int errlen, const char* fmt, ...) {
    if (!err || errlen <= 0) return;
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(err, size_t(errlen), fmt, ap);
    va_end(ap);
}

// Compares two names without regard to ASCII case.
inline bool disc_ieq(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b)
        if (tolower(static_cast<unsigned char>(*a)) != tolower(static_cast<unsigned char>(*b))) return false;
    return *a == *b;
}

// The text after the last '.' of the file name, or "" when there is none (a dot in a
// folder name is not the file's).
inline const char* disc_ext_of(const char* path) {
    const char* slash = strrchr(path, '/');
    const char* dot = strrchr(slash ? slash + 1 : path, '.');
    return dot ? dot + 1 : "";
}

// The size of an open file, 0 when it cannot be told.
inline int64_t disc_file_size(FILE* f) {
    struct stat st;
    return fstat(fileno(f), &st) == 0 ? int64_t(st.st_size) : 0;
}

inline uint32_t disc_le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
inline uint32_t disc_be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

// a / b rounded towards minus infinity (b > 0), so that positions before a file's start
// keep their order.
inline int64_t disc_floor_div(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }
