#include "dsp/LoudnessWeighting.h"

#include <cmath>

#include "dsp/ArmNeon.h"
#include "dsp/ExactMath.h"

namespace {

// Pre-filter (high shelf): pi * 1681.974450955533 Hz, its Q, and the gains
// Vh = 10^(3.999843853973347 / 20) and Vb = Vh^0.4996667741545416.
constexpr double kShelfWarp = 5284.078578647628;
constexpr double kShelfQ = 0.7071752369554196;
constexpr double kShelfVh = 1.5848647011308556;
constexpr double kShelfVb = 1.2587209302325617;
// RLB high-pass: pi * 38.13547087602444 Hz and its Q.
constexpr double kHighpassWarp = 119.8061151453059;
constexpr double kHighpassQ = 0.5003270373238773;

// A second-order denominator 1 + a1 z^-1 + a2 z^-2 has both poles strictly
// inside the unit circle (the stability triangle).
bool stable(double a1, double a2) { return std::fabs(a2) < 1.0 && std::fabs(a1) < 1.0 + a2; }

bool finite(const double* s) { return std::isfinite(s[0]) && std::isfinite(s[1]); }

}  // namespace

void LoudnessWeighting::design(double rate) {
    if (rate == designedRate) {
        clear();
        return;
    }
    designedRate = rate;
    // Bilinear transform with pre-warping: K = tan(pi f / rate), from a tangent
    // of our own (the same bits under every C library).
    const double k = exactmath::tan(kShelfWarp / rate);
    const double a0 = 1.0 + k / kShelfQ + k * k;
    shelfB0 = (kShelfVh + kShelfVb * k / kShelfQ + k * k) / a0;
    shelfB1 = 2.0 * (k * k - kShelfVh) / a0;
    shelfB2 = (kShelfVh - kShelfVb * k / kShelfQ + k * k) / a0;
    shelfA1 = 2.0 * (k * k - 1.0) / a0;
    shelfA2 = (1.0 - k / kShelfQ + k * k) / a0;
    // Past Nyquist tan() turns negative and the poles leave the unit circle:
    // at such rates the shelf is a plain pass-through.
    if (!(k > 0.0) || !std::isfinite(a0) || !stable(shelfA1, shelfA2)) {
        shelfB0 = 1.0;
        shelfB1 = shelfB2 = shelfA1 = shelfA2 = 0.0;
    }

    const double k2 = exactmath::tan(kHighpassWarp / rate);
    const double a0h = 1.0 + k2 / kHighpassQ + k2 * k2;
    highpassA1 = 2.0 * (k2 * k2 - 1.0) / a0h;
    highpassA2 = (1.0 - k2 / kHighpassQ + k2 * k2) / a0h;
    clear();
}

void LoudnessWeighting::clear() {
    for (double& s : shelfState) s = 0.0;
    for (double& s : highpassState) s = 0.0;
}

void LoudnessWeighting::clearNonFinite() {
    for (int32_t c = 0; c < 4; c += 2) {
        if (!finite(shelfState + c) || !finite(highpassState + c)) {
            shelfState[c] = shelfState[c + 1] = 0.0;
            highpassState[c] = highpassState[c + 1] = 0.0;
        }
    }
}

namespace {

// The loop of addSquares, with its coefficients and states in locals so that
// they stay in registers.
inline __attribute__((always_inline)) double addSquaresLoop(LoudnessWeighting& k,
                                                            const float* left,
                                                            const float* right, int32_t n,
                                                            double sum) {
#if defined(__arm__) && !defined(__aarch64__)
    // 32-bit ARM: one double at a time. NEON has no double lanes, and GCC
    // moves a two-double vector through memory there (per frame in Native,
    // both weightings: 116 instructions as lanes, 84 like this).
    const LoudnessWeighting::Sections<double> sections = k.sections();
    double s1l = k.shelfState[0], s2l = k.shelfState[1];
    double s1r = k.shelfState[2], s2r = k.shelfState[3];
    double h1l = k.highpassState[0], h2l = k.highpassState[1];
    double h1r = k.highpassState[2], h2r = k.highpassState[3];
    for (int32_t j = 0; j < n; ++j) {
        const double wl = sections.run(left[j], s1l, s2l, h1l, h2l);
        const double wr = sections.run(right[j], s1r, s2r, h1r, h2r);
        sum = sum + wl * wl + wr * wr;
    }
    k.shelfState[0] = s1l;
    k.shelfState[1] = s2l;
    k.shelfState[2] = s1r;
    k.shelfState[3] = s2r;
    k.highpassState[0] = h1l;
    k.highpassState[1] = h2l;
    k.highpassState[2] = h1r;
    k.highpassState[3] = h2r;
#else
    // Both channels in the two lanes of one register.
    LoudnessWeighting::Lanes lanes(k);
    for (int32_t j = 0; j < n; ++j) {
        const LoudnessWeighting::Pair w2 = lanes.squared(LoudnessWeighting::Pair{left[j], right[j]});
        sum = sum + w2[0] + w2[1];
    }
    lanes.store(k);
#endif
    return sum;
}

#if VELLUMCREST_NEON_AT_RUN_TIME
// 32-bit ARM with NEON: the same loop with 32 double registers (per frame in
// Native, both weightings: 84 instructions -> 76).
VELLUMCREST_NEON_REGISTERS double addSquaresNeon(LoudnessWeighting& k, const float* left,
                                                 const float* right, int32_t n, double sum) {
    return addSquaresLoop(k, left, right, n, sum);
}
#endif

}  // namespace

double LoudnessWeighting::addSquares(const float* left, const float* right, int32_t n, double sum) {
#if VELLUMCREST_NEON_AT_RUN_TIME
    if (neon::available()) return addSquaresNeon(*this, left, right, n, sum);
#endif
    return addSquaresLoop(*this, left, right, n, sum);
}
