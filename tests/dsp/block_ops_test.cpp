// The block helpers that work several lanes at a time, each against a plain
// loop that states its rule one value at a time, bit for bit, on one table of
// run lengths and inputs (tests/support/LaneCases.h): the copy, product and
// negation runs and the two input guards of dsp/BlockOps.h, the meters' peak
// lanes, the detector's stereo link and the engine's dB-to-factor block.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "dsp/ArmNeon.h"
#include "dsp/BlockOps.h"
#include "dsp/DetectorSteps.h"
#include "dsp/EngineConfig.h"
#include "dsp/ExactExp.h"
#include "dsp/Meters.h"
#include "tests/support/FloatBits.h"
#include "tests/support/LaneCases.h"
#include "framework/FloatMode.h"

namespace {

using lanecases::Fill;
using lanecases::LaneCase;

// ---------------------------------------------------------------------------
// The plain rules.

void plainCopy(const float* from, int n, float* to) {
    for (int j = 0; j < n; ++j) to[j] = from[j];
}

void plainScale(float* work, const float* factor, int n) {
    for (int j = 0; j < n; ++j) work[j] = work[j] * factor[j];
}

void plainNegate(const float* in, int n, float* out) {
    for (int j = 0; j < n; ++j) out[j] = -in[j];
}

// Silence: every sample of both channels compares equal to zero (+0 and -0
// do; a NaN or a denormal does not).
bool plainSilent(const float* left, const float* right, int n) {
    for (int j = 0; j < n; ++j)
        if (left[j] != 0.0f || right[j] != 0.0f) return false;
    return true;
}

// Engine input: NaN and infinities become +0, finite magnitudes beyond the
// limit become the limit with their sign, the rest pass unchanged; no input
// gives zeros.
void plainEngineInput(float* to, const float* from, int n) {
    for (int j = 0; j < n; ++j) {
        if (from == nullptr || !std::isfinite(from[j])) {
            to[j] = 0.0f;
        } else if (std::fabs(from[j]) > blockops::kLargestEngineInput) {
            to[j] = std::copysign(blockops::kLargestEngineInput, from[j]);
        } else {
            to[j] = from[j];
        }
    }
}

// Stereo link: 0 when either channel is NaN, else the larger magnitude, at
// most the detector's ceiling.
// Meters::chunkPeaks: the largest magnitudes of the input pair and of the
// output pair, frame by frame from the starting peaks, NaN candidates ignored.
void plainPeaks(const float* xL, const float* xR, const float* oL, const float* oR, int n,
                float& inPeak, float& outPeak) {
    for (int j = 0; j < n; ++j) {
        for (float v : {std::fabs(xL[j]), std::fabs(xR[j])})
            if (inPeak < v) inPeak = v;
        for (float v : {std::fabs(oL[j]), std::fabs(oR[j])})
            if (outPeak < v) outPeak = v;
    }
}

void plainLink(const float* left, const float* right, int n, float* level) {
    for (int j = 0; j < n; ++j) {
        if (std::isnan(left[j]) || std::isnan(right[j])) {
            level[j] = 0.0f;
        } else {
            const float louder = std::fmax(std::fabs(left[j]), std::fabs(right[j]));
            level[j] = std::fmin(louder, detector::kDetectorCeiling);
        }
    }
}

// Gain factors: the library's double exponential of dB * ln10/20, rounded to float.
void plainFactors(const float* dB, int n, float* factor) {
    for (int j = 0; j < n; ++j)
        factor[j] = static_cast<float>(std::exp(static_cast<double>(dB[j]) * kDbToNepers));
}

// ---------------------------------------------------------------------------
// Harness.

// Room past a run's end that neither version may write.
constexpr int kPastEnd = 8;
constexpr float kUntouched = 42.0f;

std::string hex(float v) {
    char text[48];
    std::snprintf(text, sizeof text, "%a (0x%08x)", static_cast<double>(v), bitsOf(v));
    return text;
}

// Same bits everywhere, past the run's end included; with `anyNaN`, a NaN
// matches any NaN.
::testing::AssertionResult sameBits(const std::vector<float>& fast, const std::vector<float>& plain,
                                    const std::vector<float>& input, bool anyNaN = false) {
    for (size_t j = 0; j < fast.size(); ++j) {
        if (anyNaN && std::isnan(fast[j]) && std::isnan(plain[j])) continue;
        if (bitsOf(fast[j]) != bitsOf(plain[j]))
            return ::testing::AssertionFailure()
                   << "at " << j << ": lanes " << hex(fast[j]) << ", plain " << hex(plain[j])
                   << (j < input.size() ? ", input " + hex(input[j]) : std::string(" (past the end)"));
    }
    return ::testing::AssertionSuccess();
}

// The values with every denormal (and -0) replaced by +0. On the bits: a
// classification by comparison would itself read denormals as 0 under
// flush-to-zero.
std::vector<float> denormalsAsZero(std::vector<float> values) {
    for (float& v : values)
        if ((bitsOf(v) & 0x7f800000u) == 0) v = 0.0f;
    return values;
}

// Runs body(flush) under flush-to-zero (the mode the processing frame sets),
// then in the default mode where the lanes follow it too: not on armhf
// processors with NEON, whose arithmetic and comparisons always read and
// write denormals as 0.
template <class Body>
void forEachFloatMode(const Body& body) {
    {
        floatmode::FlushToZeroScope scope;
        body(true);
    }
    if (!(VELLUMCREST_NEON_AT_RUN_TIME && neon::available())) body(false);
}

// Inputs at offsets 0 and 1 from an aligned start, so that the lanes' loads
// are tried unaligned as well.
constexpr int kOffsets[] = {0, 1};

// An input of `length` values for this case, placed `offset` floats into its
// buffer; data() + offset is the run.
std::vector<float> placed(const std::vector<float>& values, int offset) {
    std::vector<float> buffer(static_cast<size_t>(offset), kUntouched);
    buffer.insert(buffer.end(), values.begin(), values.end());
    return buffer;
}

std::vector<float> untouched(int length) {
    return std::vector<float>(static_cast<size_t>(length + kPastEnd), kUntouched);
}

class BlockLanes : public ::testing::TestWithParam<LaneCase> {
protected:
    int n() const { return GetParam().length; }
    std::vector<float> input(const std::vector<float>& limits, uint32_t seed) const {
        return lanecases::fillValues(GetParam(), limits, n(), seed);
    }
};

// ---------------------------------------------------------------------------
// dsp/BlockOps.h

TEST_P(BlockLanes, CopyRunIsThePlainCopy) {
    const std::vector<float> in = input({}, 0);
    for (int offset : kOffsets) {
        const std::vector<float> from = placed(in, offset);
        std::vector<float> fast = untouched(n()), plain = untouched(n());
        blockops::copyRun(from.data() + offset, n(), fast.data());
        plainCopy(from.data() + offset, n(), plain.data());
        EXPECT_TRUE(sameBits(fast, plain, in)) << "offset " << offset;
    }
}

// In the flush-to-zero mode the processing frame sets, and in the default
// mode where the lanes follow it too: not on armhf processors with NEON, whose
// products always flush denormals (the engine runs there under flush-to-zero).
// A NaN product only has to be a NaN: NEON always answers the default NaN,
// and of two NaN operands the product passes on whichever the compiler put
// first (it orders a product's operands as it likes). The engine never
// multiplies a NaN here: its input is guarded (copyForEngines).
TEST_P(BlockLanes, ScaleRunIsThePlainProduct) {
    const std::vector<float> work = input({}, 0);
    const std::vector<float> factor = input({0.0f, 2.0f, 0x1p-126f, 0x1p127f}, 7);
    forEachFloatMode([&](bool flush) {
        for (int offset : kOffsets) {
            const std::vector<float> f = placed(factor, offset);
            std::vector<float> fast = untouched(n()), plain = untouched(n());
            std::copy(work.begin(), work.end(), fast.begin());
            std::copy(work.begin(), work.end(), plain.begin());
            blockops::scaleRun(fast.data(), f.data() + offset, n());
            plainScale(plain.data(), f.data() + offset, n());
            EXPECT_TRUE(sameBits(fast, plain, work, true))
                << "offset " << offset << (flush ? ", flush-to-zero" : "");
        }
    });
}

TEST_P(BlockLanes, NegateRunIsThePlainNegation) {
    const std::vector<float> in = input({}, 3);
    for (int offset : kOffsets) {
        const std::vector<float> from = placed(in, offset);
        std::vector<float> fast = untouched(n()), plain = untouched(n());
        blockops::negateRun(from.data() + offset, n(), fast.data());
        plainNegate(from.data() + offset, n(), plain.data());
        EXPECT_TRUE(sameBits(fast, plain, in)) << "offset " << offset;
    }
}

TEST_P(BlockLanes, EngineInputCopyIsThePlainGuard) {
    const float limit = blockops::kLargestEngineInput;
    std::vector<float> limits = lanecases::around(limit);
    for (float v : lanecases::around(-limit)) limits.push_back(v);
    const std::vector<float> in = input(limits, 5);
    for (int offset : kOffsets) {
        const std::vector<float> from = placed(in, offset);
        std::vector<float> fast = untouched(n()), plain = untouched(n());
        blockops::copyForEngines(fast.data(), from.data() + offset, n());
        plainEngineInput(plain.data(), from.data() + offset, n());
        EXPECT_TRUE(sameBits(fast, plain, in)) << "offset " << offset;
    }
    // No input channel: zeros.
    std::vector<float> fast = untouched(n()), plain = untouched(n());
    blockops::copyForEngines(fast.data(), nullptr, n());
    plainEngineInput(plain.data(), nullptr, n());
    EXPECT_TRUE(sameBits(fast, plain, {})) << "null input";
}

// Silence: both zeros in every pairing (each run is silent), then each run
// with one sound sample - each value of the case's input that is not a zero,
// at each position, in either channel - which must be found wherever it sits
// (before, in or after a 32-frame chunk the scan answers on).
TEST_P(BlockLanes, SilenceTestIsThePlainComparison) {
    std::vector<float> left(static_cast<size_t>(n())), right(static_cast<size_t>(n()));
    for (int j = 0; j < n(); ++j) {
        left[static_cast<size_t>(j)] = (j % 3 == 0) ? -0.0f : 0.0f;
        right[static_cast<size_t>(j)] = (j % 2 == 0) ? -0.0f : 0.0f;
    }
    ASSERT_TRUE(plainSilent(left.data(), right.data(), n()));
    EXPECT_TRUE(blockops::silentPair(left.data(), right.data(), n()));

    std::vector<float> sounds;
    for (float v : input({}, 11))
        if (bitsOf(v) << 1 != 0) sounds.push_back(v);
    for (int at = 0; at < n(); ++at) {
        // A few sounds per position keep the case short; every sound still
        // lands at many positions.
        for (size_t k = static_cast<size_t>(at) % 4; k < sounds.size(); k += 4) {
            for (std::vector<float>* channel : {&left, &right}) {
                const float saved = (*channel)[static_cast<size_t>(at)];
                (*channel)[static_cast<size_t>(at)] = sounds[k];
                ASSERT_FALSE(plainSilent(left.data(), right.data(), n()));
                ASSERT_FALSE(blockops::silentPair(left.data(), right.data(), n()))
                    << hex(sounds[k]) << " at " << at << (channel == &left ? " left" : " right");
                (*channel)[static_cast<size_t>(at)] = saved;
            }
        }
    }
}

// ---------------------------------------------------------------------------
// dsp/Meters.h

// From peaks of 0 and of 0.5, under flush-to-zero and, where the lanes follow
// the default mode too (not NEON, whose comparisons read denormals as 0), in
// the default mode.
TEST_P(BlockLanes, ChunkPeaksAreThePlainMaxima) {
    const std::vector<float> xL = input({}, 11), xR = input({}, 13), oL = input({}, 17),
                             oR = input({}, 19);
    forEachFloatMode([&](bool flush) {
        for (float start : {0.0f, 0.5f}) {
            Meters meters;
            meters.inputPeak = start;
            float blockPeak = start, inPeak = start, outPeak = start;
            meters.chunkPeaks(xL.data(), xR.data(), oL.data(), oR.data(), n(), blockPeak);
            plainPeaks(xL.data(), xR.data(), oL.data(), oR.data(), n(), inPeak, outPeak);
            EXPECT_EQ(bitsOf(meters.inputPeak), bitsOf(inPeak))
                << "input, from " << start << (flush ? ", flush-to-zero" : "");
            EXPECT_EQ(bitsOf(blockPeak), bitsOf(outPeak))
                << "output, from " << start << (flush ? ", flush-to-zero" : "");
        }
    });
}

// ---------------------------------------------------------------------------
// dsp/DetectorSteps.h

// In the default mode the lanes and the one-frame steps are the plain louder
// channel, bit for bit. Under flush-to-zero (the processing frame's mode, and
// the only one NEON's lanes follow: their comparisons read denormals as 0)
// the lanes are the one-frame steps, except that a denormal level may come
// out as 0 (x86's MAXPS and MINPS return denormal operands as 0 there): every
// reader of a level reads a denormal as 0 in that mode, so both count as 0.
TEST_P(BlockLanes, StereoLinkIsThePlainLouderChannel) {
    const float ceiling = detector::kDetectorCeiling;
    std::vector<float> limits = lanecases::around(ceiling);
    for (float v : lanecases::around(-ceiling)) limits.push_back(v);
    // Different rotations pair NaN with numbers, each side louder, and a
    // limit with every other value.
    std::vector<float> left = input(limits, 0);
    std::vector<float> right = input(limits, 13);
    // Pairs that only flush-to-zero orders as equal: zero against a denormal
    // and two different denormals, either side first.
    const float tiny = 0x1p-149f, denormal = 0x1.fffffcp-127f;
    const std::pair<float, float> flushed[] = {
        {0.0f, tiny}, {tiny, denormal}, {-denormal, tiny}, {denormal, -0.0f}, {-0.0f, -tiny}};
    for (size_t k = 0; k < std::size(flushed) && k < left.size(); ++k) {
        const size_t at = (k * 5 + 2) % left.size();  // in the lanes and in the tail
        left[at] = flushed[k].first;
        right[at] = flushed[k].second;
    }
    forEachFloatMode([&](bool flush) {
        for (int offset : kOffsets) {
            const std::vector<float> l = placed(left, offset), r = placed(right, offset);
            std::vector<float> fast = untouched(n()), plain = untouched(n()), single = untouched(n());
            detector::linkLevels(l.data() + offset, r.data() + offset, n(), fast.data());
            plainLink(l.data() + offset, r.data() + offset, n(), plain.data());
            for (int j = 0; j < n(); ++j)
                single[static_cast<size_t>(j)] = detector::linkLevel(left[static_cast<size_t>(j)],
                                                                     right[static_cast<size_t>(j)]);
            if (flush) {
                EXPECT_TRUE(sameBits(denormalsAsZero(fast), denormalsAsZero(single), left))
                    << "offset " << offset << ", flush-to-zero";
            } else {
                EXPECT_TRUE(sameBits(fast, single, left)) << "offset " << offset;
            }
            if (!flush) {
                EXPECT_TRUE(sameBits(single, plain, left)) << "one frame at a time";
            }
        }
    });
}

// ---------------------------------------------------------------------------
// The engine's gain factors (dsp/ExactExp.h's block with the dB-to-nepers
// scale, as CompressorEngine calls it).

TEST_P(BlockLanes, GainFactorsAreThePlainRoundedExponential) {
    // The block's range test keeps arguments from -87 to 88 nepers in the
    // lanes; dB values at those ends (and at the bounds moved inward, where
    // the test changes sides), the underflow of the factor to denormals and
    // zero, and its overflow.
    std::vector<float> limits;
    for (double nepers : {-87.0, 88.0}) {
        const float dB = static_cast<float>(nepers / kDbToNepers);
        for (float v : lanecases::around(dB)) limits.push_back(v);
        const float inward = static_cast<float>(nepers / kDbToNepers * (1.0 - 0x1p-20));
        for (float v : lanecases::around(inward)) limits.push_back(v);
    }
    for (float dB : {-60.0f, -900.0f, -1000.0f, 780.0f}) limits.push_back(dB);
    const std::vector<float> dB = input(limits, 17);
    for (int offset : kOffsets) {
        const std::vector<float> in = placed(dB, offset);
        std::vector<float> fast = untouched(n()), plain = untouched(n());
        exactexp::exactExpToFloatBlock(in.data() + offset, kDbToNepers, n(), fast.data());
        plainFactors(in.data() + offset, n(), plain.data());
        EXPECT_TRUE(sameBits(fast, plain, dB)) << "offset " << offset;
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, BlockLanes, ::testing::ValuesIn(lanecases::allCases()),
                         lanecases::caseName);

}  // namespace
