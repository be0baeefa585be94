// The four-lane block operations of dsp/BlockOps.h in NEON, for 32-bit ARM
// processors that have it (dsp/ArmNeon.h); there the GCC vector types compile
// to one VFP operation per lane. Each does what its blockops:: counterpart
// does, lane for lane, and is tested against the same plain loop.
#pragma once

#include <cstdint>

namespace blockopsneon {

// Audio thread; only where neon::available(), 32-bit ARM. The same as
// blockops::copyRun, scaleRun, negateRun and copyForEngines (non-null from).
void copyRun(const float* from, int count, float* to);
void scaleRun(float* work, const float* factor, int count);
void negateRun(const float* in, int count, float* out);
void copyForEngines(float* to, const float* from, int32_t n, float largest);

}  // namespace blockopsneon
