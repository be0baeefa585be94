// Half-band design and the polyphase interpolation and decimation by 2.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "dsp/BlockOps.h"
#include "dsp/Halfband.h"
#include "tests/support/LaneCases.h"
#include "framework/FloatMode.h"

namespace {

std::vector<float> noise(uint32_t seed, int length, float amplitude) {
    std::vector<float> out(length);
    uint32_t state = seed;
    for (float& v : out) {
        state = state * 1664525u + 1013904223u;
        v = amplitude * (static_cast<float>(state >> 8) / 8388608.0f - 1.0f);
    }
    return out;
}

TEST(HalfbandDesign, BesselSeriesMatchesKnownValues) {
    EXPECT_EQ(besselI0(0.0), 1.0);
    EXPECT_NEAR(besselI0(1.0), 1.2660658777520082, 1e-15);
    EXPECT_NEAR(besselI0(9.0), 1093.5883545113746, 1e-9);
}

TEST(HalfbandDesign, ReferenceTapsSymmetryAndSum) {
    float c[kHalfbandTaps];
    designHalfband(c);
    EXPECT_FLOAT_EQ(c[0], -4.62016123e-06f);
    EXPECT_FLOAT_EQ(c[1], 1.30099306e-05f);
    EXPECT_FLOAT_EQ(c[31], 0.317970872f);
    EXPECT_FLOAT_EQ(c[30], -0.105087362f);
    double sum = 0.0;
    for (int i = 0; i < kHalfbandTaps; ++i) {
        EXPECT_EQ(c[i], c[kHalfbandTaps - 1 - i]) << i;
        sum += c[i];
    }
    EXPECT_NEAR(sum, 0.5, 1e-7);
    // Signs alternate from the middle outward: + - + - ...
    for (int i = 31; i > 0; --i) EXPECT_LT(c[i] * c[i - 1], 0.0f) << i;
}

// Block calls in varying lengths must equal one-sample calls bit for bit and
// leave the same ring state.
struct BlockPattern {
    const char* name;
    std::vector<int> lengths;
};

class HalfbandBlocks : public ::testing::TestWithParam<BlockPattern> {};

TEST_P(HalfbandBlocks, InterpolateBlockEqualsPerSampleSteps) {
    HalfbandStage block, single;
    block.design();
    single.design();
    const std::vector<float> in = noise(7u, 700, 1.0f);
    size_t pos = 0;
    for (size_t k = 0; pos < in.size(); ++k) {
        const int n = std::min<int>(GetParam().lengths[k % GetParam().lengths.size()],
                                    static_cast<int>(in.size() - pos));
        std::vector<float> got(2 * n), want(2 * n);
        block.interpolateBlock(in.data() + pos, n, got.data());
        for (int j = 0; j < n; ++j) single.interpolate(in[pos + j], want[2 * j], want[2 * j + 1]);
        ASSERT_EQ(0, std::memcmp(got.data(), want.data(), sizeof(float) * 2 * n)) << "at " << pos;
        pos += n;
    }
    EXPECT_EQ(block.upIndex, single.upIndex);
    EXPECT_EQ(0, std::memcmp(block.upHistory, single.upHistory, sizeof block.upHistory));
}

TEST_P(HalfbandBlocks, DecimateBlockEqualsPerPairSteps) {
    HalfbandStage block, single;
    block.design();
    single.design();
    const std::vector<float> in = noise(11u, 1400, 1.0f);
    size_t frame = 0;
    for (size_t k = 0; 2 * frame < in.size(); ++k) {
        const int n = std::min<int>(GetParam().lengths[k % GetParam().lengths.size()],
                                    static_cast<int>(in.size() / 2 - frame));
        std::vector<float> got(n), want(n);
        block.decimateBlock(in.data() + 2 * frame, n, got.data());
        for (int j = 0; j < n; ++j) want[j] = single.decimate(in[2 * (frame + j)], in[2 * (frame + j) + 1]);
        ASSERT_EQ(0, std::memcmp(got.data(), want.data(), sizeof(float) * n)) << "at " << frame;
        frame += n;
    }
    EXPECT_EQ(block.evenIndex, single.evenIndex);
    EXPECT_EQ(block.oddIndex, single.oddIndex);
    EXPECT_EQ(0, std::memcmp(block.evenHistory, single.evenHistory, sizeof block.evenHistory));
    EXPECT_EQ(0, std::memcmp(block.oddHistory, single.oddHistory, sizeof block.oddHistory));
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, HalfbandBlocks,
    ::testing::Values(BlockPattern{"full", {32}}, BlockPattern{"single", {1}},
                      BlockPattern{"ragged", {5, 32, 1, 17, 3, 31, 8, 2, 29}},
                      BlockPattern{"long", {100, 7, 64}}),
    [](const ::testing::TestParamInfo<BlockPattern>& info) { return std::string(info.param.name); });

// The block paths build each block's window four samples at a time and sum
// eight window positions at once; interpolate and decimate are the plain
// loops (one ring push and one folded sum per sample). On the lane table
// (tests/support/LaneCases.h): rings first filled part-way round by plain
// steps, then three blocks of the case's length, bit for bit, nothing written
// past a block's end, and the same rings after. The input is what the engine
// hands the filters: the host's samples through the engine-input guard (no
// NaN or infinity, magnitudes at most 1e30), so denormals, both zeros, the
// guard's limit and sums near it are all in the windows.
class HalfbandLanes : public ::testing::TestWithParam<lanecases::LaneCase> {
protected:
    static constexpr int kBlocks = 3;
    static constexpr int kPastEnd = 8;
    void SetUp() override {
        block.design();
        single.design();
        // 45 plain steps leave every ring index part-way round.
        const std::vector<float> warm = noise(3u, 2 * 45, 1.0f);
        for (HalfbandStage* s : {&block, &single}) {
            float a, b;
            for (int j = 0; j < 45; ++j) {
                s->interpolate(warm[j], a, b);
                s->decimate(warm[2 * j], warm[2 * j + 1]);
            }
        }
    }
    // `count` engine inputs for this case.
    std::vector<float> engineInput(int count, uint32_t seed) const {
        const float limit = blockops::kLargestEngineInput;
        std::vector<float> limits = lanecases::around(limit);
        for (float v : lanecases::around(-limit)) limits.push_back(v);
        const std::vector<float> host = lanecases::fillValues(GetParam(), limits, count, seed);
        // At least one slot, so that a zero-length case still has real
        // pointers to pass (the filters never see null buffers).
        std::vector<float> in(host.size() + 1, 0.0f);
        if (count > 0) blockops::copyForEngines(in.data(), host.data(), count);
        return in;
    }
    HalfbandStage block, single;
};

TEST_P(HalfbandLanes, InterpolateBlockIsThePlainSteps) {
    const int n = GetParam().length;
    const std::vector<float> in = engineInput(kBlocks * n, 1u);
    for (int k = 0; k < kBlocks; ++k) {
        const float* x = in.data() + k * n;
        std::vector<float> got(2 * n + kPastEnd, 42.0f), want(2 * n + kPastEnd, 42.0f);
        block.interpolateBlock(x, n, got.data());
        for (int j = 0; j < n; ++j) single.interpolate(x[j], want[2 * j], want[2 * j + 1]);
        ASSERT_EQ(0, std::memcmp(got.data(), want.data(), sizeof(float) * got.size())) << "block " << k;
    }
    EXPECT_EQ(block.upIndex, single.upIndex);
    EXPECT_EQ(0, std::memcmp(block.upHistory, single.upHistory, sizeof block.upHistory));
}

TEST_P(HalfbandLanes, DecimateBlockIsThePlainSteps) {
    const int n = GetParam().length;
    const std::vector<float> in = engineInput(2 * kBlocks * n, 2u);
    for (int k = 0; k < kBlocks; ++k) {
        const float* x = in.data() + 2 * k * n;
        std::vector<float> got(n + kPastEnd, 42.0f), want(n + kPastEnd, 42.0f);
        block.decimateBlock(x, n, got.data());
        for (int j = 0; j < n; ++j) want[j] = single.decimate(x[2 * j], x[2 * j + 1]);
        ASSERT_EQ(0, std::memcmp(got.data(), want.data(), sizeof(float) * got.size())) << "block " << k;
    }
    EXPECT_EQ(block.evenIndex, single.evenIndex);
    EXPECT_EQ(block.oddIndex, single.oddIndex);
    EXPECT_EQ(0, std::memcmp(block.evenHistory, single.evenHistory, sizeof block.evenHistory));
    EXPECT_EQ(0, std::memcmp(block.oddHistory, single.oddHistory, sizeof block.oddHistory));
}

INSTANTIATE_TEST_SUITE_P(Runs, HalfbandLanes, ::testing::ValuesIn(lanecases::allCases()),
                         lanecases::caseName);

// Windows of tiny samples, under the flush-to-zero mode the processing frame
// sets: denormal samples, and products and sums that fall below the smallest
// normal float, so that every flushed operand and result shows in the output.
// The block paths (NEON on armhf processors that have it, which always
// flushes) must still equal the plain steps (VFP or SSE under the mode) bit
// for bit, and the comparison must see nonzero outputs.
struct TinyCase {
    const char* name;
    int length;         // frames per block call
    int exponentSpan;   // samples are +-FLT_MIN * 2^k, k in [-24, exponentSpan), k < 0 denormal
};

class HalfbandFlushToZero : public ::testing::TestWithParam<TinyCase> {
protected:
    std::vector<float> tiny(int count, uint32_t seed) const {
        std::vector<float> out(count);
        uint32_t state = seed;
        for (float& v : out) {
            state = state * 1664525u + 1013904223u;
            const int k = static_cast<int>(state >> 24) % (24 + GetParam().exponentSpan) - 24;
            const float magnitude = std::ldexp(FLT_MIN, k) * (1.0f + static_cast<float>(state & 0xffu) / 256.0f);
            v = (state & 0x100u) ? -magnitude : magnitude;
        }
        return out;
    }
};

TEST_P(HalfbandFlushToZero, BlocksAreThePlainSteps) {
    const floatmode::FlushToZeroScope flush;
    HalfbandStage block, single;
    block.design();
    single.design();
    const int n = GetParam().length;
    // At least 96 frames, so that the windows fill and the direct taps reach
    // the input.
    const int blocks = std::max(3, 96 / n);
    const std::vector<float> in = tiny(2 * blocks * n, 5u);
    int nonzero = 0;
    for (int k = 0; k < blocks; ++k) {
        const float* x = in.data() + 2 * k * n;
        std::vector<float> got(2 * n), want(2 * n);
        block.interpolateBlock(x, n, got.data());
        for (int j = 0; j < n; ++j) single.interpolate(x[j], want[2 * j], want[2 * j + 1]);
        ASSERT_EQ(0, std::memcmp(got.data(), want.data(), sizeof(float) * got.size())) << "up " << k;
        for (float v : got) nonzero += v != 0.0f;
        block.decimateBlock(x, n, got.data());
        for (int j = 0; j < n; ++j) want[j] = single.decimate(x[2 * j], x[2 * j + 1]);
        ASSERT_EQ(0, std::memcmp(got.data(), want.data(), sizeof(float) * n)) << "down " << k;
        for (int j = 0; j < n; ++j) nonzero += got[j] != 0.0f;
    }
    EXPECT_GT(nonzero, 0);
}

INSTANTIATE_TEST_SUITE_P(Underflow, HalfbandFlushToZero,
                         ::testing::Values(TinyCase{"OneFrameDenormalsAndSmallNormals", 1, 8},
                                           TinyCase{"SevenFrames", 7, 8},
                                           TinyCase{"ChunkOf32", 32, 8},
                                           TinyCase{"ChunkOf32WiderNormals", 32, 40}),
                         [](const ::testing::TestParamInfo<TinyCase>& info) { return info.param.name; });

// Interpolation followed by decimation, as the oversampled engine runs it
// without gain.
std::vector<float> roundTrip(const std::vector<float>& in) {
    HalfbandStage stage;
    stage.design();
    std::vector<float> up(2 * in.size()), out(in.size());
    stage.interpolateBlock(in.data(), static_cast<int32_t>(in.size()), up.data());
    stage.decimateBlock(up.data(), static_cast<int32_t>(in.size()), out.data());
    return out;
}

TEST(HalfbandChain, ImpulseIsSymmetricAboutFrame63) {
    std::vector<float> in(160, 0.0f);
    in[0] = 1.0f;
    const std::vector<float> out = roundTrip(in);
    int peak = 0;
    for (int j = 1; j < 160; ++j)
        if (std::fabs(out[j]) > std::fabs(out[peak])) peak = j;
    EXPECT_EQ(peak, 63);
    for (int k = 1; k <= 63; ++k) EXPECT_NEAR(out[63 + k], out[63 - k], 1e-7f) << k;
    for (int j = 127; j < 160; ++j) EXPECT_EQ(out[j], 0.0f) << j;
}

TEST(HalfbandChain, ConstantPassesWithUnityGain) {
    const std::vector<float> out = roundTrip(std::vector<float>(256, 1.0f));
    for (int j = 127; j < 256; ++j) EXPECT_NEAR(out[j], 1.0f, 2e-6f) << j;
}

TEST(HalfbandStage, ClearEmptiesHistoriesAndKeepsTheDesign) {
    HalfbandStage stage;
    stage.design();
    float a, b;
    stage.interpolate(0.5f, a, b);
    stage.decimate(0.25f, -0.25f);
    EXPECT_FALSE(stage.isSilent());
    float designed[kHalfbandTaps];
    designHalfband(designed);
    stage.clear();
    EXPECT_TRUE(stage.isSilent());
    EXPECT_EQ(stage.upIndex, 0);
    EXPECT_EQ(stage.evenIndex, 0);
    EXPECT_EQ(stage.oddIndex, 0);
    EXPECT_EQ(0, std::memcmp(stage.coefficients, designed, sizeof designed));
}

}  // namespace
