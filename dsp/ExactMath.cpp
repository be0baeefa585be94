#include "dsp/ExactMath.h"

#include "dsp/DoubleDouble.h"

#include <cstdint>
#include <limits>

namespace exactmath {
namespace {

using namespace dd;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Terms below this share of the sum's leading part are left out: far below
// the 2^-106 that a double-double resolves.
constexpr double kNegligible = 0x1.0p-112;

// ---- sin and cos of |r| <= pi/4 (and a little more): Taylor series,
//   sin r = r - r^3/3! + r^5/5! - ...,   cos r = 1 - r^2/2! + r^4/4! - ...
// each term from the one before, summed in order of falling size.
DD sinReduced(DD r) {
    if (r.hi == 0.0) return r;
    const DD r2 = mul(r, r);
    DD term = r;
    DD sum = r;
    for (int k = 2; k < 60; k += 2) {
        term = negate(div(mul(term, r2), static_cast<double>(k * (k + 1))));
        sum = add(sum, term);
        if (term.hi * term.hi <= kNegligible * kNegligible * sum.hi * sum.hi) break;
    }
    return sum;
}

DD cosReduced(DD r) {
    const DD r2 = mul(r, r);
    DD term{1.0, 0.0};
    DD sum{1.0, 0.0};
    for (int k = 1; k < 60; k += 2) {
        term = negate(div(mul(term, r2), static_cast<double>(k * (k + 1))));
        sum = add(sum, term);
        if (term.hi * term.hi <= kNegligible * kNegligible * sum.hi * sum.hi) break;
    }
    return sum;
}

// x = q * pi/2 + r, |r| <= pi/4 (up to rounding of q); q mod 4 in quadrant.
// pi/2 as the sum of three doubles (about 160 bits).
constexpr double kHalfPi1 = 0x1.921fb54442d18p+0;
constexpr double kHalfPi2 = 0x1.1a62633145c07p-54;
constexpr double kHalfPi3 = -0x1.f1976b7ed8fbcp-110;
constexpr double kTwoOverPi = 0x1.45f306dc9c883p-1;
constexpr double kLargestReduced = 0x1.0p+20;

bool reduce(double x, DD& r, int& quadrant) {
    if (!(x >= -kLargestReduced && x <= kLargestReduced)) return false;  // also NaN
    // q = x * 2/pi rounded to the nearest integer (ties away from zero); any
    // nearby integer would do, the series converges a little past pi/4.
    const double scaled = x * kTwoOverPi;
    const double q = static_cast<double>(static_cast<int64_t>(scaled + (scaled < 0.0 ? -0.5 : 0.5)));
    DD rest{x, 0.0};
    rest = sub(rest, twoProduct(q, kHalfPi1));
    rest = sub(rest, twoProduct(q, kHalfPi2));
    rest = sub(rest, DD{q * kHalfPi3, 0.0});
    r = rest;
    quadrant = static_cast<int>(static_cast<int64_t>(q) & 3);
    return true;
}

}  // namespace

double sin(double x) {
    if (x == 0.0) return x;  // keeps the sign of zero
    DD r;
    int quadrant;
    if (!reduce(x, r, quadrant)) return kNaN;
    switch (quadrant) {
        case 0: return sinReduced(r).hi;
        case 1: return cosReduced(r).hi;
        case 2: return -sinReduced(r).hi;
        default: return -cosReduced(r).hi;
    }
}

double cos(double x) {
    DD r;
    int quadrant;
    if (!reduce(x, r, quadrant)) return kNaN;
    switch (quadrant) {
        case 0: return cosReduced(r).hi;
        case 1: return -sinReduced(r).hi;
        case 2: return -cosReduced(r).hi;
        default: return sinReduced(r).hi;
    }
}

double tan(double x) {
    if (x == 0.0) return x;
    DD r;
    int quadrant;
    if (!reduce(x, r, quadrant)) return kNaN;
    const DD s = sinReduced(r);
    const DD c = cosReduced(r);
    // tan(r + pi/2) = -cos r / sin r; period pi.
    return (quadrant & 1) ? -div(c, s).hi : div(s, c).hi;
}

}  // namespace exactmath
