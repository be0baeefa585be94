#include "dsp/GainComputer.h"

#include "dsp/ExactExp.h"
#include "dsp/ExactLog.h"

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
// From q = 17 on, the softplus is q itself in float arithmetic (see target).
constexpr float kSoftplusLinear = 17.0f;
// Solver tolerances: residual, step, and the cap on Newton updates.
constexpr float kResidualTolerance = 2e-6f;
constexpr float kStepTolerance = 1e-6f;
constexpr int kMaxUpdates = 60;
// Margins of the shortcut thresholds: far above float rounding of the
// quantities they bound, far below anything that matters to the result.
constexpr double kBoundShare = 0.999;
constexpr double kLn2 = 0.6931471805599453;

// releaseCeiling. Slack factor applied to every bound: 1 + 2^-12 exceeds, with
// room to spare, the float rounding of the step's few operations (each within
// 2^-24, relatively) and the library errors of logf, expf (within one float
// unit) on the way from the level to the fed-back level u (|u| < 50 there: an
// error below 2e-5 nepers) and on to the target.
constexpr double kSlack = 1.0 + 0x1p-12;
// Upper bound of log1p(e) for 0 <= e <= 1, float error included: ln 2 plus
// more than one float unit.
constexpr double kSoftTailBound = 0.6931473;
// Largest |offsetNepers| and |feedbackSlope * g| for which the error budget
// above holds.
constexpr double kCeilingRange = 16.0;
// The ceiling is rounded down by this share before it becomes a float.
constexpr double kCeilingRoundDown = 1.0 - 0x1p-20;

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

    // releaseCeiling needs u to fall with the reduction (feedbackSlope <= 0),
    // a soft knee of positive width and gain, and moderate offsets.
    expOffset = std::exp(static_cast<double>(offsetNepers));
    expFloor = std::exp(static_cast<double>(activityFloor));
    ceilingUsable = feedbackSlope <= 0.0f && kneeWidth > 0.0f && kneeGain > 0.0f &&
                    std::isfinite(kneeGain) && std::fabs(offsetNepers) <= kCeilingRange &&
                    std::isfinite(expFloor);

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

// A step with release-only root g ends at g when the fed-back level u is under
// activityFloor (A) or when the target T(u) <= g (B). With level x (floored at
// 1e-12), u = ln x + offsetNepers + feedbackSlope * g up to rounding, so
//   exp(u) <= P = x * expOffset * exp(feedbackSlope * g) * kSlack.
// (A) holds when P < expFloor. For (B): softplus(q) <= max(q, 0) + ln 2 and
// q = (exp(u) - 1) / w, so with rounding T <= kneeGain * kSlack *
// (max(0, (P * kSlack - 1) * kSlack / w) + kSoftTailBound); that is below g when
//   R = g / (kneeGain * kSlack) - kSoftTailBound > 0  and  P * kSlack < 1 + R * w / kSlack.
// The ceiling is the larger of the two levels, rounded down; both rise with g.
// A ceiling at or below the level floor would not bound the floored level: 0.
float GainComputer::releaseCeiling(float g) const {
    const double slopeG = static_cast<double>(feedbackSlope) * g;
    if (!ceilingUsable || !(std::fabs(slopeG) <= kCeilingRange)) return 0.0f;
    const double scale = kSlack * expOffset * exactexp::expNear(slopeG);
    double ceiling = expFloor / scale;
    const double r = g / (static_cast<double>(kneeGain) * kSlack) - kSoftTailBound;
    if (r > 0.0) {
        const double released = (1.0 + r * kneeWidth / kSlack) / (kSlack * scale);
        if (released > ceiling) ceiling = released;
    }
    ceiling *= kCeilingRoundDown;
    return ceiling > kLevelFloor ? static_cast<float>(ceiling) : 0.0f;
}

// Soft knee with w = kneeWidth, G = targetGain:
//   z = exp(u) - 1,  q = z / w,  e = exp(-|q|)
//   T = (max(q, 0) + log1p(e)) * (w * G)        = w*G*ln(1 + exp(q)), no overflow
//   sigma = 1/(1 + e) for q >= 0, e/(1 + e) for q < 0   (logistic of q)
float GainComputer::target(float u, float& expU, float& sigma) const {
    expU = exactexp::exactExpf(u);
    const float z = expU - 1.0f;
    const float q = z / kneeWidth;
    if (q >= kSoftplusLinear) {
        // e <= expf(-17) < 2^-24: 1 + e rounds to 1, so sigma = 1; log1p(e) is
        // below half a unit of q (>= 16), so q + log1p(e) rounds to q.
        sigma = 1.0f;
        return q * kneeGain;
    }
    const float magnitude = std::fabs(q);
    float e = 0.0f;
    float softTail = 0.0f;  // log1p(e), correctly rounded: the same under every C library
    if (!(magnitude >= kSoftplusSaturation)) {
        e = exactexp::exactExpf(-magnitude);
        softTail = exactmath::log1pf(e);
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
