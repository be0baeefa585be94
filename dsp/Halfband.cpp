#include "dsp/Halfband.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

#include "dsp/ArmNeon.h"
#include "dsp/HalfbandNeon.h"
#include "dsp/TargetClones.h"

namespace {

constexpr int kN = kHalfbandTaps;
constexpr int kMask = kN - 1;
constexpr int kPairs = kN / 2;                // folded tap pairs
constexpr int kDirectTap = kPairs - 1;        // h[31]: the other polyphase branch
constexpr double kKaiserBeta = 9.0;
constexpr int kBesselTerms = 39;
constexpr double kHalfPi = 1.5707963267948966;
constexpr double kPi = 3.141592653589793;

// Pushes x into a doubled backward ring; returns the new index.
inline int32_t pushRing(float* history, int32_t index, float x) {
    const int32_t i = (index + kMask) & kMask;
    history[i] = x;
    history[i + kN] = x;
    return i;
}

// Folded symmetric FIR over a newest-first window h:
//   sum = sum_{n=0}^{31} c[n] * (h[n] + h[63 - n]),  added from n = 0 (outermost pair) inward.
inline float foldedSum(const float* c, const float* h) {
    float acc = c[0] * (h[0] + h[kN - 1]);
    for (int n = 1; n < kPairs; ++n) acc += c[n] * (h[n] + h[kN - 1 - n]);
    return acc;
}

// Eight consecutive window positions at once. GCC/Clang vector extension:
// two SSE or NEON registers, one AVX register in the x86-64-v3 clone below,
// plain scalar code where none of them exists.
typedef float Lanes __attribute__((vector_size(32)));
constexpr int kLanes = 8;

// v = p[0 .. 7] (written as a macro: a function returning an AVX-sized
// vector would have an ABI of its own without AVX).
#define LOAD_LANES(v, p)        \
    Lanes v;                    \
    std::memcpy(&v, (p), sizeof v)

// Block window: buf[k] is the sample k steps older than the block's newest
// sample, so output m of a block of F has its window at buf + (F - 1 - m).
// Room for 32 new samples, the 64 of history and the last lane group's overrun.
constexpr int kBlockWindow = kHalfbandMaxBlock + kN + kLanes;

// sums[p] = foldedSum(c, buf + p) for p = 0 .. 8*G - 1, vectorised across
// positions: lane l of group g is position 8g + l, and each lane adds its own
// taps in the scalar order, so every result equals the scalar one bit for bit.
// The group loops are unrolled completely so that the accumulators stay in
// registers (G <= 4 of them, plus the broadcast tap and two temporaries).
template <int G>
inline __attribute__((always_inline)) void foldedSums(const float* c, const float* buf,
                                                      float* sums) {
    Lanes acc[G];
    const Lanes c0 = Lanes{} + c[0];
#pragma GCC unroll 4
    for (int g = 0; g < G; ++g) {
        LOAD_LANES(outer, buf + kLanes * g);
        LOAD_LANES(mirror, buf + kLanes * g + kN - 1);
        acc[g] = c0 * (outer + mirror);
    }
    for (int n = 1; n < kPairs; ++n) {
        const Lanes cn = Lanes{} + c[n];
#pragma GCC unroll 4
        for (int g = 0; g < G; ++g) {
            LOAD_LANES(near, buf + kLanes * g + n);
            LOAD_LANES(mirror, buf + kLanes * g + kN - 1 - n);
            acc[g] += cn * (near + mirror);
        }
    }
#pragma GCC unroll 4
    for (int g = 0; g < G; ++g) std::memcpy(sums + kLanes * g, &acc[g], sizeof acc[g]);
}

// With a copy for x86-64-v3 processors (AVX2): see TargetClones.h. (ARM
// processors with NEON take halfbandneon::foldedSums in its place; the call
// to it is built on ARM only, where it exists.)
VELLUMCREST_WIDE_CLONES
void foldedSumsBlock(const float* c, const float* buf, int frames, float* sums) {
    switch ((frames + kLanes - 1) / kLanes) {
        case 1: foldedSums<1>(c, buf, sums); break;
        case 2: foldedSums<2>(c, buf, sums); break;
        case 3: foldedSums<3>(c, buf, sums); break;
        default: foldedSums<4>(c, buf, sums); break;
    }
}

// Four floats: one SSE or NEON register (GCC/Clang vector extension), for the
// copies and reversals around the filters.
typedef float Quad __attribute__((vector_size(16)));

inline Quad loadQuad(const float* p) {
    Quad v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void storeQuad(float* p, Quad v) { std::memcpy(p, &v, sizeof v); }

// to[0 .. count - 1] = from[0 .. count - 1] (not overlapping), four at a time.
inline void copyFloats(const float* from, int count, float* to) {
    int k = 0;
#pragma GCC unroll 4
    for (; k + 4 <= count; k += 4) storeQuad(to + k, loadQuad(from + k));
    for (; k < count; ++k) to[k] = from[k];
}

// The `frames` new samples in[phase], in[phase + stride], ... (oldest first;
// stride 1 or 2, phase < stride) newest first: buf[k] = in[(frames - 1 - k) *
// stride + phase]. Four at a time: the quad (or the two quads of pairs) that
// ends at the sample frames - 1 - k, reversed.
// (Armhf processors with NEON take halfbandneon::newestFirst in its place.)
void newestFirst(float* buf, const float* in, int stride, int phase, int frames) {
#if VELLUMCREST_NEON_AT_RUN_TIME
    if (neon::available()) return halfbandneon::newestFirst(buf, in, stride, phase, frames);
#endif
    int k = 0;
    if (stride == 1) {
        for (; k + 4 <= frames; k += 4) {
            const Quad v = loadQuad(in + frames - 4 - k);
            storeQuad(buf + k, __builtin_shufflevector(v, v, 3, 2, 1, 0));
        }
    } else {
        for (; k + 4 <= frames; k += 4) {
            const float* pairs = in + 2 * (frames - 4 - k);
            const Quad a = loadQuad(pairs);
            const Quad b = loadQuad(pairs + 4);
            storeQuad(buf + k, phase == 0 ? __builtin_shufflevector(a, b, 6, 4, 2, 0)
                                          : __builtin_shufflevector(a, b, 7, 5, 3, 1));
        }
    }
    for (; k < frames; ++k) buf[k] = in[(frames - 1 - k) * stride + phase];
}

// Builds the block window: the new samples as newestFirst places them, ahead
// of a ring's 64 newest, and zeroes the overrun lanes.
void buildWindow(float* buf, const float* in, int stride, int phase, int frames,
                 const float* history, int32_t index) {
    newestFirst(buf, in, stride, phase, frames);
    // The 64 history samples: whole quads (kN is a multiple of 4).
    int k;
#pragma GCC unroll 4
    for (k = 0; k < kN; k += 4) storeQuad(buf + frames + k, loadQuad(history + index + k));
    for (k = frames + kN; k < kBlockWindow; ++k) buf[k] = 0.0f;
}

// Leaves a ring as `frames` single pushes would: the window's `frames` new
// samples (its first ones) go to the slots before the index, newest at the new
// index, each stored twice (slot q and q + 64 hold the same sample); the older
// samples stay where they are. Returns the new index.
int32_t storeWindow(float* history, int32_t index, const float* buf, int frames) {
    const int32_t newIndex = (index - frames) & kMask;
    // Slots newIndex .. newIndex + frames - 1 of the doubled ring (< 128): one
    // run; their partners 64 up (those below 64) and 64 down (the others).
    copyFloats(buf, frames, history + newIndex);
    const int low = std::min(frames, kN - newIndex);
    copyFloats(buf, low, history + newIndex + kN);
    copyFloats(buf + low, frames - low, history);
    return newIndex;
}

}  // namespace

// I0(x) = 1 + sum_{k=1}^{39} prod_{j=1}^{k} (x / 2j)^2
double besselI0(double x) {
    double sum = 1.0;
    double term = 1.0;
    for (int k = 1; k <= kBesselTerms; ++k) {
        const double f = x / (2.0 * k);
        term *= f * f;
        sum += term;
    }
    return sum;
}

// Tap i sits at A = 2i - 63 half-samples of the lower rate:
//   raw[i] = sin(A pi/2) / (A pi) * I0(beta sqrt(max(1 - (A/63)^2, 0))) / I0(beta)
//   c[i]   = float(raw[i] * 0.5 / sum(raw))
void designHalfband(float coefficients[kHalfbandTaps]) {
    constexpr double kEdge = kN - 1;  // M = 63
    const double norm = besselI0(kKaiserBeta);
    double raw[kN];
    double sum = 0.0;
    for (int i = 0; i < kN; ++i) {
        const double a = 2.0 * i - kEdge;
        const double r = a / kEdge;
        const double window = besselI0(kKaiserBeta * std::sqrt(std::max(1.0 - r * r, 0.0)));
        raw[i] = std::sin(a * kHalfPi) / (a * kPi) * window / norm;
        sum += raw[i];
    }
    for (int i = 0; i < kN; ++i) coefficients[i] = static_cast<float>(raw[i] * 0.5 / sum);
}

namespace {

struct Taps {
    float c[kHalfbandTaps];
};

Taps designedTaps() {
    Taps t;
    designHalfband(t.c);
    return t;
}

// The taps depend on nothing, so they are designed once, when the module
// is loaded, and every preparation copies them.
const Taps kDesignedTaps = designedTaps();

}  // namespace

void HalfbandStage::design() {
    std::copy(std::begin(kDesignedTaps.c), std::end(kDesignedTaps.c), coefficients);
}

void HalfbandStage::clear() {
    // One memset per history (all-zero bytes are +0.0f) rather than a
    // per-sample loop in instrumented builds.
    std::memset(upHistory, 0, sizeof upHistory);
    std::memset(evenHistory, 0, sizeof evenHistory);
    std::memset(oddHistory, 0, sizeof oddHistory);
    upIndex = evenIndex = oddIndex = 0;
}

bool HalfbandStage::isSilent() const {
    for (int k = 0; k < 2 * kN; ++k)
        if (upHistory[k] != 0.0f || evenHistory[k] != 0.0f || oddHistory[k] != 0.0f) return false;
    return true;
}

// first = 2 * foldedSum(h), second = h[31], h = window after pushing x.
void HalfbandStage::interpolate(float x, float& first, float& second) {
    upIndex = pushRing(upHistory, upIndex, x);
    const float* h = upHistory + upIndex;
    first = 2.0f * foldedSum(coefficients, h);
    second = h[kDirectTap];
}

// out = foldedSum(e) + 0.5 * (second-of-pair sample from 32 pairs ago).
float HalfbandStage::decimate(float a, float b) {
    evenIndex = pushRing(evenHistory, evenIndex, a);
    const float filtered = foldedSum(coefficients, evenHistory + evenIndex);
    const float direct = oddHistory[oddIndex + kDirectTap];
    oddIndex = pushRing(oddHistory, oddIndex, b);
    return filtered + 0.5f * direct;
}

void HalfbandStage::interpolateBlock(const float* in, int32_t frames, float* out) {
    while (frames > 0) {
        const int f = std::min(frames, kHalfbandMaxBlock);
        float buf[kBlockWindow];
        float sums[kHalfbandMaxBlock];
        buildWindow(buf, in, 1, 0, f, upHistory, upIndex);
#if VELLUMCREST_NEON_COPIES
        if (neon::available())
            halfbandneon::foldedSums(coefficients, buf, f, sums);
        else
#endif
            foldedSumsBlock(coefficients, buf, f, sums);
        // Output m: filtered window at p = f - 1 - m, doubled, then h[31] of
        // that window. Four at a time: the quads ending at p = f - 1 - m hold
        // outputs m + 3 .. m, interleaved back in order.
        int m = 0;
        for (; m + 4 <= f; m += 4) {
            const int p = f - 4 - m;
            const Quad filtered = 2.0f * loadQuad(sums + p);
            const Quad direct = loadQuad(buf + p + kDirectTap);
            storeQuad(out + 2 * m, __builtin_shufflevector(filtered, direct, 3, 7, 2, 6));
            storeQuad(out + 2 * m + 4, __builtin_shufflevector(filtered, direct, 1, 5, 0, 4));
        }
        for (; m < f; ++m) {
            const int p = f - 1 - m;
            out[2 * m] = 2.0f * sums[p];
            out[2 * m + 1] = buf[p + kDirectTap];
        }
        upIndex = storeWindow(upHistory, upIndex, buf, f);
        in += f;
        out += 2 * f;
        frames -= f;
    }
}

void HalfbandStage::decimateBlock(const float* in, int32_t frames, float* out) {
    while (frames > 0) {
        const int f = std::min(frames, kHalfbandMaxBlock);
        float even[kBlockWindow];
        float odd[kHalfbandMaxBlock];
        float sums[kHalfbandMaxBlock];
        buildWindow(even, in, 2, 0, f, evenHistory, evenIndex);
        newestFirst(odd, in, 2, 1, f);
#if VELLUMCREST_NEON_COPIES
        if (neon::available())
            halfbandneon::foldedSums(coefficients, even, f, sums);
        else
#endif
            foldedSumsBlock(coefficients, even, f, sums);
        // Output j: filtered window at p = f - 1 - j; its direct partner is the
        // second-of-pair sample 32 pairs older than pair j. For j < 32 the odd
        // ring still holds it, j steps older than its newest: direct[-j] with
        // direct = the ring's sample 31 steps old (so only the even samples
        // need a window). Four at a time: the quads ending at p hold outputs
        // j + 3 .. j, reversed, and so do the direct quads starting at
        // direct - j - 3. Measured against a window for the odd samples as
        // well, per frame in 2x: x86_64 538 -> 527, aarch64 612 -> 606, armhf
        // 1075 -> 1063 and without NEON 2431 -> 2419.
        const float* direct = oddHistory + oddIndex + kDirectTap;
        int j = 0;
        for (; j + 4 <= f; j += 4) {
            const int p = f - 4 - j;
            const Quad sum = loadQuad(sums + p) + 0.5f * loadQuad(direct - j - 3);
            storeQuad(out + j, __builtin_shufflevector(sum, sum, 3, 2, 1, 0));
        }
        for (; j < f; ++j) out[j] = sums[f - 1 - j] + 0.5f * direct[-j];
        evenIndex = storeWindow(evenHistory, evenIndex, even, f);
        oddIndex = storeWindow(oddHistory, oddIndex, odd, f);
        in += 2 * f;
        out += f;
        frames -= f;
    }
}
