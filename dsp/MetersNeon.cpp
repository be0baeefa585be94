// Built with -mfpu=neon on armhf (see dsp/ArmNeon.h); empty elsewhere. Only
// arm_neon.h and the declaration are included, so that no inline function of
// a shared header is emitted here with NEON instructions in it.
#include "dsp/MetersNeon.h"

#if defined(__arm__) && !defined(__aarch64__) && defined(__ARM_NEON)
#include <arm_neon.h>

namespace {

// larger(a, b) for a >= 0: b's magnitude against a's (VACGT) is b > a for a
// number b, false for a NaN b; NEON reads denormals as 0 there, as VFP's
// comparison does under flush-to-zero. (GCC's plain vector comparison would
// compile to one VFP comparison per lane.)
inline float32x4_t larger(float32x4_t a, float32x4_t b) {
    return vbslq_f32(vcagtq_f32(b, a), b, a);
}

// The lanes' fold, as in Meters::chunkPeaks (VFP).
inline float largerScalar(float a, float b) { return a < b ? b : a; }

float fold(float32x4_t v) {
    return largerScalar(largerScalar(vgetq_lane_f32(v, 0), vgetq_lane_f32(v, 1)),
                        largerScalar(vgetq_lane_f32(v, 2), vgetq_lane_f32(v, 3)));
}

}  // namespace

void metersneon::chunkPeaks(const float* xL, const float* xR, const float* outL,
                            const float* outR, int32_t m, float& inputPeak, float& blockPeak) {
    float32x4_t peakIn = vdupq_n_f32(inputPeak);
    float32x4_t peakOut = vdupq_n_f32(blockPeak);
    int32_t j = 0;
    for (; j + 4 <= m; j += 4) {
        peakIn = larger(larger(peakIn, vabsq_f32(vld1q_f32(xL + j))), vabsq_f32(vld1q_f32(xR + j)));
        peakOut = larger(larger(peakOut, vabsq_f32(vld1q_f32(outL + j))), vabsq_f32(vld1q_f32(outR + j)));
    }
    // The rest in lane 0 (the other lanes take the same value again, which
    // leaves them as they were).
    for (; j < m; ++j) {
        const float32x4_t in = larger(larger(peakIn, vabsq_f32(vld1q_dup_f32(xL + j))),
                                      vabsq_f32(vld1q_dup_f32(xR + j)));
        const float32x4_t out = larger(larger(peakOut, vabsq_f32(vld1q_dup_f32(outL + j))),
                                       vabsq_f32(vld1q_dup_f32(outR + j)));
        peakIn = vsetq_lane_f32(vgetq_lane_f32(in, 0), peakIn, 0);
        peakOut = vsetq_lane_f32(vgetq_lane_f32(out, 0), peakOut, 0);
    }
    inputPeak = fold(peakIn);
    blockPeak = fold(peakOut);
}
#endif
