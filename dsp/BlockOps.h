// Short block operations on float runs, shared by the engine and the signal
// flow: the copies, products and negations around the engine's chunk buffers,
// the silence test of a stereo block and the guarded copy of host input for
// the engines. Several run four lanes at a time (GCC/Clang vector extension:
// one SSE2 or NEON register, scalar operations where none exists); each equals
// its plain one-at-a-time loop bit for bit (tests/dsp/block_ops_test.cpp).
// On armhf processors with NEON the four-lane loops run as NEON copies
// (dsp/BlockOpsNeon.cpp, chosen at run time: dsp/ArmNeon.h); without NEON the
// vector types compile to one VFP operation per lane.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "dsp/ArmNeon.h"
#include "dsp/BlockOpsNeon.h"

namespace blockops {

// Any thread; no allocation. to[0 .. count - 1] = from[0 .. count - 1] for the
// short runs of a block (at most 64 values): four at a time, then one at a
// time, without a library call. Measured against the plain loop (which GCC 12
// at -O2 leaves one float at a time): the plain loop costs 28 more
// instructions per frame in the native-rate plug-in (311 -> 339, callgrind,
// plugin-bench --profile native, 512- and 64-frame blocks alike).
inline void copyRun(const float* from, int count, float* to) {
#if VELLUMCREST_NEON_AT_RUN_TIME
    if (neon::available()) return blockopsneon::copyRun(from, count, to);
#endif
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

// Any thread; no allocation. work[j] *= factor[j], j < count: four at a time,
// then one at a time. The plain loop (GCC 12 at -O2 vectorises it only in
// part) costs 9.3 more instructions per frame at either
// rate (native 311 -> 320, 2x 549 -> 559).
inline void scaleRun(float* work, const float* factor, int count) {
#if VELLUMCREST_NEON_AT_RUN_TIME
    if (neon::available()) return blockopsneon::scaleRun(work, factor, count);
#endif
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

// Any thread; no allocation. out[j] = -in[j], j < count: four at a time, then
// one at a time. The plain loop (one float at a time at -O2) costs 4.7 more
// instructions per frame at the native rate (311 -> 316).
inline void negateRun(const float* in, int count, float* out) {
#if VELLUMCREST_NEON_AT_RUN_TIME
    if (neon::available()) return blockopsneon::negateRun(in, count, out);
#endif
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

// Frames per early answer of silentPair: the plug-in's chunk length.
inline constexpr int32_t kSilenceScanChunk = 32;

// Any thread; read-only, no allocation. True when every sample of both
// channels is +0 or -0 (a NaN counts as sound). Clearing the sign bit leaves 0
// only for the two zeros, so the OR of all samples' bits, sign bit cleared, is
// 0 exactly for silence. Both channels in one pass, four lanes at a time,
// answering after each 32-frame chunk so that sound ends the scan early.
inline bool silentPair(const float* left, const float* right, int32_t n) {
    typedef uint32_t Words4 __attribute__((vector_size(16)));
    constexpr uint32_t kMagnitudeBits = 0x7fffffffu;
    constexpr uint64_t kPairMagnitudeBits = uint64_t{kMagnitudeBits} << 32 | kMagnitudeBits;
    int32_t j = 0;
    for (; j + kSilenceScanChunk <= n; j += kSilenceScanChunk) {
        Words4 bits = {0, 0, 0, 0};
#pragma GCC unroll 8
        for (int32_t i = 0; i < kSilenceScanChunk; i += 4) {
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

// Largest input magnitude handed to the engines: +600 dBFS, far above any
// real signal and far enough below the float range that the half-band sums
// and the make-up gain cannot overflow.
inline constexpr float kLargestEngineInput = 1e30f;

// Any thread; no allocation. Copies a chunk's input for the engines and the
// make-up measurements; a null `from` gives zeros. A sample that is not a
// number or infinite becomes 0, and a finite one beyond kLargestEngineInput is
// limited to it (keeping its sign); every other sample is copied as is. One
// bad sample from the host would otherwise leave an infinite held peak, an
// infinite detector level or an overflowed filter behind it.
inline void copyForEngines(float* to, const float* from, int32_t n) {
    if (from == nullptr) {
        std::memset(to, 0, sizeof(float) * static_cast<size_t>(n));
        return;
    }
#if VELLUMCREST_NEON_AT_RUN_TIME
    if (neon::available()) return blockopsneon::copyForEngines(to, from, n, kLargestEngineInput);
#endif
    // Four samples at a time with the same three cases as lane masks, then
    // one at a time. The masks come from float comparisons of the magnitude,
    // or on armhf (where each VFP comparison needs a flag transfer) from
    // integer comparisons of its bits: the magnitude's bits (sign bit
    // cleared) order as the magnitudes do, with NaN above infinity, so both
    // decide each case exactly. Measured per frame at the native rate: armhf
    // without NEON 605 -> 598 instructions with the integer comparisons,
    // aarch64 321 -> 322 (so it keeps the float ones).
    typedef float Floats4 __attribute__((vector_size(16)));
    typedef int32_t Masks4 __attribute__((vector_size(16)));
    constexpr int32_t kSignBit = static_cast<int32_t>(0x80000000u);
    constexpr int32_t kLimitBits = std::bit_cast<int32_t>(kLargestEngineInput);
    constexpr int32_t kInfinityBits = 0x7f800000;
    constexpr bool kCompareBits = VELLUMCREST_NEON_AT_RUN_TIME;
    int32_t j = 0;
    for (; j + 4 <= n; j += 4) {
        Masks4 bits;
        std::memcpy(&bits, from + j, sizeof bits);
        Masks4 keep, finite;  // |x| <= kLargestEngineInput (false for NaN); |x| finite
        if constexpr (kCompareBits) {
            const Masks4 magnitude = bits & ~kSignBit;
            keep = magnitude <= kLimitBits;
            finite = magnitude < kInfinityBits;
        } else {
            const Floats4 magnitude = reinterpret_cast<Floats4>(bits & ~kSignBit);
            keep = magnitude <= kLargestEngineInput;
            finite = magnitude <= std::numeric_limits<float>::max();
        }
        const Masks4 limited = kLimitBits | (bits & kSignBit);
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

}  // namespace blockops
