#include "compressor/GainComputer.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Detector levels below this count as this (about -240 dB).
constexpr float kLevelFloor = 1e-12f;
// expf(-x) is exactly 0 for every float x >= 104 (the underflow point of a
// float result is ln(2^-150) ~ 103.97), and log1pf(0) is exactly 0: past this
// |q| the softplus needs no transcendental call.
constexpr float kSoftplusSaturation = 104.0f;
// Solver tolerances: residual, step, and the cap on Newton updates.
constexpr float kResidualTolerance = 2e-6f;
constexpr float kStepTolerance = 1e-6f;
constexpr int kMaxUpdates = 60;
// Margins of the shortcut thresholds: far above float rounding of the
// quantities they bound, far below anything that matters to the result.
constexpr double kQuietMarginNepers = 1e-3;
constexpr double kBoundShare = 0.999;
constexpr double kLn2 = 0.6931471805599453;

}  // namespace

void GainComputer::load(const EngineCoefficients& c) {
    offsetNepers = static_cast<float>(c.detectorOffsetDb * kDbToNepers);
    feedbackSlope = static_cast<float>(c.feedbackSlope);
    targetGain = static_cast<float>(c.targetGain);
    kneeWidth = static_cast<float>(c.kneeWidth);
    kneeGain = kneeWidth * targetGain;
    activityFloor = static_cast<float>(c.activityFloor);
    maxReductionDb = static_cast<float>(c.maxReductionDb);
    attackStep = static_cast<float>(c.attackStep);
    releaseStep = static_cast<float>(c.releaseStep);
    fastReleaseStep = static_cast<float>(c.fastReleaseStep);
    slowFollow = static_cast<float>(c.slowFollow);
    slowTotal = static_cast<float>(c.slowTotal);
    autoReleaseOn = c.autoReleaseOn;

    releaseDenominator = releaseStep + 1.0f;
    fastSlope = fastReleaseStep * (1.0f - slowFollow);
    autoDenominator = fastSlope + 1.0f;
    slowKeep = 1.0f - slowTotal;
    slowDecay = slowTotal - slowFollow;

    // u <= logLevel whenever y >= 0 and feedbackSlope <= 0, so a log-level under
    // activityFloor - margin is release-only; invert the logarithm for a level.
    quietLevel = 0.0f;
    if (feedbackSlope <= 0.0f) {
        const double level =
            std::exp(static_cast<double>(activityFloor) - offsetNepers - kQuietMarginNepers);
        if (std::isfinite(level)) quietLevel = static_cast<float>(level);
    }

    // softplus(q) <= max(q, 0) + ln 2, so T <= targetGain * (z + w ln 2): below
    // z = share * maxReductionDb / targetGain - w ln 2 the target stays under
    // share * maxReductionDb <= any search bound h.
    boundLevel = -std::numeric_limits<float>::infinity();
    const double zBound = kBoundShare * maxReductionDb / static_cast<double>(targetGain) -
                          static_cast<double>(kneeWidth) * kLn2;
    if (maxReductionDb > 0.0f && targetGain > 0.0f && kneeWidth > 0.0f && zBound > -1.0) {
        const double u = std::log1p(zBound);
        if (std::isfinite(u)) boundLevel = static_cast<float>(u);
    }
}

float GainComputer::logLevel(float level) const {
    return std::log(std::max(level, kLevelFloor)) + offsetNepers;
}

// Soft knee with w = kneeWidth, G = targetGain:
//   z = exp(u) - 1,  q = z / w,  e = exp(-|q|)
//   T = (max(q, 0) + log1p(e)) * (w * G)        = w*G*ln(1 + exp(q)), no overflow
//   sigma = 1/(1 + e) for q >= 0, e/(1 + e) for q < 0   (logistic of q)
float GainComputer::target(float u, float& expU, float& sigma) const {
    expU = std::exp(u);
    const float z = expU - 1.0f;
    const float q = z / kneeWidth;
    const float magnitude = std::fabs(q);
    float e = 0.0f;
    float softTail = 0.0f;  // log1p(e)
    if (!(magnitude >= kSoftplusSaturation)) {
        e = std::exp(-magnitude);
        softTail = std::log1p(e);
    }
    sigma = q >= 0.0f ? 1.0f / (1.0f + e) : e / (1.0f + e);
    return ((q > 0.0f ? q : 0.0f) + softTail) * kneeGain;
}

// Backward-Euler step equation for candidate y (dB), yp = previous reduction:
//   A = (y - yp) - attackStep * (T(y) - y)     while T(y) > y, else y - yp
//   fixed release: F = A + releaseStep * y
//   "Auto":        F = A + fastReleaseStep * (y - s'),  s' = slowFollow*y + (1 - slowTotal)*s
float GainComputer::residual(float logLevel, float y, float yPrevious, float slow,
                             float& slope) const {
    const float u = logLevel + feedbackSlope * y;
    float expU;
    float sigma;
    const float t = target(u, expU, sigma);
    float a;
    if (t > y) {
        a = (y - yPrevious) - attackStep * (t - y);
        const float dTarget = expU * feedbackSlope * targetGain * sigma;
        slope = 1.0f - attackStep * (dTarget - 1.0f);
    } else {
        a = y - yPrevious;
        slope = 1.0f;
    }
    if (!autoReleaseOn) {
        slope += releaseStep;
        return a + releaseStep * y;
    }
    const float slowNext = slowFollow * y + slowKeep * slow;
    slope += fastSlope;
    return a + fastReleaseStep * (y - slowNext);
}

float GainComputer::releaseResidual(float y, float yPrevious, float slow) const {
    const float a = y - yPrevious;
    if (!autoReleaseOn) return a + releaseStep * y;
    const float slowNext = slowFollow * y + slowKeep * slow;
    return a + fastReleaseStep * (y - slowNext);
}

float GainComputer::solve(float logLevel, float g, float yPrevious, float slow) const {
    const float h = g < maxReductionDb ? maxReductionDb : g;
    float slope;
    // F(h) < 0: even the bound leaves the step equation negative; take the bound.
    const float atBound = (logLevel + feedbackSlope * h <= boundLevel)
                              ? releaseResidual(h, yPrevious, slow)
                              : residual(logLevel, h, yPrevious, slow, slope);
    if (atBound < 0.0f) return h;

    // Safeguarded Newton inside [lo, hi]; a step that leaves the bracket (or is
    // not finite) becomes a bisection.
    float lo = g;
    float hi = h;
    float y0 = std::min(std::max(g, yPrevious), h);
    for (int update = 1;; ++update) {
        const float r = residual(logLevel, y0, yPrevious, slow, slope);
        if (std::fabs(r) < kResidualTolerance) return y0;
        if (r > 0.0f)
            hi = y0;
        else
            lo = y0;
        float y1 = y0 - r / slope;
        if (!(y1 > lo && y1 < hi)) y1 = (lo + hi) * 0.5f;
        if (std::fabs(y1 - y0) < kStepTolerance || update == kMaxUpdates) return y1;
        y0 = y1;
    }
}

void GainComputer::advanceLog(float logLevel, float& reduction, float& slowReduction) const {
    const float yPrevious = reduction;
    const float slow = slowReduction;
    const float g = releaseOnly(yPrevious, slow);
    float y = g;
    const float u = logLevel + feedbackSlope * g;
    if (!(u < activityFloor)) {
        float expU;
        float sigma;
        if (!(target(u, expU, sigma) <= g)) y = solve(logLevel, g, yPrevious, slow);
    }
    reduction = y;
    if (autoReleaseOn) slowReduction = nextSlow(y, slow);
}

void GainComputer::advance(float level, float& reduction, float& slowReduction) const {
    advanceLog(logLevel(level), reduction, slowReduction);
}
