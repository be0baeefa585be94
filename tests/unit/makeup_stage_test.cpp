// The make-up stage and the meters on the class itself: the Maximize fall
// and rise, the silent advance, the settled test, the 64-frame delay, the
// Auto Gain averages and their guards, the meter values and publication
// thresholds.
#include "compressor/MakeupStage.h"
#include "compressor/Meters.h"
#include "flow_fixture.h"

using flow_test::FlowTest;
using flow_test::notifications;

namespace {

constexpr double kMinusOneDbfs = 0.8912509381337456;
constexpr double kMostGain = 15.848931924611133;

class MakeupTest : public FlowTest {
protected:
    void SetUp() override {
        FlowTest::SetUp();
        plugin->prepare(44100.0, 512);
    }
    FramePair frame(float y, MakeupMode mode, float autoTarget = 1.0f) {
        return plugin->makeupFrame(0.0f, 0.0f, y, y, mode, autoTarget, sumIn, sumOut);
    }
    double sumIn = 0.0, sumOut = 0.0;
};

}  // namespace

// "No Gain" with makeupGain at 1: the engine output 64 frames later, exactly.
TEST_F(MakeupTest, NoGainIsAnExact64FrameDelay) {
    for (int32_t j = 0; j < 300; ++j) {
        const FramePair out = plugin->makeupFrame(0.0f, 0.0f, 0.001f * static_cast<float>(j),
                                                  -0.002f * static_cast<float>(j), MakeupMode::NoGain,
                                                  1.0f, sumIn, sumOut);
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
    plugin->peakHold = 0.05;
    plugin->maximizeGain = kMostGain;
    plugin->makeupGain = static_cast<float>(kMostGain);
    plugin->peakHoldCounter = 100;
    for (int j = 0; j < 63; ++j) frame(0.05f, MakeupMode::Maximize);
    frame(0.5f, MakeupMode::Maximize);
    const double target = kMinusOneDbfs / 0.5;
    EXPECT_EQ(plugin->maximizeTarget, target);
    const double step = (kMostGain - target) / 64.0;
    EXPECT_NEAR(plugin->maximizeGain, kMostGain - step, 1e-12);
    EXPECT_EQ(plugin->makeupGain, static_cast<float>(plugin->maximizeGain));
    for (int j = 1; j < 63; ++j) {
        frame(0.05f, MakeupMode::Maximize);
        EXPECT_NEAR(plugin->maximizeGain, kMostGain - step * (j + 1), 1e-9) << j;
        EXPECT_EQ(plugin->makeupGain, static_cast<float>(plugin->maximizeGain));
    }
    const FramePair last = frame(0.05f, MakeupMode::Maximize);
    EXPECT_NEAR(plugin->maximizeGain, target, 1e-12);
    EXPECT_EQ(last.left, 0.05f * plugin->makeupGain);  // a frame from before the peak
    const FramePair peak = frame(0.05f, MakeupMode::Maximize);  // the 0.5 frame leaves now
    EXPECT_NEAR(peak.left, kMinusOneDbfs, 1e-6);
}

// The held peak lasts peakHoldLength frames, then falls 3 dB per second,
// but not below the present level nor at all at or below -80 dBFS.
TEST_F(MakeupTest, HeldPeakHoldsThenFalls) {
    frame(0.9f, MakeupMode::NoGain);
    EXPECT_EQ(plugin->peakHold, static_cast<double>(0.9f));
    EXPECT_EQ(plugin->peakHoldCounter, 88200);
    for (int j = 0; j < 88200; ++j) frame(0.5f, MakeupMode::NoGain);
    EXPECT_EQ(plugin->peakHold, static_cast<double>(0.9f));
    for (int j = 0; j < 44100; ++j) frame(0.1f, MakeupMode::NoGain);
    EXPECT_NEAR(20.0 * std::log10(plugin->peakHold / 0.9f), -3.0, 1e-6);
    const double held = plugin->peakHold;
    frame(0.00005f, MakeupMode::NoGain);
    EXPECT_EQ(plugin->peakHold, held);
    frame(std::nanf(""), MakeupMode::NoGain);
    EXPECT_EQ(plugin->peakHold, held);
}

// A held peak of -25 dBFS or lower gets the full +24 dB; peaks above
// -1 dBFS get no attenuation.
TEST_F(MakeupTest, MaximizeTargetIsClamped) {
    EXPECT_EQ(makeup::targetFor(0.05), kMostGain);
    EXPECT_EQ(makeup::targetFor(0.0), kMostGain);
    EXPECT_EQ(makeup::targetFor(1.5), 1.0);
    EXPECT_EQ(makeup::targetFor(0.1), kMinusOneDbfs / 0.1);
}

// After a loud passage, the silent advance counts the hold down and raises
// the gain, returns early once nothing moves, and then reports rest.
TEST_F(MakeupTest, AdvanceSilentComesToRest) {
    set(Vellumcrest::kGainMode, 1.0f);
    plugin->peakHold = 0.5;  // a peak just held after a loud passage
    plugin->peakHoldCounter = plugin->peakHoldLength;
    plugin->maximizePending = true;
    plugin->advanceSilent(1000);
    EXPECT_EQ(plugin->peakHoldCounter, 88200 - 1000);
    EXPECT_TRUE(plugin->maximizePending);
    EXPECT_FALSE(plugin->maximizeSettled());
    for (int i = 0; i < 10000 && plugin->maximizePending; ++i) plugin->advanceSilent(4096);
    EXPECT_FALSE(plugin->maximizePending);
    EXPECT_EQ(plugin->peakHoldCounter, 0);
    EXPECT_TRUE(plugin->maximizeSettled());
    // The float one-pole stops where its increment rounds away.
    EXPECT_NEAR(plugin->makeupGain, static_cast<float>(plugin->maximizeGain), 1e-4f);
    EXPECT_NEAR(plugin->maximizeGain, kMinusOneDbfs / 0.5, 1e-5);
}

// Output a quarter of the input's power: autoGain approaches 2 with the
// 2 s time constant. Louder output: it stays at 1. Quiet blocks and
// non-finite sums change nothing; a weighting state gone non-finite is
// cleared.
TEST_F(MakeupTest, AutoGainAveragesAndGuards) {
    const int32_t n = 512;
    for (int i = 0; i < 2 * 44100 / n; ++i) plugin->updateAutoGain(0.4 * n, 0.1 * n, n);
    const double k = 1.0 - std::exp(-1.0);
    EXPECT_NEAR(plugin->inputLoudness, 0.4 * k, 0.4 * 0.02);
    for (int i = 0; i < 20 * 44100 / n; ++i) plugin->updateAutoGain(0.4 * n, 0.1 * n, n);
    EXPECT_NEAR(plugin->autoGain, 2.0f, 1e-3f);

    const double in = plugin->inputLoudness, out = plugin->outputLoudness;
    const float gain = plugin->autoGain;
    plugin->updateAutoGain(0.9e-9 * n, 5.0 * n, n);  // below -90 dB
    plugin->updateAutoGain(std::nan(""), 0.1, n);
    plugin->updateAutoGain(0.4 * n, INFINITY, n);
    plugin->updateAutoGain(0.4 * n, 0.1 * n, 0);
    EXPECT_EQ(plugin->inputLoudness, in);
    EXPECT_EQ(plugin->outputLoudness, out);
    EXPECT_EQ(plugin->autoGain, gain);

    plugin->outputWeighting.highpassState[3] = NAN;
    plugin->outputWeighting.shelfState[0] = 0.25;
    plugin->updateAutoGain(0.4 * n, NAN, n);
    EXPECT_EQ(plugin->outputWeighting.highpassState[3], 0.0);
    EXPECT_EQ(plugin->outputWeighting.shelfState[0], 0.25);  // the finite channel keeps its state

    plugin->reset();
    for (int i = 0; i < 400; ++i) plugin->updateAutoGain(0.1 * n, 0.4 * n, n);
    EXPECT_EQ(plugin->autoGain, 1.0f);
}

// Meter values: full scale reads 1.0, silence 0.0, a steady 6 dB reduction
// 0.3, a reduction above 20 dB 1.0; small moves are held back.
TEST_F(MakeupTest, MetersPublishTheirValues) {
    float blockPeak = 0.0f;
    for (int j = 0; j < 44100; ++j) plugin->meterFrame(1.0f, -0.5f, 0.5f, 0.25f, 6.0f, blockPeak);
    EXPECT_EQ(blockPeak, 0.5f);
    plugin->outputPeak = blockPeak;
    notifications().clear();
    plugin->publishMeters(512);
    EXPECT_EQ(plugin->normalisedValue(Vellumcrest::kInLevel), 1.0f);
    EXPECT_NEAR(plugin->normalisedValue(Vellumcrest::kOutLevel), (20.0 * std::log10(0.5) + 60.0) / 60.0, 1e-6);
    EXPECT_NEAR(plugin->normalisedValue(Vellumcrest::kGainRed), 0.3f, 1e-6f);
    ASSERT_EQ(notifications().size(), 3u);
    EXPECT_EQ(notifications()[2].index, Vellumcrest::kGainRed);
    EXPECT_EQ(notifications()[2].value, plugin->normalisedValue(Vellumcrest::kGainRed));

    // A level 0.05 dB lower is not published, a reduction 0.06 dB higher is.
    notifications().clear();
    plugin->inputPeak = std::pow(10.0f, -0.05f / 20.0f);
    plugin->outputPeak = 0.5f;
    plugin->reductionMeterDb = plugin->sentReductionDb + 0.06;
    plugin->meterCountdown = 1;
    plugin->inputMeterDb = 0.0f;
    plugin->publishMeters(1);
    ASSERT_EQ(notifications().size(), 1u);
    EXPECT_EQ(notifications()[0].index, Vellumcrest::kGainRed);

    notifications().clear();
    plugin->reductionMeterDb = 31.0;
    plugin->publishMeters(plugin->meterPeriod);
    EXPECT_EQ(plugin->normalisedValue(Vellumcrest::kGainRed), 1.0f);

    // Silence: the levels fall 20 dB/s; silence from the start reads 0.0.
    plugin->reset();
    notifications().clear();
    plugin->publishMeters(512);
    EXPECT_EQ(plugin->normalisedValue(Vellumcrest::kInLevel), 0.0f);
    EXPECT_EQ(plugin->normalisedValue(Vellumcrest::kGainRed), 0.0f);
    EXPECT_EQ(notifications().size(), 3u);
}

// The last step to a meter's floor is published even when it is smaller
// than the publication step, once; then nothing more.
TEST_F(MakeupTest, MetersReachTheirFloors) {
    plugin->publishMeters(1);  // first update after reset
    plugin->inputMeterDb = plugin->sentInputMeterDb = -59.95f;
    plugin->outputMeterDb = plugin->sentOutputMeterDb = -59.99f;
    plugin->sentReductionDb = 0.04f;
    plugin->reductionMeterDb = 0.0;
    notifications().clear();
    plugin->publishMeters(plugin->meterPeriod);
    ASSERT_EQ(notifications().size(), 3u);
    for (const flow_test::Notification& n : notifications()) EXPECT_EQ(n.value, 0.0f) << n.index;
    notifications().clear();
    plugin->publishMeters(plugin->meterPeriod);
    EXPECT_TRUE(notifications().empty());
}

// Without a host the cells are still written; nothing is called.
TEST_F(MakeupTest, MetersWithoutAHostStillWriteTheCells) {
    plugin->hostCallback = nullptr;
    notifications().clear();
    plugin->inputPeak = 1.0f;
    plugin->publishMeters(1);
    plugin->announceParameters();
    EXPECT_TRUE(notifications().empty());
    EXPECT_EQ(plugin->normalisedValue(Vellumcrest::kInLevel), 1.0f);
    EXPECT_FALSE(plugin->announcePending);
}
