// Kaiser-windowed sinc resampler. The kernel is tabulated once per record at 256
// phases per input sample; a frame costs 2 * taps table reads and multiply-adds.
#include "resample.h"

#include <cmath>
#include <cstring>
#include <numeric>

namespace {

constexpr int32_t PHASES = 256;
constexpr double KAISER_BETA = 8.6;
constexpr double PI = 3.14159265358979323846;

// The kernel is tabulated four entries at a time: each lane of these vectors does the
// very operations, in the very order, that one entry needs on its own (element-wise
// double arithmetic is the same on every host), and the four chains of divisions and
// multiplications run side by side instead of one after another.
typedef double double4 __attribute__((vector_size(32)));

// Modified Bessel function of the first kind, order 0: forty terms of its series.
void bessel_i0(const double4& y, double4* out) {
    const double4 half = y / 2.0;
    double4 term = half * 0.0 + 1.0;
    double4 sum = term;
    for (int k = 1; k < 40; k++) {
        const double4 f = half / static_cast<double>(k);
        term *= f * f;
        sum += term;
    }
    *out = sum;
}

// sin(x) for 0 <= x < 100 from additions and multiplications only, so the kernel
// tables come out the same on every host (the C library's sin may take other paths,
// fused multiply-adds among them, on other processors).
void kernel_sin(const double4& x, double4* out) {
    constexpr double PIO2_HI = 1.57079632673412561417e+00;  // first 33 bits of pi / 2
    constexpr double PIO2_LO = 6.07710050650619224932e-11;  // pi / 2 - PIO2_HI
    const double4 q = x / (PI / 2);
    double4 k;
    for (int i = 0; i < 4; i++) k[i] = std::nearbyint(q[i]);
    const double4 r = (x - k * PIO2_HI) - k * PIO2_LO;  // |r| <= pi / 4
    const double4 r2 = r * r;
    // Taylor series to the 23rd power: the first term left out is below 1e-25.
    double4 sin_r, cos_r;
    {
        double4 term = r, sum = r;
        for (int n = 1; n <= 11; n++) {
            term = -term * r2 / ((2.0 * n) * (2.0 * n + 1));
            sum += term;
        }
        sin_r = sum;
    }
    {
        double4 term = r * 0.0 + 1.0, sum = term;
        for (int n = 1; n <= 11; n++) {
            term = -term * r2 / ((2.0 * n - 1) * (2.0 * n));
            sum += term;
        }
        cos_r = sum;
    }
    for (int i = 0; i < 4; i++) {
        switch (static_cast<int64_t>(k[i]) & 3) {
        case 0: (*out)[i] = sin_r[i]; break;
        case 1: (*out)[i] = cos_r[i]; break;
        case 2: (*out)[i] = -sin_r[i]; break;
        default: (*out)[i] = -cos_r[i]; break;
        }
    }
}

constexpr int32_t MAX_TAPS = 128;  // the widest kernel the block code has room for
constexpr int32_t GROUP = 8;       // frames whose sums run side by side

// One frame's samples under the kernel and its weights, in the order they are summed.
struct frame_job {
    const float* l;
    const float* r;
    const float* before;  // weight rows of the two phases the frame lies between
    const float* after;
    float t, t2;          // where between them
    float w[2 * MAX_TAPS];
};

// Weights between two neighbouring phases: w = weight + step * t, element by element.
// Four at a time in a vector of the compiler's (plain element-wise single-precision
// arithmetic, the same on every host), the rest one by one.
typedef float float4 __attribute__((vector_size(16)));

inline void interpolate(const float* weight, const float* step, float t, float* w, int32_t n) {
    const float4 t4 = {t, t, t, t};
    int32_t j = 0;
    for (; j + 4 <= n; j += 4) {
        float4 a, b;
        std::memcpy(&a, weight + j, sizeof a);
        std::memcpy(&b, step + j, sizeof b);
        const float4 r = a + b * t4;
        std::memcpy(w + j, &r, sizeof r);
    }
    for (; j < n; j++) w[j] = weight[j] + step[j] * t;
}

// Places the frame at rs->pos and advances the position. Returns false for a frame
// whose samples are all silent: every product is a zero and the sums stay +0.
bool place_frame(rs_state* rs, frame_job* job) {
    const int32_t taps = rs->taps;
    const uint64_t f = rs->whole;
    const double phi = static_cast<double>(rs->frac) / static_cast<double>(rs->den);
    rs_step(rs, &rs->whole, &rs->frac);
    const uint64_t first = f + 1 - static_cast<uint64_t>(taps);  // f - taps + 1 up to f + taps
    if (rs->sound_end <= first) return false;
    const uint32_t at = static_cast<uint32_t>(first) & (RS_HIST - 1);
    job->l = rs->hist_l + at;
    job->r = rs->mono ? job->l : rs->hist_r + at;
    // Samples at or before the frame's position (distance pos - i), then after it
    // (distance i - pos); each weight is interpolated between neighbouring phases.
    const float p = static_cast<float>(phi * PHASES);
    const int32_t q = static_cast<int32_t>(p);
    job->t = p - static_cast<float>(q);
    const float p2 = static_cast<float>((1.0 - phi) * PHASES);
    const int32_t q2 = static_cast<int32_t>(p2);
    job->t2 = p2 - static_cast<float>(q2);
    job->before = rs->rows + static_cast<size_t>(q) * 4 * taps;
    job->after = rs->rows + static_cast<size_t>(q2) * 4 * taps + 2 * taps;
    __builtin_prefetch(job->before);  // the rows are read once the whole group is placed
    __builtin_prefetch(job->after);
    return true;
}

void frame_weights(frame_job* job, int32_t taps) {
    interpolate(job->before, job->before + taps, job->t, job->w, taps);
    interpolate(job->after, job->after + taps, job->t2, job->w + taps, taps);
}

inline float4 load4(const float* p) {
    float4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Two sets of four sums side by side: lane k of set a adds ha[k][j] * wa[k][j] for
// j = 0, 1, ... len - 1 in that order, and likewise set b, so each lane comes out as
// its own sum made one product at a time. The products of four steps are computed four
// lanes at a time and turned into one vector per step.
void sum_sets(const float* const ha[4], const float* const wa[4], const float* const hb[4],
              const float* const wb[4], int32_t len, float4* out_a, float4* out_b) {
    float4 a = {0.0f, 0.0f, 0.0f, 0.0f}, b = a;
    int32_t j = 0;
    for (; j + 4 <= len; j += 4) {
        const float4 a0 = load4(ha[0] + j) * load4(wa[0] + j), a1 = load4(ha[1] + j) * load4(wa[1] + j);
        const float4 a2 = load4(ha[2] + j) * load4(wa[2] + j), a3 = load4(ha[3] + j) * load4(wa[3] + j);
        const float4 b0 = load4(hb[0] + j) * load4(wb[0] + j), b1 = load4(hb[1] + j) * load4(wb[1] + j);
        const float4 b2 = load4(hb[2] + j) * load4(wb[2] + j), b3 = load4(hb[3] + j) * load4(wb[3] + j);
        const float4 a01lo = __builtin_shufflevector(a0, a1, 0, 4, 1, 5);
        const float4 a23lo = __builtin_shufflevector(a2, a3, 0, 4, 1, 5);
        const float4 a01hi = __builtin_shufflevector(a0, a1, 2, 6, 3, 7);
        const float4 a23hi = __builtin_shufflevector(a2, a3, 2, 6, 3, 7);
        const float4 b01lo = __builtin_shufflevector(b0, b1, 0, 4, 1, 5);
        const float4 b23lo = __builtin_shufflevector(b2, b3, 0, 4, 1, 5);
        const float4 b01hi = __builtin_shufflevector(b0, b1, 2, 6, 3, 7);
        const float4 b23hi = __builtin_shufflevector(b2, b3, 2, 6, 3, 7);
        a += __builtin_shufflevector(a01lo, a23lo, 0, 1, 4, 5);
        b += __builtin_shufflevector(b01lo, b23lo, 0, 1, 4, 5);
        a += __builtin_shufflevector(a01lo, a23lo, 2, 3, 6, 7);
        b += __builtin_shufflevector(b01lo, b23lo, 2, 3, 6, 7);
        a += __builtin_shufflevector(a01hi, a23hi, 0, 1, 4, 5);
        b += __builtin_shufflevector(b01hi, b23hi, 0, 1, 4, 5);
        a += __builtin_shufflevector(a01hi, a23hi, 2, 3, 6, 7);
        b += __builtin_shufflevector(b01hi, b23hi, 2, 3, 6, 7);
    }
    for (; j < len; j++) {
        const float4 pa = {ha[0][j] * wa[0][j], ha[1][j] * wa[1][j], ha[2][j] * wa[2][j], ha[3][j] * wa[3][j]};
        const float4 pb = {hb[0][j] * wb[0][j], hb[1][j] * wb[1][j], hb[2][j] * wb[2][j], hb[3][j] * wb[3][j]};
        a += pa;
        b += pb;
    }
    *out_a = a;
    *out_b = b;
}

// The sums of GROUP frames: a mono record runs two sets of four frames side by side,
// a stereo one the left and right sides of four frames, twice.
void sum_group(const frame_job* const job[GROUP], int32_t len, bool mono, float* out_l, float* out_r) {
    const float* h[2][GROUP];
    const float* w[GROUP];
    for (int32_t k = 0; k < GROUP; k++) {
        h[0][k] = job[k]->l;
        h[1][k] = job[k]->r;
        w[k] = job[k]->w;
    }
    float4 x, y;
    if (mono) {
        sum_sets(h[0], w, h[0] + 4, w + 4, len, &x, &y);
        std::memcpy(out_l, &x, sizeof x);
        std::memcpy(out_l + 4, &y, sizeof y);
        std::memcpy(out_r, out_l, GROUP * sizeof(float));
        return;
    }
    for (int32_t half = 0; half < GROUP; half += 4) {
        sum_sets(h[0] + half, w + half, h[1] + half, w + half, len, &x, &y);
        std::memcpy(out_l + half, &x, sizeof x);
        std::memcpy(out_r + half, &y, sizeof y);
    }
}

}  // namespace

float* rs_kernel(int32_t taps, double fc) {
    const int32_t n = taps * PHASES + 2;
    float* tab = new float[n];
    double4 i0;
    bessel_i0(double4{KAISER_BETA, 0.0, 0.0, 0.0}, &i0);
    const double i0_beta = i0[0];
    const double omega = 2.0 * PI * fc;
    for (int32_t j0 = 0; j0 < n; j0 += 4) {
        double4 x;
        for (int32_t i = 0; i < 4; i++) x[i] = static_cast<double>(j0 + i) / PHASES;
        double4 sine;
        kernel_sin(omega * x, &sine);
        const double4 sinc = sine / (PI * x);
        const double4 u = x / static_cast<double>(taps);
        const double4 u2 = u * u;
        double4 root;
        for (int32_t i = 0; i < 4; i++) root[i] = x[i] < taps ? std::sqrt(1.0 - u2[i]) : 0.0;
        double4 i0_root;
        bessel_i0(KAISER_BETA * root, &i0_root);
        const double4 window = i0_root / i0_beta;
        for (int32_t i = 0; i < 4 && j0 + i < n; i++) {
            const int32_t j = j0 + i;
            const double s = j == 0 ? 2.0 * fc : sinc[i];
            const double w = x[i] < taps ? window[i] : 0.0;
            tab[j] = static_cast<float>(s * w);
        }
    }
    // Weights at whole-sample distances add up to 1, so a constant passes unchanged.
    double sum = tab[0];
    for (int32_t j = PHASES; j < n; j += PHASES) sum += static_cast<double>(2.0f * tab[j]);
    const float s = static_cast<float>(sum);
    for (int32_t j = 0; j < n; j++) tab[j] /= s;
    return tab;
}

void rs_weights(const float* tab, int32_t taps, double phi, float* w) {
    const float p = static_cast<float>(phi * PHASES);
    const int32_t q = static_cast<int32_t>(p);
    const float t = p - static_cast<float>(q);
    const float p2 = static_cast<float>((1.0 - phi) * PHASES);
    const int32_t q2 = static_cast<int32_t>(p2);
    const float t2 = p2 - static_cast<float>(q2);
    for (int32_t j = 0; j < taps; j++) {
        const int32_t before = q + PHASES * (taps - 1 - j), after = q2 + PHASES * j;
        w[j] = tab[before] + (tab[before + 1] - tab[before]) * t;
        w[taps + j] = tab[after] + (tab[after + 1] - tab[after]) * t2;
    }
}

void rs_init(rs_state* rs, uint64_t in_num, uint64_t in_den, uint64_t out_hz, bool mono) {
    std::memset(rs, 0, sizeof *rs);
    const double in_rate = static_cast<double>(in_num) / static_cast<double>(in_den);
    const double out_rate = static_cast<double>(out_hz);
    rs->ratio = in_rate / out_rate;
    const uint64_t num = in_num, den = in_den * out_hz, g = std::gcd(num, den);
    rs->den = den / g;
    rs->step_whole = num / g / rs->den;
    rs->step_frac = num / g % rs->den;
    rs->mono = mono ? 1 : 0;
    double fc = 0.46;
    rs->taps = 16;
    if (in_rate > out_rate) {
        const double r = out_rate / in_rate;
        rs->taps = static_cast<int32_t>(std::ceil(16.0 / r));
        fc = r * 0.5 * 0.92;
    }
    if (rs->taps > MAX_TAPS) rs->taps = MAX_TAPS;  // more than 8 input samples per output frame: a shorter kernel
    float* tab = rs_kernel(rs->taps, fc);
    rs->coef = tab;
    // Per phase q (0-256): the weights before the position, earliest sample first, with
    // the step to the next phase, then those after it likewise; the same floats the
    // table interpolation reads, so a frame's weights come out bit for bit the same.
    const int32_t taps = rs->taps;
    float* rows = new float[static_cast<size_t>(PHASES + 1) * 4 * taps];
    for (int32_t q = 0; q <= PHASES; q++) {
        float* row = rows + static_cast<size_t>(q) * 4 * taps;
        for (int32_t j = 0; j < taps; j++) {
            const int32_t before = q + PHASES * (taps - 1 - j), after = q + PHASES * j;
            row[j] = tab[before];
            row[taps + j] = tab[before + 1] - tab[before];
            row[2 * taps + j] = tab[after];
            row[3 * taps + j] = tab[after + 1] - tab[after];
        }
    }
    rs->rows = rows;
    rs->whole = static_cast<uint64_t>(rs->taps);
    rs->frac = 0;
}

void rs_free(rs_state* rs) {
    delete[] rs->coef;
    delete[] rs->rows;
    rs->coef = nullptr;
    rs->rows = nullptr;
}

void rs_reset(rs_state* rs) {
    rs->whole = static_cast<uint64_t>(rs->taps);
    rs->frac = 0;
    rs->written = 0;
    rs->sound_end = 0;
    std::memset(rs->hist_l, 0, sizeof rs->hist_l);
    std::memset(rs->hist_r, 0, sizeof rs->hist_r);
}

void rs_push_many(rs_state* rs, float left, float right, uint64_t n) {
    const bool silent = left == 0.0f && right == 0.0f;
    if (silent && rs->written - rs->sound_end >= RS_HIST) {
        rs->written += n;  // every slot already holds a zero (its sign never shows in a frame)
        return;
    }
    uint32_t i = static_cast<uint32_t>(rs->written) & (RS_HIST - 1);
    const uint64_t k = n < RS_HIST ? n : RS_HIST;  // older ones would be overwritten at once
    for (uint64_t m = 0; m < k; m++) {
        rs->hist_l[i] = rs->hist_l[i + RS_HIST] = left;
        if (!rs->mono) rs->hist_r[i] = rs->hist_r[i + RS_HIST] = right;
        i = (i + 1) & (RS_HIST - 1);
    }
    rs->written += n;
    if (n != 0 && !silent) rs->sound_end = rs->written;
}

int32_t rs_frames_ready(const rs_state* rs, int32_t limit) {
    uint64_t whole = rs->whole, frac = rs->frac;
    int32_t n = 0;
    while (n < limit && whole + static_cast<uint64_t>(rs->taps) < rs->written) {
        rs_step(rs, &whole, &frac);
        n++;
    }
    return n;
}

void rs_pop_block(rs_state* rs, int32_t n, float* left, float* right) {
    frame_job jobs[GROUP];
    const frame_job* group[GROUP];
    int32_t slot[GROUP];
    int32_t done = 0;
    while (done < n) {
        int32_t g = 0;
        while (g < GROUP && done < n) {
            if (place_frame(rs, &jobs[g])) {
                group[g] = &jobs[g];
                slot[g++] = done;
            } else {
                left[done] = right[done] = 0.0f;
            }
            done++;
        }
        if (g == 0) continue;
        for (int32_t k = 0; k < g; k++) frame_weights(&jobs[k], rs->taps);
        for (int32_t k = g; k < GROUP; k++) group[k] = group[0];  // spare lanes repeat the first
        float l[GROUP], r[GROUP];
        sum_group(group, 2 * rs->taps, rs->mono != 0, l, r);
        for (int32_t k = 0; k < g; k++) {
            left[slot[k]] = l[k];
            right[slot[k]] = r[k];
        }
    }
}

void rs_pop(rs_state* rs, float* left, float* right) { rs_pop_block(rs, 1, left, right); }
