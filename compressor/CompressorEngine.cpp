#include "compressor/CompressorEngine.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace {

constexpr int kDelayMask = 63;
// Native path: the detector reads the pre-delay 31 frames back, the output the
// post-delay 32 frames back (63 in all, as the oversampled path). Reading the
// slot (written + 33) mod 64 right after writing gives the 31-frame-old sample.
constexpr int kPreDelayRead = 64 - 31;
constexpr int kPostDelayRead = 64 - 32;
// The stereo link's guard: levels from here up count as this.
constexpr float kDetectorCeiling = 1000000.0f;
// Detector samples per pass of runDetector (the oversampled block size).
constexpr int kDetectorPass = 2 * CompressorEngine::kMaxFrames;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kSqrt2 = 1.4142135623730951;  // 1/Q of the Butterworth section

// Linear factor of a gain in dB, in double and rounded to float. exp(+-0) is
// exactly 1, so a frame without reduction skips the exponential.
inline float gainFactor(float dB) {
    return dB == 0.0f ? 1.0f : static_cast<float>(std::exp(dB * kDbToNepers));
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

// Glossary: level = guarded stereo-linked detector level (linear);
// logs = its log-level for the gain computer; y, s = reduction and slow state.
// The levels and logarithms do not depend on y, so they are formed for the
// whole pass first; only the gain-computer steps run one after another.
void CompressorEngine::runDetector(const float* left, const float* right, int count,
                                   float* gainOut) {
    const GainComputer& gc = gainComputer;
    float y = reduction;
    float s = slowReduction;
    for (int start = 0; start < count; start += kDetectorPass) {
        const int n = std::min(kDetectorPass, count - start);
        float level[kDetectorPass];
        float logs[kDetectorPass];
        for (int i = 0; i < n; ++i) {
            const float a = std::fabs(left[start + i]);
            const float b = std::fabs(right[start + i]);
            // Louder channel; a NaN on either side makes the link NaN.
            const float d = (a < b || b != b) ? b : a;
            level[i] = d < kDetectorCeiling ? d : (d != d ? 0.0f : kDetectorCeiling);
        }
        for (int i = 0; i < n; ++i)
            logs[i] = level[i] < gc.quietLevel ? 0.0f : gc.logLevel(level[i]);
        for (int i = 0; i < n; ++i) {
            const float g = gc.releaseOnly(y, s);
            if (level[i] < gc.quietLevel && g >= 0.0f) {
                // Below the activity floor whatever y is: the release-only root.
                if (gc.autoReleaseOn) s = gc.nextSlow(g, s);
                y = g;
            } else {
                const float l = level[i] < gc.quietLevel ? gc.logLevel(level[i]) : logs[i];
                gc.advanceLog(l, y, s);
            }
            gainOut[start + i] = -y;
        }
    }
    reduction = y;
    slowReduction = s;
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

void CompressorEngine::processNative(const float* inL, const float* inR, float* outL,
                                     float* outR, int frames, float* meter) {
    int w = preDelay[0].index;
    int wr = preDelay[1].index;
    for (int j = 0; j < frames; ++j) {
        preDelay[0].slots[w] = inL[j];
        workL[j] = preDelay[0].slots[(w + kPreDelayRead) & kDelayMask];
        w = (w + 1) & kDelayMask;
        preDelay[1].slots[wr] = inR[j];
        workR[j] = preDelay[1].slots[(wr + kPreDelayRead) & kDelayMask];
        wr = (wr + 1) & kDelayMask;
    }
    preDelay[0].index = w;
    preDelay[1].index = wr;

    runSidechain(workL, workR, frames);

    int v = postDelay[0].index;
    int vr = postDelay[1].index;
    for (int j = 0; j < frames; ++j) {
        const float g = gainFactor(gainDb[j]);
        postDelay[0].slots[v] = workL[j] * g;
        outL[j] = postDelay[0].slots[(v + kPostDelayRead) & kDelayMask];
        v = (v + 1) & kDelayMask;
        postDelay[1].slots[vr] = workR[j] * g;
        outR[j] = postDelay[1].slots[(vr + kPostDelayRead) & kDelayMask];
        vr = (vr + 1) & kDelayMask;
    }
    postDelay[0].index = v;
    postDelay[1].index = vr;

    if (meter)
        for (int j = 0; j < frames; ++j) meter[j] = -gainDb[j];
}

void CompressorEngine::processOversampled(const float* inL, const float* inR, float* outL,
                                          float* outR, int frames, float* meter) {
    const int count = 2 * frames;
    stage1[0].interpolateBlock(inL, frames, workL);
    stage1[1].interpolateBlock(inR, frames, workR);

    runSidechain(workL, workR, count);

    for (int i = 0; i < count; ++i) {
        const float g = gainFactor(gainDb[i]);
        workL[i] *= g;
        workR[i] *= g;
    }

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
