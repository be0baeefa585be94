#include "compressor/CompressorEngine.h"

#include "compressor/ExactExp.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>

namespace {

constexpr int kDelaySlots = 64;
constexpr int kDelayMask = kDelaySlots - 1;
// Native path: the detector reads the pre-delay 31 frames back, the output the
// post-delay 32 frames back (63 in all, as the oversampled path). Reading the
// slot (written + 33) mod 64 right after writing gives the 31-frame-old sample.
constexpr int kPreDelayRead = 64 - 31;
constexpr int kPostDelayRead = 64 - 32;
// The stereo link's guard: levels from here up count as this.
constexpr float kDetectorCeiling = 1000000.0f;
// Half-width of the range of release-only roots, relative to the root, over
// which runDetector keeps one level ceiling.
constexpr float kCeilingSpread = 0x1p-6f;
// Detector samples per pass of runDetector (the oversampled block size).
constexpr int kDetectorPass = 2 * CompressorEngine::kMaxFrames;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kSqrt2 = 1.4142135623730951;  // 1/Q of the Butterworth section

// Linear factor of a gain in dB, in double and rounded to float
// (exactExpToFloat gives std::exp's float, and exactly 1 for 0 dB).
inline float gainFactor(float dB) { return exactexp::exactExpToFloat(dB * kDbToNepers); }

// Linear factors of `count` gains in dB: factor[i] = gainFactor(dB[i]).
void gainFactors(const float* dB, int count, float* factor) {
    exactexp::exactExpToFloatBlock(dB, kDbToNepers, count, factor);
}

// to[0 .. count - 1] = from[0 .. count - 1] for the short runs of a block (at
// most 64 values): four at a time, then one at a time, without a library call.
inline void copyRun(const float* from, int count, float* to) {
    typedef float Floats4 __attribute__((vector_size(16)));
    int j = 0;
#pragma GCC unroll 4
    for (; j + 4 <= count; j += 4) {
        Floats4 v;
        std::memcpy(&v, from + j, sizeof v);
        std::memcpy(to + j, &v, sizeof v);
    }
    for (; j < count; ++j) to[j] = from[j];
}

// work[j] *= factor[j], j < count: four at a time, then one at a time.
inline void scaleRun(float* work, const float* factor, int count) {
    typedef float Floats4 __attribute__((vector_size(16)));
    int j = 0;
#pragma GCC unroll 4
    for (; j + 4 <= count; j += 4) {
        Floats4 w, f;
        std::memcpy(&w, work + j, sizeof w);
        std::memcpy(&f, factor + j, sizeof f);
        w *= f;
        std::memcpy(work + j, &w, sizeof w);
    }
    for (; j < count; ++j) work[j] *= factor[j];
}

// out[j] = -in[j], j < count: four at a time, then one at a time.
inline void negateRun(const float* in, int count, float* out) {
    typedef float Floats4 __attribute__((vector_size(16)));
    int j = 0;
#pragma GCC unroll 4
    for (; j + 4 <= count; j += 4) {
        Floats4 v;
        std::memcpy(&v, in + j, sizeof v);
        v = -v;
        std::memcpy(out + j, &v, sizeof v);
    }
    for (; j < count; ++j) out[j] = -in[j];
}

// out[j] = ring slot (index + offset + j) mod 64, j < count (at most 64): the
// samples written 64 - offset frames before the ring's next write, in order.
inline void readRing(const DelayLine64& line, int offset, int count, float* out) {
    const int start = (line.index + offset) & kDelayMask;
    const int first = std::min(count, kDelaySlots - start);
    copyRun(line.slots + start, first, out);
    copyRun(line.slots, count - first, out + first);
}

// Writes in[0 .. count - 1] (count <= 64) at the write index onward, wrapping,
// and advances the index past them.
inline void writeRing(DelayLine64& line, const float* in, int count) {
    const int start = line.index;
    const int first = std::min(count, kDelaySlots - start);
    copyRun(in, first, line.slots + start);
    copyRun(in + first, count - first, line.slots);
    line.index = (start + count) & kDelayMask;
}

// Transposed direct form II, double, from float input to float output:
//   y = b0 x + s1;  s1 = s2 + b1 x - a1 y;  s2 = b2 x - a2 y
// A state that turned non-finite (NaN or infinite input) is cleared to 0 at
// the end, so one bad sample cannot silence the detector for good.
void runSection(SidechainSection& f, const float* in, float* out, int count) {
    double s1 = f.s1;
    double s2 = f.s2;
    for (int i = 0; i < count; ++i) {
        const double x = in[i];
        const double y = f.b0 * x + s1;
        s1 = s2 + f.b1 * x - f.a1 * y;
        s2 = f.b2 * x - f.a2 * y;
        out[i] = static_cast<float>(y);
    }
    if (!std::isfinite(s1) || !std::isfinite(s2)) s1 = s2 = 0.0;
    f.s1 = s1;
    f.s2 = s2;
}

}  // namespace

void DelayLine64::clear() {
    std::fill(std::begin(slots), std::end(slots), 0.0f);
    index = 0;
}

bool DelayLine64::isSilent() const {
    for (float v : slots)
        if (v != 0.0f) return false;
    return true;
}

void CompressorEngine::prepare(int factorCode, double sampleRate) {
    oversampling = factorCode == 2 ? 2 : 1;
    processRate = sampleRate * oversampling;
    stage1[0].design();
    stage1[1].design();
    scFrequency = 0.0;
    reset();
}

void CompressorEngine::reset() {
    reduction = 0.0f;
    slowReduction = 0.0f;
    clearHistory();
    scLeft.s1 = scLeft.s2 = 0.0;
    scRight.s1 = scRight.s2 = 0.0;
}

void CompressorEngine::clearHistory() {
    for (int c = 0; c < 2; ++c) {
        stage1[c].clear();
        preDelay[c].clear();
        postDelay[c].clear();
    }
}

void CompressorEngine::copyDetectorState(const CompressorEngine& from) {
    reduction = from.reduction;
    slowReduction = from.slowReduction;
}

// Second-order high-pass, Q = 1/sqrt(2), w0 = 2 pi f / processRate,
// alpha = sin w0 / (2Q) = sin w0 / sqrt 2:
//   b0 = b2 = (1 + cos w0) / 2 / (1 + alpha),  b1 = -(1 + cos w0) / (1 + alpha),
//   a1 = -2 cos w0 / (1 + alpha),  a2 = (1 - alpha) / (1 + alpha)
void CompressorEngine::setSidechainHighpass(double frequencyHz) {
    if (frequencyHz == scFrequency) return;
    if (frequencyHz > 0.0) {
        const double w0 = frequencyHz * kTwoPi / processRate;
        const double c = std::cos(w0);
        const double alpha = std::sin(w0) / kSqrt2;
        SidechainSection coefficients;
        coefficients.b0 = (1.0 + c) * 0.5 / (1.0 + alpha);
        coefficients.b1 = -(1.0 + c) / (1.0 + alpha);
        coefficients.b2 = coefficients.b0;
        coefficients.a1 = -2.0 * c / (1.0 + alpha);
        coefficients.a2 = (1.0 - alpha) / (1.0 + alpha);
        for (SidechainSection* f : {&scLeft, &scRight}) {
            f->b0 = coefficients.b0;
            f->b1 = coefficients.b1;
            f->b2 = coefficients.b2;
            f->a1 = coefficients.a1;
            f->a2 = coefficients.a2;
        }
    }
    // A filter that was off starts from rest; a retuned one keeps its state.
    if (scFrequency <= 0.0) {
        scLeft.s1 = scLeft.s2 = 0.0;
        scRight.s1 = scRight.s2 = 0.0;
    }
    scFrequency = frequencyHz;
}

void CompressorEngine::configure(const EngineSettings& s, const double m[32]) {
    settings = s;
    std::copy(m, m + 32, model);
    coefficients = deriveEngineCoefficients(settings, model, processRate);
    gainComputer.load(coefficients);
}

void CompressorEngine::seedSlowRelease() { slowReduction = reduction; }

bool CompressorEngine::isSilent() const {
    for (int c = 0; c < 2; ++c) {
        if (!stage1[c].isSilent() || !preDelay[c].isSilent() || !postDelay[c].isSilent())
            return false;
    }
    return scLeft.s1 == 0.0 && scLeft.s2 == 0.0 && scRight.s1 == 0.0 && scRight.s2 == 0.0;
}

void CompressorEngine::advance(float level) { gainComputer.advance(level, reduction, slowReduction); }

void CompressorEngine::runSidechain(const float* left, const float* right, int count) {
    if (count <= 0) return;
    count = std::min(count, kBufferSize);
    if (scFrequency > 0.0) {
        runSection(scLeft, left, sidechainL, count);
        runSection(scRight, right, sidechainR, count);
        runDetector(sidechainL, sidechainR, count, gainDb);
    } else {
        runDetector(left, right, count, gainDb);
    }
}

namespace {

// Glossary: level = guarded stereo-linked detector level (linear); g = the
// step's release-only root; y, s = reduction and slow state; ceiling = a level
// below which the step is certain to end at g (GainComputer::releaseCeiling),
// valid for every root from gLow up: it was formed at gLow and rises with g, so
// it is recomputed only when g falls below gLow (a slow release crosses it
// every few dozen samples) or a full step lifts the reduction past gHigh
// (where a new ceiling would be higher). Only steps at or above the ceiling
// need the logarithm of the level and the full step. The loop is compiled once per
// release mode, so that the per-sample path has no mode test.
template <bool kAutoRelease>
void runSteps(const GainComputer& gc, const float* level, int n, float* gainOut, float& yState,
              float& sState) {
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
// selections written as lane masks (GCC/Clang vector extension).
void linkLevels(const float* left, const float* right, int n, float* level) {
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

}  // namespace

void CompressorEngine::runDetector(const float* left, const float* right, int count,
                                   float* gainOut) {
    for (int start = 0; start < count; start += kDetectorPass) {
        const int n = std::min(kDetectorPass, count - start);
        float level[kDetectorPass];
        linkLevels(left + start, right + start, n, level);
        if (gainComputer.autoReleaseOn)
            runSteps<true>(gainComputer, level, n, gainOut + start, reduction, slowReduction);
        else
            runSteps<false>(gainComputer, level, n, gainOut + start, reduction, slowReduction);
    }
}

void CompressorEngine::process(const float* inL, const float* inR, float* outL, float* outR,
                               int frames, float* meter) {
    while (frames > 0) {
        const int f = std::min(frames, kMaxFrames);
        if (oversampling == 2)
            processOversampled(inL, inR, outL, outR, f, meter);
        else
            processNative(inL, inR, outL, outR, f, meter);
        inL += f;
        inR += f;
        outL += f;
        outR += f;
        if (meter) meter += f;
        frames -= f;
    }
}

// Native rate. Glossary: w = the pre-delay's write index, v = the post-delay's;
// frame j of the block is written to slot (w + j) mod 64 and the detector reads
// slot (w + j + 33) mod 64, the input 31 frames earlier: for j >= 31 that is
// this block's in[j - 31], before it the ring. The output reads slot
// (v + j + 32) mod 64, written 32 frames earlier: always the ring, as a block
// has at most 32 frames, and never a slot this block writes.
void CompressorEngine::processNative(const float* inL, const float* inR, float* outL,
                                     float* outR, int frames, float* meter) {
    const int fromRing = std::min(frames, 64 - kPreDelayRead);
    for (int c = 0; c < 2; ++c) {
        DelayLine64& line = preDelay[c];
        const float* in = c == 0 ? inL : inR;
        float* work = c == 0 ? workL : workR;
        readRing(line, kPreDelayRead, fromRing, work);
        copyRun(in, frames - fromRing, work + fromRing);
        writeRing(line, in, frames);
    }

    runSidechain(workL, workR, frames);

    float factor[kMaxFrames];
    gainFactors(gainDb, frames, factor);
    for (int c = 0; c < 2; ++c) {
        DelayLine64& line = postDelay[c];
        float* work = c == 0 ? workL : workR;
        readRing(line, kPostDelayRead, frames, c == 0 ? outL : outR);
        scaleRun(work, factor, frames);
        writeRing(line, work, frames);
    }

    if (meter) negateRun(gainDb, frames, meter);
}

void CompressorEngine::processOversampled(const float* inL, const float* inR, float* outL,
                                          float* outR, int frames, float* meter) {
    const int count = 2 * frames;
    stage1[0].interpolateBlock(inL, frames, workL);
    stage1[1].interpolateBlock(inR, frames, workR);

    runSidechain(workL, workR, count);

    float factor[kDetectorPass];
    gainFactors(gainDb, count, factor);
    scaleRun(workL, factor, count);
    scaleRun(workR, factor, count);

    stage1[0].decimateBlock(workL, frames, outL);
    stage1[1].decimateBlock(workR, frames, outR);

    if (meter) {
        // A frame shows the larger reduction of its two sub-samples.
        for (int j = 0; j < frames; ++j) {
            float m = 0.0f;
            const float a = -gainDb[2 * j];
            const float b = -gainDb[2 * j + 1];
            if (a > m) m = a;
            if (b > m) m = b;
            meter[j] = m;
        }
    }
}
