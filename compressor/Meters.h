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

// m frames of meterFrame. The peaks are maxima, the same in any order; the
// reduction meter runs frame by frame.
inline void Vellumcrest::meterChunk(const float* xL, const float* xR, const float* outL,
                                    const float* outR, const float* gr, int32_t m, float& blockPeak) {
    float in = inputPeak, out = blockPeak;
    for (int32_t j = 0; j < m; ++j) {
        in = meters::larger(meters::larger(in, std::fabs(xL[j])), std::fabs(xR[j]));
        out = meters::larger(meters::larger(out, std::fabs(outL[j])), std::fabs(outR[j]));
    }
    inputPeak = in;
    blockPeak = out;
    double r = reductionMeterDb;
    const double coeff = reductionMeterCoeff;
    for (int32_t j = 0; j < m; ++j) r = r + (gr[j] - r) * coeff;
    reductionMeterDb = r;
}
