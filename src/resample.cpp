// Kaiser-windowed sinc resampler. The kernel is tabulated once per record at 256
// phases per input sample; a frame costs 2 * taps table reads and multiply-adds.
#include "resample.h"

#include <cmath>
#include <cstring>

namespace {

constexpr int32_t PHASES = 256;
constexpr double KAISER_BETA = 8.6;
constexpr double PI = 3.14159265358979323846;

// Modified Bessel function of the first kind, order 0: forty terms of its series.
double bessel_i0(double y) {
    const double half = y / 2.0;
    double term = 1.0;
    double sum = 1.0;
    for (int k = 1; k < 40; k++) {
        const double f = half / k;
        term *= f * f;
        sum += term;
    }
    return sum;
}

// sin(x) for 0 <= x < 100 from additions and multiplications only, so the kernel
// tables come out the same on every host (the C library's sin may take other paths,
// fused multiply-adds among them, on other processors).
double kernel_sin(double x) {
    constexpr double PIO2_HI = 1.57079632673412561417e+00;  // first 33 bits of pi / 2
    constexpr double PIO2_LO = 6.07710050650619224932e-11;  // pi / 2 - PIO2_HI
    const double k = std::nearbyint(x / (PI / 2));
    const double r = (x - k * PIO2_HI) - k * PIO2_LO;  // |r| <= pi / 4
    const double r2 = r * r;
    // Taylor series to the 23rd power: the first term left out is below 1e-25.
    double sin_r = 0.0, cos_r = 0.0;
    {
        double term = r, sum = r;
        for (int n = 1; n <= 11; n++) {
            term = -term * r2 / ((2.0 * n) * (2.0 * n + 1));
            sum += term;
        }
        sin_r = sum;
    }
    {
        double term = 1.0, sum = 1.0;
        for (int n = 1; n <= 11; n++) {
            term = -term * r2 / ((2.0 * n - 1) * (2.0 * n));
            sum += term;
        }
        cos_r = sum;
    }
    switch (static_cast<int64_t>(k) & 3) {
    case 0: return sin_r;
    case 1: return cos_r;
    case 2: return -sin_r;
    default: return -cos_r;
    }
}

// Weight at table index idx, linearly interpolated towards the next phase by t.
inline float weight(const float* tab, int32_t idx, float t) {
    return tab[idx] + (tab[idx + 1] - tab[idx]) * t;
}

}  // namespace

void rs_init(rs_state* rs, double in_rate, double out_rate) {
    std::memset(rs, 0, sizeof *rs);
    rs->ratio = in_rate / out_rate;
    double fc = 0.46;
    rs->taps = 16;
    if (in_rate > out_rate) {
        const double r = out_rate / in_rate;
        rs->taps = static_cast<int32_t>(std::ceil(16.0 / r));
        fc = r * 0.5 * 0.92;
    }
    const int32_t n = rs->taps * PHASES + 2;
    float* tab = new float[n];
    const double i0_beta = bessel_i0(KAISER_BETA);
    for (int32_t j = 0; j < n; j++) {
        const double x = static_cast<double>(j) / PHASES;
        const double sinc = j == 0 ? 2.0 * fc : kernel_sin(2.0 * PI * fc * x) / (PI * x);
        double window = 0.0;
        if (x < rs->taps) {
            const double u = x / rs->taps;
            window = bessel_i0(KAISER_BETA * std::sqrt(1.0 - u * u)) / i0_beta;
        }
        tab[j] = static_cast<float>(sinc * window);
    }
    // Weights at whole-sample distances add up to 1, so a constant passes unchanged.
    double sum = tab[0];
    for (int32_t j = PHASES; j < n; j += PHASES) sum += static_cast<double>(2.0f * tab[j]);
    const float s = static_cast<float>(sum);
    for (int32_t j = 0; j < n; j++) tab[j] /= s;
    rs->coef = tab;
    rs->pos = rs->taps;
}

void rs_free(rs_state* rs) {
    delete[] rs->coef;
    rs->coef = nullptr;
}

void rs_pop(rs_state* rs, float* left, float* right) {
    constexpr uint64_t mask = RS_HIST - 1;
    const float* tab = rs->coef;
    const int32_t taps = rs->taps;
    const double fl = std::floor(rs->pos);
    const uint64_t f = static_cast<uint64_t>(fl);
    const double phi = rs->pos - fl;

    // Every sample under the kernel (f - taps + 1 up to f + taps) arrived and silent: each
    // product is a zero and the sums below stay +0, so the frame is +0 without them.
    const uint64_t span = static_cast<uint64_t>(taps);
    if (f + span < rs->written && f + 1 + rs->zeros >= rs->written + span) {
        *left = *right = 0.0f;
        rs->pos += rs->ratio;
        return;
    }
    float acc_l = 0.0f, acc_r = 0.0f;
    // Samples at or before the frame's position: distance pos - i.
    const float p = static_cast<float>(phi * PHASES);
    const int32_t q = static_cast<int32_t>(p);
    const float t = p - static_cast<float>(q);
    for (int32_t k = taps - 1; k >= 0; k--) {  // i = f - k, from f - taps + 1 up to f
        const float w = weight(tab, q + PHASES * k, t);
        const uint64_t i = (f - static_cast<uint64_t>(k)) & mask;
        acc_l += rs->hist_l[i] * w;
        acc_r += rs->hist_r[i] * w;
    }
    // Samples after it: distance i - pos.
    const float p2 = static_cast<float>((1.0 - phi) * PHASES);
    const int32_t q2 = static_cast<int32_t>(p2);
    const float t2 = p2 - static_cast<float>(q2);
    for (int32_t k = 0; k < taps; k++) {  // i = f + 1 + k
        const float w = weight(tab, q2 + PHASES * k, t2);
        const uint64_t i = (f + 1 + static_cast<uint64_t>(k)) & mask;
        acc_l += rs->hist_l[i] * w;
        acc_r += rs->hist_r[i] * w;
    }
    *left = acc_l;
    *right = acc_r;
    rs->pos += rs->ratio;
}
