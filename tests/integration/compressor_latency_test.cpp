// Latency and the power switch, end to end: without gain reduction the
// output is the input 127 frames later, bit for bit, for any rate and block
// pattern; with the power off it is, whatever the compressor does; switching
// the power fades linearly over 10 ms and turns round mid-way.
#include <string>

#include "CompressorFixture.h"

using namespace compressor_test;

namespace {

// out[j] == in[j - 127] bit for bit, and silence before; reports the first miss.
::testing::AssertionResult delayedExactly(const Stereo& in, const Stereo& out) {
    for (size_t j = 0; j < out.size(); ++j) {
        const float l = j < kLatency ? 0.0f : in.left[j - kLatency];
        const float r = j < kLatency ? 0.0f : in.right[j - kLatency];
        if (out.left[j] != l || out.right[j] != r)
            return ::testing::AssertionFailure()
                   << "frame " << j << ": " << out.left[j] << ", " << out.right[j]
                   << " instead of " << l << ", " << r;
    }
    return ::testing::AssertionSuccess();
}

struct LatencyCase {
    const char* name;
    float rate;
    int32_t announced;
    std::vector<int32_t> blocks;
};

class Latency : public CompressorTest, public ::testing::WithParamInterface<LatencyCase> {};

}  // namespace

TEST_P(Latency, NativeWithoutReductionIsAPureDelay) {
    const LatencyCase& c = GetParam();
    start(c.rate, c.announced);
    set(kThreshold, 1.0f);  // +10 dB: a -40 dBFS signal is never reduced
    const Stereo in = noise(24000, 0.01f);
    EXPECT_TRUE(delayedExactly(in, render(in, c.blocks)));
}

TEST_P(Latency, PowerOffIsAPureDelayAtEitherQuality) {
    const LatencyCase& c = GetParam();
    for (float quality : {kNative, kTwice}) {
        SetUp();
        set(kPower, kOff);
        set(kQuality, quality);
        set(kThreshold, thresholdValue(-30.0f));
        set(kGainMode, kMaximize);
        start(c.rate, c.announced);
        const Stereo in = noise(24000, 0.7f);
        EXPECT_TRUE(delayedExactly(in, render(in, c.blocks))) << "quality " << quality;
    }
}

INSTANTIATE_TEST_SUITE_P(
    RatesAndBlocks, Latency,
    ::testing::Values(LatencyCase{"r44100_b512", 44100.0f, 512, {512}},
                      LatencyCase{"r48000_odd7", 48000.0f, 256, {7}},
                      LatencyCase{"r96000_longer_than_announced", 96000.0f, 64, {1000}},
                      LatencyCase{"r22050_mixed", 22050.0f, 128, {1, 33, 100, 512}},
                      LatencyCase{"r44100_longer_than_the_dry_ring", 44100.0f, 512, {20000}}),
    [](const ::testing::TestParamInfo<LatencyCase>& info) { return std::string(info.param.name); });

TEST_F(CompressorTest, PowerOffInPlaceIsAPureDelay) {
    set(kPower, kOff);
    set(kThreshold, thresholdValue(-30.0f));
    start(44100.0f, 300);
    const Stereo in = noise(20000, 0.5f);
    Stereo buffer = in;
    for (size_t at = 0; at < buffer.size(); at += 300) {
        const int32_t n = static_cast<int32_t>(std::min<size_t>(300, buffer.size() - at));
        instance->processStereo(buffer.left.data() + at, buffer.right.data() + at,
                                buffer.left.data() + at, buffer.right.data() + at, n);
    }
    EXPECT_TRUE(delayedExactly(in, buffer));
}

// The power fade, seen against the always-on output P and the dry input D:
// out = D + w (P - D), w falling by 1/480 per frame at 48 kHz, turned round
// half-way, then rising back to P exactly.
TEST_F(CompressorTest, PowerFadeIsLinearAndTurnsRound) {
    constexpr int32_t kBlock = 240;
    constexpr size_t kOffAt = 10 * kBlock, kOnAt = 11 * kBlock;
    const Stereo in = sine(20 * kBlock, 440.0, 48000.0, 0.5f);
    set(kThreshold, thresholdValue(-30.0f));

    start(48000.0f, kBlock);
    const Stereo processed = render(in, kBlock);

    SetUp();
    set(kThreshold, thresholdValue(-30.0f));
    start(48000.0f, kBlock);
    Stereo out(in.size());
    for (size_t at = 0; at < in.size(); at += kBlock) {
        if (at == kOffAt) set(kPower, kOff);
        if (at == kOnAt) set(kPower, kOn);
        instance->processStereo(const_cast<float*>(in.left.data() + at),
                                const_cast<float*>(in.right.data() + at), out.left.data() + at,
                                out.right.data() + at, kBlock);
    }

    for (size_t j = 0; j < kOffAt; ++j) ASSERT_EQ(out.left[j], processed.left[j]) << j;
    size_t checked = 0;
    for (size_t j = kOffAt; j < kOnAt + kBlock; ++j) {
        const float dry = in.left[j - kLatency];
        const float p = processed.left[j];
        if (std::fabs(p - dry) < 0.05f) continue;
        const double w = (static_cast<double>(out.left[j]) - dry) / (static_cast<double>(p) - dry);
        const double falling = 1.0 - static_cast<double>(j - kOffAt + 1) / 480.0;
        const double expected = j < kOnAt ? falling
                                          : std::min(1.0, 0.5 + static_cast<double>(j - kOnAt + 1) / 480.0);
        ASSERT_NEAR(w, expected, 2e-3) << "frame " << j;
        ++checked;
    }
    EXPECT_GT(checked, 100u);
    // Back on and fully faded in: the processed output, bit for bit.
    for (size_t j = kOnAt + kBlock; j < in.size(); ++j) {
        ASSERT_EQ(out.left[j], processed.left[j]) << j;
        ASSERT_EQ(out.right[j], processed.right[j]) << j;
    }
}

// Switched off and fully faded: the dry input alone, whatever was processed.
TEST_F(CompressorTest, PowerFadeEndsOnTheDrySignal) {
    const Stereo in = sine(48000, 440.0, 48000.0, 0.5f);
    set(kThreshold, thresholdValue(-30.0f));
    start(48000.0f, 512);
    Stereo out(in.size());
    for (size_t at = 0; at < in.size(); at += 512) {
        if (at == 4096) set(kPower, kOff);
        const int32_t n = static_cast<int32_t>(std::min<size_t>(512, in.size() - at));
        instance->processStereo(const_cast<float*>(in.left.data() + at),
                                const_cast<float*>(in.right.data() + at), out.left.data() + at,
                                out.right.data() + at, n);
    }
    for (size_t j = 4096 + 481; j < in.size(); ++j) {
        ASSERT_EQ(out.left[j], in.left[j - kLatency]) << j;
        ASSERT_EQ(out.right[j], in.right[j - kLatency]) << j;
    }
}
