#include "dsp/ExactLog.h"

#include "dsp/DoubleDouble.h"

namespace exactmath {
namespace {

using namespace dd;

// ln 2 and 1/ln 10 as double-doubles (hi rounded to the nearest double, lo
// the rest rounded to the nearest double: about 2^-107 of the value).
constexpr DD kLn2DD = {0x1.62e42fefa39efp-1, 0x1.abc9e3b39803fp-56};
constexpr DD kInverseLn10DD = {0x1.bcb7b1526e50ep-2, 0x1.95355baaafad3p-57};

// Series terms below this share of the sum are left out: far below the 2^-106
// that a double-double resolves.
constexpr double kNegligible = 0x1.0p-112;

// 2^k as a double, for -1022 <= k <= 1023.
double powerOfTwo(int64_t k) {
    const uint64_t bits = static_cast<uint64_t>(k + 1023) << 52;
    double p;
    std::memcpy(&p, &bits, sizeof p);
    return p;
}

// ln(hi + lo) for hi a positive normal double and |lo| <= ulp(hi)/2, to about
// 2^-100 relative (see ExactLog.h, slow path):
//   hi + lo = 2^e * (m + l),  s = (m + l - 1) / (m + l + 1),
//   ln = e ln 2 + 2 (s + s^3/3 + s^5/5 + ...)
DD lnPrecise(double hi, double lo) {
    uint64_t bits;
    std::memcpy(&bits, &hi, sizeof bits);
    const int64_t e = static_cast<int64_t>(bits - kCellStartBits) >> 52;
    const double scale = powerOfTwo(-e);
    const double m = hi * scale;  // exact: a power of two, no overflow
    const double l = lo * scale;
    // m - 1 is exact (m in [0.7, 1.5)); m + 1 needs the error-free sum.
    const DD numerator = add(DD{m - 1.0, 0.0}, DD{l, 0.0});
    const DD denominator = add(twoSum(m, 1.0), DD{l, 0.0});
    const DD s = div(numerator, denominator);
    const DD s2 = mul(s, s);
    DD power = s;  // s^(2k+1)
    DD sum = s;
    for (int k = 3; k < 200; k += 2) {
        power = mul(power, s2);
        const DD term = div(power, static_cast<double>(k));
        sum = add(sum, term);
        if (term.hi * term.hi <= kNegligible * kNegligible * sum.hi * sum.hi) break;
    }
    const DD twiceAtanh = {2.0 * sum.hi, 2.0 * sum.lo};
    const double ed = static_cast<double>(e);
    const DD eLn2 = add(twoProduct(ed, kLn2DD.hi), DD{ed * kLn2DD.lo, 0.0});
    return add(eLn2, twiceAtanh);
}

// hi + lo (normalised, |lo| <= ulp(hi)/2) rounded to the nearest float, for
// values whose float is normal. Rounding hi alone gives that float unless hi
// is itself a midpoint between two floats; then lo's sign decides.
float roundToFloat(DD v) {
    uint64_t bits;
    std::memcpy(&bits, &v.hi, sizeof bits);
    if ((bits & exactexp::kDroppedBits) != exactexp::kMidpoint || v.lo == 0.0)
        return static_cast<float>(v.hi);
    const uint64_t towardZero = bits & ~uint64_t{exactexp::kDroppedBits};
    const bool away = (v.lo > 0.0) == (v.hi > 0.0);
    const uint64_t chosen = away ? towardZero + (uint64_t{exactexp::kDroppedBits} + 1) : towardZero;
    double d;
    std::memcpy(&d, &chosen, sizeof d);
    return static_cast<float>(d);  // exact: d is a float
}

}  // namespace

float log10fExact(float x) {
    return roundToFloat(mul(lnPrecise(static_cast<double>(x), 0.0), kInverseLn10DD));
}

float log1pfExact(float x) {
    // 1 + x exactly, as a double-double (the double sum is inexact only for
    // x >= 2^53).
    const DD t = twoSum(1.0, static_cast<double>(x));
    return roundToFloat(lnPrecise(t.hi, t.lo));
}

}  // namespace exactmath
