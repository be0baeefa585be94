// The meters' per-frame step, inline for the signal flow's frame loop.
#pragma once

#include <cmath>

#include "compressor/Vellumcrest.h"

namespace meters {

// The larger of a and b; a NaN candidate b is ignored.
inline float larger(float a, float b) { return a < b ? b : a; }

}  // namespace meters

// Peaks since the last meter update, the block's output peak, and the
// reduction meter: r += (gr - r) * coeff (65 ms one-pole, double).
inline void Vellumcrest::meterFrame(float xL, float xR, float outL, float outR, float gr,
                                    float& blockPeak) {
    inputPeak = meters::larger(meters::larger(inputPeak, std::fabs(xL)), std::fabs(xR));
    blockPeak = meters::larger(meters::larger(blockPeak, std::fabs(outL)), std::fabs(outR));
    reductionMeterDb = reductionMeterDb + (gr - reductionMeterDb) * reductionMeterCoeff;
}
