// dsp/ExactLog.h against correctly rounded values (computed to 300 bits and
// rounded to the nearest float), bit for bit: exact results, the ends of the
// domain, arguments whose fast double lies near a float midpoint (decided by
// the slow path), arguments where glibc 2.36 rounds the other way, and the
// values at and beyond the domain's edges (0, -1, infinities, NaN). Every
// float argument is compared by tests/exhaustive/log_exhaustive.cpp.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "dsp/ExactLog.h"
#include "tests/support/CaseNames.h"
#include "tests/support/FloatBits.h"

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

struct Case {
    const char* function;
    const char* what;
    float x;
    float expected;  // correctly rounded; NaN: any NaN
};

const Case kCases[] = {
    {"log10f", "one", 1.0f, 0.0f},
    {"log10f", "ten", 10.0f, 1.0f},
    {"log10f", "largest power of ten a float holds", 1e10f, 10.0f},
    {"log10f", "just below one", 0x1.fffffep-1f, -0x1.bcb7b2p-26f},
    {"log10f", "smallest subnormal", 0x1p-149f, -0x1.66d3e8p+5f},
    {"log10f", "largest float", 0x1.fffffep+127f, 0x1.344136p+5f},
    {"log10f", "glibc 2.36 rounds the other way", 3.0f, 0x1.e8927ap-2f},
    {"log10f", "glibc 2.36 rounds the other way", 0x1.12e1cp-30f, -0x1.1ffff2p+3f},
    {"log10f", "slow path", 0x1.4f642cp-30f, -0x1.1d3c1ep+3f},
    {"log10f", "zero", 0.0f, -kInf},
    {"log10f", "negative zero", -0.0f, -kInf},
    {"log10f", "infinity", kInf, kInf},
    {"log10f", "negative", -1.0f, kNaN},
    {"log10f", "negative subnormal", -0x1p-149f, kNaN},
    {"log10f", "negative infinity", -kInf, kNaN},
    {"log10f", "NaN", kNaN, kNaN},
    {"log1pf", "zero", 0.0f, 0.0f},
    {"log1pf", "negative zero", -0.0f, -0.0f},
    {"log1pf", "smallest subnormal", 0x1p-149f, 0x1p-149f},
    {"log1pf", "negative smallest normal", -0x1p-126f, -0x1p-126f},
    {"log1pf", "largest argument returned as it is", 0x1.fffffep-26f, 0x1.fffffep-26f},
    {"log1pf", "slow path just above a midpoint", 0x1p-24f, 0x1p-24f},
    {"log1pf", "slow path", 0x1.6a09e8p-24f, 0x1.6a09e6p-24f},
    {"log1pf", "glibc 2.36 rounds the other way", 0x1.94c588p-22f, 0x1.94c582p-22f},
    {"log1pf", "one", 1.0f, 0x1.62e43p-1f},
    {"log1pf", "minus one half", -0.5f, -0x1.62e43p-1f},
    {"log1pf", "just above minus one", -0x1.fffffep-1f, -0x1.0a2b24p+4f},
    {"log1pf", "largest float", 0x1.fffffep+127f, 0x1.62e43p+6f},
    {"log1pf", "minus one", -1.0f, -kInf},
    {"log1pf", "infinity", kInf, kInf},
    {"log1pf", "below minus one", -2.0f, kNaN},
    {"log1pf", "negative infinity", -kInf, kNaN},
    {"log1pf", "NaN", kNaN, kNaN},
};

float evaluate(const Case& c) {
    return std::string(c.function) == "log10f" ? exactmath::log10f(c.x) : exactmath::log1pf(c.x);
}

class LogRounded : public ::testing::TestWithParam<Case> {};

TEST_P(LogRounded, IsTheCorrectlyRoundedFloat) {
    const Case& c = GetParam();
    const float got = evaluate(c);
    if (std::isnan(c.expected)) {
        EXPECT_TRUE(std::isnan(got)) << c.function << "(" << std::hexfloat << c.x << ") = " << got;
    } else {
        EXPECT_EQ(bitsOf(got), bitsOf(c.expected))
            << c.function << "(" << std::hexfloat << c.x << ") = " << got << ", not " << c.expected;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, LogRounded, ::testing::ValuesIn(kCases), [](const auto& info) {
    return casenames::fromText(std::string(info.param.function) + " " + info.param.what + " " +
                               std::to_string(info.index));
});

// The table of cells: each centre on its grid, with its inverse and its
// logarithm within a unit in the last place of the C library's (which is
// within one; the exhaustive runs measure the whole fast path's error).
TEST(ExactLog, CellsHoldTheirCentresInversesAndLogarithms) {
    for (int i = 0; i <= 128; ++i) {
        const exactmath::LogCell& cell = exactmath::kLogCells[i];
        const double centre = i <= 53 ? 1.0 + i / 128.0 : (128 + i) / 256.0;
        EXPECT_EQ(cell.c, centre) << i;
        // 1/c within half a unit: c * inverse within 2^-53 of 1.
        EXPECT_LE(std::fabs(cell.c * cell.inverse - 1.0), 0x1p-52) << i;
        EXPECT_LE(std::fabs(cell.lnC - std::log(cell.c)), 0x1p-53 * std::fabs(cell.lnC)) << i;
    }
}

}  // namespace
