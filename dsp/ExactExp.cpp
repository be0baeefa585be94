#include "dsp/ExactExp.h"

#include "dsp/ArmNeon.h"
#include "dsp/TargetClones.h"

namespace exactexp {

namespace {

// Four lanes (GCC/Clang vector extension: two SSE2 or NEON registers, one AVX
// register in the x86-64-v3 copy, scalar operations where none exists).
typedef double Doubles4 __attribute__((vector_size(32)));
// Unsigned, so that the exponent-field arithmetic wraps by definition for
// lanes whose arguments the range test later discards.
typedef uint64_t Ints4 __attribute__((vector_size(32)));
typedef int32_t Words8 __attribute__((vector_size(32)));
typedef uint32_t UWords8 __attribute__((vector_size(32)));
typedef uint32_t UWords4 __attribute__((vector_size(16)));
typedef int32_t Words4 __attribute__((vector_size(16)));
typedef float Floats4 __attribute__((vector_size(16)));

// Words that say which y lanes lie clear of every float midpoint: 8 (one
// pair per lane) on x86_64, 4 (two lanes ANDed in each) elsewhere.
#if defined(__x86_64__)
typedef Words8 ClearWords;
#else
typedef Words4 ClearWords;
#endif

// Arguments by reference: a by-value AVX-sized vector would have an ABI of its
// own without AVX.
//
// y = expNear(x) lane by lane, for arguments in range; `clear` has all ones
// in every word only when each y lies farther than kExpGuard from every float
// midpoint.
inline __attribute__((always_inline)) void expNear4(const Doubles4& x, Doubles4& y,
                                                    ClearWords& clear) {
    const Doubles4 shifted = x * kSixtyFourOverLn2 + kRoundShift;
    const Doubles4 kd = shifted - kRoundShift;
    // k in two's complement (modulo 2^64): the difference of the two mantissas.
    const Ints4 k = reinterpret_cast<Ints4>(shifted) - reinterpret_cast<Ints4>(Doubles4{} + kRoundShift);
    const Ints4 i = k & 63;
    const Doubles4 r = x - kd * kLn2Over64;
    const Doubles4 s = r + r * r * (0.5 + r * (1.0 / 6.0 + r * (1.0 / 24.0)));
    // 2^(i/64) with e = (k - i) / 64 added to its exponent field (bit 52 up):
    // (k - i) * 2^46 = e * 2^52.
    const Doubles4 entry = {kExp2Table[i[0]], kExp2Table[i[1]], kExp2Table[i[2]], kExp2Table[i[3]]};
    const Doubles4 t = reinterpret_cast<Doubles4>(reinterpret_cast<Ints4>(entry) + ((k - i) << 46));
    y = t + t * s;
    // |dropped - kMidpoint| > guard, on the low 32-bit word of each lane (it
    // holds the 29 dropped bits): offset = dropped - (kMidpoint - guard) lies
    // outside [0, 2 guard], one unsigned comparison (a negative offset wraps
    // above 2 guard, as dropped < 2^29), as nearFloatMidpoint tests it. The
    // high words count as clear.
#if defined(__x86_64__)
    // All 8 words at once (two SSE2 registers, one AVX2 register).
    const UWords8 offset = (reinterpret_cast<UWords8>(y) & kDroppedBits) - (kMidpoint - kExpGuard);
    clear = (offset > 2 * kExpGuard) | Words8{0, -1, 0, -1, 0, -1, 0, -1};
#else
    // On y's two 4-word halves, ANDed: GCC compares an 8-word vector word by
    // word in scalar code where no register holds one (per frame in 2x,
    // aarch64 602 -> 590 instructions, armhf 1036 -> 1021, without NEON
    // 2411 -> 2396; on x86_64 the halves cost 3 more).
    UWords4 low, high;
    std::memcpy(&low, &y, sizeof low);
    std::memcpy(&high, reinterpret_cast<const char*>(&y) + sizeof low, sizeof high);
    const Words4 highWords = {0, -1, 0, -1};
    const Words4 lowClear = ((low & kDroppedBits) - (kMidpoint - kExpGuard)) > 2 * kExpGuard;
    const Words4 highClear = ((high & kDroppedBits) - (kMidpoint - kExpGuard)) > 2 * kExpGuard;
    clear = (lowClear | highWords) & (highClear | highWords);
#endif
}

// The block loop of exactExpToFloatBlock. The range test runs on the float
// inputs, against bounds moved inward by far more than the rounding of
// in[j] * scale.
inline __attribute__((always_inline)) void expBlock(const float* in, double scale, int count,
                                                    float* out) {
    int j = 0;
    if (scale > 0.0 && std::isfinite(scale)) {
        constexpr double kInward = 1.0 - 0x1p-20;
        const float lowest = static_cast<float>(kLowestArgument / scale * kInward);
        const float highest = static_cast<float>(kHighestArgument / scale * kInward);
        Words4 inRange = {-1, -1, -1, -1};
        ClearWords clear = ClearWords{} - 1;  // all ones
        for (; j + 4 <= count; j += 4) {
            Floats4 f;
            std::memcpy(&f, in + j, sizeof f);
            inRange &= (f >= lowest) & (f <= highest);
            const Doubles4 x = __builtin_convertvector(f, Doubles4) * scale;
            Doubles4 y;
            ClearWords clearHere;
            expNear4(x, y, clearHere);
            const Floats4 factor = __builtin_convertvector(y, Floats4);
            std::memcpy(out + j, &factor, sizeof factor);
            clear &= clearHere;
        }
        int32_t every = -1;
        for (int m = 0; m < 4; ++m) every &= inRange[m];
        for (size_t m = 0; m < sizeof clear / sizeof clear[0]; ++m) every &= clear[m];
        if (every == 0) j = 0;
    }
    for (; j < count; ++j) out[j] = exactExpToFloat(in[j] * scale);
}

#if VELLUMCREST_NEON_AT_RUN_TIME
// 32-bit ARM with NEON: the same loop with 32 double registers (per frame
// in Native, 76 instructions -> 57).
VELLUMCREST_NEON_REGISTERS void expBlockNeon(const float* in, double scale, int count, float* out) {
    expBlock(in, scale, count, out);
}
#endif

}  // namespace

VELLUMCREST_WIDE_CLONES
void exactExpToFloatBlock(const float* in, double scale, int count, float* out) {
#if VELLUMCREST_NEON_AT_RUN_TIME
    if (neon::available()) return expBlockNeon(in, scale, count, out);
#endif
    expBlock(in, scale, count, out);
}

}  // namespace exactexp
