// Bad audio from the host: bursts of NaN and infinities, extreme and
// denormal finite input. After a burst has passed the plug-in returns to the
// compression a clean twin shows, without a reset, in every make-up mode and
// both qualities; finite input never yields a non-finite output sample, and
// the meters stay within their ranges.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <map>
#include <tuple>
#include <utility>
#include <memory>
#include <string>
#include <vector>

#include "tests/robustness/TestSignal.h"
#include "testhost/TestHost.h"
#include "tests/support/Parameters.h"

namespace {

using namespace testparams;
constexpr double kRate = 48000.0;
constexpr int32_t kBlock = 256;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

testhost::Library& library() {
    static testhost::Library lib(VELLUMCREST_PLUGIN_PATH);
    return lib;
}

struct Mode {
    int gainMode;  // 0 No Gain, 1 Auto Gain, 2 Maximize
    int quality;   // 0 Native, 1 2x
};

std::string modeName(const Mode& m) {
    static const char* const gains[3] = {"NoGain", "AutoGain", "Maximize"};
    return std::string(gains[m.gainMode]) + (m.quality ? "_2x" : "_Native");
}

// One plug-in instance compressing hard (-30 dB threshold, 4:1).
class Compressor {
public:
    explicit Compressor(const Mode& mode) : instance_(library()) {
        instance_.recordCalls = false;
        ok_ = instance_.open() != nullptr;
        if (!ok_) return;
        instance_.setSampleRate(static_cast<float>(kRate));
        instance_.setBlockSize(kBlock);
        instance_.setParameter(kGainMode, stepValue(kGainMode, mode.gainMode));
        instance_.setParameter(kQuality, stepValue(kQuality, mode.quality));
        instance_.setParameter(kThreshold, thresholdValue(-30.0f));
        instance_.setParameter(kRatio, stepValue(kRatio, 1));
        instance_.resume();
    }
    bool ok() const { return ok_; }
    testhost::Instance& instance() { return instance_; }

    // Processes the whole input in blocks; returns the output and, per block,
    // the gain-reduction meter in dB.
    testsignal::Stereo process(testsignal::Stereo input, std::vector<float>* reduction = nullptr) {
        testsignal::Stereo out;
        out.left.assign(input.left.size(), 0.0f);
        out.right.assign(input.right.size(), 0.0f);
        for (int32_t start = 0; start < input.frames(); start += kBlock) {
            const int32_t n = std::min(kBlock, input.frames() - start);
            instance_.processStereo(input.left.data() + start, input.right.data() + start,
                                    out.left.data() + start, out.right.data() + start, n);
            if (reduction) reduction->push_back(instance_.getParameter(kGainRed) * 20.0f);
            metersSane_ = metersSane_ && metersInRange();
        }
        return out;
    }

    bool metersSane() const { return metersSane_; }

private:
    bool metersInRange() {
        for (const int32_t i : {kInLevel, kOutLevel, kGainRed}) {
            const float v = instance_.getParameter(i);
            if (!(v >= 0.0f && v <= 1.0f)) return false;
        }
        return true;
    }

    testhost::Instance instance_;
    bool ok_ = false;
    bool metersSane_ = true;
};

// First frame from which every output sample of both channels is finite.
int32_t finiteFrom(const testsignal::Stereo& s) {
    int32_t from = 0;
    for (int32_t i = 0; i < s.frames(); ++i)
        if (!std::isfinite(s.left[static_cast<size_t>(i)]) || !std::isfinite(s.right[static_cast<size_t>(i)]))
            from = i + 1;
    return from;
}

double rmsDb(const testsignal::Stereo& s, int32_t from, int32_t to) {
    double sum = 0.0;
    for (int32_t i = from; i < to; ++i) {
        const auto k = static_cast<size_t>(i);
        sum += double(s.left[k]) * s.left[k] + double(s.right[k]) * s.right[k];
    }
    return 10.0 * std::log10(sum / (2.0 * (to - from)) + 1e-30);
}

// ---------------------------------------------------------------------------
// Recovery after a non-finite burst.
//
// A NaN reads as level 0 in the detector, so after a NaN burst the plug-in
// must compress exactly as before once the audio path has been refilled.
// An infinity reads as the loudest level (+120 dB): the engine then holds its
// 60 dB ceiling for the burst and releases from it at the release setting's
// own speed, so the full recovery within a second is checked at the fastest
// release; at every setting the output must be finite again within a second.

struct Burst {
    const char* name;
    float left, right;  // values fed during the burst; right 0 keeps the music
    bool mixed;         // NaN, +inf, -inf and music in turn
};

const Burst kNaNBursts[] = {
    {"NaN", kNaN, kNaN, false},
    {"NaNLeftOnly", kNaN, 0.0f, false},
    {"NaNAndMusic", kNaN, 0.0f, true},
};
const Burst kInfiniteBursts[] = {
    {"PlusInf", kInf, kInf, false},
    {"MinusInf", -kInf, -kInf, false},
    {"InfLeftOnly", kInf, 0.0f, false},
    {"Mixed", kInf, 0.0f, true},
};

testsignal::Stereo withBurst(const testsignal::Stereo& music, const Burst& burst, int32_t from, int32_t to) {
    testsignal::Stereo dirty = music;
    for (int32_t i = from; i < to; ++i) {
        const auto k = static_cast<size_t>(i);
        if (burst.mixed) {
            const bool withInf = std::isinf(burst.left);
            const float values[4] = {kNaN, withInf ? kInf : kNaN, withInf ? -kInf : kNaN, music.left[k]};
            dirty.left[k] = values[i % 4];
            dirty.right[k] = values[(i / 3) % 4];
        } else {
            dirty.left[k] = burst.left;
            if (burst.right != 0.0f) dirty.right[k] = burst.right;  // true for NaN
        }
    }
    return dirty;
}

struct BurstResult {
    int32_t finiteFrom;        // first frame from which all output is finite
    double worstReductionDb;   // meter difference from the clean twin, 1 s after on
    double worstLevelDb;       // output level difference in 100 ms windows, 1 s after on
    bool metersSane;
    bool cleanFinite;
};

constexpr double kBurstAt = 1.0, kBurstLength = 0.1, kTotal = 3.5;

BurstResult runBurst(const Mode& mode, const Burst& burst, float release) {
    const testsignal::Stereo music = testsignal::music(kRate, kTotal);
    const auto from = static_cast<int32_t>(kBurstAt * kRate);
    const auto to = from + static_cast<int32_t>(kBurstLength * kRate);
    const int32_t settled = to + static_cast<int32_t>(kRate);  // one second later

    // The clean twin's render depends only on mode and release: kept.
    struct CleanRender {
        testsignal::Stereo out;
        std::vector<float> reduction;
    };
    static std::map<std::tuple<int, int, float>, CleanRender> cleanRenders;
    const auto key = std::make_tuple(mode.gainMode, mode.quality, release);
    if (cleanRenders.find(key) == cleanRenders.end()) {
        Compressor clean(mode);
        clean.instance().setParameter(kRelease, release);
        CleanRender c;
        c.out = clean.process(music, &c.reduction);
        cleanRenders[key] = std::move(c);
    }
    const testsignal::Stereo& cleanOut = cleanRenders[key].out;
    const std::vector<float>& cleanReduction = cleanRenders[key].reduction;
    Compressor hit(mode);
    hit.instance().setParameter(kRelease, release);
    std::vector<float> hitReduction;
    const testsignal::Stereo hitOut = hit.process(withBurst(music, burst, from, to), &hitReduction);

    BurstResult r{};
    r.cleanFinite = finiteFrom(cleanOut) == 0;
    r.finiteFrom = finiteFrom(hitOut);
    r.metersSane = hit.metersSane();
    for (size_t b = static_cast<size_t>(settled / kBlock + 1); b < cleanReduction.size(); ++b)
        r.worstReductionDb = std::max(r.worstReductionDb, double(std::fabs(hitReduction[b] - cleanReduction[b])));
    const auto window = static_cast<int32_t>(0.1 * kRate);
    for (int32_t w = settled; w + window <= music.frames(); w += window)
        r.worstLevelDb = std::max(r.worstLevelDb,
                                  std::fabs(rmsDb(hitOut, w, w + window) - rmsDb(cleanOut, w, w + window)));
    return r;
}

constexpr float kReleaseFastest = stepValue(kRelease, 0), kReleaseAuto = stepValue(kRelease, 4);
const int32_t kSettledFrame = static_cast<int32_t>((kBurstAt + kBurstLength + 1.0) * kRate);

class NaNBurst : public ::testing::TestWithParam<std::tuple<Mode, int>> {};

TEST_P(NaNBurst, CompressionReturnsWithinOneSecond) {
    const Mode mode = std::get<0>(GetParam());
    const Burst& burst = kNaNBursts[std::get<1>(GetParam())];
    ASSERT_TRUE(library().ok()) << library().error();
    const BurstResult r = runBurst(mode, burst, kReleaseAuto);
    EXPECT_TRUE(r.cleanFinite);
    EXPECT_LE(r.finiteFrom, kSettledFrame) << "non-finite output "
                                           << double(r.finiteFrom) / kRate - kBurstAt - kBurstLength
                                           << " s after the burst";
    EXPECT_TRUE(r.metersSane) << "a meter left 0..1";
    EXPECT_LT(r.worstReductionDb, 0.5) << "gain-reduction meter off the clean twin's";
    EXPECT_LT(r.worstLevelDb, 0.5) << "output level off the clean twin's";
}

class InfiniteBurst : public ::testing::TestWithParam<std::tuple<Mode, int>> {};

TEST_P(InfiniteBurst, OutputFiniteWithinOneSecondAtEveryRelease) {
    const Mode mode = std::get<0>(GetParam());
    const Burst& burst = kInfiniteBursts[std::get<1>(GetParam())];
    ASSERT_TRUE(library().ok()) << library().error();
    for (const float release : {kReleaseFastest, kReleaseAuto}) {
        const BurstResult r = runBurst(mode, burst, release);
        EXPECT_TRUE(r.cleanFinite);
        EXPECT_LE(r.finiteFrom, kSettledFrame)
            << "release " << release << ": non-finite output "
            << double(r.finiteFrom) / kRate - kBurstAt - kBurstLength << " s after the burst";
        EXPECT_TRUE(r.metersSane) << "release " << release << ": a meter left 0..1";
    }
}

// Non-finite samples reach the engines and the make-up stage as silence, so
// an infinite burst is forgotten as quickly as a NaN burst, at every release
// and in every make-up mode.
TEST_P(InfiniteBurst, CompressionReturnsWithinOneSecondAtEveryRelease) {
    const Mode mode = std::get<0>(GetParam());
    const Burst& burst = kInfiniteBursts[std::get<1>(GetParam())];
    ASSERT_TRUE(library().ok()) << library().error();
    for (const float release : {kReleaseFastest, kReleaseAuto}) {
        const BurstResult r = runBurst(mode, burst, release);
        EXPECT_LT(r.worstReductionDb, 0.5) << "release " << release << ": gain-reduction meter off the clean twin's";
        EXPECT_LT(r.worstLevelDb, 0.5) << "release " << release << ": output level off the clean twin's";
    }
}

const Mode kModes[] = {{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}, {2, 1}};

template <size_t N>
auto burstNames(const Burst (&bursts)[N]) {
    return [&bursts](const ::testing::TestParamInfo<std::tuple<Mode, int>>& info) {
        return modeName(std::get<0>(info.param)) + "_" + bursts[std::get<1>(info.param)].name;
    };
}

INSTANTIATE_TEST_SUITE_P(EveryMode, NaNBurst,
                         ::testing::Combine(::testing::ValuesIn(kModes),
                                            ::testing::Range(0, static_cast<int>(std::size(kNaNBursts)))),
                         burstNames(kNaNBursts));
INSTANTIATE_TEST_SUITE_P(EveryMode, InfiniteBurst,
                         ::testing::Combine(::testing::ValuesIn(kModes),
                                            ::testing::Range(0, static_cast<int>(std::size(kInfiniteBursts)))),
                         burstNames(kInfiniteBursts));

// ---------------------------------------------------------------------------
// Finite input, however extreme, gives finite output, up to the largest float.

struct Extreme {
    const char* name;
    float (*sample)(int32_t frame, int channel);
};

uint32_t hashOf(int32_t i, int c) {
    uint32_t x = static_cast<uint32_t>(i) * 2654435761u + static_cast<uint32_t>(c) * 40503u;
    x ^= x >> 15;
    x *= 2246822519u;
    return x ^ (x >> 13);
}
float unit(int32_t i, int c) { return static_cast<float>(hashOf(i, c) >> 8) / 8388608.0f - 1.0f; }

const Extreme kExtremes[] = {
    {"FullScaleSquare", [](int32_t i, int) { return (i / 24) % 2 ? 1.0f : -1.0f; }},
    {"PlusSixtyDbNoise", [](int32_t i, int c) { return 1000.0f * unit(i, c); }},
    {"HugeNoise", [](int32_t i, int c) { return 1e15f * unit(i, c); }},
    {"HugeImpulses", [](int32_t i, int) { return i % 4801 == 0 ? 1e30f : 0.0f; }},
    {"HugeSquare", [](int32_t i, int) { return (i / 100) % 2 ? 1e30f : -1e30f; }},
    {"HugeAlternating", [](int32_t i, int) { return i % 2 ? 1e30f : -1e30f; }},
    {"LargestFloatAlternating", [](int32_t i, int) { return i % 2 ? FLT_MAX : -FLT_MAX; }},
    {"LargestFloatSquare", [](int32_t i, int) { return (i / 7) % 2 ? FLT_MAX : -FLT_MAX; }},
    {"DenormalNoise", [](int32_t i, int c) { return 1e-40f * unit(i, c); }},
    {"SmallestNormals", [](int32_t i, int c) { return FLT_MIN * unit(i, c); }},
    {"DcFullScale", [](int32_t, int) { return 1.0f; }},
    {"SilenceWithRareClicks", [](int32_t i, int c) { return i % 12000 == 0 && c == 0 ? 0.9f : 0.0f; }},
};

class ExtremeInput : public ::testing::TestWithParam<std::tuple<Mode, int>> {};

TEST_P(ExtremeInput, OutputStaysFinite) {
    const Mode mode = std::get<0>(GetParam());
    const Extreme& extreme = kExtremes[std::get<1>(GetParam())];
    ASSERT_TRUE(library().ok()) << library().error();
    const auto n = static_cast<int32_t>(1.5 * kRate);
    testsignal::Stereo input = testsignal::music(kRate, 0.5);
    const int32_t lead = input.frames();
    input.left.resize(static_cast<size_t>(lead + n));
    input.right.resize(static_cast<size_t>(lead + n));
    for (int32_t i = 0; i < n; ++i) {
        input.left[static_cast<size_t>(lead + i)] = extreme.sample(i, 0);
        input.right[static_cast<size_t>(lead + i)] = extreme.sample(i, 1);
    }
    Compressor c(mode);
    ASSERT_TRUE(c.ok());
    const testsignal::Stereo out = c.process(input);
    const int32_t finite = finiteFrom(out);
    EXPECT_EQ(finite, 0) << "non-finite output up to frame " << finite - 1 << " of " << out.frames();
    EXPECT_TRUE(c.metersSane());
}

INSTANTIATE_TEST_SUITE_P(EveryMode, ExtremeInput,
                         ::testing::Combine(::testing::ValuesIn(kModes),
                                            ::testing::Range(0, static_cast<int>(std::size(kExtremes)))),
                         [](const ::testing::TestParamInfo<std::tuple<Mode, int>>& info) {
                             return modeName(std::get<0>(info.param)) + "_" +
                                    kExtremes[std::get<1>(info.param)].name;
                         });

}  // namespace
