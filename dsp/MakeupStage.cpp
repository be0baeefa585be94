// The make-up stage's per-block operations: preparation, the Auto Gain
// loudness averages, and the silent advance and rest test of sleeping blocks.
#include "dsp/MakeupStage.h"

#include <cmath>

#include "dsp/FrameCount.h"

namespace {

// Time constants, s.
constexpr float kMakeupSeconds = 0.02f;   // make-up gain one-pole
constexpr double kRiseSeconds = 0.5;      // Maximize gain rise
constexpr double kPeakHoldSeconds = 2.0;  // a new peak is held this long
constexpr double kLoudnessSeconds = 2.0;  // loudness averages' one-pole
// The held peak falls 3 dB/s: peakDecay = 10^(-3 / 20 / rate) per frame.
constexpr double kPeakDecayExponent = -0.15;

// Mean K-weighted power (per channel sum) below which a block is too quiet to
// measure: -90 dB. Quiet passages freeze the averages and autoGain.
constexpr double kQuietPower = 1e-9;
// Output power below which the loudness ratio is not formed.
constexpr double kOutputFloor = 1e-12;
// Relative distance under which the Maximize gain counts as at its target.
constexpr double kSettledFraction = 1e-7;

}  // namespace

void MakeupStage::prepare(double r) {
    const float q = static_cast<float>(r) * kMakeupSeconds;
    makeupCoeff = 1.0f - std::exp(-1.0f / q);
    loudnessCoeff = 1.0 - std::exp(-1.0 / (r * kLoudnessSeconds));
    peakHoldLength = roundedFrames(r * kPeakHoldSeconds);
    peakDecay = std::pow(10.0, kPeakDecayExponent / r);
    maximizeRiseCoeff = 1.0 - std::exp(-1.0 / (r * kRiseSeconds));
    inputWeighting.design(r);
    outputWeighting.design(r);
    reset();
}

void MakeupStage::reset() {
    inputWeighting.clear();
    outputWeighting.clear();
    inputLoudness = 0.0;
    outputLoudness = 0.0;
    autoGain = 1.0f;
    peakHold = makeup::kCeiling;
    makeupGain = 1.0f;
    peakHoldCounter = 0;
    lookahead[0].clear();
    lookahead[1].clear();
    maximizeGain = 1.0;
    maximizeStep = 0.0;
}

void MakeupStage::updateAutoGain(double sumIn, double sumOut, int32_t n) {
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

bool MakeupStage::advanceSilent(int32_t frames, MakeupMode mode) {
    if (frames < 1) return true;
    const float target = autoTarget(mode);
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
        advanceGains(*this, mode, target);
        changed = maximizeGain != gainBefore || maximizeStep != stepBefore ||
                  peakHoldCounter != counterBefore || makeupGain != makeupBefore;
    }
    return changed;
}

// Glossary: held - the follower's and the gains' state in locals; atL, atR -
// the look-ahead rings' write positions.
float MakeupStage::gainRun(const float* yL, const float* yR, float* outL, float* outR, int32_t from,
                           int32_t to, MakeupMode mode, float target) {
    HeldState held(*this);
    float before = held.makeupGain;
    float* left = lookahead[0].slots;
    float* right = lookahead[1].slots;
    int32_t atL = lookahead[0].index;
    int32_t atR = lookahead[1].index;
    for (int32_t j = from; j < to; ++j) {
        const float l = yL[j];
        const float r = yR[j];
        before = held.makeupGain;
        followAndGain(held, l, r, mode, target);
        // Look-ahead: write the new frame, read the one written 64 frames ago.
        left[atL] = l;
        outL[j] = left[atL ^ LookaheadDelay::kDelay] * held.makeupGain;
        atL = (atL + 1) & (LookaheadDelay::kSlots - 1);
        right[atR] = r;
        outR[j] = right[atR ^ LookaheadDelay::kDelay] * held.makeupGain;
        atR = (atR + 1) & (LookaheadDelay::kSlots - 1);
    }
    held.store(*this);
    lookahead[0].index = atL;
    lookahead[1].index = atR;
    return before;
}

bool MakeupStage::maximizeSettled() const {
    const double t = makeup::targetFor(peakHold);
    return peakHoldCounter <= 0 && std::fabs(t - maximizeGain) <= maximizeGain * kSettledFraction;
}
