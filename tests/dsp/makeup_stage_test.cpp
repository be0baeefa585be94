// The make-up stage on its own: the 64-frame delay, the Maximize fall and
// rise, the held peak, the silent advance and the settled test, and the
// Auto Gain averages with their guards.
#include <gtest/gtest.h>

#include <cmath>

#include "dsp/MakeupStage.h"

namespace {

constexpr double kMinusOneDbfs = 0.8912509381337456;
constexpr double kMostGain = 15.848931924611133;

class MakeupTest : public ::testing::Test {
protected:
    void SetUp() override { stage.prepare(44100.0); }
    FramePair frame(float y, MakeupMode mode) { return stage.gainFrame(y, y, mode, stage.autoTarget(mode)); }
    MakeupStage stage;
};

// "No Gain" with makeupGain at 1: the engine output 64 frames later, exactly.
TEST_F(MakeupTest, NoGainIsAnExact64FrameDelay) {
    for (int32_t j = 0; j < 300; ++j) {
        const FramePair out = stage.gainFrame(0.001f * static_cast<float>(j), -0.002f * static_cast<float>(j),
                                              MakeupMode::NoGain, 1.0f);
        const float l = j >= 64 ? 0.001f * static_cast<float>(j - 64) : 0.0f;
        const float r = j >= 64 ? -0.002f * static_cast<float>(j - 64) : 0.0f;
        ASSERT_EQ(out.left, l) << j;
        ASSERT_EQ(out.right, r) << j;
    }
}

// Settled on a 0.05 peak (gain +24 dB), a sudden 0.5 peak: the gain falls
// to 1.78 in a straight line of 64 equal steps starting at that frame, and
// the peak leaves the look-ahead at -1 dBFS.
TEST_F(MakeupTest, MaximizeFallsIn64StepsAndCatchesThePeak) {
    stage.peakHold = 0.05;
    stage.maximizeGain = kMostGain;
    stage.makeupGain = static_cast<float>(kMostGain);
    stage.peakHoldCounter = 100;
    for (int j = 0; j < 63; ++j) frame(0.05f, MakeupMode::Maximize);
    frame(0.5f, MakeupMode::Maximize);
    const double target = kMinusOneDbfs / 0.5;
    EXPECT_EQ(stage.maximizeTarget, target);
    const double step = (kMostGain - target) / 64.0;
    EXPECT_NEAR(stage.maximizeGain, kMostGain - step, 1e-12);
    EXPECT_EQ(stage.makeupGain, static_cast<float>(stage.maximizeGain));
    for (int j = 1; j < 63; ++j) {
        frame(0.05f, MakeupMode::Maximize);
        EXPECT_NEAR(stage.maximizeGain, kMostGain - step * (j + 1), 1e-9) << j;
        EXPECT_EQ(stage.makeupGain, static_cast<float>(stage.maximizeGain));
    }
    const FramePair last = frame(0.05f, MakeupMode::Maximize);
    EXPECT_NEAR(stage.maximizeGain, target, 1e-12);
    EXPECT_EQ(last.left, 0.05f * stage.makeupGain);  // a frame from before the peak
    const FramePair peak = frame(0.05f, MakeupMode::Maximize);  // the 0.5 frame leaves now
    EXPECT_NEAR(peak.left, kMinusOneDbfs, 1e-6);
}

// The held peak lasts peakHoldLength frames, then falls 3 dB per second,
// but not below the present level nor at all at or below -80 dBFS.
TEST_F(MakeupTest, HeldPeakHoldsThenFalls) {
    frame(0.9f, MakeupMode::NoGain);
    EXPECT_EQ(stage.peakHold, static_cast<double>(0.9f));
    EXPECT_EQ(stage.peakHoldCounter, 88200);
    for (int j = 0; j < 88200; ++j) frame(0.5f, MakeupMode::NoGain);
    EXPECT_EQ(stage.peakHold, static_cast<double>(0.9f));
    for (int j = 0; j < 44100; ++j) frame(0.1f, MakeupMode::NoGain);
    EXPECT_NEAR(20.0 * std::log10(stage.peakHold / 0.9f), -3.0, 1e-6);
    const double held = stage.peakHold;
    frame(0.00005f, MakeupMode::NoGain);
    EXPECT_EQ(stage.peakHold, held);
    frame(std::nanf(""), MakeupMode::NoGain);
    EXPECT_EQ(stage.peakHold, held);
}

// A held peak of -25 dBFS or lower gets the full +24 dB; peaks above
// -1 dBFS get no attenuation.
TEST(MakeupTarget, IsClamped) {
    EXPECT_EQ(makeup::targetFor(0.05), kMostGain);
    EXPECT_EQ(makeup::targetFor(0.0), kMostGain);
    EXPECT_EQ(makeup::targetFor(1.5), 1.0);
    EXPECT_EQ(makeup::targetFor(0.1), kMinusOneDbfs / 0.1);
}

// After a loud passage, the silent advance counts the hold down and raises
// the gain, stops early once nothing moves, and then reports rest.
TEST_F(MakeupTest, AdvanceSilentComesToRest) {
    stage.peakHold = 0.5;  // a peak just held after a loud passage
    stage.peakHoldCounter = stage.peakHoldLength;
    EXPECT_TRUE(stage.advanceSilent(1000, MakeupMode::Maximize));
    EXPECT_EQ(stage.peakHoldCounter, 88200 - 1000);
    EXPECT_FALSE(stage.maximizeSettled());
    bool moving = true;
    for (int i = 0; i < 10000 && moving; ++i) moving = stage.advanceSilent(4096, MakeupMode::Maximize);
    EXPECT_FALSE(moving);
    EXPECT_EQ(stage.peakHoldCounter, 0);
    EXPECT_TRUE(stage.maximizeSettled());
    // The float one-pole stops where its increment rounds away.
    EXPECT_NEAR(stage.makeupGain, static_cast<float>(stage.maximizeGain), 1e-4f);
    EXPECT_NEAR(stage.maximizeGain, kMinusOneDbfs / 0.5, 1e-5);
    // No frames: nothing is known to have settled.
    EXPECT_TRUE(stage.advanceSilent(0, MakeupMode::Maximize));
}

// Output a quarter of the input's power: autoGain approaches 2 with the
// 2 s time constant. Louder output: it stays at 1. Quiet blocks and
// non-finite sums change nothing; a weighting state gone non-finite is
// cleared.
TEST_F(MakeupTest, AutoGainAveragesAndGuards) {
    const int32_t n = 512;
    for (int i = 0; i < 2 * 44100 / n; ++i) stage.updateAutoGain(0.4 * n, 0.1 * n, n);
    const double k = 1.0 - std::exp(-1.0);
    EXPECT_NEAR(stage.inputLoudness, 0.4 * k, 0.4 * 0.02);
    for (int i = 0; i < 20 * 44100 / n; ++i) stage.updateAutoGain(0.4 * n, 0.1 * n, n);
    EXPECT_NEAR(stage.autoGain, 2.0f, 1e-3f);
    EXPECT_EQ(stage.autoTarget(MakeupMode::AutoGain), stage.autoGain);
    EXPECT_EQ(stage.autoTarget(MakeupMode::Maximize), 1.0f);

    const double in = stage.inputLoudness, out = stage.outputLoudness;
    const float gain = stage.autoGain;
    stage.updateAutoGain(0.9e-9 * n, 5.0 * n, n);  // below -90 dB
    stage.updateAutoGain(std::nan(""), 0.1, n);
    stage.updateAutoGain(0.4 * n, INFINITY, n);
    stage.updateAutoGain(0.4 * n, 0.1 * n, 0);
    EXPECT_EQ(stage.inputLoudness, in);
    EXPECT_EQ(stage.outputLoudness, out);
    EXPECT_EQ(stage.autoGain, gain);

    stage.outputWeighting.highpassState[3] = NAN;
    stage.outputWeighting.shelfState[0] = 0.25;
    stage.updateAutoGain(0.4 * n, NAN, n);
    EXPECT_EQ(stage.outputWeighting.highpassState[3], 0.0);
    EXPECT_EQ(stage.outputWeighting.shelfState[0], 0.25);  // the finite channel keeps its state

    stage.reset();
    for (int i = 0; i < 400; ++i) stage.updateAutoGain(0.1 * n, 0.4 * n, n);
    EXPECT_EQ(stage.autoGain, 1.0f);
}

}  // namespace
