// The make-up stage's per-frame step, inline for the signal flow's frame loop.
//
// Glossary: peakHold - held output peak (linear); maximizeTarget - gain that
// brings peakHold to -1 dBFS, within [1, +24 dB]; maximizeGain - follows the
// target: rises with a 0.5 s one-pole, falls in a 64-step straight line;
// makeupGain - the gain applied, a 20 ms one-pole toward the mode's target
// (a Maximize drop is immediate); the output is the engine output of 64
// frames earlier times the present makeupGain.
#pragma once

#include <algorithm>
#include <cmath>

#include "compressor/Vellumcrest.h"

namespace makeup {

constexpr double kCeiling = 0.8912509381337456;     // -1 dBFS
constexpr double kMostGain = 15.848931924611133;    // +24 dB
constexpr double kPeakFloor = 1e-9;                 // keeps the division finite
constexpr float kDecayFloor = 0.0001f;              // -80 dBFS: held peak stops falling
constexpr double kFallFraction = 0.015625;          // 1/64 of the distance per frame

// Maximize target for a held peak: -1 dBFS / peak, within [1, +24 dB].
inline double targetFor(double peak) {
    return std::min(std::max(kCeiling / std::max(peak, kPeakFloor), 1.0), kMostGain);
}

}  // namespace makeup

// Target, Maximize gain and make-up gain for one frame.
inline void Vellumcrest::advanceGains(MakeupMode mode, float autoTarget) {
    if (peakHold != lastPeak) {
        lastPeak = peakHold;
        maximizeTarget = makeup::targetFor(peakHold);
    }

    // Rise: g += (target - g) * riseCoeff. Fall: a straight line whose step
    // only grows while it runs, never past the target.
    if (maximizeTarget >= maximizeGain) {
        maximizeStep = 0.0;
        maximizeGain = maximizeGain + (maximizeTarget - maximizeGain) * maximizeRiseCoeff;
    } else {
        maximizeStep = std::max(maximizeStep, (maximizeGain - maximizeTarget) * makeup::kFallFraction);
        maximizeGain = std::max(maximizeGain - maximizeStep, maximizeTarget);
    }

    // makeupGain += (T - makeupGain) * makeupCoeff, in float.
    const float m = static_cast<float>(maximizeGain);
    const float g = makeupGain;
    if (mode == MakeupMode::Maximize) {
        makeupGain = g > m ? m : g + (m - g) * makeupCoeff;
    } else {
        makeupGain = g + (autoTarget - g) * makeupCoeff;
    }
}

// Peak follower, gains and look-ahead for one engine output frame.
inline FramePair Vellumcrest::makeupGainFrame(float yL, float yR, MakeupMode mode, float autoTarget) {
    // Peak follower: a new peak is held for peakHoldLength frames, then falls
    // by peakDecay per frame while the signal is above -80 dBFS. A NaN frame
    // is neither a peak nor above the floor.
    const float peak = std::max(std::fabs(yL), std::fabs(yR));
    const double x = peak;
    if (peakHold <= x) {
        peakHold = x;
        peakHoldCounter = peakHoldLength;
    } else if (peakHoldCounter >= 1) {
        --peakHoldCounter;
    } else if (peak > makeup::kDecayFloor) {
        peakHold = std::max(peakHold * peakDecay, x);
    }

    advanceGains(mode, autoTarget);

    // Look-ahead: write the new frame, read the one written 64 frames ago.
    FramePair out;
    LookaheadDelay& left = lookahead[0];
    left.slots[left.index] = yL;
    out.left = left.slots[left.index ^ LookaheadDelay::kDelay] * makeupGain;
    left.index = (left.index + 1) & (LookaheadDelay::kSlots - 1);
    LookaheadDelay& right = lookahead[1];
    right.slots[right.index] = yR;
    out.right = right.slots[right.index ^ LookaheadDelay::kDelay] * makeupGain;
    right.index = (right.index + 1) & (LookaheadDelay::kSlots - 1);
    return out;
}

inline FramePair Vellumcrest::makeupFrame(float xL, float xR, float yL, float yR, MakeupMode mode,
                                          float autoTarget, double& sumIn, double& sumOut) {
    const FramePair out = makeupGainFrame(yL, yR, mode, autoTarget);
    // Loudness: K-weighted squares of the input and of the engine output.
    double wL, wR, zL, zR;
    inputWeighting.filter(xL, xR, wL, wR);
    outputWeighting.filter(yL, yR, zL, zR);
    sumIn = sumIn + wL * wL + wR * wR;
    sumOut = sumOut + zL * zL + zR * zR;
    return out;
}

// One chunk of makeupFrame (m <= kChunk frames) together with the reduction
// meter's one-pole (meterFrame's r += (gr - r) * coeff), one frame at a time. Each
// recursion does exactly its per-frame operations in frame order; they share
// one frame loop so that their independent dependency chains overlap in the
// processor. The same object runs as the companion of the next chunk's
// detector (CompressorEngine::runDetectorWith): frame(j) for j = 0 .. count - 1
// in order, then finish.
struct MakeupRun {
    static constexpr bool kActive = true;

    Vellumcrest& plugin;
    const float* xL;  // engine input (loudness of the input)
    const float* xR;
    const float* yL;  // engine output
    const float* yR;
    const float* gr;  // the engine's reduction, dB
    float* outL;      // make-up output
    float* outR;
    MakeupMode mode;
    float autoTarget;
    LoudnessWeighting::Lanes in;
    LoudnessWeighting::Lanes out;
    double totalIn;
    double totalOut;
    double r;
    double coeff;
    float before;
    int done = 0;
    int count;

    MakeupRun(Vellumcrest& p, const float* xL_, const float* xR_, const float* yL_,
              const float* yR_, const float* gr_, float* outL_, float* outR_, int32_t m,
              MakeupMode mode_, float autoTarget_, double sumIn, double sumOut)
        : plugin(p), xL(xL_), xR(xR_), yL(yL_), yR(yR_), gr(gr_), outL(outL_), outR(outR_),
          mode(mode_), autoTarget(autoTarget_), in(p.inputWeighting), out(p.outputWeighting),
          totalIn(sumIn), totalOut(sumOut), r(p.reductionMeterDb), coeff(p.reductionMeterCoeff),
          before(p.makeupGain), count(m) {}

    void frame(int32_t j) {
        before = plugin.makeupGain;
        const FramePair o = plugin.makeupGainFrame(yL[j], yR[j], mode, autoTarget);
        outL[j] = o.left;
        outR[j] = o.right;
        // Loudness: K-weighted squares of the input and of the engine output.
        const LoudnessWeighting::Pair wx = in.squared(LoudnessWeighting::Pair{xL[j], xR[j]});
        const LoudnessWeighting::Pair wy = out.squared(LoudnessWeighting::Pair{yL[j], yR[j]});
        totalIn = totalIn + wx[0] + wx[1];
        totalOut = totalOut + wy[0] + wy[1];
        r = r + (gr[j] - r) * coeff;
    }

    // Writes the states back and hands over the loudness sums; returns
    // whether the last frame changed makeupGain.
    bool finish(double& sumIn, double& sumOut) {
        in.store(plugin.inputWeighting);
        out.store(plugin.outputWeighting);
        sumIn = totalIn;
        sumOut = totalOut;
        plugin.reductionMeterDb = r;
        return plugin.makeupGain != before;
    }
};
