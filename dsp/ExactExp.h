// Exponentials for the audio path whose float results equal the C maths
// library's bit for bit, at a fraction of the cost of a call:
//   exactExpf(x)       == std::exp(float x)                      (expf)
//   exactExpToFloat(x) == static_cast<float>(std::exp(double x))
//
// Glossary: x = argument; k = x * 64/ln2 rounded to the nearest integer, so
// that x = k * ln2/64 + r with |r| <= ln2/128; i = k mod 64; e = floor(k / 64):
//   exp(x) = 2^e * 2^(i/64) * exp(r),   exp(r) = 1 + s,
//   s = r + r^2 (1/2 + r (1/6 + r/24))                 (Taylor series to r^4)
// The truncation is below r^5/120 < 2^-44.6 of the result; r itself is off by
// less than 2^-46 for |x| <= 88 (the rounding of k * ln2/64); the table
// entries are rounded to the nearest double. So the double result y lies within
// 2^-43 of exp(x), relatively: far less exact than a double can be, but all
// that the guard below has to cover.
//
// Why the float is the library's: the library's own result before its final
// rounding (double for exp, an internal double for expf) also lies close to
// exp(x). Two values that close to each other round to the same float unless a
// midpoint between two adjacent floats lies between them. So y is used only
// when it is farther than both errors together from every such midpoint; in the
// rare other case (and outside the range where the result is a normal float)
// the library is called. The distance is counted in units of y's last place
// (the low 29 of y's 52 mantissa bits are what rounding to float drops; the
// midpoint is at 2^28 of them); the guards below are several times the sum of
// both errors. Exhaustive comparisons over every float argument confirm it:
// see tests/exhaustive/exp_exhaustive.cpp.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

namespace exactexp {

// 2^(i/64), i = 0..63, each rounded to the nearest double.
inline constexpr double kExp2Table[64] = {
    0x1.0000000000000p+0, 0x1.02c9a3e778061p+0,
    0x1.059b0d3158574p+0, 0x1.0874518759bc8p+0,
    0x1.0b5586cf9890fp+0, 0x1.0e3ec32d3d1a2p+0,
    0x1.11301d0125b51p+0, 0x1.1429aaea92de0p+0,
    0x1.172b83c7d517bp+0, 0x1.1a35beb6fcb75p+0,
    0x1.1d4873168b9aap+0, 0x1.2063b88628cd6p+0,
    0x1.2387a6e756238p+0, 0x1.26b4565e27cddp+0,
    0x1.29e9df51fdee1p+0, 0x1.2d285a6e4030bp+0,
    0x1.306fe0a31b715p+0, 0x1.33c08b26416ffp+0,
    0x1.371a7373aa9cbp+0, 0x1.3a7db34e59ff7p+0,
    0x1.3dea64c123422p+0, 0x1.4160a21f72e2ap+0,
    0x1.44e086061892dp+0, 0x1.486a2b5c13cd0p+0,
    0x1.4bfdad5362a27p+0, 0x1.4f9b2769d2ca7p+0,
    0x1.5342b569d4f82p+0, 0x1.56f4736b527dap+0,
    0x1.5ab07dd485429p+0, 0x1.5e76f15ad2148p+0,
    0x1.6247eb03a5585p+0, 0x1.6623882552225p+0,
    0x1.6a09e667f3bcdp+0, 0x1.6dfb23c651a2fp+0,
    0x1.71f75e8ec5f74p+0, 0x1.75feb564267c9p+0,
    0x1.7a11473eb0187p+0, 0x1.7e2f336cf4e62p+0,
    0x1.82589994cce13p+0, 0x1.868d99b4492edp+0,
    0x1.8ace5422aa0dbp+0, 0x1.8f1ae99157736p+0,
    0x1.93737b0cdc5e5p+0, 0x1.97d829fde4e50p+0,
    0x1.9c49182a3f090p+0, 0x1.a0c667b5de565p+0,
    0x1.a5503b23e255dp+0, 0x1.a9e6b5579fdbfp+0,
    0x1.ae89f995ad3adp+0, 0x1.b33a2b84f15fbp+0,
    0x1.b7f76f2fb5e47p+0, 0x1.bcc1e904bc1d2p+0,
    0x1.c199bdd85529cp+0, 0x1.c67f12e57d14bp+0,
    0x1.cb720dcef9069p+0, 0x1.d072d4a07897cp+0,
    0x1.d5818dcfba487p+0, 0x1.da9e603db3285p+0,
    0x1.dfc97337b9b5fp+0, 0x1.e502ee78b3ff6p+0,
    0x1.ea4afa2a490dap+0, 0x1.efa1bee615a27p+0,
    0x1.f50765b6e4540p+0, 0x1.fa7c1819e90d8p+0,
};

inline constexpr double kSixtyFourOverLn2 = 0x1.71547652b82fep+6;  // 64 / ln 2
inline constexpr double kLn2Over64 = 0x1.62e42fefa39efp-7;         // ln 2 / 64
// z + 1.5 * 2^52 - 1.5 * 2^52 is z rounded to the nearest integer (ties to
// even) for |z| < 2^51.
inline constexpr double kRoundShift = 0x1.8p52;
// Arguments whose exponential is a normal float (e^-87 > 2^-126 and
// e^88 < 2^128); |k| < 2^13 there, so the integer conversion is safe.
inline constexpr double kLowestArgument = -87.0;
inline constexpr double kHighestArgument = 88.0;
// Guards, in units of y's last place (2^-43 of y is at most 2^10 units): for
// exp, the library's error is below one unit (0.52 ulp of a double) and ours
// below 2^10, guarded by 2^13 (y is taken for all but 2^-15 of arguments); for
// expf, the library's internal double is less exact (a few 2^-34 of the result:
// measured up to 2^19.8 units), guarded by 2^23 (y is taken for about 97% of
// arguments).
inline constexpr uint32_t kExpGuard = 1u << 13;
inline constexpr uint32_t kExpfGuard = 1u << 23;
inline constexpr uint32_t kDroppedBits = 0x1FFFFFFF;  // low 29 bits of the mantissa
inline constexpr uint32_t kMidpoint = 0x10000000;     // half a float's last place

// exp(x) for kLowestArgument <= x <= kHighestArgument, within 2^-43 (relative).
inline double expNear(double x) {
    const double z = x * kSixtyFourOverLn2;
    const double kd = (z + kRoundShift) - kRoundShift;
    const int32_t k = static_cast<int32_t>(kd);
    const double r = x - kd * kLn2Over64;
    const double s = r + r * r * (0.5 + r * (1.0 / 6.0 + r * (1.0 / 24.0)));
    // 2^e * 2^(i/64): add e to the table entry's exponent field.
    uint64_t bits;
    std::memcpy(&bits, &kExp2Table[k & 63], sizeof bits);
    bits += static_cast<uint64_t>(static_cast<int64_t>(k >> 6)) << 52;
    double t;
    std::memcpy(&t, &bits, sizeof t);
    return t + t * s;
}

// True when y (positive, its float normal) is within `guard` units of its last
// place of a midpoint between two adjacent floats.
inline bool nearFloatMidpoint(double y, uint32_t guard) {
    uint64_t bits;
    std::memcpy(&bits, &y, sizeof bits);
    const uint32_t dropped = static_cast<uint32_t>(bits) & kDroppedBits;
    return dropped - (kMidpoint - guard) <= 2 * guard;  // |dropped - kMidpoint| <= guard
}

// == std::exp(x) for every float x.
inline float exactExpf(float x) {
    const double xd = x;
    if (xd >= kLowestArgument && xd <= kHighestArgument) {
        const double y = expNear(xd);
        if (!nearFloatMidpoint(y, kExpfGuard)) return static_cast<float>(y);
    }
    return std::exp(x);
}

// == static_cast<float>(std::exp(x)) for every double x.
inline float exactExpToFloat(double x) {
    if (x >= kLowestArgument && x <= kHighestArgument) {
        const double y = expNear(x);
        if (!nearFloatMidpoint(y, kExpGuard)) return static_cast<float>(y);
    }
    return static_cast<float>(std::exp(x));
}

// out[j] = exactExpToFloat(in[j] * scale), j < count, for scale > 0; four
// values at a time in vector lanes that run the operations of expNear in the
// same order (so the same y, and the same guard decides). Values that need the
// library are rare (about 2^-15 of arguments in range, and arguments out of
// range): when a block has one, the block is redone one value at a time.
// Defined in ExactExp.cpp (with a copy for x86-64-v3 processors).
void exactExpToFloatBlock(const float* in, double scale, int count, float* out);

}  // namespace exactexp
