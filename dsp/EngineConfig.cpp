#include "dsp/EngineConfig.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kLn2 = 0.6931471805599453;
constexpr double kLn4 = 1.3862943611198906;
constexpr double kLn2Point5 = 0.9162907318741553;  // ln(10 / 4): width of the upper segment

// Smallest ratio looked at: keeps ln(ratio) away from 0.
constexpr double kRatioFloor = 1.01;
// Time-constant floors, s: no step can divide by zero.
constexpr double kAttackTauFloor = 1e-7;
constexpr double kTauFloor = 1e-6;
// Target reduction (dB) at which the gain computer counts as inactive.
constexpr double kInactiveReductionDb = 1e-7;

double lerp(double a, double b, double t) { return a + t * (b - a); }

}  // namespace

EngineCoefficients deriveEngineCoefficients(const EngineSettings& s, const EngineModel& m,
                                            double processRate) {
    EngineCoefficients c;

    // Ratio interpolation in ln(ratio): segment 2..4 between the model's
    // values 0 and 1, segment 4..10 between 1 and 2.
    const double l = std::log(std::max(s.ratio, kRatioFloor));
    double t;
    int lower;
    if (l <= kLn4) {
        t = (l - kLn2) / kLn2;
        lower = 0;
    } else {
        t = (l - kLn4) / kLn2Point5;
        lower = 1;
    }
    t = std::min(std::max(t, 0.0), 1.0);
    c.detectorOffsetDb = s.levelOffsetDb + lerp(m.detectorOffsetDb[lower], m.detectorOffsetDb[lower + 1], t);
    c.feedbackFactor = lerp(m.feedbackFactor[lower], m.feedbackFactor[lower + 1], t);
    c.targetGain = std::pow(10.0, lerp(m.log10TargetGain[lower], m.log10TargetGain[lower + 1], t));

    c.timeStep = 1.0 / processRate;

    c.attackTau = std::max(m.attackScale * s.attackTime, kAttackTauFloor);
    c.releaseTau = std::max(m.releaseScale * s.releaseTime, kTauFloor);
    c.fastReleaseTau = std::max(m.autoFastScale * s.autoFastScale, kTauFloor);
    c.slowAttackTau = std::max(m.autoSlowAttackScale * s.autoSlowAttackScale, kTauFloor);
    c.slowReleaseTau = std::max(m.autoSlowReleaseScale * s.autoSlowReleaseScale, kTauFloor);

    c.autoReleaseOn = s.autoRelease != 0;

    c.feedbackSlope = -c.feedbackFactor * kDbToNepers;

    c.releaseStep = c.timeStep / c.releaseTau;
    c.fastReleaseStep = c.timeStep / c.fastReleaseTau;
    c.attackStep = c.timeStep / c.attackTau;

    c.kneeWidth = m.kneeWidth;
    c.maxReductionDb = m.maxReductionDb;

    c.slowDenominator = c.timeStep / c.slowAttackTau + 1.0 + c.timeStep / c.slowReleaseTau;
    c.slowFollow = (c.timeStep / c.slowAttackTau) / c.slowDenominator;
    c.slowTotal = c.slowFollow + (c.timeStep / c.slowReleaseTau) / c.slowDenominator;

    // The softplus target w*G*ln(1 + exp(q)) falls to kInactiveReductionDb where
    // exp(q) ~ kInactiveReductionDb / (w*G), i.e. at overshoot z = w*ln(that);
    // the fed-back level there is ln(1 + z).
    const double z = c.kneeWidth *
                     std::log(kInactiveReductionDb / std::max(c.targetGain * c.kneeWidth, 1e-30));
    c.activityFloor = std::log1p(z);
    return c;
}
