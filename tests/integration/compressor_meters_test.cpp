// Meters and host notifications, end to end: the update cadence, the values
// published for full scale and silence, the 20 dB/s fall down to the floor,
// and the re-announcement of every other parameter after each reset.
#include <string>

#include "CompressorFixture.h"

using namespace compressor_test;

namespace {

struct CadenceCase {
    const char* name;
    float rate;
    int32_t block;
    size_t interval;  // frames between meter updates
};

class MeterCadence : public CompressorTest, public ::testing::WithParamInterface<CadenceCase> {};

}  // namespace

// After a full-scale block the input meter reads 1.0 and then falls by
// 20 dB/s, published at every update: the frames between publications and
// the size of each step follow the update period.
TEST_P(MeterCadence, FallingMeterIsPublishedAtEveryUpdate) {
    const CadenceCase& c = GetParam();
    start(c.rate, c.block);
    Stereo burst(static_cast<size_t>(c.block));
    std::fill(burst.left.begin(), burst.left.end(), 1.0f);
    render(burst, c.block);
    EXPECT_EQ(instance->getParameter(kInLevel), 1.0f);
    instance->clearCalls();

    Stereo silence(static_cast<size_t>(c.block));
    std::vector<size_t> at;
    std::vector<float> values;
    for (size_t frame = 0; frame < 5 * c.interval; frame += static_cast<size_t>(c.block)) {
        instance->clearCalls();
        render(silence, c.block);
        const std::vector<float> now = published(kInLevel);
        if (!now.empty()) {
            at.push_back(frame + static_cast<size_t>(c.block));
            values.push_back(now.back());
        }
    }
    ASSERT_GE(at.size(), 4u);
    const float stepDb = 20.0f * static_cast<float>(c.interval) / c.rate;
    for (size_t i = 1; i < at.size(); ++i) {
        EXPECT_EQ(at[i] - at[i - 1], c.interval);
        EXPECT_NEAR((values[i - 1] - values[i]) * 60.0f, stepDb, 1e-3f);
    }
}

INSTANTIATE_TEST_SUITE_P(
    RatesAndBlocks, MeterCadence,
    ::testing::Values(CadenceCase{"r44100_single_frames", 44100.0f, 1, 1764},
                      CadenceCase{"r48000_single_frames", 48000.0f, 1, 1920},
                      CadenceCase{"r44100_b512_every_fourth_block", 44100.0f, 512, 2048},
                      CadenceCase{"r48000_b256_every_eighth_block", 48000.0f, 256, 2048}),
    [](const ::testing::TestParamInfo<CadenceCase>& info) { return std::string(info.param.name); });

// Whatever level the meters fall from, they end at their floor: the host is
// told 0.0 ("-INF"), and nothing more once there. The burst levels put the
// meter 0.05 dB above the floor one update before the end, so that its last
// step is smaller than the 0.1 dB publication step.
TEST_F(CompressorTest, LevelMetersReachTheirFloorAfterAnyBurst) {
    struct Case {
        int32_t block;
        int32_t updatesToFloor;
    };
    for (const Case& c : {Case{512, 20}, Case{64, 7}, Case{512, 64}}) {
        SetUp();
        start(44100.0f, c.block);
        // Updates every ceil(1764 / block) blocks; the meter falls 20 dB/s.
        const int32_t interval = (1764 + c.block - 1) / c.block * c.block;
        const double fallDb = 20.0 * interval / 44100.0;
        const double burstDb = -59.95 + c.updatesToFloor * fallDb;
        Stereo burst(static_cast<size_t>(c.block));
        std::fill(burst.left.begin(), burst.left.end(),
                  static_cast<float>(std::pow(10.0, burstDb / 20.0)));
        render(burst, c.block);  // the first block's update reads the burst
        instance->clearCalls();
        render(Stereo(static_cast<size_t>(c.updatesToFloor + 3) * static_cast<size_t>(interval)), c.block);
        const std::vector<float> in = published(kInLevel);
        ASSERT_GE(in.size(), 2u);
        EXPECT_EQ(in.back(), 0.0f) << c.block << " " << c.updatesToFloor;
        EXPECT_LT(in[in.size() - 2] * 60.0f, 0.1f);  // the step before was the small one
        EXPECT_EQ(instance->parameterDisplay(kInLevel), "-INF");
        EXPECT_EQ(instance->parameterDisplay(kOutLevel), "-INF");
        instance->clearCalls();
        render(Stereo(44100), c.block);
        EXPECT_TRUE(published(kInLevel).empty());
    }
}

// The first block after a reset publishes the three meters at their floor
// (silence) and then announces parameters 0-5, 9 and 10 with their cells.
TEST_F(CompressorTest, FirstBlockAfterResetPublishesMetersThenAnnounces) {
    set(kThreshold, thresholdValue(-12.5f));
    set(kRelease, 0.25f);
    set(kScFilter, 0.5f);
    start(44100.0f, 256);
    instance->clearCalls();
    render(Stereo(256), 256);
    std::vector<int32_t> order;
    std::vector<float> values;
    for (const testhost::HostCall& c : instance->calls()) {
        if (c.opcode != vst::audioMasterAutomate) continue;
        order.push_back(c.index);
        values.push_back(c.opt);
    }
    ASSERT_EQ(order, (std::vector<int32_t>{6, 7, 8, 0, 1, 2, 3, 4, 5, 9, 10}));
    EXPECT_EQ(values[0], 0.0f);
    EXPECT_EQ(values[1], 0.0f);
    EXPECT_EQ(values[2], 0.0f);
    for (size_t i = 3; i < order.size(); ++i)
        EXPECT_EQ(values[i], instance->getParameter(order[i])) << "parameter " << order[i];

    // Nothing is repeated in the following blocks, until the next reset.
    instance->clearCalls();
    render(Stereo(2048), 256);
    EXPECT_EQ(instance->callCount(vst::audioMasterAutomate), 0u);

    ASSERT_TRUE(instance->setChunk(instance->getChunk()));
    instance->clearCalls();
    render(Stereo(256), 256);
    EXPECT_EQ(published(0).size(), 1u);
    EXPECT_EQ(published(10).size(), 1u);
    EXPECT_EQ(published(6).size(), 1u);  // sent values were cleared: published again

    instance->resume();
    instance->clearCalls();
    render(Stereo(256), 256);
    EXPECT_EQ(published(5).size(), 1u);
}

// Full scale in, the meters read 1.0; a compressed signal shows its
// reduction; the host sees the cells it is told about.
TEST_F(CompressorTest, MetersShowLevelsAndReduction) {
    set(kThreshold, thresholdValue(-30.0f));
    start(44100.0f, 512);
    Stereo loud(44100);
    std::fill(loud.left.begin(), loud.left.end(), 1.0f);
    std::fill(loud.right.begin(), loud.right.end(), -1.0f);
    render(loud, 512);
    EXPECT_EQ(instance->getParameter(kInLevel), 1.0f);
    const float reduction = instance->getParameter(kGainRed) * 20.0f;
    EXPECT_GT(reduction, 3.0f);
    EXPECT_LE(reduction, 20.0f);
    // The output is reduced by about what the reduction meter shows.
    const float outDb = instance->getParameter(kOutLevel) * 60.0f - 60.0f;
    EXPECT_NEAR(outDb, -reduction, 1.0f);
    const std::vector<float> sent = published(kGainRed);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back(), instance->getParameter(kGainRed));
}
