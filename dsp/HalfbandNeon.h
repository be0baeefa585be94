// The half-band filters' folded sums in NEON, on aarch64 and on 32-bit ARM
// processors that have it (dsp/ArmNeon.h): the same sums as foldedSumsBlock
// in dsp/Halfband.cpp, lane for lane in the same order; and, on 32-bit ARM,
// the reversal of a block's new samples.
#pragma once

#include <cstdint>

namespace halfbandneon {

// Audio thread; only where neon::available(). For p = 0 .. 8 * ceil(frames /
// 8) - 1, frames 1 .. 32:
//   sums[p] = sum_{n=0}^{31} c[n] * (buf[p + n] + buf[p + 63 - n]),
// added from n = 0 inward; buf holds 8 * ceil(frames / 8) + 63 floats.
void foldedSums(const float* c, const float* buf, int32_t frames, float* sums);

// Audio thread; only where neon::available(), 32-bit ARM. The new samples of
// a block newest first, as newestFirst in dsp/Halfband.cpp places them:
// buf[k] = in[(frames - 1 - k) * stride + phase], stride 1 or 2, phase < stride.
void newestFirst(float* buf, const float* in, int32_t stride, int32_t phase, int32_t frames);

}  // namespace halfbandneon
