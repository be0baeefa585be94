// The engine's detector loop: the guarded stereo link of the detector input
// and the gain computer's steps, with an optional companion - work of the
// caller's own that shares the loop, one frame after every one or two
// detector samples, so that the processor overlaps the detector's long
// dependency chain with the companion's independent one. A companion only
// adds its own operations; the detector's arithmetic is the same with or
// without one.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "dsp/ArmNeon.h"
#include "dsp/CompressorEngine.h"
#include "dsp/DetectorStepsNeon.h"
#include "dsp/GainComputer.h"

namespace detector {

// The stereo link's guard: levels from here up count as this.
constexpr float kDetectorCeiling = 1000000.0f;
// Half-width of the range of release-only roots, relative to the root, over
// which runDetector keeps one level ceiling.
constexpr float kCeilingSpread = 0x1p-6f;
// Detector samples per pass of runDetector (the oversampled block size).
constexpr int kDetectorPass = 2 * CompressorEngine::kMaxFrames;

// The companion of a detector run without one.
struct NoCompanion {
    static constexpr bool kActive = false;
    int done = 0;
    int count = 0;
    void frame(int) {}
    void complete() {}
};

// Glossary: level = guarded stereo-linked detector level (linear); g = the
// step's release-only root; y, s = reduction and slow state; ceiling = a level
// below which the step is certain to end at g (GainComputer::releaseCeiling),
// valid for every root from gLow up: it was formed at gLow and rises with g, so
// it is recomputed only when g falls below gLow (a slow release crosses it
// every few dozen samples) or a full step lifts the reduction past gHigh
// (where a new ceiling would be higher). Only steps at or above the ceiling
// need the logarithm of the level and the full step. The loop is compiled once per
// release mode, so that the per-sample path has no mode test.
template <bool kAutoRelease, class Companion>
void runSteps(const GainComputer& gc, const float* level, int n, float* gainOut, float& yState,
              float& sState, int everyMask, Companion& companion) {
    // Loop constants and state in locals: the rare full step gets copies, so
    // that nothing here has to live in memory.
    const float releaseDenominator = gc.releaseDenominator;
    const float autoDenominator = gc.autoDenominator;
    const float fastReleaseStep = gc.fastReleaseStep;
    const float slowTotal = gc.slowTotal;
    const float slowFollow = gc.slowFollow;
    const float slowDecay = gc.slowDecay;
    float y = yState;
    float s = sState;
    float ceiling = 0.0f;
    float gLow = std::numeric_limits<float>::infinity();  // the first step forms the ceiling
    float gHigh = 0.0f;
    for (int i = 0; i < n; ++i) {
        // GainComputer::releaseOnly with the same operations, without its test
        // for a state at rest: there the division gives the same zero.
        const float g = kAutoRelease
                            ? (y + fastReleaseStep * (s - slowTotal * s)) / autoDenominator
                            : y / releaseDenominator;
        if (!(g >= gLow)) {
            gLow = g - std::fabs(g) * kCeilingSpread;
            gHigh = g + std::fabs(g) * kCeilingSpread;
            ceiling = gc.releaseCeiling(gLow);
        }
        if (level[i] < ceiling) {
            // GainComputer::nextSlow, written out.
            if (kAutoRelease) s = s + slowFollow * (g - s) - slowDecay * s;
            y = g;
        } else {
            float yFull = y;
            float sFull = s;
            gc.advanceLog(gc.logLevel(level[i]), yFull, sFull);
            y = yFull;
            s = sFull;
            // Only a full step raises the root noticeably: past gHigh, the
            // ceiling (still valid, as it rises with g) is formed anew.
            if (y > gHigh) gLow = std::numeric_limits<float>::infinity();
        }
        gainOut[i] = -y;
        // One companion frame after every (everyMask + 1) detector samples.
        if constexpr (Companion::kActive) {
            if (((i + 1) & everyMask) == 0 && companion.done < companion.count)
                companion.frame(companion.done++);
        }
    }
    yState = y;
    sState = s;
}

// Guarded stereo link of one frame: the louder of |left| and |right|, 0 when
// either is NaN, at most kDetectorCeiling.
inline float linkLevel(float left, float right) {
    const float a = std::fabs(left);
    const float b = std::fabs(right);
    // Louder channel; a NaN on either side makes the link NaN.
    const float d = (a < b || b != b) ? b : a;
    return d < kDetectorCeiling ? d : (d != d ? 0.0f : kDetectorCeiling);
}

// level[i] = linkLevel(left[i], right[i]), four frames at a time with the same
// selections written as lane masks (GCC/Clang vector extension). On 32-bit
// ARM with NEON, the same masks in NEON (per frame in Native, 32 fewer
// instructions in all).
inline void linkLevels(const float* left, const float* right, int n, float* level) {
#if VELLUMCREST_NEON_AT_RUN_TIME
    if (neon::available()) return detectorneon::linkLevels(left, right, n, kDetectorCeiling, level);
#endif
    typedef float Floats4 __attribute__((vector_size(16)));
    typedef int32_t Masks4 __attribute__((vector_size(16)));
    constexpr int32_t kMagnitudeBits = 0x7FFFFFFF;
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        Floats4 l, r;
        std::memcpy(&l, left + i, sizeof l);
        std::memcpy(&r, right + i, sizeof r);
        const Floats4 a = reinterpret_cast<Floats4>(reinterpret_cast<Masks4>(l) & kMagnitudeBits);
        const Floats4 b = reinterpret_cast<Floats4>(reinterpret_cast<Masks4>(r) & kMagnitudeBits);
        const Masks4 isNan = (a != a) | (b != b);
        Floats4 d = a < b ? b : a;
        d = d < kDetectorCeiling ? d : Floats4{kDetectorCeiling, kDetectorCeiling, kDetectorCeiling,
                                               kDetectorCeiling};
        const Floats4 out = reinterpret_cast<Floats4>(reinterpret_cast<Masks4>(d) & ~isNan);
        std::memcpy(level + i, &out, sizeof out);
    }
    for (; i < n; ++i) level[i] = linkLevel(left[i], right[i]);
}


// gainOut[i] = -(reduction after sample i) for count detector samples, in
// passes of kDetectorPass; y, s = the detector state. A companion (kActive,
// with frame(j), done and count) gets frame(done++) after every `every`
// samples (1 or 2) while done < count.
template <class Companion>
void detect(const GainComputer& gc, const float* left, const float* right, int count,
            float* gainOut, int every, float& y, float& s, Companion& companion) {
    for (int start = 0; start < count; start += kDetectorPass) {
        const int n = std::min(kDetectorPass, count - start);
        float level[kDetectorPass];
        linkLevels(left + start, right + start, n, level);
        if (gc.autoReleaseOn)
            runSteps<true>(gc, level, n, gainOut + start, y, s, every - 1, companion);
        else
            runSteps<false>(gc, level, n, gainOut + start, y, s, every - 1, companion);
    }
}

}  // namespace detector

template <class Companion>
void CompressorEngine::runDetectorWith(Companion& companion) {
    const bool filtered = scFrequency > 0.0;
    detector::detect(gainComputer, filtered ? sidechainL : workL, filtered ? sidechainR : workR,
                     chunkCount, gainDb, oversampling, reduction, slowReduction, companion);
    companion.complete();
}
