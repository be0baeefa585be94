// The inline exponentials of dsp/ExactExp.h against the C maths library
// of the platform the test runs on, bit for bit, on samples of the float
// arguments (tests/exhaustive/exp_exhaustive.cpp covers every one of them).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "dsp/EngineConfig.h"
#include "dsp/ExactExp.h"
#include "tests/support/FloatBits.h"
#include "tests/support/CaseNames.h"

namespace {

// The ARM builds run their tests under emulation here, where the library's
// exponentials are slow: fewer samples there.
#if defined(__arm__) || defined(__aarch64__)
constexpr uint32_t kSampleDivisor = 16;
#else
constexpr uint32_t kSampleDivisor = 1;
#endif

// A run of bit patterns: first, first + step, ... (count of them).
struct PatternRun {
    const char* name;
    uint32_t first;
    uint32_t step;
    uint32_t count;
};

std::vector<float> patterns(const PatternRun& r) {
    std::vector<float> out;
    const uint32_t count = r.count / kSampleDivisor;
    const uint64_t step = uint64_t{r.step} * kSampleDivisor;
    out.reserve(count);
    for (uint64_t k = 0, p = r.first; k < count && p <= 0xFFFFFFFFull; ++k, p += step)
        out.push_back(floatOf(static_cast<uint32_t>(p)));
    return out;
}

// Every pattern stride apart across all floats (NaNs and infinities
// included), and dense runs where the gain computer and the gain stage take
// their arguments: fed-back levels around 0, -|q| down to the saturation at
// -104, and gains from 0 to -60 dB.
const PatternRun kExpfRuns[] = {
    {"every 4099th float", 0u, 4099u, 1047808u},
    {"just above 0 (1e-8 .. 0.03)", 0x322bcc77u, 181u, 1000000u},
    {"just below 0 (-1e-8 .. -0.03)", 0xb22bcc77u, 181u, 1000000u},
    {"-0.5 .. -104", 0xbf000000u, 127u, 500000u},
};

const PatternRun kGainRuns[] = {
    {"every 4099th float", 0u, 4099u, 1047808u},
    {"-0.001 .. -60 dB", 0xba83126fu, 133u, 1000000u},
};

class ExpfSamples : public ::testing::TestWithParam<PatternRun> {};

TEST_P(ExpfSamples, ExactExpfIsTheLibrarysExpf) {
    for (const float x : patterns(GetParam()))
        ASSERT_EQ(bitsOf(exactexp::exactExpf(x)), bitsOf(std::exp(x))) << std::hexfloat << x;
}

INSTANTIATE_TEST_SUITE_P(Runs, ExpfSamples, ::testing::ValuesIn(kExpfRuns),
    [](const auto& info) { return casenames::fromText(info.param.name); });

class GainSamples : public ::testing::TestWithParam<PatternRun> {};

TEST_P(GainSamples, BlockAndSingleFactorsAreTheLibrarysRoundedExp) {
    const std::vector<float> dB = patterns(GetParam());
    std::vector<float> block(dB.size());
    // Blocks of the engine's lengths, with a tail the vector loop leaves over.
    for (size_t start = 0; start < dB.size(); start += 61) {
        const int n = static_cast<int>(std::min<size_t>(61, dB.size() - start));
        exactexp::exactExpToFloatBlock(dB.data() + start, kDbToNepers, n, block.data() + start);
    }
    for (size_t i = 0; i < dB.size(); ++i) {
        const double x = dB[i] * kDbToNepers;
        const uint32_t expected = bitsOf(static_cast<float>(std::exp(x)));
        ASSERT_EQ(bitsOf(exactexp::exactExpToFloat(x)), expected) << std::hexfloat << dB[i];
        ASSERT_EQ(bitsOf(block[i]), expected) << std::hexfloat << dB[i];
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, GainSamples, ::testing::ValuesIn(kGainRuns),
    [](const auto& info) { return casenames::fromText(info.param.name); });

TEST(ExactExp, ArgumentsWhoseInlineDoubleWouldRoundWrongAreLeftToTheLibrary) {
    // Found by the exhaustive comparison: here float(expNear(x)) is not the
    // library's expf(x); the guard must see each one as near a midpoint.
    const float hard[] = {0x1.f310ccp-13f, 0x1.24659p-12f, 0x1.971bc4p-12f, -0x1.c7cc54p-8f};
    for (const float x : hard) {
        const double y = exactexp::expNear(x);
        EXPECT_NE(bitsOf(static_cast<float>(y)), bitsOf(std::exp(x))) << std::hexfloat << x;
        EXPECT_TRUE(exactexp::nearFloatMidpoint(y, exactexp::kExpfGuard)) << std::hexfloat << x;
        EXPECT_EQ(bitsOf(exactexp::exactExpf(x)), bitsOf(std::exp(x))) << std::hexfloat << x;
    }
}

TEST(ExactExp, BlockFallsBackForArgumentsOutOfRangeAndNonFinite) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Mixed into groups of four: each value must come out as the library's.
    const float dB[] = {-1.0f, -800.0f, -2.0f, -3.0f,     nan,    -4.0f, 0.0f, -0.0f,
                        -inf,  -5.0f,   800.0f, -1e30f,   -6.0f,  inf,   -7.0f};
    constexpr int n = sizeof dB / sizeof dB[0];
    for (int count = 0; count <= n; ++count) {
        float out[n];
        std::fill(out, out + n, 42.0f);
        exactexp::exactExpToFloatBlock(dB, kDbToNepers, count, out);
        for (int i = 0; i < count; ++i)
            ASSERT_EQ(bitsOf(out[i]), bitsOf(static_cast<float>(std::exp(dB[i] * kDbToNepers))))
                << count << " " << i;
        for (int i = count; i < n; ++i) ASSERT_EQ(out[i], 42.0f) << "wrote past count " << count;
    }
}

}  // namespace
