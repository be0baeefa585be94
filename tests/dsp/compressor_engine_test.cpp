// The compressor engine: native and oversampled paths, side-chain filter,
// detector guard, silence test and the operations of the quality switch.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "compressor/ParameterTable.h"
#include "dsp/CompressorEngine.h"
#include "tests/support/CaseNames.h"

namespace {

// Drives CompressorEngine directly and checks it against values computed in the test or against a
// second engine fed an equivalent signal. Most tests start with bringUp, feed seeded noise or
// constants in blocks of varying length, and then compare output samples, the per-frame meter and
// the engine's public fields. Filter states, gainDb and the reduction values are read and
// sometimes overwritten directly, so the tests depend on these fields as much as on process().
// Both the native and the oversampled path are held to the 63-frame latency defined here.
constexpr int kLatency = 63;

// ratio, attack and release are indices into the parameter step tables, not values, and are not
// range-checked. The threshold enters with its sign reversed: a threshold of 10 gives an offset of
// -34 dB, and -30 gives +6 dB, so a lower threshold drives the detector harder.
EngineSettings settingsFor(double threshold, int ratio = 1, int attack = 1, int release = 1) {
    EngineSettings s;
    s.ratio = vellumcrest::kRatioSteps[ratio].setting;
    s.attackTime = vellumcrest::kAttackSteps[attack].setting;
    s.releaseTime = vellumcrest::kReleaseSteps[release].setting;
    s.levelOffsetDb = -24.0 - threshold;
    return s;
}

// prepare -> reset -> setSidechainHighpass -> configure, as the plug-in does.
void bringUp(CompressorEngine& e, int factor, double rate, double threshold, double sidechainHz = 0.0) {
    // prepare has to come first because it sets scFrequency back to 0; a side-chain frequency
    // chosen before it would be lost. reset leaves coefficients and settings alone, so it does not
    // undo a configuration.
    e.prepare(factor, rate);
    e.reset();
    e.setSidechainHighpass(sidechainHz);
    e.configure(settingsFor(threshold));
}

std::vector<float> noise(uint32_t seed, int length, float amplitude) {
    std::vector<float> out(length);
    uint32_t state = seed;
    for (float& v : out) {
        // The unsigned state wraps modulo 2^32, so a seed gives the same sequence on every
        // platform. The upper 24 bits fit a float exactly and map to [-1, 1): seed 1 steps to
        // 1015568748, whose upper bits are 3967065, giving about -0.527 before the amplitude is
        // applied.
        state = state * 1664525u + 1013904223u;
        v = amplitude * (static_cast<float>(state >> 8) / 8388608.0f - 1.0f);
    }
    return out;
}

struct Rendered {
    std::vector<float> left, right, meter;
};

// Runs whole signals through the engine in blocks of the given lengths (cycled).
Rendered runThrough(CompressorEngine& e, const std::vector<float>& l, const std::vector<float>& r,
               const std::vector<int>& lengths = {32}) {
    Rendered out{std::vector<float>(l.size()), std::vector<float>(l.size()), std::vector<float>(l.size())};
    size_t pos = 0;
    for (size_t k = 0; pos < l.size(); ++k) {
        // The last block is cut to what remains. The lengths must be positive, since a list of
        // zeros would never advance pos, and r must be at least as long as l. Engine state carries
        // over from block to block, so uneven lengths show whether the result depends on how the
        // signal is split.
        const int n = std::min<int>(lengths[k % lengths.size()], static_cast<int>(l.size() - pos));
        e.process(l.data() + pos, r.data() + pos, out.left.data() + pos, out.right.data() + pos, n,
                  out.meter.data() + pos);
        pos += n;
    }
    return out;
}

class EngineAtRate : public ::testing::TestWithParam<double> {};

TEST_P(EngineAtRate, NativePathIsAnExactDelayOf63FramesWithoutReduction) {
    CompressorEngine e;
    bringUp(e, 1, GetParam(), 10.0);
    const std::vector<float> l = noise(1u, 1000, 0.01f), r = noise(2u, 1000, 0.01f);
    const Rendered out = runThrough(e, l, r, {32, 1, 7, 19, 32, 5});
    for (int j = 0; j < 1000; ++j) {
        const float wantL = j < kLatency ? 0.0f : l[j - kLatency];
        const float wantR = j < kLatency ? 0.0f : r[j - kLatency];
        // Comparing bytes is stricter than ==, which would accept -0.0 for 0.0; the delay must
        // return the very same bits.
        ASSERT_EQ(0, std::memcmp(&out.left[j], &wantL, sizeof(float))) << j;
        ASSERT_EQ(0, std::memcmp(&out.right[j], &wantR, sizeof(float))) << j;
        ASSERT_EQ(out.meter[j], 0.0f) << j;
    }
}

TEST_P(EngineAtRate, OversampledPathPassesConstantsAndCentresAnImpulseOnFrame63) {
    CompressorEngine e;
    bringUp(e, 2, GetParam(), 10.0);
    std::vector<float> impulse(200, 0.0f);
    impulse[0] = 0.01f;
    const Rendered out = runThrough(e, impulse, impulse);
    int peak = 0;
    // The strict comparison keeps the first of several equal maxima, so a response that peaked
    // early could not be hidden by a later equal sample.
    for (int j = 0; j < 200; ++j)
        if (std::fabs(out.left[j]) > std::fabs(out.left[peak])) peak = j;
    EXPECT_EQ(peak, kLatency);
    // Frames 0 to 126 must mirror around frame 63, which is what a linear-phase filter chain
    // gives. For k = 63 the pair is frame 126 against frame 0.
    for (int k = 1; k <= 63; ++k) EXPECT_NEAR(out.left[63 + k], out.left[63 - k], 1e-9f) << k;
    EXPECT_EQ(out.left, out.right);

    CompressorEngine dc;
    bringUp(dc, 2, GetParam(), 10.0);
    // 0.01 stays far below the threshold, so the gain is exactly 1.
    const std::vector<float> ones(300, 0.01f);
    const Rendered flat = runThrough(dc, ones, ones, {32, 3, 29});
    // The impulse response checked above spans frames 0 to 126, so from frame 127 on the filters
    // see only the constant and no longer the zeros they started with. The tolerance is two
    // millionths of the level.
    for (int j = 127; j < 300; ++j) EXPECT_NEAR(flat.left[j], 0.01f, 2e-8f) << j;
    for (float m : flat.meter) EXPECT_EQ(m, 0.0f);
}

INSTANTIATE_TEST_SUITE_P(Rates, EngineAtRate, ::testing::Values(44100.0, 48000.0, 96000.0),
    [](const auto& info) { return casenames::hz(info.param); });

TEST(CompressorEngine, NativeGainMeetsTheSampleItWasComputedFrom) {
    CompressorEngine e;
    bringUp(e, 1, 48000.0, -30.0);
    const std::vector<float> l = noise(3u, 2000, 0.9f), r = noise(4u, 2000, 0.5f);
    const Rendered out = runThrough(e, l, r, {32, 13});
    int reduced = 0;
    for (int t = kLatency; t < 2000; ++t) {
        // Output t carries input t - 63, which the detector saw at frame t - 32.
        const float g = static_cast<float>(std::exp(-out.meter[t - 32] * kDbToNepers));
        const float want = out.meter[t - 32] == 0.0f ? l[t - kLatency] : l[t - kLatency] * g;
        // Equality is exact, so the expected gain must be narrowed to float before the
        // multiplication, as above; rounding at another point could change the last bit. For t =
        // 100, input 37 is scaled by the gain from meter[68].
        ASSERT_EQ(out.left[t], want) << t;
        reduced += out.meter[t - 32] > 1.0f;
    }
    // Guards against passing on an uncompressed signal: more than 1000 of the 1937 compared frames
    // must show over 1 dB of reduction.
    EXPECT_GT(reduced, 1000);
}

TEST(CompressorEngine, OversampledMeterShowsTheLargerOfTwoSubSamples) {
    CompressorEngine e;
    bringUp(e, 2, 48000.0, -30.0);
    const std::vector<float> l = noise(5u, 32, 0.9f), r = noise(6u, 32, 0.2f);
    std::vector<float> outL(32), outR(32), meter(32);
    float peak = 0.0f;
    for (int block = 0; block < 20; ++block) {
        // Refilled before each block, so a sub-sample the detector failed to write would still
        // read 1 and fail the checks below that no gain is positive.
        std::fill(std::begin(e.gainDb), std::end(e.gainDb), 1.0f);  // positive: never a gain
        e.process(l.data(), r.data(), outL.data(), outR.data(), 32, meter.data());
        for (int j = 0; j < 32; ++j) {
            ASSERT_LE(e.gainDb[2 * j], 0.0f);
            ASSERT_LE(e.gainDb[2 * j + 1], 0.0f);
            // The meter is a positive amount of reduction while gainDb is negative or zero, hence
            // the negation. Sub-sample gains of -2 and -5 dB must show as 5.
            ASSERT_EQ(meter[j], std::max({0.0f, -e.gainDb[2 * j], -e.gainDb[2 * j + 1]})) << j;
            peak = std::max(peak, meter[j]);
        }
    }
    EXPECT_GT(peak, 3.0f);
}

TEST(CompressorEngine, ZeroFramesChangeNothing) {
    CompressorEngine a, b;
    bringUp(a, 2, 48000.0, -20.0);
    bringUp(b, 2, 48000.0, -20.0);
    const std::vector<float> l = noise(7u, 64, 0.8f);
    float outA[32], outB[32], meter[32], sink[32];
    a.process(l.data(), l.data(), outA, outA, 32, nullptr);
    b.process(l.data(), l.data(), outB, outB, 32, nullptr);
    std::fill(std::begin(meter), std::end(meter), -5.0f);
    // Only b gets the calls with zero and negative lengths. The meter's preset -5 shows that
    // nothing is written, and the next real block must then match a's bit for bit, which shows
    // that no history or detector state moved.
    b.process(l.data(), l.data(), sink, sink, 0, meter);
    b.process(l.data(), l.data(), sink, sink, -3, meter);
    EXPECT_EQ(meter[0], -5.0f);
    a.process(l.data() + 32, l.data() + 32, outA, sink, 32, nullptr);
    b.process(l.data() + 32, l.data() + 32, outB, sink, 32, nullptr);
    EXPECT_EQ(0, std::memcmp(outA, outB, sizeof outA));
    EXPECT_EQ(a.reductionDb(), b.reductionDb());
}

TEST(SidechainFilter, StateRulesForOnRetuneAndOff) {
    CompressorEngine e;
    bringUp(e, 1, 48000.0, -20.0);
    // States are planted by hand while the filter is off, so the zeros expected after switching on
    // can only come from the clearing.
    e.scLeft.s1 = 0.5;
    e.scRight.s2 = -0.25;
    e.setSidechainHighpass(60.0);  // off -> on: starts from rest
    EXPECT_EQ(e.scLeft.s1, 0.0);
    EXPECT_EQ(e.scRight.s2, 0.0);
    const double b0At60 = e.scLeft.b0;

    const std::vector<float> sig = noise(8u, 32, 0.5f);
    float out[32], sink[32];
    e.process(sig.data(), sig.data(), out, sink, 32, nullptr);
    const double s1 = e.scLeft.s1;
    // Were the state zero here, the retune check below would pass whether the state was kept or
    // cleared.
    ASSERT_NE(s1, 0.0);

    e.setSidechainHighpass(90.0);  // retune: state carries over
    EXPECT_EQ(e.scLeft.s1, s1);
    EXPECT_NE(e.scLeft.b0, b0At60);
    const double b0At90 = e.scLeft.b0;

    e.setSidechainHighpass(0.0);  // off: states and coefficients stay
    EXPECT_EQ(e.scLeft.s1, s1);
    EXPECT_EQ(e.scLeft.b0, b0At90);
    EXPECT_EQ(e.scFrequency, 0.0);
    e.process(sig.data(), sig.data(), out, sink, 32, nullptr);
    EXPECT_EQ(e.scLeft.s1, s1) << "a filter that is off does not run";

    // Same frequency again: nothing happens (state kept even though it is on).
    e.setSidechainHighpass(90.0);
    // The call above went from off to on and so cleared the state. A nonzero value is planted to
    // make a second, unwanted clearing visible.
    e.scLeft.s1 = 0.125;
    e.setSidechainHighpass(90.0);
    EXPECT_EQ(e.scLeft.s1, 0.125);
}

TEST(SidechainFilter, HighPassCoefficientsAndRecomputationAfterPrepare) {
    CompressorEngine e;
    bringUp(e, 1, 48000.0, -20.0, 60.0);
    // A second-order high-pass: no DC gain, unity gain at Nyquist.
    const SidechainSection& f = e.scLeft;
    // These are the transfer function at z = 1 (DC) and, on the next line with the odd terms
    // negated, at z = -1 (Nyquist).
    EXPECT_NEAR((f.b0 + f.b1 + f.b2) / (1.0 + f.a1 + f.a2), 0.0, 1e-12);
    EXPECT_NEAR((f.b0 - f.b1 + f.b2) / (1.0 - f.a1 + f.a2), 1.0, 1e-12);
    EXPECT_EQ(e.scRight.b0, f.b0);
    // Copied by value, because f refers to the live section that the next prepare and retune will
    // change.
    const double a1At48k = f.a1;

    e.prepare(1, 96000.0);
    // Setting an unchanged frequency does nothing, so prepare has to forget the old one; otherwise
    // the 60 Hz request below would be skipped and coefficients for 48 kHz would run at 96 kHz.
    EXPECT_EQ(e.scFrequency, 0.0);
    e.setSidechainHighpass(60.0);
    EXPECT_NE(e.scLeft.a1, a1At48k) << "60 Hz at the new rate is recomputed";
    CompressorEngine fresh;
    bringUp(fresh, 1, 96000.0, -20.0, 60.0);
    EXPECT_EQ(e.scLeft.a1, fresh.scLeft.a1);
}

TEST(CompressorEngine, IsSilentOnlyOnceEveryHistoryIsFlushed) {
    CompressorEngine e;
    bringUp(e, 1, 48000.0, -20.0);
    EXPECT_TRUE(e.isSilent());
    const float one = 0.5f;
    float out, sink;
    e.process(&one, &one, &out, &sink, 1, nullptr);
    EXPECT_FALSE(e.isSilent());
    // Native: the pre-delay holds 64 inputs, the post-delay 64 samples that
    // left the pre-delay 31 frames late: 95 zeros flush both.
    const float zero = 0.0f;
    for (int k = 1; k <= 95; ++k) {
        // Checked before the k-th zero goes in, so the engine must still report sound after 94
        // zeros and silence only after the 95th.
        EXPECT_FALSE(e.isSilent()) << k;
        e.process(&zero, &zero, &out, &sink, 1, nullptr);
    }
    EXPECT_TRUE(e.isSilent());

    CompressorEngine os;
    bringUp(os, 2, 48000.0, -20.0);
    os.process(&one, &one, &out, &sink, 1, nullptr);
    std::vector<float> zeros(200, 0.0f), o(200);
    os.process(zeros.data(), zeros.data(), o.data(), o.data(), 32, nullptr);
    EXPECT_FALSE(os.isSilent());
    runThrough(os, zeros, zeros);
    EXPECT_TRUE(os.isSilent());

    // A side-chain state counts too.
    os.scRight.s2 = 1e-300;
    // 1e-300 would become zero if narrowed to float, so the silence test has to look at this state
    // in double precision.
    EXPECT_FALSE(os.isSilent());
}

TEST(Detector, NanReadsAsSilenceAndHugeLevelsAsTheCeiling) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float left, right, equivalent;
    };
    // A NaN in one channel silences the whole frame, even with 0.3 in the other. Magnitudes beyond
    // 1e6 read as 1e6, infinity included, and the last case shows the ordinary rule: the larger
    // absolute value of the two channels.
    const Case cases[] = {{nan, 0.0f, 0.0f},  {0.3f, nan, 0.0f},   {nan, nan, 0.0f},
                          {1e7f, 0.0f, 1e6f}, {0.0f, -1e7f, 1e6f}, {inf, 0.5f, 1e6f},
                          {-0.7f, 0.4f, 0.7f}};
    for (const Case& c : cases) {
        CompressorEngine a, b;
        bringUp(a, 1, 48000.0, -30.0);
        bringUp(b, 1, 48000.0, -30.0);
        // Both detectors start from 12 dB of reduction, so the silent cases exercise a release
        // rather than comparing zeros that never move.
        a.reduction = b.reduction = 12.0f;
        float ga[4], gb[4];
        const float l[4] = {c.left, c.left, c.left, c.left};
        const float r[4] = {c.right, c.right, c.right, c.right};
        const float eq[4] = {c.equivalent, c.equivalent, c.equivalent, c.equivalent};
        const float zero[4] = {};
        a.runDetector(l, r, 4, ga);
        b.runDetector(eq, zero, 4, gb);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(ga[i], gb[i]) << c.left << " " << c.right;
            EXPECT_TRUE(std::isfinite(ga[i]));
        }
    }
}

// Loud noise in, a burst of NaN, then loud noise again: the compressor must
// compress again afterwards, with the side-chain filter on or off.
class NanBurst : public ::testing::TestWithParam<int> {};

TEST_P(NanBurst, CompressionResumesAfterTheBurst) {
    const double sidechain = 60.0;
    CompressorEngine e;
    bringUp(e, GetParam(), 48000.0, -30.0, sidechain);
    const std::vector<float> loud = noise(9u, 4096, 0.9f);
    runThrough(e, loud, loud);
    ASSERT_GT(e.reductionDb(), 10.0f);

    std::vector<float> burst(32, std::numeric_limits<float>::quiet_NaN());
    burst[3] = std::numeric_limits<float>::infinity();
    float out[32], sink[32];
    e.process(burst.data(), burst.data(), out, sink, 32, nullptr);
    // A recursive filter feeds its state back, so one NaN left there would spoil every later
    // side-chain sample.
    EXPECT_EQ(e.scLeft.s1, 0.0) << "non-finite state cleared at the end of the call";
    EXPECT_EQ(e.scLeft.s2, 0.0);
    EXPECT_EQ(e.scRight.s1, 0.0);

    // The NaN leaves the FIR histories and delay lines within their length.
    const Rendered after = runThrough(e, loud, loud);
    EXPECT_GT(e.reductionDb(), 10.0f);
    // The first 512 frames are left out because delayed NaN input may still be emerging there;
    // after that each sample must be finite.
    for (int j = 512; j < 4096; ++j) ASSERT_TRUE(std::isfinite(after.left[j])) << j;
}

INSTANTIATE_TEST_SUITE_P(Factors, NanBurst, ::testing::Values(1, 2),
    [](const auto& info) { return std::string(info.param == 2 ? "2x" : "Native"); });

TEST(CompressorEngine, SwitchOperationsTouchOnlyWhatTheyName) {
    CompressorEngine a;
    bringUp(a, 1, 48000.0, -30.0, 90.0);
    const std::vector<float> loud = noise(10u, 640, 0.9f);
    runThrough(a, loud, loud);
    const float y = a.reductionDb();
    const double s1 = a.scLeft.s1;
    ASSERT_GT(y, 1.0f);
    ASSERT_NE(s1, 0.0);

    // Clears the audio delays and filter histories but keeps the reduction and the side-chain
    // states, which is why isSilent() stays false below.
    a.clearHistory();
    EXPECT_EQ(a.reductionDb(), y);
    EXPECT_EQ(a.scLeft.s1, s1);
    EXPECT_TRUE(a.stage1[0].isSilent() && a.preDelay[0].isSilent() && a.postDelay[1].isSilent());
    EXPECT_EQ(a.preDelay[0].index, 0);
    EXPECT_FALSE(a.isSilent()) << "side-chain states are still there";

    CompressorEngine b;
    bringUp(b, 2, 48000.0, -30.0);
    // Set apart from the main reduction y, so that the copy (slow value 3) and the later seeding
    // (slow value y) can be told apart. The copy must also leave b's own oversampling factor at 2.
    a.slowReduction = 3.0f;
    b.copyDetectorState(a);
    EXPECT_EQ(b.reductionDb(), y);
    EXPECT_EQ(b.slowReductionDb(), 3.0f);
    EXPECT_EQ(b.oversampling, 2);

    b.seedSlowRelease();
    EXPECT_EQ(b.slowReductionDb(), y);

    const double coefficient = a.scLeft.b0;
    // Unlike clearHistory, reset also clears the reduction and the side-chain states.
    // Coefficients, frequency and settings survive, so the engine can run on without being
    // configured again.
    a.reset();
    EXPECT_EQ(a.reductionDb(), 0.0f);
    EXPECT_EQ(a.slowReductionDb(), 0.0f);
    EXPECT_TRUE(a.isSilent());
    EXPECT_EQ(a.scLeft.b0, coefficient);
    EXPECT_EQ(a.scFrequency, 90.0);
    EXPECT_EQ(a.settings.levelOffsetDb, -24.0 + 30.0);
}

}  // namespace
