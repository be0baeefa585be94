// Built with -mfpu=neon on armhf (see dsp/ArmNeon.h), as it is on aarch64;
// empty on x86_64. Only
// arm_neon.h and the declaration are included, so that no inline function of
// a shared header is emitted here with NEON instructions in it.
#include "dsp/HalfbandNeon.h"

#if defined(__ARM_NEON)
#include <arm_neon.h>

namespace {

constexpr int kTaps = 64;           // stored taps
constexpr int kPairs = kTaps / 2;   // folded tap pairs
constexpr int kQuads = 2;           // quads of positions per group of 8

// acc + c * s with the product rounded first: VMLA on 32-bit NEON does exactly
// that; A64 has only the fused form, so there it is a multiply and an add.
inline float32x4_t addProduct(float32x4_t acc, float32x4_t c, float32x4_t s) {
#if defined(__aarch64__)
    return vaddq_f32(acc, vmulq_f32(c, s));
#else
    return vmlaq_f32(acc, c, s);
#endif
}

// Glossary: acc[q] holds positions 4q .. 4q + 3 of the window; near and
// mirror are the four window samples n and 63 - n steps on from each of them;
// cn is tap n in every lane. Each lane computes
//   acc = c[0] * (near_0 + mirror_0), then acc += c[n] * (near_n + mirror_n),
// which is what the scalar foldedSum does: addProduct rounds the product
// before adding it, and 32-bit NEON flushes denormals as VFP does under
// flush-to-zero (A64's vector arithmetic follows FPCR as its scalar arithmetic
// does). The loops over quads are unrolled completely so that the (at most 8)
// accumulators stay in registers (16 quad registers on armhf, 32 on aarch64).
template <int G>
inline __attribute__((always_inline)) void foldedSumsNeon(const float* c, const float* buf,
                                                          float* sums) {
    float32x4_t acc[kQuads * G];
    const float32x4_t c0 = vdupq_n_f32(c[0]);
#pragma GCC unroll 8
    for (int q = 0; q < kQuads * G; ++q)
        acc[q] = vmulq_f32(c0, vaddq_f32(vld1q_f32(buf + 4 * q), vld1q_f32(buf + 4 * q + kTaps - 1)));
    for (int n = 1; n < kPairs; ++n) {
        const float32x4_t cn = vdupq_n_f32(c[n]);
        const float* near = buf + n;
        const float* mirror = buf + kTaps - 1 - n;
#if defined(__aarch64__)
        // Hides that tap n + 4 reads what tap n read one quad further on:
        // GCC would otherwise carry those loads across taps in registers and
        // spill them (aarch64: 48 stack stores per tap).
        __asm__("" : "+r"(near), "+r"(mirror));
#endif
#pragma GCC unroll 8
        for (int q = 0; q < kQuads * G; ++q)
            acc[q] = addProduct(acc[q], cn, vaddq_f32(vld1q_f32(near + 4 * q), vld1q_f32(mirror + 4 * q)));
    }
#pragma GCC unroll 8
    for (int q = 0; q < kQuads * G; ++q) vst1q_f32(sums + 4 * q, acc[q]);
}

}  // namespace

void halfbandneon::foldedSums(const float* c, const float* buf, int32_t frames, float* sums) {
    switch ((frames + 7) / 8) {
        case 1: foldedSumsNeon<1>(c, buf, sums); break;
        case 2: foldedSumsNeon<2>(c, buf, sums); break;
        case 3: foldedSumsNeon<3>(c, buf, sums); break;
        default: foldedSumsNeon<4>(c, buf, sums); break;
    }
}

#if !defined(__aarch64__)
// Four at a time: the quad that ends at sample frames - 1 - k (of pairs: one
// half of the two quads, deinterleaved by VLD2), reversed.
void halfbandneon::newestFirst(float* buf, const float* in, int32_t stride, int32_t phase,
                               int32_t frames) {
    int32_t k = 0;
    auto reversed = [](float32x4_t v) {
        const float32x4_t r = vrev64q_f32(v);  // 1 0 3 2
        return vcombine_f32(vget_high_f32(r), vget_low_f32(r));
    };
    if (stride == 1) {
        for (; k + 4 <= frames; k += 4) vst1q_f32(buf + k, reversed(vld1q_f32(in + frames - 4 - k)));
    } else {
        for (; k + 4 <= frames; k += 4) {
            const float32x4x2_t pairs = vld2q_f32(in + 2 * (frames - 4 - k));
            vst1q_f32(buf + k, reversed(phase == 0 ? pairs.val[0] : pairs.val[1]));
        }
    }
    for (; k < frames; ++k) buf[k] = in[(frames - 1 - k) * stride + phase];
}
#endif
#endif
