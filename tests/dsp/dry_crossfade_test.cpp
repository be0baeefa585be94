// The power switch's latency-matched dry crossfade.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "dsp/DryCrossfade.h"
#include "tests/support/CaseNames.h"

namespace {

// Checks DryCrossfade sample by sample, calling push() with a block of input and then apply() on
// buffers that already hold the processed signal. push stores the input in one ring per channel,
// and apply mixes in the copy from 127 frames earlier by a weight that moves linearly when the
// power state changes. Numbered input frames reveal which frame came out, while silent input with
// a processed signal of 1 exposes the weight itself. Further tests inspect the rings and indices
// for size, wrapping and clearing.
constexpr int kLatency = 127;

struct SizeCase {
    int maxBlock;
    int size;
};

class RingSizing : public ::testing::TestWithParam<SizeCase> {};

TEST_P(RingSizing, SmallestPowerOfTwoAboveTheSpan) {
    DryCrossfade x;
    x.prepare(48000.0, GetParam().maxBlock);
    EXPECT_EQ(x.size, GetParam().size);
    // Wrapping with & mask works only for a power-of-two size: with 16384 slots, index 16384 &
    // 16383 is 0.
    EXPECT_EQ(x.mask, GetParam().size - 1);
    EXPECT_EQ(x.rings[0].size(), static_cast<size_t>(GetParam().size));
    EXPECT_EQ(x.rings[1].size(), static_cast<size_t>(GetParam().size));
    EXPECT_EQ(x.latency, kLatency);
    EXPECT_EQ(x.writeIndex, 0);
}

// The size must lie strictly above maxBlock + 127: 16256 + 127 = 16383 still fits 16384, while
// 16257 + 127 = 16384 needs 32768. Small, zero and negative block sizes also get 16384 slots.
INSTANTIATE_TEST_SUITE_P(BlockSizes, RingSizing,
                         ::testing::Values(SizeCase{0, 16384}, SizeCase{512, 16384},
                                           SizeCase{8192, 16384}, SizeCase{8193, 16384},
                                           SizeCase{16256, 16384}, SizeCase{16257, 32768},
                                           SizeCase{-4, 16384}),
    [](const auto& info) {
        return "MaxBlock" + casenames::number(info.param.maxBlock) + "_Ring" + std::to_string(info.param.size);
    });

// A test bench: input frames numbered 1, 2, 3, ... and a processed signal
// that the crossfade mixes with the delayed input.
struct Bench {
    DryCrossfade fade;
    long frame = 0;
    explicit Bench(double rate, bool powerOn) {
        fade.prepare(rate, 512);
        fade.reset(powerOn);
    }
    // Runs one block; processed = `processed`; returns both outputs.
    std::vector<float> block(int n, bool powerOn, float processed, std::vector<float>* right = nullptr,
                             int channels = 2) {
        std::vector<float> inL(n), inR(n);
        for (int j = 0; j < n; ++j) {
            // Frame numbers start at 1 so that the first input differs from the ring's cleared
            // zeros, and the right channel is negated so that swapped channels show up.
            inL[j] = static_cast<float>(frame + j + 1);
            inR[j] = -static_cast<float>(frame + j + 1);
        }
        // push has to come before apply, because a block longer than 127 frames needs its own
        // early input as dry signal for its later outputs.
        fade.push(inL.data(), inR.data(), n);
        std::vector<float> outL(n, processed), outR(n, processed);
        float* outs[2] = {outL.data(), outR.data()};
        // apply works in place: the buffers go in holding the processed signal and come out
        // holding the mix.
        fade.apply(outs, channels, n, powerOn);
        frame += n;
        if (right) *right = outR;
        return outL;
    }
    // Maps a zero-based input frame to the value the bench pushed for it, with silence for frames
    // before the start: -1 gives 0, and 0 gives 1.
    static float dry(long index) { return index < 0 ? 0.0f : static_cast<float>(index + 1); }
};

TEST(DryCrossfade, PowerOnAndSettledLeavesOutputsUntouched) {
    Bench b(48000.0, true);
    for (int k = 0; k < 5; ++k) {
        const std::vector<float> out = b.block(300, true, 0.3f);
        for (float v : out) ASSERT_EQ(v, 0.3f);
    }
}

TEST(DryCrossfade, PowerOffAndSettledIsTheInput127FramesEarlier) {
    Bench b(44100.0, false);
    // The lengths place the 127-frame boundary inside a block: the third block starts at frame
    // 101, so its sample 26 is the first to carry input, namely frame 0 with value 1. The
    // processed value of 99 must not appear anywhere.
    const int lengths[] = {100, 1, 513, 27, 127, 300};
    for (int n : lengths) {
        const long start = b.frame;
        std::vector<float> right;
        const std::vector<float> out = b.block(n, false, 99.0f, &right);
        for (int j = 0; j < n; ++j) {
            const long src = start + j - kLatency;
            ASSERT_EQ(out[j], Bench::dry(src)) << start + j;
            ASSERT_EQ(right[j], -Bench::dry(src) + 0.0f) << start + j;
        }
    }
}

// With silent input the dry copy is 0 and a processed signal of 1 comes out
// as the processed share itself: out = 0 + w * (1 - 0).
std::vector<float> weightsOfBlock(DryCrossfade& fade, int n, bool powerOn) {
    std::vector<float> zeros(n, 0.0f), outL(n, 1.0f), outR(n, 1.0f);
    // Reading the output as the weight holds only while the last 127 frames of input were silent
    // too, so a fade used with this helper must not have been pushed anything else since its
    // reset.
    fade.push(zeros.data(), zeros.data(), n);
    float* outs[2] = {outL.data(), outR.data()};
    fade.apply(outs, 2, n, powerOn);
    EXPECT_EQ(outL, outR) << "both channels get the same weights";
    return outL;
}

struct RampCase {
    double rate;
    int frames;  // about 1 / step
};

class Ramp : public ::testing::TestWithParam<RampCase> {};

TEST_P(Ramp, SwitchingOffFallsLinearlyAcrossBlocks) {
    const RampCase rc = GetParam();
    DryCrossfade fade;
    fade.prepare(rc.rate, 512);
    fade.reset(true);
    // The ramp lasts 10 ms at either rate, 441 or 480 frames.
    EXPECT_EQ(fade.step, 1.0f / static_cast<float>(rc.frames));
    std::vector<float> weights;
    // 560 frames outlast both ramps, and 70 divides neither length, so the weight has to carry
    // over between blocks and reach its end in the middle of one.
    for (int k = 0; k < 8; ++k) {
        const std::vector<float> w = weightsOfBlock(fade, 70, false);
        weights.insert(weights.end(), w.begin(), w.end());
    }
    for (size_t i = 0; i < weights.size(); ++i) {
        // The weight moves before it is applied, so the first frame is already one step down:
        // 479/480 at 48 kHz.
        const float expected = std::max(0.0f, 1.0f - static_cast<float>(i + 1) / rc.frames);
        ASSERT_NEAR(weights[i], expected, 1e-5f) << i;
    }
    // It reaches 0 within one frame of 1 / step and stays there.
    EXPECT_GT(weights[rc.frames - 2], 0.0f);
    // The frame before this one is not checked, since repeated float steps may leave a tiny
    // remainder there. From here on the weight must be exactly 0, not merely close to it.
    EXPECT_EQ(weights[rc.frames], 0.0f);
    EXPECT_EQ(weights.back(), 0.0f);
    EXPECT_EQ(fade.position, 0.0f);
}

INSTANTIATE_TEST_SUITE_P(Rates, Ramp, ::testing::Values(RampCase{44100.0, 441}, RampCase{48000.0, 480}),
    [](const auto& info) {
        return casenames::hz(info.param.rate) + "_Over" + std::to_string(info.param.frames) + "Frames";
    });

TEST(DryCrossfade, ReversalMidRampTurnsAroundFromTheCurrentMix) {
    DryCrossfade fade;
    fade.prepare(48000.0, 512);
    fade.reset(true);
    weightsOfBlock(fade, 240, false);  // half way down
    const float half = fade.position;
    EXPECT_NEAR(half, 0.5f, 1e-4f);
    const std::vector<float> w = weightsOfBlock(fade, 300, true);
    // The way up starts one step above the weight reached on the way down, with no jump to either
    // end. Frame 240 is left out below because rounding may delay the arrival at 1 by a frame.
    for (int j = 0; j < 240; ++j) EXPECT_NEAR(w[j], half + (j + 1) * fade.step, 1e-5f) << j;
    for (int j = 241; j < 300; ++j) EXPECT_EQ(w[j], 1.0f) << j;
    EXPECT_EQ(fade.position, 1.0f);
}

TEST(DryCrossfade, ResetWithPowerOffStartsFromSilence) {
    Bench b(48000.0, true);
    b.block(500, true, 0.5f);
    // reset(false) has to put the mix fully on the dry side at once; a ramp from the earlier
    // power-on state would let some of the processed 0.5 through.
    b.fade.reset(false);
    b.frame = 1000;  // inputs continue, but the ring was cleared
    const std::vector<float> out = b.block(200, false, 0.5f);
    for (int j = 0; j < kLatency; ++j) ASSERT_EQ(out[j], 0.0f) << j;
    EXPECT_EQ(out[kLatency], 1001.0f);
}

TEST(DryCrossfade, MonoOutputGetsTheFadeOnChannelZeroOnly) {
    Bench b(48000.0, true);
    b.block(300, true, 1.0f);
    std::vector<float> right;
    const std::vector<float> out = b.block(50, false, 1.0f, &right, 1);
    for (float v : right) EXPECT_EQ(v, 1.0f);
    // Sample 49 has dry value 223 (input frame 300 + 49 - 127 = 222) and weight 430/480, which
    // gives about 24.1, far from the untouched 1.
    EXPECT_NE(out[49], 1.0f);
}

TEST(DryCrossfade, NullPointersAndAnUnpreparedFadeAreHarmless) {
    DryCrossfade unprepared;
    float buffer[4] = {1, 2, 3, 4};
    float* outs[2] = {buffer, buffer};
    // Without prepare there is no ring to write to or read from, so both calls must return and
    // leave the buffer as it was.
    unprepared.push(buffer, buffer, 4);
    unprepared.apply(outs, 2, 4, false);
    EXPECT_EQ(buffer[0], 1.0f);

    DryCrossfade x;
    x.prepare(48000.0, 64);
    x.reset(false);
    float in[200];
    for (int j = 0; j < 200; ++j) in[j] = 1.0f;
    x.push(in, nullptr, 200);  // right input missing: silence
    float l[200], r[200];
    float* both[2] = {nullptr, r};
    std::fill(std::begin(l), std::end(l), 7.0f);
    std::fill(std::begin(r), std::end(r), 7.0f);
    // A null left output must not keep the right one from being written: the 7s there give way to
    // the silence stored for the missing right input.
    x.apply(both, 2, 200, false);
    for (float v : r) ASSERT_EQ(v, 0.0f);
    x.apply(nullptr, 2, 200, false);
    float* leftOnly[1] = {l};
    // Nothing was pushed since the earlier apply calls, so this one must read the same block
    // again: apply leaves the ring position where push put it. l[127] is therefore input frame 0.
    x.apply(leftOnly, 1, 200, false);
    EXPECT_EQ(l[0], 0.0f);
    EXPECT_EQ(l[kLatency], 1.0f);
}

// push stores frame j of a block at slot (writeIndex + j) & mask, one slot after
// another: across the ring's end, with a missing channel (zeros), and with a
// block longer than the ring (only its last `size` frames stay).
struct PushCase {
    int startIndex;
    int frames;
    bool rightMissing;
};

class RingStore : public ::testing::TestWithParam<PushCase> {};

TEST_P(RingStore, PushLeavesTheRingsAsSlotBySlotStoresWould) {
    const PushCase k = GetParam();
    DryCrossfade x;
    x.prepare(48000.0, 64);
    x.reset(true);
    std::vector<float> expected[2];
    for (int c = 0; c < 2; ++c) {
        // Each slot gets its own negative value, so a store in the wrong place or an overwritten
        // neighbour is noticed. Pushed samples are zero or positive.
        for (int i = 0; i < x.size; ++i) x.rings[c][i] = static_cast<float>(-1 - i);
        expected[c] = x.rings[c];
    }
    x.writeIndex = k.startIndex;
    std::vector<float> inL(k.frames), inR(k.frames);
    for (int j = 0; j < k.frames; ++j) {
        inL[j] = static_cast<float>(j + 1);
        inR[j] = static_cast<float>(100000 + j);
        // Stores run in frame order, so when a block is longer than the ring, later frames
        // overwrite earlier ones and the expected ring keeps just the last size frames.
        expected[0][(k.startIndex + j) & x.mask] = inL[j];
        expected[1][(k.startIndex + j) & x.mask] = k.rightMissing ? 0.0f : inR[j];
    }
    x.push(inL.data(), k.rightMissing ? nullptr : inR.data(), k.frames);
    EXPECT_EQ(x.blockStart, k.startIndex);
    EXPECT_EQ(x.writeIndex, (k.startIndex + k.frames) & x.mask);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < x.size; ++i) ASSERT_EQ(x.rings[c][i], expected[c][i]) << c << " " << i;
}

// A start at 16300 with 200 frames fills 84 slots up to the ring's end and 116 from slot 0,
// leaving writeIndex at 116. With 40000 frames from 16380 the index goes round several times and
// ends at 7228.
INSTANTIATE_TEST_SUITE_P(Runs, RingStore,
                         ::testing::Values(PushCase{0, 512, false}, PushCase{16300, 200, false},
                                           PushCase{16383, 1, true}, PushCase{16000, 600, true},
                                           PushCase{5, 0, false}, PushCase{100, 16384 + 300, false},
                                           PushCase{16380, 40000, true}),
    [](const auto& info) {
        return "At" + std::to_string(info.param.startIndex) + "_Frames" + std::to_string(info.param.frames) +
               (info.param.rightMissing ? "_RightMissing" : "");
    });


// A clear (reset, or prepare at any size) leaves every stored sample zero,
// whatever was pushed before: a prefix of the ring, a wrapped ring, storage
// kept from a larger preparation, or storage grown for a larger one.
struct ClearCase {
    const char* name;
    int firstBlock;
    std::vector<int> pushes;  // block lengths pushed before the clear
    int secondBlock;          // prepare at this maximum block; 0: reset instead
};

class RingClear : public ::testing::TestWithParam<ClearCase> {};

TEST_P(RingClear, LeavesNoStoredInput) {
    const ClearCase& k = GetParam();
    DryCrossfade x;
    x.prepare(48000.0, k.firstBlock);
    x.reset(false);
    for (int frames : k.pushes) {
        std::vector<float> in(static_cast<size_t>(frames), 0.5f);
        x.push(in.data(), in.data(), frames);
    }
    if (k.secondBlock > 0)
        x.prepare(48000.0, k.secondBlock);
    else
        x.reset(false);
    // Runs over the vector's real length rather than x.size, so storage kept from a larger
    // preparation is checked beyond the part now in use.
    for (int c = 0; c < 2; ++c)
        for (size_t i = 0; i < x.rings[c].size(); ++i) ASSERT_EQ(x.rings[c][i], 0.0f) << c << " " << i;
    // And the dry path plays silence until new input reaches it.
    std::vector<float> in(256, 1.0f), l(256, 7.0f), r(256, 7.0f);
    float* outs[2] = {l.data(), r.data()};
    x.push(in.data(), in.data(), 256);
    // No reset follows prepare in the cases that use it, so the zeros expected below also need the
    // mix to be fully dry after prepare; any processed share would let the 7s through.
    x.apply(outs, 2, 256, false);
    for (int j = 0; j < kLatency; ++j) ASSERT_EQ(l[j], 0.0f) << j;
    EXPECT_EQ(l[kLatency], 1.0f);
}

// A maximum block of 64 gives 16384 slots, so two pushes of 10000 wrap and end at slot 3616, while
// pushes of 200 and 300 touch only the first 500 slots. A clear that wipes just the used part has
// to tell these two situations apart.
INSTANTIATE_TEST_SUITE_P(
    Cases, RingClear,
    ::testing::Values(ClearCase{"ResetAfterAPrefix", 64, {200, 300}, 0},
                      ClearCase{"ResetAfterAWrap", 64, {10000, 10000}, 0},
                      ClearCase{"SameSizeAfterAPrefix", 64, {500}, 64},
                      ClearCase{"SmallerAfterAWrap", 20000, {30000, 100}, 64},
                      ClearCase{"SmallerAfterAPrefix", 20000, {20000}, 64},
                      ClearCase{"LargerAfterAWrap", 64, {40000}, 20000}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
