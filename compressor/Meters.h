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

// The peaks of m frames of meterFrame (MakeupRun runs the reduction meter in
// its frame loop). The peaks are maxima that ignore NaN candidates, the
// same in any order, so they run in four independent lanes (frames j, j+1,
// j+2, j+3) that are folded together at the end.
inline void Vellumcrest::meterChunk(const float* xL, const float* xR, const float* outL,
                                    const float* outR, int32_t m, float& blockPeak) {
    constexpr int32_t kLanes = 4;
    float in[kLanes] = {inputPeak, inputPeak, inputPeak, inputPeak};
    float out[kLanes] = {blockPeak, blockPeak, blockPeak, blockPeak};
    int32_t j = 0;
    for (; j + kLanes <= m; j += kLanes)
        for (int32_t k = 0; k < kLanes; ++k) {
            in[k] = meters::larger(meters::larger(in[k], std::fabs(xL[j + k])), std::fabs(xR[j + k]));
            out[k] = meters::larger(meters::larger(out[k], std::fabs(outL[j + k])), std::fabs(outR[j + k]));
        }
    for (; j < m; ++j) {
        in[0] = meters::larger(meters::larger(in[0], std::fabs(xL[j])), std::fabs(xR[j]));
        out[0] = meters::larger(meters::larger(out[0], std::fabs(outL[j])), std::fabs(outR[j]));
    }
    inputPeak = meters::larger(meters::larger(in[0], in[1]), meters::larger(in[2], in[3]));
    blockPeak = meters::larger(meters::larger(out[0], out[1]), meters::larger(out[2], out[3]));
}
