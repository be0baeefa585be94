// The meters on their own: read-out values, the publication steps, the fall
// of the level meters and the last step to a floor.
#include <gtest/gtest.h>

#include <cmath>

#include "dsp/Meters.h"

namespace {

class MetersTest : public ::testing::Test {
protected:
    void SetUp() override { meters.prepare(44100.0); }
    // n frames of constant input/output levels and reduction, as the signal
    // flow feeds them.
    void feed(int32_t n, float in, float out, float reduction) {
        std::vector<float> x(static_cast<size_t>(n), in), y(static_cast<size_t>(n), out);
        std::vector<float> gr(static_cast<size_t>(n), reduction);
        float blockPeak = 0.0f;
        meters.chunkPeaks(x.data(), x.data(), y.data(), y.data(), n, blockPeak);
        Meters::ReductionRun run(meters, gr.data());
        for (int32_t j = 0; j < n; ++j) run.frame(j);
        run.finish();
        meters.endBlock(blockPeak);
    }
    Meters meters;
};

// Full scale reads 1.0, -6 dB output 0.9, a steady 6 dB reduction 0.3, a
// reduction above 20 dB 1.0; small moves are held back.
TEST_F(MetersTest, ReadOutValuesAndSteps) {
    feed(44100, -1.0f, 0.5f, 6.0f);
    ASSERT_TRUE(meters.due(512));
    Meters::Readings r = meters.readOut();
    EXPECT_TRUE(r.publish[0] && r.publish[1] && r.publish[2]);
    EXPECT_EQ(r.normalised[0], 1.0f);
    EXPECT_NEAR(r.normalised[1], (20.0 * std::log10(0.5) + 60.0) / 60.0, 1e-6);
    EXPECT_NEAR(r.normalised[2], 0.3f, 1e-6f);
    EXPECT_FALSE(meters.due(meters.meterPeriod - 1));
    EXPECT_TRUE(meters.due(1));

    // A level 0.05 dB lower is not published, a reduction 0.06 dB higher is.
    feed(1, std::pow(10.0f, -0.05f / 20.0f), 0.5f, 6.0f);
    meters.reductionMeterDb = meters.sentReductionDb + 0.06;
    r = meters.readOut();
    EXPECT_FALSE(r.publish[0]);
    EXPECT_FALSE(r.publish[1]);
    EXPECT_TRUE(r.publish[2]);

    meters.reductionMeterDb = 31.0;
    r = meters.readOut();
    EXPECT_TRUE(r.publish[2]);
    EXPECT_EQ(r.normalised[2], 1.0f);
}

// Silence from the start reads 0.0 everywhere, published once; after a
// full-scale period the level meter falls 20 dB per second.
TEST_F(MetersTest, SilenceAndTheFall) {
    ASSERT_TRUE(meters.due(512));
    Meters::Readings r = meters.readOut();
    for (int k = 0; k < Meters::kCount; ++k) {
        EXPECT_TRUE(r.publish[k]) << k;
        EXPECT_EQ(r.normalised[k], 0.0f) << k;
    }
    EXPECT_FALSE(meters.readOut().publish[0]);

    feed(16, 1.0f, 1.0f, 0.0f);
    meters.readOut();
    EXPECT_EQ(meters.inputMeterDb, 0.0f);
    meters.due(meters.meterPeriod);  // one period of silence
    meters.readOut();
    EXPECT_NEAR(meters.inputMeterDb, -20.0f * 0.04f, 1e-3f);
}

// The last step to a meter's floor is published even when it is smaller
// than the publication step, once; then nothing more.
TEST_F(MetersTest, LastStepToTheFloorIsPublishedOnce) {
    meters.due(1);
    meters.readOut();
    meters.inputMeterDb = meters.sentInputMeterDb = -59.95f;
    meters.outputMeterDb = meters.sentOutputMeterDb = -59.99f;
    meters.sentReductionDb = 0.04f;
    meters.reductionMeterDb = 0.0;
    meters.due(meters.meterPeriod);
    Meters::Readings r = meters.readOut();
    for (int k = 0; k < Meters::kCount; ++k) {
        EXPECT_TRUE(r.publish[k]) << k;
        EXPECT_EQ(r.normalised[k], 0.0f) << k;
    }
    meters.due(meters.meterPeriod);
    r = meters.readOut();
    for (int k = 0; k < Meters::kCount; ++k) EXPECT_FALSE(r.publish[k]) << k;
}

// The sleeping decay equals n frames of the one-pole toward 0, and a meter
// at exactly 0 stays there.
TEST_F(MetersTest, SleepingDecayMatchesTheOnePole) {
    meters.reductionMeterDb = 6.0;
    Meters stepwise = meters;
    for (int j = 0; j < 100; ++j) stepwise.followReduction(0.0f);
    meters.decayReduction(100);
    EXPECT_NEAR(meters.reductionMeterDb, stepwise.reductionMeterDb, 1e-12);
    meters.reductionMeterDb = 0.0;
    meters.decayReduction(100);
    EXPECT_EQ(meters.reductionMeterDb, 0.0);
}

}  // namespace
