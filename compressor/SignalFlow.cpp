// The compressor's per-block signal flow: silence test and sleep mode, the
// power switch, the hand-over of parameter changes to the engines, the
// threshold glide, the click-free quality switch, 32-frame chunks through
// the engines, the make-up stage and the meters, then the power crossfade,
// Auto Gain, meter publication, the sleep decision and announcements.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>

#include "dsp/DetectorSteps.h"
#include "compressor/MakeupStage.h"
#include "compressor/Meters.h"
#include "compressor/Vellumcrest.h"

namespace {

// Quality switch timeline, frames: the incoming engine warms up on the same
// input for kWarmUp frames, then fades in linearly over kFade frames.
constexpr int32_t kWarmUp = 96;
constexpr int32_t kFade = 512;
constexpr int32_t kSwitchLength = kWarmUp + kFade;

// Threshold glide: closer than this (dB) it lands exactly on the target.
constexpr float kGlideSnapDb = 0.001f;
// Detector values below this, scaled down by the make-up gain, count as rest.
constexpr float kRestLevel = 1e-7f;

// True when every sample of both channels is +0 or -0 (a NaN counts as
// sound). Clearing the sign bit leaves 0 only for the two zeros, so the OR of
// all samples' bits, sign bit cleared, is 0 exactly for silence. Both
// channels in one pass, four lanes at a time (GCC/Clang vector extension),
// answering after each 32-frame chunk so that sound ends the scan early.
bool silentPair(const float* left, const float* right, int32_t n) {
    typedef uint32_t Words4 __attribute__((vector_size(16)));
    constexpr uint32_t kMagnitudeBits = 0x7fffffffu;
    constexpr uint64_t kPairMagnitudeBits = uint64_t{kMagnitudeBits} << 32 | kMagnitudeBits;
    int32_t j = 0;
    for (; j + Vellumcrest::kChunk <= n; j += Vellumcrest::kChunk) {
        Words4 bits = {0, 0, 0, 0};
#pragma GCC unroll 8
        for (int32_t i = 0; i < Vellumcrest::kChunk; i += 4) {
            Words4 l, r;
            std::memcpy(&l, left + j + i, sizeof l);
            std::memcpy(&r, right + j + i, sizeof r);
            bits |= l | r;
        }
        // The four lanes folded as two 64-bit halves.
        uint64_t halves[2];
        std::memcpy(halves, &bits, sizeof halves);
        if (((halves[0] | halves[1]) & kPairMagnitudeBits) != 0) return false;
    }
    uint32_t bits = 0;
    for (; j < n; ++j) {
        uint32_t l, r;
        std::memcpy(&l, left + j, sizeof l);
        std::memcpy(&r, right + j, sizeof r);
        bits |= l | r;
    }
    return (bits & kMagnitudeBits) == 0;
}

// The silence test of a block; a null channel is silence.
bool silent(const float* left, const float* right, int32_t n) {
    if (left == nullptr) left = right;
    if (right == nullptr) right = left;
    return left == nullptr || silentPair(left, right, n);
}

void zero(float* out, int32_t n) {
    if (out != nullptr) std::memset(out, 0, sizeof(float) * static_cast<size_t>(n));
}

// Largest input magnitude handed to the engines: +600 dBFS, far above any
// real signal and far enough below the float range that the half-band sums
// and the make-up gain cannot overflow.
constexpr float kLargestEngineInput = 1e30f;

// Copies a chunk's input for the engines and the make-up measurements. A
// sample that is not a number or infinite becomes 0, and a finite one beyond
// kLargestEngineInput is limited to it; every other sample is copied as is.
// One bad sample from the host would otherwise leave an infinite held peak,
// an infinite detector level or an overflowed filter behind it.
void copyForEngines(float* to, const float* from, int32_t n) {
    if (from == nullptr) {
        std::memset(to, 0, sizeof(float) * static_cast<size_t>(n));
        return;
    }
    // Four samples at a time with the same three cases as lane masks
    // (GCC/Clang vector extension), then one at a time.
    typedef float Floats4 __attribute__((vector_size(16)));
    typedef int32_t Masks4 __attribute__((vector_size(16)));
    constexpr int32_t kSignBit = static_cast<int32_t>(0x80000000u);
    int32_t j = 0;
    for (; j + 4 <= n; j += 4) {
        Floats4 x;
        std::memcpy(&x, from + j, sizeof x);
        const Masks4 bits = reinterpret_cast<Masks4>(x);
        const Floats4 magnitude = reinterpret_cast<Floats4>(bits & ~kSignBit);
        const Masks4 keep = magnitude <= kLargestEngineInput;  // false for NaN
        const Masks4 finite = magnitude <= std::numeric_limits<float>::max();
        Floats4 limitValue = {kLargestEngineInput, kLargestEngineInput, kLargestEngineInput,
                              kLargestEngineInput};
        const Masks4 limited = reinterpret_cast<Masks4>(limitValue) | (bits & kSignBit);
        const Masks4 out = (bits & keep) | (limited & ~keep & finite);
        std::memcpy(to + j, &out, sizeof out);
    }
    for (; j < n; ++j) {
        float x = from[j];
        if (!(std::fabs(x) <= kLargestEngineInput))
            x = std::isfinite(x) ? std::copysign(kLargestEngineInput, x) : 0.0f;
        to[j] = x;
    }
}

}  // namespace

void Vellumcrest::process(ProcessContext& context) {
    if (context.numOutputs < 2 || context.inputs == nullptr || context.numInputs < 2) return;
    const float* inL = context.inputs[0];
    const float* inR = context.inputs[1];
    float* outL = context.outputs != nullptr ? context.outputs[0] : nullptr;
    float* outR = context.outputs != nullptr ? context.outputs[1] : nullptr;
    const int32_t n = context.numFrames;
    // A block longer than the dry ring can hold goes through as consecutive
    // pieces, exactly as if the host had sent them one by one.
    if (n <= longestSubBlock()) {
        processBlock(inL, inR, outL, outR, n);
        return;
    }
    processPieces(inL, inR, outL, outR, n);
}

void Vellumcrest::processPieces(const float* inL, const float* inR, float* outL, float* outR,
                                int32_t n) {
    const int32_t longest = longestSubBlock();
    for (int32_t start = 0; start < n;) {
        const int32_t m = n - start < longest ? n - start : longest;
        processBlock(inL ? inL + start : nullptr, inR ? inR + start : nullptr,
                     outL ? outL + start : nullptr, outR ? outR + start : nullptr, m);
        start += m;
    }
}

void Vellumcrest::processBlock(const float* inL, const float* inR, float* outL, float* outR,
                               int32_t n) {
    const bool inputSilent = silent(inL, inR, n);
    if (inputSilent && asleep) {
        if (!movedSinceSleep()) {
            zero(outL, n);
            zero(outR, n);
            if (tailPending) {
                runReleaseTail(n);
            } else if (reductionMeterDb != 0.0) {
                // What n frames of zero reduction do to the one-pole; a meter
                // already at exactly 0 stays there without the pow.
                reductionMeterDb = reductionMeterDb * std::pow(1.0 - reductionMeterCoeff, n);
            }
            if (maximizePending) advanceSilent(n);
            publishMeters(n);
            announceParameters();
            return;
        }
    }
    processAwake(inL, inR, outL, outR, n, inputSilent);
}

bool Vellumcrest::movedSinceSleep() {
    // No cell written since the last look (the meters' own stores count too):
    // every value is still the one compared before.
    const uint32_t writes = valueWrites.load(std::memory_order_acquire);
    if (writes == sleepWrites) return false;
    if (watchedDiffer()) return true;
    sleepWrites = writes;
    return false;
}

bool Vellumcrest::watchedDiffer() const {
    // Every parameter but the three meters, which the plug-in itself moves.
    static constexpr int32_t kWatched[] = {kGainMode, kThreshold, kRatio,    kAttack,
                                           kRelease,  kQuality,   kScFilter, kPower};
    for (int32_t i : kWatched)
        if (i < parameterCount() && normalisedValue(i) != sleepSnapshot[i]) return true;
    return false;
}

void Vellumcrest::processAwake(const float* inL, const float* inR, float* outL, float* outR,
                               int32_t n, bool inputSilent) {
    asleep = false;
    dryCrossfade.push(inL, inR, n);

    const bool p = stepIndex(normalisedValue(kPower), 2) == 1;
    if (p != powerOn) {
        powerOn = p;
        powerHold = powerHoldLength;
    }

    updateChoices();

    const double f = sidechainFrequency();
    engines[0].setSidechainHighpass(f);
    engines[1].setSidechainHighpass(f);

    const MakeupMode mode = static_cast<MakeupMode>(stepIndex(normalisedValue(kGainMode), 3));
    const float autoTarget = mode == MakeupMode::AutoGain ? autoGain : 1.0f;
    const float threshold = parameters[kThreshold].toPlain(normalisedValue(kThreshold));

    if (switchState == 0 && activeEngine != stepIndex(normalisedValue(kQuality), 2)) {
        switchState = 1;
        switchCounter = 0;
        engines[1 - activeEngine].clearHistory();
    }

    // Chunk buffers: x input, a active engine, gr the active engine's
    // reduction (dB), o the make-up stage's output; two sets, chunk k using
    // set k % 2, because the make-up stage of a chunk runs while the next
    // chunk goes through the active engine (below). b: the other engine.
    struct ChunkBuffers {
        alignas(16) float xL[kChunk], xR[kChunk], aL[kChunk], aR[kChunk];
        alignas(16) float gr[kChunk], oL[kChunk], oR[kChunk];
    };
    ChunkBuffers sets[2];
    alignas(16) float bL[kChunk], bR[kChunk];
    double sumIn = 0.0, sumOut = 0.0;
    float blockPeak = 0.0f;
    bool gainMoving = false;

    // The make-up stage of chunk k depends only on that chunk's buffers and
    // its own state, so it runs as the companion of chunk k + 1's detector:
    // their recursions then overlap in the processor. Each still runs its
    // own operations in frame order, so every result is the same as when
    // they run one after the other. The last chunk's make-up runs alone.
    std::optional<MakeupRun> pending;
    int32_t pendingStart = 0;
    const auto finishPending = [&] {
        const MakeupRun& run = *pending;
        const int32_t m = run.count;
        gainMoving = pending->finish(sumIn, sumOut);
        meterChunk(run.xL, run.xR, run.outL, run.outR, m, blockPeak);
        // The chunk's output went to local buffers first: stores through the
        // host's pointers could alias the plug-in's own float fields.
        if (outL != nullptr)
            std::memcpy(outL + pendingStart, run.outL, sizeof(float) * static_cast<size_t>(m));
        if (outR != nullptr)
            std::memcpy(outR + pendingStart, run.outR, sizeof(float) * static_cast<size_t>(m));
        pending.reset();
    };

    for (int32_t start = 0, k = 0; start < n; start += kChunk, ++k) {
        const int32_t m = n - start < kChunk ? n - start : kChunk;
        ChunkBuffers& c = sets[k & 1];

        // Glide: t = s + (threshold - s) * coeff, one step per chunk.
        if (smoothedThreshold != threshold) {
            float t = smoothedThreshold + (threshold - smoothedThreshold) * thresholdGlideCoeff;
            if (std::fabs(threshold - t) < kGlideSnapDb) t = threshold;
            smoothedThreshold = t;
            const EngineSettings s = makeEngineSettings();
            engines[0].configure(s, kEngineModel);
            engines[1].configure(s, kEngineModel);
        }

        copyForEngines(c.xL, inL ? inL + start : nullptr, m);
        copyForEngines(c.xR, inR ? inR + start : nullptr, m);
        CompressorEngine& active = engines[activeEngine];
        active.beginChunk(c.xL, c.xR, m);
        if (pending) {
            active.runDetectorWith(*pending);
            finishPending();
        } else {
            detector::NoCompanion none;
            active.runDetectorWith(none);
        }
        active.endChunk(c.aL, c.aR, m, c.gr);
        if (switchState != 0) {
            engines[1 - activeEngine].process(c.xL, c.xR, bL, bR, m, nullptr);
            if (switchState == 2) {
                // Crossfade y = a + w (b - a), w = (counter - 96 + j) / 512 in [0, 1].
                for (int32_t j = 0; j < m; ++j) {
                    float w = static_cast<float>(switchCounter - kWarmUp + j) / static_cast<float>(kFade);
                    w = w < 0.0f ? 0.0f : (w > 1.0f ? 1.0f : w);
                    c.aL[j] = c.aL[j] + w * (bL[j] - c.aL[j]);
                    c.aR[j] = c.aR[j] + w * (bR[j] - c.aR[j]);
                }
            }
        }

        pending.emplace(*this, c.xL, c.xR, c.aL, c.aR, c.gr, c.oL, c.oR, m, mode, autoTarget,
                        sumIn, sumOut);
        pendingStart = start;

        if (switchState != 0) {
            switchCounter += m;
            if (switchState == 1 && switchCounter >= kWarmUp) {
                engines[1 - activeEngine].copyDetectorState(engines[activeEngine]);
                switchState = 2;
            } else if (switchState == 2 && switchCounter >= kSwitchLength) {
                switchState = 0;
                switchCounter = 0;
                activeEngine = 1 - activeEngine;
            }
        }
    }
    if (pending) {
        MakeupRun& run = *pending;
        while (run.done < run.count) run.frame(run.done++);
        finishPending();
    }

    float* outputs[2] = {outL, outR};
    dryCrossfade.apply(outputs, 2, n, stepIndex(normalisedValue(kPower), 2) == 1);
    outputPeak = meters::larger(outputPeak, blockPeak);
    updateAutoGain(sumIn, sumOut, n);
    publishMeters(n);

    // Sleep decision: nothing left in flight after sleepAfter quiet frames.
    const CompressorEngine& e = engines[activeEngine];
    const float floor = kRestLevel / (makeupGain > 1.0f ? makeupGain : 1.0f);
    const bool quiet = e.reductionDb() < floor && e.slowReductionDb() < floor;
    powerHold = powerHold - n > 0 ? powerHold - n : 0;
    bool restful = inputSilent && blockPeak < kRestLevel && switchState == 0 &&
                   smoothedThreshold == threshold && !gainMoving && powerHold == 0;
    if (restful) {
        const bool engineAtRest = quiet || e.isSilent();
        restful = mode == MakeupMode::Maximize ? maximizeSettled() && engineAtRest : engineAtRest;
    }
    quietFrames = restful ? quietFrames + n : 0;
    if (quietFrames >= sleepAfter) {
        asleep = true;
        // Read before the cells: a store counted after this is compared in
        // full by the next sleeping block.
        sleepWrites = valueWrites.load(std::memory_order_acquire);
        const int32_t count = parameterCount() < kParameterCount ? parameterCount() : kParameterCount;
        for (int32_t i = 0; i < count; ++i)
            sleepSnapshot[i] =
                (i == kInLevel || i == kOutLevel || i == kGainRed) ? 0.0f : normalisedValue(i);
        tailFloor = floor;
        tailPending = !quiet;
        maximizePending = mode == MakeupMode::Maximize;
    }

    announceParameters();
}

void Vellumcrest::updateChoices() {
    const int32_t r = stepIndex(normalisedValue(kRatio), 3);
    const int32_t a = stepIndex(normalisedValue(kAttack), 6);
    const int32_t e = stepIndex(normalisedValue(kRelease), 5);
    if (r == ratioIndex && a == attackIndex && e == releaseIndex) return;
    const bool wasAuto = releaseIndex == kAutoReleaseStep;
    ratioIndex = r;
    attackIndex = a;
    releaseIndex = e;
    const EngineSettings s = makeEngineSettings();
    engines[0].configure(s, kEngineModel);
    engines[1].configure(s, kEngineModel);
    if (e == kAutoReleaseStep && !wasAuto) {
        engines[0].seedSlowRelease();
        engines[1].seedSlowRelease();
    }
}

void Vellumcrest::runReleaseTail(int32_t frames) {
    CompressorEngine& e = engines[activeEngine];
    const int32_t k = e.oversampling;
    for (int32_t done = 0; done < frames;) {
        const int32_t m = frames - done < kChunk ? frames - done : kChunk;
        const int32_t count = m * k;
        std::memset(e.sidechainL, 0, sizeof(float) * static_cast<size_t>(count));
        std::memset(e.sidechainR, 0, sizeof(float) * static_cast<size_t>(count));
        e.runDetector(e.sidechainL, e.sidechainR, count, e.gainDb);
        for (int32_t j = 0; j < m; ++j) {
            float value;
            if (k == 1) {
                value = -e.gainDb[j];
            } else {
                value = 0.0f;
                for (int32_t i = 0; i < k; ++i) value = std::max(value, -e.gainDb[j * k + i]);
            }
            reductionMeterDb = reductionMeterDb + reductionMeterCoeff * (value - reductionMeterDb);
        }
        done += m;
    }
    if (e.reductionDb() < tailFloor && e.slowReductionDb() < tailFloor) tailPending = false;
}
