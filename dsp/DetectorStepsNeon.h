// The detector's four-lane stereo link in NEON, for 32-bit ARM processors
// that have it (dsp/ArmNeon.h); there the GCC vector types of
// detector::linkLevels compile to several VFP operations per lane.
#pragma once

#include <cstdint>

namespace detectorneon {

// Audio thread, under flush-to-zero; only where neon::available(), 32-bit
// ARM. What detector::linkLevels does, bit for bit: level[i] = the louder of
// |left[i]| and |right[i]| (a < b ? b : a), 0 when either is NaN, at most
// `ceiling` (a normal number), for i < n.
void linkLevels(const float* left, const float* right, int n, float ceiling, float* level);

}  // namespace detectorneon
