// Windowed-sinc resampler: turns one sound source's samples, at the source's own
// rate, into frames at the output rate (48 kHz for the mixer).
#pragma once
#include <cstdint>

// Input history length; a power of two so the ring index is a mask.
constexpr uint32_t RS_HIST = 4096;

struct rs_state {
    double ratio;         // input samples per output frame (for information; steps are exact)
    // Input samples per output frame, exactly: step_whole + step_frac / den.
    uint64_t step_whole, step_frac, den;
    // Position of the next output frame in input samples since the start, exactly:
    // whole + frac / den, so it never drifts however long the sound runs.
    uint64_t whole, frac;
    uint64_t written;     // input samples appended since the start
    uint64_t sound_end;   // one past the last sample appended that was not silent (both sides 0)
    int32_t taps;         // half-width of the kernel in input samples
    uint8_t mono;         // the right side is never stored: it is always the left one
    float* coef;          // kernel table, taps * 256 + 2 entries, owned by the record
    float* rows;          // the same weights per phase, laid out for one frame (below)
    // Sample k at index k mod RS_HIST and again RS_HIST further, so that the samples
    // under the kernel always lie side by side.
    float hist_l[2 * RS_HIST];
    float hist_r[2 * RS_HIST];
};

// Builds the record for an input rate of in_num / in_den Hz and an output rate of
// out_hz Hz; mono records take the left side for both. A table built before must be
// released first.
void rs_init(rs_state* rs, uint64_t in_num, uint64_t in_den, uint64_t out_hz, bool mono = false);
// A kernel table of its own: a Kaiser-windowed sinc of the given half-width (in input
// samples) and cutoff (cycles per input sample), at 256 phases per sample, taps * 256 + 2
// entries, whole-sample weights adding up to 1. The caller owns it (delete[]).
float* rs_kernel(int32_t taps, double fc);
// The 2 * taps weights of one frame at fraction phi (0 <= phi < 1) past sample f, for
// samples f - taps + 1 up to f + taps in that order, as the resampler itself takes them.
void rs_weights(const float* table, int32_t taps, double phi, float* w);
// Releases the kernel tables.
void rs_free(rs_state* rs);
// Starts the record afresh (no samples, first frame ahead), keeping its tables: the same
// as releasing it and building it again for the same rates.
void rs_reset(rs_state* rs);
// Produces the next output frame; only call when rs_ready.
void rs_pop(rs_state* rs, float* left, float* right);
// Produces the next n output frames; only call when that many are ready (rs_frames_ready).
void rs_pop_block(rs_state* rs, int32_t n, float* left, float* right);
// How many output frames the samples appended so far allow, at most limit.
int32_t rs_frames_ready(const rs_state* rs, int32_t limit);

// Appends one input sample.
inline void rs_push(rs_state* rs, float left, float right) {
    const uint32_t i = static_cast<uint32_t>(rs->written) & (RS_HIST - 1);
    rs->hist_l[i] = rs->hist_l[i + RS_HIST] = left;
    if (!rs->mono) rs->hist_r[i] = rs->hist_r[i + RS_HIST] = right;
    rs->written += 1;
    if (left != 0.0f || right != 0.0f) rs->sound_end = rs->written;
}

// Appends the same sample n times.
void rs_push_many(rs_state* rs, float left, float right, uint64_t n);

// True when every input sample the next frame needs has arrived.
inline bool rs_ready(const rs_state* rs) {
    return rs->whole + static_cast<uint64_t>(rs->taps) < rs->written;
}

// Moves a position (whole, frac) of the record on by one output frame.
inline void rs_step(const rs_state* rs, uint64_t* whole, uint64_t* frac) {
    *whole += rs->step_whole;
    *frac += rs->step_frac;
    if (*frac >= rs->den) {
        *frac -= rs->den;
        *whole += 1;
    }
}
