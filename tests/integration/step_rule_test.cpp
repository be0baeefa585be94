// One step rule everywhere: for every stepped parameter and a grid of value
// cells (exact steps, 0 and 1, cells between steps, cells just below and on
// each step boundary), the step the compressor runs, the VST 2 display, the
// VST 3 controller's plain value and text, and CLAP's value and text after a
// state that holds the cell, all name the step stepIndex gives. VST 2's
// saved plain value stays toPlain's: the chunk keeps its own mapping, and
// the normalised value beside it is what is restored.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "ClapFixture.h"
#include "Vst3Fixture.h"
#include "compressor/Vellumcrest.h"
#include "framework/StateCodec.h"

namespace {

using namespace testparams;

// The cells of the grid for a parameter with `steps` steps.
std::vector<float> gridOf(int32_t steps) {
    std::vector<float> cells = {0.0f, 1.0f, 0.25f, 0.3f, 0.49995f, 0.5f, 0.75f, 0.9999f};
    for (int32_t k = 0; k < steps; ++k) {
        // The value the plug-in stores for step k, and its neighbours.
        const float exact = static_cast<float>(k) / static_cast<float>(steps - 1);
        cells.push_back(exact);
        cells.push_back(std::nextafter(exact, 0.0f));
        cells.push_back(std::nextafter(exact, 1.0f));
        // Midway to the next stored step, where rounding and truncating part.
        if (k + 1 < steps) cells.push_back((static_cast<float>(k) + 0.5f) / static_cast<float>(steps - 1));
        // The boundary below step k + 1, on it and just below it.
        const float boundary = std::fma(static_cast<float>(k + 1), 1.0f / static_cast<float>(steps), -0.0001f / static_cast<float>(steps));
        for (const float c : {boundary, std::nextafter(boundary, 0.0f), std::nextafter(boundary, 1.0f),
                              static_cast<float>(k + 1) / static_cast<float>(steps)})
            cells.push_back(c);
    }
    for (float& c : cells) c = std::clamp(c, 0.0f, 1.0f);
    std::sort(cells.begin(), cells.end());
    cells.erase(std::unique(cells.begin(), cells.end()), cells.end());
    return cells;
}

class StepRule : public vst3_test::Vst3Twin, public ::testing::WithParamInterface<int32_t> {
protected:
    void SetUp() override {
        Vst3Twin::SetUp();
        ASSERT_TRUE(clapModule().ok()) << clapModule().error();
        clap = std::make_unique<testhost::ClapInstance>(clapModule());
        ASSERT_TRUE(clap->ok()) << clap->error();
    }
    void TearDown() override {
        clap.reset();
        Vst3Twin::TearDown();
    }
    std::unique_ptr<testhost::ClapInstance> clap;
};

TEST_P(StepRule, EveryFormatReportsTheStepTheCompressorRuns) {
    const int32_t i = GetParam();
    const vellumcrest::ParameterInfo& row = vellumcrest::kParameterTable[i];
    ASSERT_GT(row.steps, 0);
    Vellumcrest core;
    core.prepare(48000.0, 512);
    const Parameter& record = core.parameters[static_cast<size_t>(i)];
    const bool bypass = record.hostBypass();
    int32_t between = 0;
    for (const float cell : gridOf(row.steps)) {
        SCOPED_TRACE(testing::Message() << row.id << " at cell " << cell);
        const int32_t k = stepIndex(cell, row.steps);
        const std::string label = row.label(k);
        EXPECT_EQ(record.plainOfCell(cell), static_cast<float>(k));
        between += record.toPlain(cell) != static_cast<float>(k) ? 1 : 0;

        // What the compressor runs: the step it decodes, and what a reset
        // hands the signal path.
        core.setParameterNormalised(i, cell);
        core.reset();
        EXPECT_EQ(core.step(static_cast<vellumcrest::ParameterIndex>(i)), k);
        if (i == kRatio) {
            EXPECT_EQ(core.ratioIndex, k);
        } else if (i == kAttack) {
            EXPECT_EQ(core.attackIndex, k);
        } else if (i == kRelease) {
            EXPECT_EQ(core.releaseIndex, k);
        } else if (i == kScFilter) {
            EXPECT_EQ(core.sidechainFrequency(), row.setting(k));
        }

        // VST 2: the display shows the step; the chunk keeps the cell and
        // toPlain's plain value beside it.
        set(i, cell);
        EXPECT_EQ(instance->parameterDisplay(i), label);
        const std::vector<uint8_t> chunk = instance->getChunk();
        const auto saved = statecodec::parse(chunk.data(), chunk.size());
        ASSERT_TRUE(saved.has_value());
        const statecodec::SavedEntry& entry = saved->entries[static_cast<size_t>(i)];
        EXPECT_EQ(entry.normalised, cell);
        EXPECT_EQ(entry.plain, record.toPlain(cell));

        // VST 3: the host value whose cell this is; its plain value is the
        // step (the bypass: 1 = bypassed, power off), its text the label.
        const double host = bypass ? 1.0 - static_cast<double>(cell) : static_cast<double>(cell);
        const float cell3 = bypass ? 1.0f - static_cast<float>(host) : static_cast<float>(host);
        const int32_t k3 = stepIndex(cell3, row.steps);
        const double plain3 = bypass ? 1.0 - k3 : k3;
        EXPECT_EQ(plugin3->toPlain(static_cast<uint32_t>(i), host), plain3);
        EXPECT_EQ(plugin3->text(static_cast<uint32_t>(i), host), row.label(k3));
        // The plain value goes back to the cell of its step, which plays it.
        const double back = plugin3->toNormalised(static_cast<uint32_t>(i), plain3);
        EXPECT_EQ(plugin3->toPlain(static_cast<uint32_t>(i), back), plain3);

        // CLAP: the cell arrives through the state; get_value reports its
        // step and the text of that value is the label.
        ASSERT_TRUE(clap->loadState(chunk));
        double value = -1.0;
        ASSERT_TRUE(clap->value(static_cast<uint32_t>(i), value));
        EXPECT_EQ(value, bypass ? 1.0 - k : k);
        EXPECT_EQ(value, clap_test::clapValueOf(i, cell));
        std::string shown;
        ASSERT_TRUE(clap->text(static_cast<uint32_t>(i), value, shown));
        EXPECT_EQ(shown, label);
    }
    // The grid holds cells on which the two rules part (the power switch
    // parts only in [0.49995, 0.5)).
    EXPECT_GT(between, 0);
}

std::vector<int32_t> steppedParameters() {
    std::vector<int32_t> list;
    for (const vellumcrest::ParameterInfo& row : vellumcrest::kParameterTable)
        if (row.steps > 0) list.push_back(row.number);
    return list;
}

INSTANTIATE_TEST_SUITE_P(SteppedParameters, StepRule, ::testing::ValuesIn(steppedParameters()),
                         [](const ::testing::TestParamInfo<int32_t>& info) {
                             return std::string(vellumcrest::kParameterTable[info.param].id);
                         });

class StepExamples : public vst3_test::Vst3Twin {};

// Make-Up at 0.25 and Ratio at 0.3 are cells between steps: the VST 3 plain
// value and text are the steps that run ("No Gain", "2"), although the
// chunk's rounding plain value says step 1. The bypass parameter's plain
// value is bypassed only where power plays Off: host 0.5 stores the power
// cell 0.5, which plays On.
TEST_F(StepExamples, CellsBetweenStepsReportTheStepThatRuns) {
    EXPECT_EQ(plugin3->toPlain(kGainMode, 0.25), 0.0);
    EXPECT_EQ(plugin3->text(kGainMode, 0.25), "No Gain");
    EXPECT_EQ(plugin3->toPlain(kRatio, 0.3), 0.0);
    EXPECT_EQ(plugin3->text(kRatio, 0.3), "2");
    EXPECT_EQ(plugin3->toPlain(kPower, 0.5), 0.0);
    EXPECT_EQ(plugin3->text(kPower, 0.5), "On");
    EXPECT_EQ(plugin3->toPlain(kPower, 0.5001), 1.0);
    EXPECT_EQ(plugin3->text(kPower, 0.5001), "Off");
    // A value that is not a number has no text.
    EXPECT_EQ(plugin3->text(kRatio, std::nan("")), "<refused>");
}

}  // namespace
