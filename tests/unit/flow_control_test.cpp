// The signal flow's control logic on the class itself: falling asleep and
// waking, the power hold, the quality switch timeline against two engines
// run by hand, the threshold glide, the hand-over of choices, the release
// tail while asleep.
#include "flow_fixture.h"

using flow_test::FlowTest;

namespace {

std::vector<float> zeros(size_t n) { return std::vector<float>(n, 0.0f); }

}  // namespace

TEST_F(FlowTest, FallsAsleepAfter16SilentBlocksAndWritesZeros) {
    setUp(44100.0, 512);
    for (int block = 1; block <= 16; ++block) {
        EXPECT_FALSE(plugin->sleep.asleep) << block;
        run(zeros(512));
    }
    EXPECT_TRUE(plugin->sleep.asleep);
    EXPECT_EQ(plugin->sleep.quietFrames, 8192);
    // Asleep: every output sample is written as 0.
    std::vector<float> in = zeros(512);
    outL.assign(512, 3.0f);
    outR.assign(512, 3.0f);
    float* inputs[2] = {in.data(), in.data()};
    float* outputs[2] = {outL.data(), outR.data()};
    plugin->process(*[&] {
        static ProcessContext c{};
        c = ProcessContext{};
        c.inputs = inputs;
        c.outputs = outputs;
        c.numInputs = 2;
        c.numOutputs = 2;
        c.numFrames = 512;
        return &c;
    }());
    for (size_t j = 0; j < 512; ++j) ASSERT_EQ(outL[j] + outR[j], 0.0f);
    EXPECT_TRUE(plugin->sleep.asleep);
}

struct WakeCase {
    const char* name;
    int32_t index;
    float value;
    bool wakes;
};

class Wake : public FlowTest, public ::testing::WithParamInterface<WakeCase> {};

TEST_P(Wake, OnlyNonMeterParameterChangesWake) {
    const WakeCase& c = GetParam();
    setUp(44100.0, 512);
    silence(16 * 512);
    ASSERT_TRUE(plugin->sleep.asleep);
    // Only an awake block moves the dry ring (it may fall asleep again at
    // its end when the change keeps the input quiet).
    const int32_t before = plugin->power.dry.writeIndex;
    set(c.index, c.value);
    run(zeros(512));
    EXPECT_EQ(plugin->power.dry.writeIndex != before, c.wakes);
}

INSTANTIATE_TEST_SUITE_P(
    Parameters, Wake,
    ::testing::Values(WakeCase{"threshold", vellumcrest::kThreshold, 0.5f, true},
                      WakeCase{"ratio", vellumcrest::kRatio, 1.0f, true},
                      WakeCase{"power", vellumcrest::kPower, 0.0f, true},
                      WakeCase{"schpf", vellumcrest::kScFilter, 0.5f, true},
                      WakeCase{"gainmode", vellumcrest::kGainMode, 0.5f, true},
                      WakeCase{"inlevel", vellumcrest::kInLevel, 0.7f, false},
                      WakeCase{"outlevel", vellumcrest::kOutLevel, 0.7f, false},
                      WakeCase{"gainred", vellumcrest::kGainRed, 0.7f, false}),
    [](const ::testing::TestParamInfo<WakeCase>& info) { return std::string(info.param.name); });

// Stores that leave every watched value as it was (the same value again, a
// change undone before the next block, a meter) keep the plug-in asleep, and
// a real change after them still wakes it.
TEST_F(FlowTest, StoresThatChangeNothingKeepItAsleep) {
    setUp(44100.0, 512);
    silence(16 * 512);
    ASSERT_TRUE(plugin->sleep.asleep);
    const int32_t before = plugin->power.dry.writeIndex;
    const float threshold = plugin->getParameterNormalised(vellumcrest::kThreshold);
    const float ratio = plugin->getParameterNormalised(vellumcrest::kRatio);
    ASSERT_NE(ratio, 1.0f);
    ASSERT_NE(threshold, 0.9f);
    set(vellumcrest::kThreshold, threshold);
    run(zeros(512));
    set(vellumcrest::kRatio, 1.0f);
    set(vellumcrest::kRatio, ratio);
    run(zeros(512));
    set(vellumcrest::kInLevel, 0.7f);
    run(zeros(512));
    EXPECT_TRUE(plugin->sleep.asleep);
    EXPECT_EQ(plugin->power.dry.writeIndex, before);
    set(vellumcrest::kThreshold, 0.9f);
    run(zeros(512));
    EXPECT_NE(plugin->power.dry.writeIndex, before);
}

// One sample wakes the plug-in, reaches the output 127 frames later, and the
// plug-in stays awake for at least sleepAfter frames after it.
TEST_F(FlowTest, ASingleSampleWakesAndKeepsTheCompressorAwake) {
    setUp(44100.0, 512);
    plugin->setParameterNormalised(vellumcrest::kThreshold, 1.0f);
    silence(20 * 512);
    ASSERT_TRUE(plugin->sleep.asleep);
    std::vector<float> x = zeros(512);
    x[300] = 0.5f;
    EXPECT_EQ(run(x)[427], 0.5f);
    EXPECT_FALSE(plugin->sleep.asleep);
    int32_t awake = 512;
    while (!plugin->sleep.asleep && awake < 20 * 512) {
        run(zeros(512));
        awake += 512;
    }
    EXPECT_GE(awake - 300, 8192);
    EXPECT_TRUE(plugin->sleep.asleep);
}

// A power change keeps the plug-in awake for the fade plus one frame.
TEST_F(FlowTest, PowerToggleHoldsTheCompressorAwake) {
    setUp(44100.0, 64);
    silence(8192, 64);
    ASSERT_TRUE(plugin->sleep.asleep);
    set(vellumcrest::kPower, 0.0f);
    run(zeros(64));
    EXPECT_EQ(plugin->power.hold, 442 - 64);
    for (int32_t frames = 64; frames < 442; frames += 64) {
        EXPECT_EQ(plugin->sleep.quietFrames, 0);
        run(zeros(64));
    }
    EXPECT_EQ(plugin->power.hold, 0);
    EXPECT_EQ(plugin->sleep.quietFrames, 64);
}

// Native to 2x in 32-frame blocks, checked against two engines run by hand:
// warm-up in blocks 1-3, crossfade with weights (counter - 96 + j) / 512 in
// blocks 4-19, engine 1 alone from block 20; the make-up stage delays by 64.
TEST_F(FlowTest, QualitySwitchFollowsItsTimelineExactly) {
    setUp(44100.0, 32);
    set(vellumcrest::kThreshold, 0.4f);  // -20 dB: the engines compress
    run(zeros(32));
    CompressorEngine native, twice;
    native.prepare(1, 44100.0);
    twice.prepare(2, 44100.0);
    const EngineSettings s = plugin->makeEngineSettings();
    native.configure(s);
    twice.configure(s);

    set(vellumcrest::kQuality, 1.0f);
    std::vector<float> expected(64, 0.0f), heard;
    float a[32], b[32], unusedL[32], unusedR[32];
    for (int block = 1; block <= 24; ++block) {
        const std::vector<float> x = tone(32, 0.7f, 441.0, 44100.0, static_cast<size_t>(block) * 32);
        const std::vector<float> y = run(x);
        heard.insert(heard.end(), y.begin(), y.end());
        if (block <= 19) {
            native.process(x.data(), x.data(), a, unusedL, 32, nullptr);
            twice.process(x.data(), x.data(), b, unusedR, 32, nullptr);
            const int32_t counter = (block - 1) * 32;
            for (int j = 0; j < 32; ++j) {
                float w = static_cast<float>(counter - 96 + j) / 512.0f;
                w = w < 0.0f ? 0.0f : (w > 1.0f ? 1.0f : w);
                expected.push_back(block <= 3 ? a[j] : a[j] + w * (b[j] - a[j]));
            }
            if (block == 3) twice.copyDetectorState(native);
        } else {
            twice.process(x.data(), x.data(), b, unusedR, 32, nullptr);
            expected.insert(expected.end(), b, b + 32);
        }
        EXPECT_EQ(plugin->quality.state, block < 3 ? 1 : (block < 19 ? 2 : 0)) << block;
        EXPECT_EQ(plugin->quality.activeEngine, block < 19 ? 0 : 1) << block;
    }
    for (size_t j = 0; j < heard.size(); ++j) ASSERT_EQ(heard[j], expected[j]) << "frame " << j;
}

// A switch that has started runs to its end even when "quality" goes back.
TEST_F(FlowTest, QualitySwitchRunsToItsEnd) {
    setUp(44100.0, 100);
    run(zeros(100));
    set(vellumcrest::kQuality, 1.0f);
    run(tone(100, 0.3f));
    set(vellumcrest::kQuality, 0.0f);
    for (int i = 0; i < 5; ++i) run(tone(100, 0.3f));
    EXPECT_EQ(plugin->quality.activeEngine, 0);  // 600 of 608 frames
    EXPECT_EQ(plugin->quality.state, 2);
    run(tone(100, 0.3f));
    EXPECT_EQ(plugin->quality.activeEngine, 1);
    EXPECT_EQ(plugin->quality.state, 0);
    run(tone(100, 0.3f));  // the change back starts a new switch
    EXPECT_NE(plugin->quality.state, 0);
    EXPECT_EQ(plugin->quality.activeEngine, 1);
}

// A jump of the threshold glides one step per chunk, whatever its length,
// and lands exactly on the target.
TEST_F(FlowTest, ThresholdGlidesPerChunkAndLandsExactly) {
    setUp(44100.0, 512);
    run(tone(512, 0.1f));
    const float coeff = plugin->thresholdGlideCoeff;
    EXPECT_NEAR(coeff, 0.0356309f, 1e-6f);
    set(vellumcrest::kThreshold, 0.4f);  // -20 dB
    const float target = plugin->parameters[1].toPlain(0.4f);
    const float start = plugin->smoothedThreshold;
    run(tone(4, 0.1f));
    EXPECT_EQ(plugin->smoothedThreshold, start + (target - start) * coeff);
    EXPECT_EQ(plugin->engines[0].settings.levelOffsetDb, -24.0 - plugin->smoothedThreshold);
    const float first = plugin->smoothedThreshold;
    run(tone(32, 0.1f));
    EXPECT_EQ(plugin->smoothedThreshold, first + (target - first) * coeff);
    int chunks = 2;
    float previous = plugin->smoothedThreshold;
    while (plugin->smoothedThreshold != target && chunks < 1000) {
        run(tone(32, 0.1f));
        ++chunks;
        ASSERT_LT(plugin->smoothedThreshold, previous);
        previous = plugin->smoothedThreshold;
    }
    EXPECT_EQ(plugin->smoothedThreshold, target);
    EXPECT_NEAR(chunks, std::log(20.0 / 0.001) / -std::log(1.0 - coeff), 2.0);
    EXPECT_EQ(plugin->engines[1].settings.levelOffsetDb, -24.0 - static_cast<double>(target));
}

// Choice changes reach both engines at once; switching to "Auto" release
// seeds the slow state, leaving "Auto" does not.
TEST_F(FlowTest, ChoiceChangesReconfigureAndSeedTheAutomaticRelease) {
    set(vellumcrest::kRelease, 0.2f);  // "0.3 s"
    set(vellumcrest::kThreshold, 0.2f);
    setUp(44100.0, 512);
    for (int i = 0; i < 20; ++i) run(tone(512, 0.9f, 200.0, 44100.0, static_cast<size_t>(i) * 512));
    ASSERT_GT(plugin->engines[0].reductionDb(), 1.0f);  // only the active engine runs
    plugin->engines[0].slowReduction = 0.0f;
    plugin->engines[1].slowReduction = 0.0f;
    set(vellumcrest::kRelease, 1.0f);  // "Auto"
    set(vellumcrest::kRatio, 1.0f);
    run(zeros(1));
    EXPECT_EQ(plugin->releaseIndex, 4);
    EXPECT_EQ(plugin->ratioIndex, 2);
    for (CompressorEngine& e : plugin->engines) {
        EXPECT_EQ(e.settings.ratio, 10.0);
        EXPECT_EQ(e.settings.autoRelease, 1u);
    }
    EXPECT_GT(plugin->engines[0].slowReductionDb(), 1.0f);
    // "Auto" to "1.2 s": no seeding.
    plugin->engines[0].slowReduction = 0.0f;
    set(vellumcrest::kRelease, 0.79f);
    run(zeros(1));
    EXPECT_EQ(plugin->releaseIndex, 3);
    EXPECT_EQ(plugin->engines[0].slowReductionDb(), 0.0f);
}

// Asleep with a reduction still decaying, the release tail runs the
// detector on silence: the reduction and its meter fall, and the tail ends
// once both detector values are below the floor.
TEST_F(FlowTest, ReleaseTailDecaysWhileAsleep) {
    setUp(44100.0, 512);
    set(vellumcrest::kThreshold, 0.2f);
    set(vellumcrest::kRelease, 0.6f);  // "1.2 s"
    for (int i = 0; i < 20; ++i) run(tone(512, 0.9f, 200.0, 44100.0, static_cast<size_t>(i) * 512));
    // Force sleep with the reduction still high, as a host silence would.
    plugin->sleep.fallAsleep(plugin->valueWrites.load(), [&](int32_t i) { return plugin->normalisedValue(i); },
                             1e-7f, true, false);
    const float before = plugin->engines[0].reductionDb();
    const double meterBefore = plugin->meters.reductionMeterDb;
    run(zeros(512));
    EXPECT_TRUE(plugin->sleep.asleep);
    EXPECT_LT(plugin->engines[0].reductionDb(), before);
    for (int i = 0; i < 2000 && plugin->sleep.tailPending; ++i) run(zeros(512));
    EXPECT_FALSE(plugin->sleep.tailPending);
    EXPECT_LT(plugin->meters.reductionMeterDb, meterBefore * 0.01);
    EXPECT_LT(plugin->engines[0].reductionDb(), 1e-7f);
}
