// The edition driver of the test host kit (testhost/Edition.h) over the four
// editions. The editions compute the same bits for the same settings, so
// one scenario driven through each (a tone, threshold and ratio set by plain
// value, changes inside blocks) must give the same output and read-outs in
// all four: any difference is the driver's translation of a value, an
// offset, a read-out or a state.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "compressor/ParameterTable.h"
#include "testhost/Edition.h"
#include "tests/support/Editions.h"

namespace {

using testhost::Format;
using namespace vellumcrest;

constexpr double kRate = 48000.0;
constexpr int32_t kBlock = 256;
constexpr int32_t kBlocks = 120;

using editions::pathOf;

std::unique_ptr<testhost::Edition> open(Format format) {
    std::string error;
    auto edition = testhost::openEdition(format, pathOf(format), kRate, kBlock, error);
    EXPECT_TRUE(edition) << testhost::formatName(format) << ": " << error;
    return edition;
}

// A 440 Hz tone at -6 dBFS on the left, 660 Hz at -12 dBFS on the right.
struct Tone {
    std::vector<float> left, right;
    explicit Tone(int32_t frames) {
        for (int32_t i = 0; i < frames; ++i) {
            const double t = i / kRate;
            left.push_back(static_cast<float>(0.5 * std::sin(6.283185307179586 * 440.0 * t)));
            right.push_back(static_cast<float>(0.25 * std::sin(6.283185307179586 * 660.0 * t)));
        }
    }
};

// What the scenario produced: every output sample, the read-outs after each
// block, the latency.
struct Played {
    std::vector<float> left, right;
    std::vector<testhost::ReadOuts> readOuts;
    uint32_t latency = 0;
};

// The changes inside the scenario's blocks: block number and change.
struct BlockChange {
    int32_t block;
    testhost::TimedChange change;
};

const std::vector<BlockChange> kInBlockChanges = {
    {30, {kThreshold, 100, -36.0f}},
    {60, {kRatio, 17, 2.0f}},
    {60, {kAttack, 200, 1.0f}},
    {90, {kThreshold, 255, -12.0f}},
};

// Threshold -24 dB and ratio 4:1 (step 1) before the first block, then the
// blocks of the tone with `changes` inside them.
Played play(testhost::Edition& e, const std::vector<BlockChange>& changes, int32_t from = 0,
         int32_t to = kBlocks) {
    static const Tone tone(kBlock * kBlocks);
    Played run;
    if (from == 0) {
        e.setPlain(kThreshold, -24.0f);
        e.setPlain(kRatio, 1.0f);
    }
    std::vector<float> outL(kBlock), outR(kBlock);
    for (int32_t b = from; b < to; ++b) {
        std::vector<testhost::TimedChange> inBlock;
        for (const BlockChange& c : changes)
            if (c.block == b) inBlock.push_back(c.change);
        const float* in[2] = {tone.left.data() + b * kBlock, tone.right.data() + b * kBlock};
        float* out[2] = {outL.data(), outR.data()};
        EXPECT_TRUE(e.process(in, out, kBlock, inBlock));
        run.left.insert(run.left.end(), outL.begin(), outL.end());
        run.right.insert(run.right.end(), outR.begin(), outR.end());
        run.readOuts.push_back(e.readOuts());
    }
    run.latency = e.latency();
    return run;
}

bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

bool sameBits(const std::vector<testhost::ReadOuts>& a, const std::vector<testhost::ReadOuts>& b) {
    return a.size() == b.size() &&
           std::memcmp(a.data(), b.data(), a.size() * sizeof(testhost::ReadOuts)) == 0;
}

// The VST 2 edition's run: what every edition is compared with.
const Played& reference() {
    static const Played run = [] {
        auto e = open(Format::Vst2);
        return e ? play(*e, kInBlockChanges) : Played{};
    }();
    return run;
}

class EditionDriver : public ::testing::TestWithParam<Format> {};

TEST(EditionDriverReference, IsNotTrivial) {
    const Played& ref = reference();
    ASSERT_EQ(ref.left.size(), static_cast<size_t>(kBlock * kBlocks));
    // The tone is compressed: the gain reduction read-out moved, and moved
    // again after the threshold fell inside block 30.
    EXPECT_GT(ref.readOuts[29].gainReduction, 0.5f);
    EXPECT_GT(ref.readOuts[40].gainReduction, ref.readOuts[29].gainReduction + 1.0f);
    EXPECT_GT(ref.readOuts[29].inLevel, -20.0f);
    EXPECT_GT(ref.latency, 0u);
}

TEST_P(EditionDriver, SameOutputAndReadOutsAsTheVst2Edition) {
    auto e = open(GetParam());
    ASSERT_TRUE(e);
    EXPECT_EQ(e->format(), GetParam());
    const Played run = play(*e, kInBlockChanges);
    EXPECT_TRUE(sameBits(run.left, reference().left));
    EXPECT_TRUE(sameBits(run.right, reference().right));
    EXPECT_TRUE(sameBits(run.readOuts, reference().readOuts));
    for (size_t b = 0; b < run.readOuts.size() && b < reference().readOuts.size(); ++b)
        if (!(run.readOuts[b] == reference().readOuts[b])) {
            ADD_FAILURE() << "read-outs differ first after block " << b << ": gain reduction "
                          << run.readOuts[b].gainReduction << " against "
                          << reference().readOuts[b].gainReduction;
            break;
        }
    for (size_t i = 0; i < run.left.size() && i < reference().left.size(); ++i)
        if (std::memcmp(&run.left[i], &reference().left[i], sizeof(float)) != 0) {
            ADD_FAILURE() << "output differs first at frame " << i << ": " << run.left[i]
                          << " against " << reference().left[i];
            break;
        }
    EXPECT_EQ(run.latency, reference().latency);
}

// The offsets are honoured: the same changes at the start of their blocks
// give another output, from the changed block on and not before.
TEST_P(EditionDriver, ChangeInsideABlockTakesEffectAtItsFrame) {
    auto e = open(GetParam());
    ASSERT_TRUE(e);
    std::vector<BlockChange> atStart = kInBlockChanges;
    for (BlockChange& c : atStart) c.change.offset = 0;
    const Played run = play(*e, atStart);
    const std::vector<float>& ref = reference().left;
    ASSERT_EQ(run.left.size(), ref.size());
    const size_t changed = 30 * kBlock;
    EXPECT_EQ(std::memcmp(run.left.data(), ref.data(), changed * sizeof(float)), 0);
    EXPECT_NE(std::memcmp(run.left.data() + changed, ref.data() + changed,
                          (ref.size() - changed) * sizeof(float)),
              0);
}

// State saved halfway and loaded into a new instance of the same edition
// continues as the first instance does.
TEST_P(EditionDriver, SavedStateCarriesTheSettings) {
    auto first = open(GetParam());
    ASSERT_TRUE(first);
    play(*first, kInBlockChanges, 0, 70);  // ratio step 2, attack step 1, threshold -36 by now
    const std::vector<uint8_t> state = first->saveState();
    ASSERT_FALSE(state.empty());
    auto second = open(GetParam());
    ASSERT_TRUE(second);
    ASSERT_TRUE(second->loadState(state));
    // Both from the same signal position without further changes: the
    // settings match, the envelopes converge on the steady tone.
    const Played a = play(*first, {}, 70, kBlocks);
    const Played b = play(*second, {}, 70, kBlocks);
    ASSERT_EQ(a.readOuts.size(), b.readOuts.size());
    EXPECT_NEAR(a.readOuts.back().gainReduction, b.readOuts.back().gainReduction, 0.05f);
    // And the settings are not the defaults: a fresh instance differs.
    auto fresh = open(GetParam());
    ASSERT_TRUE(fresh);
    const Played c = play(*fresh, {}, 70, kBlocks);
    EXPECT_GT(std::fabs(c.readOuts.back().gainReduction - b.readOuts.back().gainReduction), 1.0f);
    EXPECT_FALSE(second->loadState({1, 2, 3}));
}

// Texts for plain values: a step shows its label, the threshold its number.
TEST_P(EditionDriver, TextOfAPlainValue) {
    auto e = open(GetParam());
    ASSERT_TRUE(e);
    EXPECT_EQ(e->text(kRatio, 1.0f).rfind(kRatioSteps[1].label, 0), 0u) << e->text(kRatio, 1.0f);
    EXPECT_EQ(e->text(kAttack, 2.0f).rfind(kAttackSteps[2].label, 0), 0u) << e->text(kAttack, 2.0f);
    EXPECT_EQ(e->text(kThreshold, -24.0f).rfind("-24.0", 0), 0u) << e->text(kThreshold, -24.0f);
    // Reading a text leaves the value alone: the run is still the reference.
    const Played run = play(*e, kInBlockChanges);
    EXPECT_TRUE(sameBits(run.left, reference().left));
}

INSTANTIATE_TEST_SUITE_P(Editions, EditionDriver,
                         ::testing::ValuesIn(editions::kAll),
                         [](const ::testing::TestParamInfo<Format>& info) { return editions::tag(info.param); });

}  // namespace
