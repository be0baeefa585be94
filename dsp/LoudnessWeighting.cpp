#include "dsp/LoudnessWeighting.h"

#include <cmath>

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
    // Bilinear transform with pre-warping: K = tan(pi f / rate).
    const double k = std::tan(kShelfWarp / rate);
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

    const double k2 = std::tan(kHighpassWarp / rate);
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
