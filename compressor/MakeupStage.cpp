// The make-up stage's per-block operations: the Auto Gain loudness averages,
// and the silent advance and rest test that the sleep mode needs.
#include "compressor/MakeupStage.h"

#include <cmath>

namespace {

// Mean K-weighted power (per channel sum) below which a block is too quiet to
// measure: -90 dB. Quiet passages freeze the averages and autoGain.
constexpr double kQuietPower = 1e-9;
// Output power below which the loudness ratio is not formed.
constexpr double kOutputFloor = 1e-12;
// Relative distance under which the Maximize gain counts as at its target.
constexpr double kSettledFraction = 1e-7;

}  // namespace

void Vellumcrest::updateAutoGain(double sumIn, double sumOut, int32_t n) {
    // A NaN or infinity went through a weighting filter: clear the filter so
    // it recovers, and keep the averages out of it.
    const bool inFinite = std::isfinite(sumIn);
    const bool outFinite = std::isfinite(sumOut);
    if (!inFinite) inputWeighting.clearNonFinite();
    if (!outFinite) outputWeighting.clearNonFinite();
    if (!inFinite || !outFinite) return;

    if (n < 1) return;
    const double frames = n;
    if (sumIn / frames < kQuietPower) return;
    // n frames of the 2 s one-pole give the block mean this weight.
    const double k = 1.0 - std::pow(1.0 - loudnessCoeff, frames);
    outputLoudness = outputLoudness + (sumOut / frames - outputLoudness) * k;
    inputLoudness = inputLoudness + (sumIn / frames - inputLoudness) * k;
    if (outputLoudness > kOutputFloor) {
        const double ratio = std::sqrt(inputLoudness / outputLoudness);
        autoGain = static_cast<float>(std::min(std::max(ratio, 1.0), makeup::kMostGain));
    }
}

void Vellumcrest::advanceSilent(int32_t frames) {
    if (frames < 1) return;
    const MakeupMode mode = static_cast<MakeupMode>(stepIndex(normalisedValue(kGainMode), 3));
    const float autoTarget = mode == MakeupMode::AutoGain ? autoGain : 1.0f;
    bool changed = true;
    for (int32_t i = 0; i < frames && changed; ++i) {
        const double gainBefore = maximizeGain;
        const double stepBefore = maximizeStep;
        const int32_t counterBefore = peakHoldCounter;
        const float makeupBefore = makeupGain;
        // The peak follower with a level of 0: the held peak does not decay.
        if (peakHold <= 0.0) {
            peakHold = 0.0;
            peakHoldCounter = peakHoldLength;
        } else if (peakHoldCounter >= 1) {
            --peakHoldCounter;
        }
        advanceGains(mode, autoTarget);
        changed = maximizeGain != gainBefore || maximizeStep != stepBefore ||
                  peakHoldCounter != counterBefore || makeupGain != makeupBefore;
    }
    if (!changed) maximizePending = false;
}

bool Vellumcrest::maximizeSettled() const {
    const double t = makeup::targetFor(peakHold);
    return peakHoldCounter <= 0 && std::fabs(t - maximizeGain) <= maximizeGain * kSettledFraction;
}
