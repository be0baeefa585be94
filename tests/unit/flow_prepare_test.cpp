// Prepare and reset of the compressor: derived constants, the K-weighting
// design and its low-rate fallback, ring sizing and its limits, a reset that
// makes a used instance behave as a new one, and a ring allocation that fails.
#include <bit>
#include <cstdlib>
#include <limits>
#include <new>

#include "flow_fixture.h"
#include "tests/support/CaseNames.h"

using flow_test::FlowTest;

namespace {

struct PrepareCase {
    double rate;
    int32_t meterPeriod, peakHoldLength, powerHoldLength;
    float fadeFrames;
    float makeupCoeff, glideCoeff;
    double reductionCoeff, loudnessCoeff, peakDecay, riseCoeff;
};

class Prepare : public FlowTest, public ::testing::WithParamInterface<PrepareCase> {};

}  // namespace

TEST_P(Prepare, DerivesEveryConstantFromTheRate) {
    const PrepareCase& c = GetParam();
    plugin->prepare(c.rate, 512);
    const Vellumcrest& p = *plugin;
    EXPECT_EQ(p.preparedRate, c.rate);
    EXPECT_EQ(p.power.dry.size, 16384);
    EXPECT_EQ(p.power.dry.mask, 16383);
    EXPECT_EQ(p.power.dry.step, 1.0f / c.fadeFrames);
    EXPECT_EQ(p.meters.meterPeriod, c.meterPeriod);
    EXPECT_EQ(p.makeup.peakHoldLength, c.peakHoldLength);
    EXPECT_EQ(p.power.holdLength, c.powerHoldLength);
    EXPECT_EQ(p.sleep.sleepAfter, 8192);
    EXPECT_NEAR(p.makeup.makeupCoeff, c.makeupCoeff, 1e-7f);
    EXPECT_NEAR(p.thresholdGlideCoeff, c.glideCoeff, 1e-6f);
    EXPECT_NEAR(p.meters.reductionMeterCoeff, c.reductionCoeff, 1e-9);
    EXPECT_NEAR(p.makeup.loudnessCoeff, c.loudnessCoeff, 1e-10);
    EXPECT_NEAR(p.makeup.peakDecay, c.peakDecay, 1e-11);
    EXPECT_NEAR(p.makeup.maximizeRiseCoeff, c.riseCoeff, 1e-9);
    EXPECT_EQ(p.engines[0].oversampling, 1);
    EXPECT_EQ(p.engines[1].oversampling, 2);
    EXPECT_EQ(p.engines[1].processRate, 2.0 * c.rate);
}

INSTANTIATE_TEST_SUITE_P(
    Rates, Prepare,
    ::testing::Values(PrepareCase{44100.0, 1764, 88200, 442, 441.0f, 0.0011331f, 0.0356309f,
                                  3.48797e-4, 1.13378e-5, 0.99999216811, 4.53504e-5},
                      PrepareCase{48000.0, 1920, 96000, 481, 480.0f, 1.0411e-3f, 0.0327839f,
                                  3.20461e-4, 1.04166e-5, 0.99999280444747, 4.16658e-5}));

// At 48 kHz the K-weighting is the one tabulated for loudness measurement.
TEST_F(FlowTest, KWeightingAt48kHzHasTheStandardCoefficients) {
    plugin->prepare(48000.0, 512);
    for (const LoudnessWeighting* w : {&plugin->makeup.inputWeighting, &plugin->makeup.outputWeighting}) {
        EXPECT_NEAR(w->shelfB0, 1.53512485958697, 1e-12);
        EXPECT_NEAR(w->shelfB1, -2.69169618940638, 1e-12);
        EXPECT_NEAR(w->shelfB2, 1.19839281085285, 1e-12);
        EXPECT_NEAR(w->shelfA1, -1.69065929318241, 1e-12);
        EXPECT_NEAR(w->shelfA2, 0.73248077421585, 1e-12);
        EXPECT_NEAR(w->highpassA1, -1.99004745483398, 1e-12);
        EXPECT_NEAR(w->highpassA2, 0.99007225036621, 1e-12);
    }
}

// Rates of 1000 Hz or less, and rates that are not finite, become 44100 Hz;
// 1001 Hz is taken as it is. The host's own field is left alone.
TEST_F(FlowTest, UnusableRatesFallBackTo44100) {
    for (double rate : {1000.0, 0.0, -48000.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
        plugin->setAudioSettings(rate, 512);
        plugin->prepare(rate, 512);
        EXPECT_EQ(plugin->preparedRate, 44100.0) << rate;
        EXPECT_EQ(plugin->meters.meterPeriod, 1764) << rate;
    }
    plugin->prepare(1001.0, 512);
    EXPECT_EQ(plugin->preparedRate, 1001.0);
    EXPECT_EQ(plugin->meters.meterPeriod, 40);
}

// Where the shelf's corner reaches Nyquist its design would be unstable:
// the shelf passes the signal unchanged, the high-pass stays, and Auto Gain
// keeps finite, bounded values on loud noise.
TEST_F(FlowTest, KWeightingShelfPassesThroughWhereItCannotBeDesigned) {
    for (double rate : {1001.0, 2000.0, 3300.0}) {
        SetUp();
        setUp(rate, 256);
        set(vellumcrest::kGainMode, 0.5f);
        set(vellumcrest::kThreshold, 0.2f);
        std::vector<float> x(256);
        uint32_t seed = 1;
        for (int block = 0; block < 80; ++block) {
            for (float& v : x) {
                seed = seed * 1664525u + 1013904223u;
                v = 0.8f * (static_cast<float>(seed >> 8) / 8388608.0f - 1.0f);
            }
            run(x);
        }
        const LoudnessWeighting& w = plugin->makeup.inputWeighting;
        EXPECT_EQ(w.shelfB0, 1.0) << rate;
        EXPECT_EQ(w.shelfA1, 0.0) << rate;
        EXPECT_EQ(w.shelfA2, 0.0) << rate;
        EXPECT_LT(std::fabs(w.highpassA2), 1.0) << rate;
        EXPECT_TRUE(std::isfinite(plugin->makeup.inputLoudness) && std::isfinite(plugin->makeup.outputLoudness)) << rate;
        EXPECT_GE(plugin->makeup.autoGain, 1.0f) << rate;
        EXPECT_LE(plugin->makeup.autoGain, 15.848932f) << rate;
    }
    // Just above the limit the real shelf is designed, and it is stable.
    plugin->prepare(3400.0, 256);
    EXPECT_GT(plugin->makeup.inputWeighting.shelfB0, 1.0);
    EXPECT_LT(plugin->makeup.inputWeighting.shelfA2, 1.0);
}

TEST_F(FlowTest, RingLengthFollowsTheBlockSizeWithinItsLimits) {
    const std::pair<int32_t, int32_t> cases[] = {
        {512, 16384}, {8192, 16384}, {16256, 16384}, {16257, 32768}, {0, 16384}, {-7, 16384},
        {1 << 30, 1 << 20}};
    for (const auto& [block, size] : cases) {
        plugin->prepare(44100.0, block);
        EXPECT_EQ(plugin->power.dry.size, size) << block;
        EXPECT_EQ(plugin->power.longestBlock(), size - 127) << block;
    }
}

// A reset forgets the signal: after it, an instance that has been running
// behaves exactly as a new one with the same parameter values, in its output
// and in what it reports. Each case runs the used instance with the defaults
// on a loud tone, changes the parameters, resets, then compares.
struct ResetCase {
    const char* what;
    float gainMode, threshold, ratio, attack, release, quality, power, scFilter;
};

void PrintTo(const ResetCase& c, std::ostream* os) { *os << c.what; }

class ResetLikeNew : public FlowTest, public ::testing::WithParamInterface<ResetCase> {
protected:
    static void apply(Vellumcrest& p, const ResetCase& c) {
        using namespace vellumcrest;
        const std::pair<int32_t, float> values[] = {
            {kGainMode, c.gainMode}, {kThreshold, c.threshold}, {kRatio, c.ratio},
            {kAttack, c.attack},     {kRelease, c.release},     {kQuality, c.quality},
            {kPower, c.power},       {kScFilter, c.scFilter}};
        for (const auto& [index, value] : values) p.setParameterNormalised(index, value);
    }
    // Both channels and every report of `blocks` blocks: a tone, then silence
    // long enough for the plug-in to fall asleep, then the tone again.
    std::vector<float> render(int blocks) {
        std::vector<float> all;
        flow_test::notifications().clear();
        for (int i = 0; i < blocks; ++i) {
            const bool quiet = i >= blocks / 3 && i < 2 * blocks / 3;
            const std::vector<float> x =
                quiet ? std::vector<float>(512, 0.0f)
                      : tone(512, 0.7f, 440.0, 48000.0, static_cast<size_t>(i) * 512);
            run(x, tone(512, 0.4f, 660.0, 48000.0, static_cast<size_t>(i) * 512));
            all.insert(all.end(), outL.begin(), outL.end());
            all.insert(all.end(), outR.begin(), outR.end());
        }
        for (const flow_test::Notification& n : flow_test::notifications()) {
            all.push_back(static_cast<float>(n.index));
            all.push_back(n.value);
        }
        return all;
    }
};

TEST_P(ResetLikeNew, OutputAndReportsEqualAFreshInstance) {
    const ResetCase& c = GetParam();
    constexpr int kBlocks = 60;

    // The used instance.
    setUp(48000.0, 512);
    set(vellumcrest::kGainMode, 0.9f);  // Maximize: the most state to forget
    set(vellumcrest::kThreshold, 0.1f);
    for (int i = 0; i < 40; ++i) run(tone(512, 0.9f, 300.0, 48000.0, static_cast<size_t>(i) * 512));
    apply(*plugin, c);
    plugin->reset();
    const std::vector<float> used = render(kBlocks);

    // A fresh instance with the same values, prepared at the same rate.
    SetUp();
    apply(*plugin, c);
    setUp(48000.0, 512);
    const std::vector<float> fresh = render(kBlocks);

    ASSERT_EQ(used.size(), fresh.size());
    for (size_t k = 0; k < used.size(); ++k)
        ASSERT_EQ(std::bit_cast<uint32_t>(used[k]), std::bit_cast<uint32_t>(fresh[k])) << "value " << k;
}

INSTANTIATE_TEST_SUITE_P(
    Settings, ResetLikeNew,
    ::testing::Values(
        ResetCase{"auto gain at 2x, ratio 10, auto release, power off", 0.5f, 0.5f, 1.0f, 0.8f,
                  1.0f, 1.0f, 0.0f, 0.0f},
        ResetCase{"auto gain at 2x, ratio 10, auto release, power on", 0.5f, 0.5f, 1.0f, 0.8f,
                  1.0f, 1.0f, 1.0f, 0.5f},
        ResetCase{"maximize native, fast attack, short release", 0.9f, 0.2f, 0.5f, 0.0f, 0.0f,
                  0.0f, 1.0f, 1.0f},
        ResetCase{"no gain, defaults otherwise", 0.0f, 0.8f, 0.5f, 0.7f, 1.0f, 0.0f, 1.0f, 0.0f}),
    [](const auto& info) { return casenames::fromText(info.param.what); });

// With the power off after a reset the dry ring is empty: 127 frames of
// silence, then the input.
TEST_F(FlowTest, ResetWithPowerOffStartsFromAnEmptyDryRing) {
    set(vellumcrest::kPower, 0.0f);
    setUp(44100.0, 256);
    const std::vector<float> x = tone(256, 0.5f);
    const std::vector<float> y = run(x);
    for (size_t j = 0; j < 127; ++j) ASSERT_EQ(y[j], 0.0f);
    for (size_t j = 127; j < 256; ++j) ASSERT_EQ(y[j], x[j - 127]);
}

// Allocation that fails on request: armed by a test, everything else passes.
// Sanitizer builds own the allocator: there the test is skipped.
#if !defined(__SANITIZE_ADDRESS__)
namespace {
size_t failAbove = std::numeric_limits<size_t>::max();
}  // namespace

// The replacement pairs malloc with free; the compiler cannot see that.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t size) {
    if (size > failAbove) throw std::bad_alloc();
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
#endif

// A ring that cannot be allocated throws nothing out of prepare: the plug-in
// keeps the rings it has, cuts blocks to fit them, and still delays exactly.
TEST_F(FlowTest, FailedRingAllocationKeepsTheRingsItHas) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer owns the allocator";
#else
    plugin->prepare(44100.0, 512);
    failAbove = 1 << 20;
    plugin->setAudioSettings(44100.0, 500000);
    EXPECT_NO_THROW(plugin->activate());
    failAbove = std::numeric_limits<size_t>::max();
    EXPECT_EQ(plugin->power.dry.size, 16384);
    EXPECT_EQ(plugin->power.dry.rings[0].size(), 16384u);
    EXPECT_EQ(plugin->power.dry.rings[1].size(), 16384u);

    set(vellumcrest::kPower, 0.0f);
    plugin->reset();
    const std::vector<float> x = tone(20000, 0.5f);
    const std::vector<float> y = run(x);
    for (size_t j = 127; j < x.size(); ++j) ASSERT_EQ(y[j], x[j - 127]) << j;

    // Without any rings at all the plug-in still processes (no dry path).
    SetUp();
    failAbove = 1000;
    plugin->setAudioSettings(44100.0, 512);
    EXPECT_NO_THROW(plugin->activate());
    failAbove = std::numeric_limits<size_t>::max();
    EXPECT_EQ(plugin->power.dry.size, 0);
    EXPECT_EQ(run(x).size(), x.size());
#endif
}
