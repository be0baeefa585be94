// Built with -mfpu=neon on armhf (see dsp/ArmNeon.h); empty elsewhere. Only
// arm_neon.h and the declaration are included, so that no inline function of
// a shared header is emitted here with NEON instructions in it.
#include "dsp/DetectorStepsNeon.h"

#if defined(__arm__) && !defined(__aarch64__) && defined(__ARM_NEON)
#include <arm_neon.h>

namespace {

// One four-lane step, with the selections of detector::linkLevels as lane
// masks. The magnitudes are the bits with the sign cleared, as there; for
// them (and the positive ceiling) a < b is the magnitude comparison VACGT
// (b, a), false where either is NaN. GCC compiles the ordered comparisons
// vcltq_f32 and vcgtq_f32 to one VFP comparison per lane, VACGT to one NEON
// instruction. NEON's comparisons read denormals as 0, as VFP's do under
// flush-to-zero; the selected lanes keep their bits.
inline float32x4_t link(float32x4_t l, float32x4_t r, float32x4_t ceiling) {
    const uint32x4_t magnitudeBits = vdupq_n_u32(0x7fffffffu);
    const float32x4_t a = vreinterpretq_f32_u32(vandq_u32(vreinterpretq_u32_f32(l), magnitudeBits));
    const float32x4_t b = vreinterpretq_f32_u32(vandq_u32(vreinterpretq_u32_f32(r), magnitudeBits));
    const uint32x4_t numbers = vandq_u32(vceqq_f32(a, a), vceqq_f32(b, b));
    const float32x4_t louder = vbslq_f32(vcagtq_f32(b, a), b, a);
    const float32x4_t limited = vbslq_f32(vcagtq_f32(ceiling, louder), louder, ceiling);
    return vreinterpretq_f32_u32(vandq_u32(vreinterpretq_u32_f32(limited), numbers));
}

}  // namespace

void detectorneon::linkLevels(const float* left, const float* right, int n, float ceiling,
                              float* level) {
    const float32x4_t limit = vdupq_n_f32(ceiling);
    int i = 0;
    for (; i + 4 <= n; i += 4)
        vst1q_f32(level + i, link(vld1q_f32(left + i), vld1q_f32(right + i), limit));
    // The rest one at a time, in lane 0.
    for (; i < n; ++i)
        vst1q_lane_f32(level + i, link(vld1q_dup_f32(left + i), vld1q_dup_f32(right + i), limit), 0);
}
#endif
