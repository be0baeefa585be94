// Exhaustive comparison of dsp/ExactLog.h with wider references:
//   log10f   exactmath::log10f(x) against log10(x) rounded to float
//   log1pf   exactmath::log1pf(x) against log1p(x) rounded to float
// for every float bit pattern x (or every stride-th one). Where the reference
// is NaN (NaN arguments, arguments below the domain) ours must be NaN too;
// everywhere else the bit patterns must be equal.
//
// Deciding the float: a reference within a few units of its own last place
// rounds to the correctly rounded float unless it lies that close to a float
// midpoint; "close" is taken as 2^-(p - 24 - 10) of a float unit for a
// reference of p bits (10 bits of room). The references, each asked only
// where the one before could not decide:
//   1. the C library's double log10 / log1p (53 bits; glibc's documented
//      listed errors are 1 to 2 units of the last place): decides all but about
//      2^-18 of arguments (skipped with --long-double);
//   2. long double log10l / log1pl (64 bits on x86_64, 113 on aarch64,
//      53 on armhf);
//   3. __float128 log10q / log1pq (libquadmath, 113 bits; x86_64 only).
// An argument none decides is counted as undecided, not compared (only armhf,
// whose long double is double, leaves any).
//
// With a long double of 64 bits or more it also measures the fast path's
// largest error in units of its double's last place, which must stay below a
// quarter of the guard (kLogGuard): on every 64th visited argument (every one
// with --long-double). It counts how often the slow path ran.
//
// It prints a checksum of (argument, result) over the visited patterns (every
// NaN counted as one value); given
// --checksum it fails unless the checksum equals that value. The ARM runs (a
// sample under emulation) compare with the checksum of the x86_64 run over the
// same sample, whose every result the full x86_64 run has compared.
//
//   log_exhaustive log10f|log1pf [--stride N] [--threads N] [--checksum HEX]
//                  [--long-double]
#include <cfloat>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#if defined(__x86_64__)
#include <quadmath.h>
#endif

#include "dsp/ExactLog.h"
#include "tests/support/FloatBits.h"

namespace {

bool isLog10 = true;

struct Tally {
    uint64_t compared = 0, mismatches = 0, undecided = 0, quadDecided = 0, slowPath = 0;
    uint64_t checksum = 0;
    double largestError = 0.0;  // fast path, units of its double's last place
};

float ours(float x) { return isLog10 ? exactmath::log10f(x) : exactmath::log1pf(x); }

bool longDoubleEverywhere = false;

double referenceDouble(float x) {
    return isLog10 ? std::log10(static_cast<double>(x)) : std::log1p(static_cast<double>(x));
}

long double referenceLongDouble(float x) {
    return isLog10 ? log10l(static_cast<long double>(x)) : log1pl(static_cast<long double>(x));
}

// Bits of room between a reference's precision and the closeness to a
// midpoint it is trusted with (its error is a few units of its last place).
constexpr int kMarginBits = 10;

// The fast path's double, for arguments it serves.
bool fastDouble(float x, double& y) {
    if (isLog10) {
        if (!(x > 0.0f && x < INFINITY)) return false;
        y = exactmath::lnNear(x) * exactmath::kInverseLn10;
    } else {
        if (!(x > -1.0f && x < INFINITY) || std::fabs(x) < exactmath::kLog1pIdentity) return false;
        y = exactmath::lnNear(1.0 + static_cast<double>(x));
    }
    return true;
}

// v (a wide value of `bits` significant bits, not NaN) rounded to float, and
// whether that rounding is safe: v lies farther than 2^-(bits - 24 - 10) of
// a float unit from the midpoint between the float and its neighbour on v's
// side.
template <typename Wide, int bits>
float roundedSafely(Wide v, bool& safe) {
    static const Wide share = static_cast<Wide>(std::ldexp(1.0, -(bits - 24 - kMarginBits)));
    const float f = static_cast<float>(v);
    if (std::isinf(f) || v == static_cast<Wide>(f)) {
        safe = true;
        return f;
    }
    const float neighbour = std::nextafter(f, v > static_cast<Wide>(f) ? INFINITY : -INFINITY);
    const Wide midpoint = (static_cast<Wide>(f) + static_cast<Wide>(neighbour)) / 2;
    const Wide unit = static_cast<Wide>(neighbour) - static_cast<Wide>(f);
    const Wide gap = v - midpoint;
    const Wide limit = (unit < 0 ? -unit : unit) * share;
    safe = gap > limit || gap < -limit;
    return f;
}

uint64_t mix(uint64_t z) {  // splitmix64's finaliser
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

void visit(uint64_t first, uint64_t step, uint64_t stride, Tally& t) {
    for (uint64_t index = first; index * stride <= 0xFFFFFFFFull; index += step) {
        const uint32_t pattern = static_cast<uint32_t>(index * stride);
        const float x = floatOf(pattern);
        const float got = ours(x);
        // NaNs count alike: their sign and payload follow the processor (an
        // invalid operation gives 0xffc00000 on x86_64, 0x7fc00000 on ARM).
        const uint32_t result = std::isnan(got) ? 0x7fc00000u : bitsOf(got);
        t.checksum += mix((uint64_t{pattern} << 32) | result);
        ++t.compared;
        const double narrow = referenceDouble(x);
        const bool measure = LDBL_MANT_DIG >= 64 && (longDoubleEverywhere || index % 64 == 0);
        float expected;
        if (std::isnan(narrow)) {
            if (std::isnan(got)) continue;
            expected = NAN;
        } else {
            bool safe = false;
            if (!longDoubleEverywhere) expected = roundedSafely<double, 53>(narrow, safe);
            long double wide = 0.0L;
            if (!safe || measure) wide = referenceLongDouble(x);
            if (!safe) expected = roundedSafely<long double, LDBL_MANT_DIG>(wide, safe);
            if (!safe) {
#if defined(__x86_64__)
                const __float128 q = isLog10 ? log10q(static_cast<__float128>(x))
                                             : log1pq(static_cast<__float128>(x));
                expected = roundedSafely<__float128, FLT128_MANT_DIG>(q, safe);
                ++t.quadDecided;
#endif
                if (!safe) {
                    ++t.undecided;
                    continue;
                }
            }
            double y;
            if (fastDouble(x, y)) {
                if (exactexp::nearFloatMidpoint(y, exactmath::kLogGuard)) ++t.slowPath;
                if (measure && y != 0.0) {
                    int exponent;
                    std::frexp(y, &exponent);  // |y| in [2^(exponent-1), 2^exponent)
                    const long double error = std::fabs(static_cast<long double>(y) - wide) /
                                              std::ldexp(1.0L, exponent - 53);
                    if (error > t.largestError) t.largestError = static_cast<double>(error);
                }
            }
        }
        if (bitsOf(got) != bitsOf(expected)) {
            if (t.mismatches < 10)
                std::printf("MISMATCH %s(%a): ours %a, reference %a\n", isLog10 ? "log10f" : "log1pf",
                            static_cast<double>(x), static_cast<double>(got),
                            static_cast<double>(expected));
            ++t.mismatches;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::string function = argc > 1 ? argv[1] : "";
    uint64_t stride = 1, expectedChecksum = 0;
    unsigned threads = 2;
    bool checkChecksum = false;
    for (int a = 2; a < argc; ++a) {
        if (std::strcmp(argv[a], "--long-double") == 0) {
            longDoubleEverywhere = true;
            continue;
        }
        if (a + 1 == argc) break;
        if (std::strcmp(argv[a], "--stride") == 0) stride = std::strtoull(argv[a + 1], nullptr, 10);
        if (std::strcmp(argv[a], "--threads") == 0) threads = static_cast<unsigned>(std::atoi(argv[a + 1]));
        if (std::strcmp(argv[a], "--checksum") == 0) {
            expectedChecksum = std::strtoull(argv[a + 1], nullptr, 16);
            checkChecksum = true;
        }
        ++a;
    }
    if ((function != "log10f" && function != "log1pf") || stride == 0 || threads == 0) {
        std::fprintf(stderr,
                     "usage: log_exhaustive log10f|log1pf [--stride N] [--threads N] "
                     "[--checksum HEX] [--long-double]\n");
        return 2;
    }
    isLog10 = function == "log10f";

    std::vector<Tally> tallies(threads);
    std::vector<std::thread> workers;
    for (unsigned w = 0; w < threads; ++w)
        workers.emplace_back(visit, w, threads, stride, std::ref(tallies[w]));
    Tally total;
    for (unsigned w = 0; w < threads; ++w) {
        workers[w].join();
        const Tally& t = tallies[w];
        total.compared += t.compared;
        total.mismatches += t.mismatches;
        total.undecided += t.undecided;
        total.quadDecided += t.quadDecided;
        total.slowPath += t.slowPath;
        total.checksum += t.checksum;
        if (t.largestError > total.largestError) total.largestError = t.largestError;
    }
    std::printf("%s stride %" PRIu64 ": %" PRIu64 " compared, %" PRIu64 " mismatches, %" PRIu64
                " undecided (%" PRIu64 " decided by __float128); slow path %" PRIu64
                " times; fast path error at most %.3f units (guard %u); checksum %016" PRIx64 "\n",
                function.c_str(), stride, total.compared, total.mismatches, total.undecided,
                total.quadDecided, total.slowPath, total.largestError, exactmath::kLogGuard,
                total.checksum);
    bool ok = total.mismatches == 0;
    if (LDBL_MANT_DIG >= 64 && !(total.largestError < exactmath::kLogGuard / 4)) {
        std::printf("FAIL: the fast path's error leaves the guard too little room\n");
        ok = false;
    }
    if (checkChecksum && total.checksum != expectedChecksum) {
        std::printf("FAIL: checksum %016" PRIx64 ", expected %016" PRIx64 "\n", total.checksum,
                    expectedChecksum);
        ok = false;
    }
    return ok ? 0 : 1;
}
