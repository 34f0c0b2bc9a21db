// Windowed-sinc resampler: turns one sound source's samples, at the source's own
// rate, into frames at the output rate (48 kHz for the mixer).
#pragma once
#include <cstdint>

// Input history length; a power of two so the ring index is a mask.
constexpr uint32_t RS_HIST = 4096;

struct rs_state {
    double ratio;       // input samples per output frame
    double pos;         // position of the next output frame, in input samples
    uint64_t written;   // input samples appended since the start
    uint64_t zeros;     // how many of the last samples appended were silent (both sides 0)
    int32_t taps;       // half-width of the kernel in input samples
    float* coef;        // kernel table, taps * 256 + 2 entries, owned by the record
    float hist_l[RS_HIST];
    float hist_r[RS_HIST];
};

// Builds the record for the given rates. A table built before must be released first.
void rs_init(rs_state* rs, double in_rate, double out_rate);
// Releases the kernel table.
void rs_free(rs_state* rs);
// Produces the next output frame; only call when rs_ready.
void rs_pop(rs_state* rs, float* left, float* right);

// Appends one input sample.
inline void rs_push(rs_state* rs, float left, float right) {
    const uint32_t i = static_cast<uint32_t>(rs->written) & (RS_HIST - 1);
    rs->hist_l[i] = left;
    rs->hist_r[i] = right;
    rs->written += 1;
    rs->zeros = (left == 0.0f && right == 0.0f) ? rs->zeros + 1 : 0;
}

// True when every input sample the next frame needs has arrived.
inline bool rs_ready(const rs_state* rs) {
    return static_cast<double>(rs->taps) + rs->pos < static_cast<double>(rs->written);
}
