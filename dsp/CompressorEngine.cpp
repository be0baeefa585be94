#include "dsp/CompressorEngine.h"
#include "dsp/BlockOps.h"
#include "dsp/DetectorSteps.h"

#include "dsp/ExactExp.h"
#include "dsp/ExactMath.h"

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
constexpr int kPreDelayFrames = 31;
constexpr int kPostDelayFrames = 32;
static_assert(kPreDelayFrames + kPostDelayFrames == CompressorEngine::kLatencyFrames,
              "the native path delays as much as the oversampled one");
constexpr int kPreDelayRead = kDelaySlots - kPreDelayFrames;
constexpr int kPostDelayRead = kDelaySlots - kPostDelayFrames;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kSqrt2 = 1.4142135623730951;  // 1/Q of the Butterworth section

// Linear factors of `count` gains in dB: factor[i] = float(exp(dB[i] * ln10/20)),
// in double and rounded to float (the exact exponential gives std::exp's
// float, and exactly 1 for 0 dB).
void gainFactors(const float* dB, int count, float* factor) {
    exactexp::exactExpToFloatBlock(dB, kDbToNepers, count, factor);
}

using blockops::copyRun;
using blockops::negateRun;
using blockops::scaleRun;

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
    // One memset (all-zero bytes are +0.0f) rather than a per-sample loop in
    // instrumented builds.
    std::memset(slots, 0, sizeof slots);
    index = 0;
}

bool DelayLine64::isSilent() const {
    for (float v : slots)
        if (v != 0.0f) return false;
    return true;
}

void CompressorEngine::prepare(int factorCode, double sampleRate, const EngineModel& voicing) {
    model = voicing;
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
        // Sine and cosine of our own: the same bits under every C library.
        const double c = exactmath::cos(w0);
        const double alpha = exactmath::sin(w0) / kSqrt2;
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

void CompressorEngine::configure(const EngineSettings& s) {
    settings = s;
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

void CompressorEngine::filterSidechain(const float* left, const float* right, int count) {
    if (scFrequency > 0.0) {
        runSection(scLeft, left, sidechainL, count);
        runSection(scRight, right, sidechainR, count);
    }
}

void CompressorEngine::runDetector(const float* left, const float* right, int count,
                                   float* gainOut) {
    detector::NoCompanion none;
    detector::detect(gainComputer, left, right, count, gainOut, 1, reduction, slowReduction, none);
}

void CompressorEngine::process(const float* inL, const float* inR, float* outL, float* outR,
                               int frames, float* meter) {
    while (frames > 0) {
        const int f = std::min(frames, kMaxFrames);
        beginChunk(inL, inR, f);
        detector::NoCompanion none;
        runDetectorWith(none);
        endChunk(outL, outR, f, meter);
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
void CompressorEngine::beginChunk(const float* inL, const float* inR, int frames) {
    if (oversampling == 2) {
        chunkCount = 2 * frames;
        stage1[0].interpolateBlock(inL, frames, workL);
        stage1[1].interpolateBlock(inR, frames, workR);
    } else {
        chunkCount = frames;
        const int fromRing = std::min(frames, 64 - kPreDelayRead);
        for (int c = 0; c < 2; ++c) {
            DelayLine64& line = preDelay[c];
            const float* in = c == 0 ? inL : inR;
            float* work = c == 0 ? workL : workR;
            readRing(line, kPreDelayRead, fromRing, work);
            copyRun(in, frames - fromRing, work + fromRing);
            writeRing(line, in, frames);
        }
    }
    filterSidechain(workL, workR, chunkCount);
}

void CompressorEngine::endChunk(float* outL, float* outR, int frames, float* meter) {
    if (oversampling == 2) {
        const int count = 2 * frames;
        float factor[detector::kDetectorPass];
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
        return;
    }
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
