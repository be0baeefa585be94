// The meters' four-lane peak loop in NEON, for 32-bit ARM processors that
// have it (dsp/ArmNeon.h); there Meters::chunkPeaks' lanes would otherwise
// be one VFP compare and select per value.
#pragma once

#include <cstdint>

namespace metersneon {

// Audio thread; only where neon::available(), 32-bit ARM. What
// Meters::chunkPeaks does, bit for bit: over the m frames,
//   inputPeak = larger(inputPeak, |xL[j]|, |xR[j]|)
//   blockPeak = larger(blockPeak, |outL[j]|, |outR[j]|)
// with larger(a, b) = a < b ? b : a (meters::larger), in four lanes (frames
// j, j + 1, j + 2, j + 3), the rest in lane 0, the lanes folded at the end.
// Both peaks must start at a number >= 0 (not a NaN), as the meters' do.
void chunkPeaks(const float* xL, const float* xR, const float* outL, const float* outR,
                int32_t m, float& inputPeak, float& blockPeak);

}  // namespace metersneon
