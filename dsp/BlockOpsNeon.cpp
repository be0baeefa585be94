// Built with -mfpu=neon on armhf (see dsp/ArmNeon.h); empty elsewhere. Only
// arm_neon.h and the declarations are included, so that no inline function of
// a shared header is emitted here with NEON instructions in it.
#include "dsp/BlockOpsNeon.h"

#if defined(__arm__) && !defined(__aarch64__) && defined(__ARM_NEON)
#include <arm_neon.h>

void blockopsneon::copyRun(const float* from, int count, float* to) {
    int j = 0;
    for (; j + 4 <= count; j += 4) vst1q_f32(to + j, vld1q_f32(from + j));
    for (; j < count; ++j) to[j] = from[j];
}

// NEON multiplies flush denormals as VFP does under flush-to-zero.
void blockopsneon::scaleRun(float* work, const float* factor, int count) {
    int j = 0;
    for (; j + 4 <= count; j += 4) vst1q_f32(work + j, vmulq_f32(vld1q_f32(work + j), vld1q_f32(factor + j)));
    for (; j < count; ++j) work[j] *= factor[j];
}

// The sign bit flipped, as VFP's negation does (no flush).
void blockopsneon::negateRun(const float* in, int count, float* out) {
    int j = 0;
    for (; j + 4 <= count; j += 4) vst1q_f32(out + j, vnegq_f32(vld1q_f32(in + j)));
    for (; j < count; ++j) out[j] = -in[j];
}

// The three cases of blockops::copyForEngines as lane masks, on the bits:
// with m = bits & 0x7fffffff (the magnitude's bits, which order as the
// magnitudes do), keep when m <= bits(largest) (false for NaN, whose m is
// above infinity's), the signed limit when m < bits(infinity), 0 otherwise.
// Integer comparisons: exact for denormals, as the float ones are under
// flush-to-zero (a denormal is kept either way). The tail, one at a time,
// runs the same masks on single lanes.
void blockopsneon::copyForEngines(float* to, const float* from, int32_t n, float largest) {
    const uint32x4_t magnitudeBits = vdupq_n_u32(0x7fffffffu);
    const uint32x4_t limitBits = vreinterpretq_u32_f32(vdupq_n_f32(largest));
    const uint32x4_t infinityBits = vdupq_n_u32(0x7f800000u);
    auto guard = [&](float32x4_t x) {
        const uint32x4_t bits = vreinterpretq_u32_f32(x);
        const uint32x4_t m = vandq_u32(bits, magnitudeBits);
        const uint32x4_t keep = vcleq_u32(m, limitBits);
        const uint32x4_t finite = vcltq_u32(m, infinityBits);
        const uint32x4_t limited = vbslq_u32(magnitudeBits, limitBits, bits);  // limit, x's sign
        // keep ? bits : (finite ? limited : 0)
        return vreinterpretq_f32_u32(vbslq_u32(keep, bits, vandq_u32(limited, finite)));
    };
    int32_t j = 0;
    for (; j + 4 <= n; j += 4) vst1q_f32(to + j, guard(vld1q_f32(from + j)));
    for (; j < n; ++j) vst1q_lane_f32(to + j, guard(vld1q_dup_f32(from + j)), 0);
}
#endif
