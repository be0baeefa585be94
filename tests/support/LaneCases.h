// The table of cases on which the four- and eight-lane block helpers are
// compared with their plain one-at-a-time loops: run lengths around the lane
// widths (empty, shorter than a lane group, exact groups, groups plus a tail,
// the 32-frame chunk and two of them) and two kinds of input, and the special
// float values every helper must treat as its plain loop does.
#pragma once

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/FloatBits.h"

namespace lanecases {

enum class Fill {
    Specials,    // a pool of special values, cycled so that each lane sees each
    RandomBits,  // every 32-bit pattern equally likely (NaN payloads, denormals, any exponent)
};

struct LaneCase {
    Fill fill;
    int length;
};

inline constexpr int kLengths[] = {0, 1, 3, 4, 5, 7, 31, 32, 64};

inline std::vector<LaneCase> allCases() {
    std::vector<LaneCase> cases;
    for (Fill fill : {Fill::Specials, Fill::RandomBits})
        for (int length : kLengths) cases.push_back({fill, length});
    return cases;
}

// "Specials_Length31", "RandomBits_Length0", ...
inline std::string describe(const LaneCase& c) {
    return std::string(c.fill == Fill::Specials ? "Specials" : "RandomBits") + "_Length" +
           std::to_string(c.length);
}

inline std::string caseName(const ::testing::TestParamInfo<LaneCase>& info) {
    return describe(info.param);
}

inline void PrintTo(const LaneCase& c, std::ostream* os) { *os << describe(c); }

// Values every helper meets: both zeros, the smallest and largest denormals,
// the smallest normal, ordinary values, the float range's ends, both
// infinities, quiet NaNs of both signs and a NaN with a payload.
inline std::vector<float> commonSpecials() {
    const float inf = std::numeric_limits<float>::infinity();
    return {0.0f,      -0.0f,       floatOf(0x00000001u), floatOf(0x80000001u),
            floatOf(0x007FFFFFu), floatOf(0x807FFFFFu), FLT_MIN, -FLT_MIN,
            1.0f,      -1.0f,       0.5f,        -3.25f,
            FLT_MAX,   -FLT_MAX,    inf,         -inf,
            floatOf(0x7FC00000u), floatOf(0xFFC00000u), floatOf(0x7FC12345u)};
}

// `length` values for a case: the pool (common specials plus the helper's own
// limits) cycled from `rotation` onward, or 32-bit patterns from a seeded
// generator. Different rotations and seeds give the two inputs of a
// two-input helper different pairings.
inline std::vector<float> fillValues(const LaneCase& c, const std::vector<float>& limits,
                                     int length, uint32_t seed) {
    std::vector<float> out(static_cast<size_t>(length));
    if (c.fill == Fill::Specials) {
        std::vector<float> pool = commonSpecials();
        pool.insert(pool.end(), limits.begin(), limits.end());
        for (int j = 0; j < length; ++j)
            out[static_cast<size_t>(j)] = pool[(static_cast<size_t>(j) + seed) % pool.size()];
    } else {
        uint32_t state = seed * 2654435761u + 1u;
        for (float& v : out) {
            state = state * 1664525u + 1013904223u;
            v = floatOf(state);
        }
    }
    return out;
}

// The float just above and just below v (towards +infinity and -infinity).
inline std::vector<float> around(float v) {
    const float inf = std::numeric_limits<float>::infinity();
    return {v, std::nextafter(v, inf), std::nextafter(v, -inf)};
}

}  // namespace lanecases
