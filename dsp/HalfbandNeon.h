// The half-band filters' folded sums in NEON for 32-bit ARM processors that
// have it (dsp/ArmNeon.h): the same sums as foldedSumsBlock in
// dsp/Halfband.cpp, lane for lane in the same order.
#pragma once

#include <cstdint>

namespace halfbandneon {

// Audio thread; only where neon::available(). For p = 0 .. 8 * ceil(frames /
// 8) - 1, frames 1 .. 32:
//   sums[p] = sum_{n=0}^{31} c[n] * (buf[p + n] + buf[p + 63 - n]),
// added from n = 0 inward; buf holds 8 * ceil(frames / 8) + 63 floats.
void foldedSums(const float* c, const float* buf, int32_t frames, float* sums);

}  // namespace halfbandneon
