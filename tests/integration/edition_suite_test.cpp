// One conformance suite over the editions: every scenario is written once,
// in the core's plain values (testhost/Edition.h), and run through the LV2,
// VST 3 and CLAP editions against the VST 2 edition run the same way. The
// editions compute the same bits from the same settings, so each run must
// equal the VST 2 edition's run sample for sample and read-out for read-out;
// what only one format has (its ABI, call order, events, buses and
// extensions) stays in that format's own test file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "CompressorFixture.h"
#include "compressor/ParameterTable.h"
#include "testhost/Edition.h"
#include "tests/support/Editions.h"
#include "tests/robustness/TestSignal.h"

namespace {

using testhost::Format;
using namespace vellumcrest;
using compressor_test::Stereo;

using editions::pathOf;

std::unique_ptr<testhost::Edition> open(Format format, double rate, int32_t maxBlock) {
    std::string error;
    auto edition = testhost::openEdition(format, pathOf(format), rate, maxBlock, error);
    EXPECT_TRUE(edition) << testhost::formatName(format) << ": " << error;
    return edition;
}

// ---- Signals the scenarios play.
enum class Signal {
    Twin,        // compressor_test::twinInput: a 220 Hz tone with noise
    Music,       // one second of music, then half a second of silence
    Sine440,     // 12 blocks of 512 of a 440 Hz sine at 0.8
    Sine300,     // 4096 frames of a 300 Hz sine at 0.9
    Swelling,    // 40 blocks of 512 of a 1 kHz tone that swells and fades
    Noise,       // 20,000 frames of white noise at 0.5
};

Stereo signalOf(Signal signal, double rate) {
    switch (signal) {
    case Signal::Twin: return compressor_test::twinInput(static_cast<float>(rate));
    case Signal::Music: {
        const testsignal::Stereo m = testsignal::music(rate, 1.0);
        Stereo s(m.left.size() + static_cast<size_t>(rate / 2));
        std::copy(m.left.begin(), m.left.end(), s.left.begin());
        std::copy(m.right.begin(), m.right.end(), s.right.begin());
        return s;
    }
    case Signal::Sine440: return compressor_test::sine(512 * 12, 440.0, rate, 0.8f);
    case Signal::Sine300: return compressor_test::sine(4096, 300.0, rate, 0.9f);
    case Signal::Swelling: return compressor_test::swellingTone(512 * 40, static_cast<float>(rate));
    case Signal::Noise: return compressor_test::noise(20000, 0.5f, 99u);
    }
    return Stereo();
}

// A change of parameter `index` to `plain` at frame `frame` of the signal:
// inside the block holding that frame, at its offset there (or, in a plan
// whose changes go between blocks, at the start of the first block that
// starts at or after it).
struct Change {
    int32_t frame;
    int32_t index;
    float plain;
};

struct Plan {
    std::string name;
    Signal signal = Signal::Twin;
    double rate = 48000.0;
    std::vector<int32_t> blocks = {512};             // block lengths, in turn
    std::vector<std::pair<int32_t, float>> start;    // before the first block
    std::vector<Change> changes;                     // in frame order
    bool changesBetweenBlocks = false;
};

struct Played {
    Stereo out{0};
    std::vector<testhost::ReadOuts> readOuts;  // after each block
};

int32_t longestBlock(const Plan& plan) {
    return *std::max_element(plan.blocks.begin(), plan.blocks.end());
}

// The plan's signal through `e` (opened at the plan's rate and longest block).
Played play(testhost::Edition& e, const Plan& plan) {
    const Stereo in = signalOf(plan.signal, plan.rate);
    for (const auto& [index, plain] : plan.start) e.setPlain(index, plain);
    Played run{Stereo(in.size()), {}};
    size_t at = 0, k = 0, next = 0;
    std::vector<testhost::TimedChange> inBlock;
    while (at < in.size()) {
        const size_t want = static_cast<size_t>(plan.blocks[k++ % plan.blocks.size()]);
        const auto frames = static_cast<int32_t>(std::min(want, in.size() - at));
        const auto end = static_cast<int32_t>(at) + frames;
        inBlock.clear();
        for (; next < plan.changes.size(); ++next) {
            const Change& c = plan.changes[next];
            if (plan.changesBetweenBlocks ? c.frame > static_cast<int32_t>(at) : c.frame >= end) break;
            const int32_t offset = plan.changesBetweenBlocks ? 0 : c.frame - static_cast<int32_t>(at);
            inBlock.push_back({c.index, std::max(offset, 0), c.plain});
        }
        const float* inputs[2] = {in.left.data() + at, in.right.data() + at};
        float* outputs[2] = {run.out.left.data() + at, run.out.right.data() + at};
        EXPECT_TRUE(e.process(inputs, outputs, frames, inBlock));
        run.readOuts.push_back(e.readOuts());
        at += static_cast<size_t>(frames);
    }
    return run;
}

Played playFresh(Format format, const Plan& plan) {
    auto e = open(format, plan.rate, longestBlock(plan));
    if (!e) return {};
    return play(*e, plan);
}

// Equal bit for bit, with the first difference named.
::testing::AssertionResult sameRun(const Played& a, const Played& b) {
    if (auto r = compressor_test::sameBits(a.out, b.out); !r) return r;
    if (a.readOuts.size() != b.readOuts.size()) return ::testing::AssertionFailure() << "block counts differ";
    for (size_t i = 0; i < a.readOuts.size(); ++i)
        if (std::memcmp(&a.readOuts[i], &b.readOuts[i], sizeof(testhost::ReadOuts)) != 0)
            return ::testing::AssertionFailure()
                   << "read-outs differ first after block " << i << ": gain reduction "
                   << a.readOuts[i].gainReduction << " against " << b.readOuts[i].gainReduction
                   << ", in " << a.readOuts[i].inLevel << " against " << b.readOuts[i].inLevel
                   << ", out " << a.readOuts[i].outLevel << " against " << b.readOuts[i].outLevel;
    return ::testing::AssertionSuccess();
}

const std::vector<Format> kEditions = {Format::Lv2, Format::Vst3, Format::Clap};

// ---- Scenarios: settings, block pieces and changes between blocks.

constexpr int32_t kHalf = 24000;

// Settings and block pieces over the twin input.
std::vector<Plan> twinPlans() {
    auto twin = [](const char* name, std::vector<std::pair<int32_t, float>> start,
                   std::vector<int32_t> blocks, double rate) {
        Plan p;
        p.name = name;
        p.start = std::move(start);
        p.blocks = std::move(blocks);
        p.rate = rate;
        return p;
    };
    return {
        twin("Defaults", {}, {512}, 48000.0),
        twin("HardCompressionRatio10", {{kThreshold, -30.0f}, {kRatio, 2.0f}, {kAttack, 0.0f}}, {64}, 44100.0),
        twin("HardCompressionRatio4", {{kThreshold, -30.0f}, {kRatio, 1.0f}, {kAttack, 0.0f}}, {64}, 44100.0),
        twin("AutoGainOddPieces", {{kGainMode, 1.0f}, {kThreshold, -24.0f}, {kScFilter, 2.0f}},
             {1, 7, 300, 64, 1000}, 48000.0),
        twin("Maximize2x", {{kGainMode, 2.0f}, {kQuality, 1.0f}, {kRelease, 4.0f}, {kThreshold, -20.0f}},
             {256, 33}, 96000.0),
        twin("OddThreshold", {{kThreshold, -17.3f}, {kAttack, 3.0f}}, {128}, 48000.0),
        twin("PowerOff", {{kPower, 0.0f}, {kThreshold, -30.0f}}, {128}, 48000.0),
    };
}

// Every make-up mode, both qualities, power off, the quality and power
// switches, release "Auto" and the side-chain filter, each with a change of
// a parameter half-way (between blocks), over music and silence (long
// enough for the plug-in to fall asleep), in blocks of 1, 64, 512 and 333.
std::vector<Plan> musicPlans() {
    struct Base {
        const char* name;
        std::vector<std::pair<int32_t, float>> start;
        std::vector<Change> changes;
    };
    const Base bases[] = {
        {"NoGainNative", {{kThreshold, -20.0f}, {kAttack, 2.0f}, {kRelease, 1.0f}}, {{kHalf, kThreshold, -30.0f}}},
        {"AutoGainAutoReleaseScFilter", {{kGainMode, 1.0f}, {kThreshold, -24.0f}, {kScFilter, 2.0f}},
         {{kHalf, kRatio, 2.0f}}},
        {"Maximize2x", {{kGainMode, 2.0f}, {kQuality, 1.0f}, {kThreshold, -18.0f}, {kAttack, 0.0f}},
         {{kHalf, kAttack, 5.0f}}},
        {"QualitySwitches", {{kThreshold, -20.0f}}, {{12000, kQuality, 1.0f}, {36000, kQuality, 0.0f}}},
        {"PowerOffThenOn", {{kPower, 0.0f}, {kThreshold, -20.0f}}, {{kHalf, kPower, 1.0f}}},
        {"PowerOnThenOff", {{kGainMode, 1.0f}, {kThreshold, -20.0f}}, {{kHalf, kPower, 0.0f}}},
    };
    std::vector<Plan> plans;
    for (const Base& b : bases)
        for (int32_t block : {1, 64, 512, 333}) {
            Plan p;
            p.name = std::string("Music") + b.name + "_Block" + std::to_string(block);
            p.signal = Signal::Music;
            p.blocks = {block};
            p.start = b.start;
            p.changes = b.changes;
            p.changesBetweenBlocks = true;
            plans.push_back(p);
        }
    return plans;
}

// The read-outs move through a tone that swells and fades: after every
// block they are the VST 2 edition's.
std::vector<Plan> readOutPlans() {
    Plan p;
    p.name = "ReadOutsOfASwellingTone";
    p.signal = Signal::Swelling;
    p.start = {{kThreshold, -30.0f}};
    return {p};
}

std::vector<Plan> allPlans() {
    std::vector<Plan> plans = twinPlans();
    for (auto* more : {&musicPlans, &readOutPlans})
        for (Plan& p : more()) plans.push_back(std::move(p));
    return plans;
}

class SameAsVst2 : public ::testing::TestWithParam<std::tuple<Plan, Format>> {};

TEST_P(SameAsVst2, EverySampleAndReadOut) {
    const auto& [plan, format] = GetParam();
    const Played reference = playFresh(Format::Vst2, plan);
    ASSERT_FALSE(reference.readOuts.empty());
    // The reference does something: compression moves the output away from
    // the input, or the comparison would hold for a pass-through as well;
    // and the read-outs moved.
    const Stereo in = signalOf(plan.signal, plan.rate);
    EXPECT_FALSE(compressor_test::sameBits(in, reference.out));
    EXPECT_FALSE(reference.readOuts.front() == reference.readOuts.back());
    EXPECT_TRUE(sameRun(playFresh(format, plan), reference));
}

std::string planName(const ::testing::TestParamInfo<std::tuple<Plan, Format>>& info) {
    return std::get<0>(info.param).name + "_" + editions::tag(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(Editions, SameAsVst2,
                         ::testing::Combine(::testing::ValuesIn(allPlans()), ::testing::ValuesIn(kEditions)),
                         planName);

// ---- Changes inside a block: equal to the VST 2 edition with the block
// split at the offset and the change between the pieces, and not equal to
// the same change at the block's start (the offset mattered).

struct ChangeCase {
    const char* name;
    int32_t index;
    float plain;
    int32_t offset;
    bool moves = true;  // false: the value already in force, which changes nothing
};

const ChangeCase kChangeCases[] = {
    {"ThresholdAt100", kThreshold, -35.0f, 100}, {"ThresholdAt0", kThreshold, -35.0f, 0},
    {"QualityAt1", kQuality, 1.0f, 1},           {"PowerOffAt511", kPower, 0.0f, 511},
    {"MaximizeAt257", kGainMode, 2.0f, 257},     {"RatioTenAt33", kRatio, 2.0f, 33},
    {"RatioFourAt33", kRatio, 1.0f, 33, false},
};

// Threshold -24 dB and attack 0.3 ms, 12 blocks of 512 of a 440 Hz sine;
// the change in block 6.
Plan changePlan(const ChangeCase& c, int32_t offset) {
    Plan p;
    p.name = c.name;
    p.signal = Signal::Sine440;
    p.start = {{kThreshold, -24.0f}, {kAttack, 1.0f}};
    p.changes = {{6 * 512 + offset, c.index, c.plain}};
    return p;
}

class ChangeInsideABlock : public ::testing::TestWithParam<std::tuple<ChangeCase, Format>> {};

TEST_P(ChangeInsideABlock, EqualsVst2SplitAtTheOffset) {
    const auto& [c, format] = GetParam();
    const Played run = playFresh(format, changePlan(c, c.offset));
    EXPECT_TRUE(sameRun(run, playFresh(Format::Vst2, changePlan(c, c.offset))));
    if (!c.moves) {
        Plan unchanged = changePlan(c, 0);
        unchanged.changes.clear();
        EXPECT_TRUE(compressor_test::sameBits(run.out, playFresh(format, unchanged).out));
    } else if (c.offset > 0) {
        EXPECT_FALSE(compressor_test::sameBits(run.out, playFresh(format, changePlan(c, 0)).out));
    }
}

INSTANTIATE_TEST_SUITE_P(Editions, ChangeInsideABlock,
                         ::testing::Combine(::testing::ValuesIn(kChangeCases), ::testing::ValuesIn(kEditions)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    editions::tag(std::get<1>(info.param));
                         });

class EachEdition : public ::testing::TestWithParam<Format> {};

std::string editionName(const ::testing::TestParamInfo<Format>& info) { return editions::tag(info.param); }

// Several changes in one block, of several parameters, some at the same
// frame: the block splits at each of them.
TEST_P(EachEdition, SeveralChangesSplitTheBlockAtEachOffset) {
    Plan p;
    p.signal = Signal::Sine300;
    p.rate = 44100.0;
    p.blocks = {1024};
    p.changes = {{10, kThreshold, -30.0f}, {10, kRatio, 2.0f},   {300, kAttack, 0.0f},
                 {301, kThreshold, -10.0f}, {301, kGainMode, 1.0f}, {1024, kScFilter, 4.0f}};
    EXPECT_TRUE(sameRun(playFresh(GetParam(), p), playFresh(Format::Vst2, p)));
}

// The same buffers for input and output (in place) give the same output.
TEST_P(EachEdition, InPlaceEqualsSeparateBuffers) {
    constexpr int32_t kBlock = 256;
    auto e = open(GetParam(), 48000.0, kBlock);
    ASSERT_TRUE(e);
    Plan p;
    p.signal = Signal::Noise;
    p.blocks = {kBlock};
    p.start = {{kThreshold, -28.0f}, {kGainMode, 1.0f}};
    for (const auto& [index, plain] : p.start) e->setPlain(index, plain);
    Stereo buffer = signalOf(p.signal, p.rate);
    for (size_t at = 0; at < buffer.size(); at += kBlock) {
        const auto n = static_cast<int32_t>(std::min<size_t>(kBlock, buffer.size() - at));
        float* io[2] = {buffer.left.data() + at, buffer.right.data() + at};
        ASSERT_TRUE(e->process(io, io, n));
    }
    EXPECT_TRUE(compressor_test::sameBits(buffer, playFresh(Format::Vst2, p).out));
}

INSTANTIATE_TEST_SUITE_P(Editions, EachEdition, ::testing::ValuesIn(kEditions), editionName);

// ---- State across editions. VST 2, VST 3 and CLAP save the same chunk, so
// a state saved by one loads in each of the others, saves back as the same
// bytes, and the edition that loaded it then renders as the VST 2 edition
// set to those values does. LV2 has no state extension: its state is the
// host's record of the control ports, which loads in another LV2 instance.

const std::vector<std::pair<int32_t, float>> kStateSettings = {
    {kGainMode, 2.0f}, {kThreshold, -17.5f}, {kRatio, 0.0f},   {kAttack, 3.0f},
    {kRelease, 4.0f},  {kQuality, 1.0f},     {kScFilter, 3.0f}, {kPower, 1.0f}};

struct StatePair {
    Format from, to;
};

class StateAcrossEditions : public ::testing::TestWithParam<StatePair> {};

TEST_P(StateAcrossEditions, LoadsAndPlaysTheSavedSettings) {
    const StatePair& pair = GetParam();
    Plan p;
    p.signal = Signal::Noise;
    p.rate = 44100.0;
    p.blocks = {300, 17};
    auto from = open(pair.from, p.rate, 300);
    ASSERT_TRUE(from);
    for (const auto& [index, plain] : kStateSettings) from->setPlain(index, plain);
    const std::vector<uint8_t> state = from->saveState();
    ASSERT_FALSE(state.empty());

    auto to = open(pair.to, p.rate, 300);
    ASSERT_TRUE(to);
    const std::vector<uint8_t> fresh = to->saveState();
    EXPECT_NE(fresh, state) << "the settings are not the defaults";
    ASSERT_TRUE(to->loadState(state));
    EXPECT_EQ(to->saveState(), state);
    // Damaged state is refused and changes nothing.
    EXPECT_FALSE(to->loadState(std::vector<uint8_t>(state.begin(), state.begin() + 3)));
    EXPECT_EQ(to->saveState(), state);

    p.start = kStateSettings;
    const Played reference = playFresh(Format::Vst2, p);
    p.start.clear();
    EXPECT_TRUE(sameRun(play(*to, p), reference));
}

INSTANTIATE_TEST_SUITE_P(Editions, StateAcrossEditions,
                         ::testing::Values(StatePair{Format::Vst2, Format::Vst3}, StatePair{Format::Vst2, Format::Clap},
                                           StatePair{Format::Vst3, Format::Vst2}, StatePair{Format::Vst3, Format::Clap},
                                           StatePair{Format::Clap, Format::Vst2}, StatePair{Format::Clap, Format::Vst3},
                                           StatePair{Format::Lv2, Format::Lv2}),
                         [](const auto& info) {
                             return editions::tag(info.param.from) + "To" + editions::tag(info.param.to);
                         });

// ---- Texts: every parameter's text for plain values across its range (each
// step, and a grid over a continuous range) is the VST 2 edition's display,
// which VST 2 follows with its label. (The LV2 edition has no texts of its
// own: a host shows the description's labels and units.)

class TextEdition : public ::testing::TestWithParam<Format> {};

TEST_P(TextEdition, TextsAreTheVst2Editions) {
    auto e = open(GetParam(), 48000.0, 512);
    auto vst2 = open(Format::Vst2, 48000.0, 512);
    ASSERT_TRUE(e && vst2);
    for (int32_t i = 0; i < kParameterCount; ++i) {
        const ParameterInfo& row = kParameterTable[i];
        std::vector<float> values;
        if (row.steps > 0) {
            for (int32_t k = 0; k < row.steps; ++k) values.push_back(static_cast<float>(k));
        } else {
            for (int32_t k = 0; k <= 20; ++k) values.push_back(row.minValue + (row.maxValue - row.minValue) * k / 20.0f);
        }
        for (float v : values) {
            SCOPED_TRACE(testing::Message() << "parameter " << i << " value " << v);
            const std::string shown = e->text(i, v), reference = vst2->text(i, v);
            ASSERT_FALSE(shown.empty());
            EXPECT_EQ(reference.compare(0, shown.size(), shown), 0) << shown << " against " << reference;
            EXPECT_TRUE(reference.size() == shown.size() || reference[shown.size()] == ' ')
                << shown << " against " << reference;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Editions, TextEdition, ::testing::Values(Format::Vst3, Format::Clap), editionName);

}  // namespace
