// Bit-exact reference renders of CompressorEngine on its own: for each sample
// rate and each processing factor, one long deterministic programme that walks
// through every ratio, attack and release choice (fixed and "Auto"), the
// side-chain filter off and on at every corner, thresholds across the range,
// levels from silence to the detector's ceiling, rising and falling steps
// (so that the solver runs), NaN and infinity bursts, and chunk sizes from 1
// to more than 32 frames. Every output sample, every meter value and the
// detector state after each segment go into a 64-bit FNV-1a hash of their bit
// patterns. Speed work on the engine, the gain computer or the half-band
// filters must leave every hash alone.
//
// The C maths library's results may differ in the last bit between processors
// (x86_64 glibc takes FMA code paths when the CPU has FMA) and the ARM builds,
// and a NaN made from infinities (inf - inf in the half-band filters) has a
// different sign bit on x86_64, so each platform has its own recorded table. Record one with
// VELLUMCREST_PRINT_ENGINE_HASHES=1 ("x86_64", a processor without FMA and
// AVX2, was recorded under qemu-x86_64 -cpu Nehalem).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "compressor/ParameterTable.h"
#include "dsp/CompressorEngine.h"
#include "tests/support/RecordedHash.h"

namespace {

// Settings of segment k. The indices cycle with different periods, so that
// over the programme every choice meets many of the others.
struct Segment {
    int ratio;        // step of kRatioSteps
    int attack;       // step of kAttackSteps
    int release;      // step of kReleaseSteps, vellumcrest::kAutoReleaseStep for "Auto"
    int sidechain;    // step of kScFilterSteps
    double threshold; // dB
    float level;      // peak of the programme in this segment (linear)
    int event;        // 0 none, 1 NaN burst left, 2 infinity burst right, 3 silence
};

constexpr int kSegments = 60;
constexpr int kSegmentFrames = 1024;
// Linear peaks: silence, near the floor, quiet, around the knee, loud, over
// full scale, at and beyond the detector ceiling.
constexpr float kLevels[] = {0.0f, 3e-7f, 0.004f, 0.05f, 0.3f, 1.0f, 4.0f, 2e6f};
constexpr int kLevelCount = sizeof kLevels / sizeof kLevels[0];
constexpr double kThresholds[] = {-40.0, -30.0, -18.0, -6.0, 0.0, 10.0, -24.5};
constexpr int kThresholdCount = sizeof kThresholds / sizeof kThresholds[0];

Segment segment(int k) {
    Segment s;
    s.ratio = k % vellumcrest::countOf(vellumcrest::kRatioSteps);
    s.attack = (k / 3) % vellumcrest::countOf(vellumcrest::kAttackSteps);
    s.release = k % vellumcrest::countOf(vellumcrest::kReleaseSteps);
    s.sidechain = (3 * k + k / 5) % vellumcrest::countOf(vellumcrest::kScFilterSteps);
    s.threshold = kThresholds[k % kThresholdCount];
    s.level = kLevels[(5 * k + 3) % kLevelCount];
    s.event = k % 7 == 3 ? 1 : k % 7 == 5 ? 2 : k % 11 == 8 ? 3 : 0;
    return s;
}

EngineSettings settingsOf(const Segment& g) {
    EngineSettings s;
    s.ratio = vellumcrest::kRatioSteps[g.ratio].setting;
    s.attackTime = vellumcrest::kAttackSteps[g.attack].setting;
    s.levelOffsetDb = -24.0 - g.threshold;
    if (g.release == vellumcrest::kAutoReleaseStep) {
        s.autoRelease = 1;
        s.autoFastScale = kAutoFastScale;
        s.autoSlowAttackScale = kAutoSlowAttackScale;
        s.autoSlowReleaseScale = kAutoSlowReleaseScale;
    } else {
        s.releaseTime = vellumcrest::kReleaseSteps[g.release].setting;
    }
    return s;
}

// Deterministic stereo programme without maths-library calls (their results
// differ between platforms): two float resonators y[n] = c*y[n-1] - y[n-2]
// (c = 2 cos w) plus LCG noise, under an envelope that holds the segment's
// level, steps up by 18 dB, then falls by 34 dB.
struct Programme {
    float l1 = 0.0f, l2 = 0.5f;    // left resonator, w ~ 2 pi 0.011
    float r1 = 0.0f, r2 = -0.4f;   // right resonator, w ~ 2 pi 0.0031
    uint32_t noise = 987654321u;

    void next(float envelope, float& left, float& right) {
        const float l = 1.9952245f * l1 - l2;
        l2 = l1;
        l1 = l;
        const float r = 1.9996207f * r1 - r2;
        r2 = r1;
        r1 = r;
        noise = noise * 1664525u + 1013904223u;
        const float n = static_cast<float>(noise >> 8) / 8388608.0f - 1.0f;
        left = envelope * (l + 0.1f * n);
        right = envelope * (0.7f * r - 0.05f * n);
    }
};

struct RenderCase {
    double rate;
    int factor;
};

uint64_t render(const RenderCase& c) {
    static CompressorEngine engine;  // large: keep it off the stack
    engine = CompressorEngine{};
    engine.prepare(c.factor, c.rate);
    engine.reset();

    Programme programme;
    recorded::Hash h;
    std::vector<float> inL(kSegmentFrames), inR(kSegmentFrames);
    std::vector<float> outL(kSegmentFrames), outR(kSegmentFrames), meter(kSegmentFrames);
    const int chunks[] = {32, 7, 1, 45, 19, 32, 3, 25, 64, 11};
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    bool wasAuto = false;
    for (int k = 0; k < kSegments; ++k) {
        const Segment g = segment(k);
        for (int i = 0; i < kSegmentFrames; ++i) {
            const float envelope = i < 400 ? g.level : i < 700 ? g.level * 8.0f : g.level * 0.02f;
            programme.next(envelope, inL[i], inR[i]);
            if (g.event == 1 && i >= 300 && i < 316) inL[i] = nan;
            if (g.event == 2 && i >= 200 && i < 203) inR[i] = i == 201 ? -inf : inf;
            if (g.event == 3) inL[i] = inR[i] = 0.0f;
        }
        // As the plug-in does between blocks: filter, then configuration, then
        // the slow state seeded when "Auto" comes on.
        engine.setSidechainHighpass(vellumcrest::kScFilterSteps[g.sidechain].setting);
        engine.configure(settingsOf(g));
        const bool isAuto = g.release == vellumcrest::kAutoReleaseStep;
        if (isAuto && !wasAuto) engine.seedSlowRelease();
        wasAuto = isAuto;

        for (int done = 0, call = 0; done < kSegmentFrames; ++call) {
            const int n = std::min(chunks[(k + call) % 10], kSegmentFrames - done);
            engine.process(inL.data() + done, inR.data() + done, outL.data() + done,
                           outR.data() + done, n, meter.data() + done);
            done += n;
        }
        h.addFloats(outL.data(), kSegmentFrames);
        h.addFloats(outR.data(), kSegmentFrames);
        h.addFloats(meter.data(), kSegmentFrames);
        const float state[2] = {engine.reductionDb(), engine.slowReductionDb()};
        h.addFloats(state, 2);
    }
    // The release tail as the top level runs it: the detector on zeros.
    const float zeros[64] = {};
    engine.configure(settingsOf(segment(4)));
    for (int pass = 0; pass < 8; ++pass) {
        float gain[64];
        engine.runDetector(zeros, zeros, 64, gain);
        h.addFloats(gain, 64);
    }
    return h.value;
}

struct Recorded {
    const char* platform;
    double rate;
    int factor;
    uint64_t hash;
};

// Recorded from the engine before any speed work; re-record only for an
// intended change of the processing itself.
const Recorded kRecorded[] = {
    {"x86_64-fma", 44100.0, 1, 0x7b06893de78b9913ull},
    {"x86_64-fma", 44100.0, 2, 0x32311d142559aa58ull},
    {"x86_64-fma", 48000.0, 1, 0x95ba4214e7906cddull},
    {"x86_64-fma", 48000.0, 2, 0xc40dcb4641dbb09bull},
    {"x86_64-fma", 96000.0, 1, 0xa8f6e47fe3cf5f31ull},
    {"x86_64-fma", 96000.0, 2, 0x68b4a839326a7381ull},
    {"x86_64", 44100.0, 1, 0x7b06893de78b9913ull},
    {"x86_64", 44100.0, 2, 0x32311d142559aa58ull},
    {"x86_64", 48000.0, 1, 0x95ba4214e7906cddull},
    {"x86_64", 48000.0, 2, 0xc40dcb4641dbb09bull},
    {"x86_64", 96000.0, 1, 0xa8f6e47fe3cf5f31ull},
    {"x86_64", 96000.0, 2, 0x68b4a839326a7381ull},
    {"armhf", 44100.0, 1, 0x7b06893de78b9913ull},
    {"armhf", 44100.0, 2, 0x2a9ce2d9ae3f6e58ull},
    {"armhf", 48000.0, 1, 0x95ba4214e7906cddull},
    {"armhf", 48000.0, 2, 0x3c980cb399dd2e9bull},
    {"armhf", 96000.0, 1, 0xa8f6e47fe3cf5f31ull},
    {"armhf", 96000.0, 2, 0x866567858ba97081ull},
    {"aarch64", 44100.0, 1, 0x7b06893de78b9913ull},
    {"aarch64", 44100.0, 2, 0x2a9ce2d9ae3f6e58ull},
    {"aarch64", 48000.0, 1, 0x95ba4214e7906cddull},
    {"aarch64", 48000.0, 2, 0x3c980cb399dd2e9bull},
    {"aarch64", 96000.0, 1, 0xa8f6e47fe3cf5f31ull},
    {"aarch64", 96000.0, 2, 0x866567858ba97081ull},
};

class EngineRenderHash : public ::testing::TestWithParam<RenderCase> {};

TEST_P(EngineRenderHash, RendersBitForBitAsRecorded) {
    const RenderCase c = GetParam();
    const uint64_t hash = render(c);
    const std::string platform = recorded::platformKey();
    if (std::getenv("VELLUMCREST_PRINT_ENGINE_HASHES") != nullptr)
        std::printf("    {\"%s\", %.1f, %d, 0x%016llxull},\n", platform.c_str(), c.rate, c.factor,
                    static_cast<unsigned long long>(hash));
    for (const Recorded& r : kRecorded) {
        if (platform == r.platform && r.rate == c.rate && r.factor == c.factor) {
            EXPECT_EQ(hash, r.hash) << "the engine's output is no longer bit-identical";
            return;
        }
    }
    GTEST_SKIP() << "no recorded hash for " << platform
                 << " (record with VELLUMCREST_PRINT_ENGINE_HASHES=1)";
}

TEST(EngineRenderHash, RenderIsDeterministicAndSeesTheSettings) {
    // Two renders of one case agree (the comparison measures the code, not
    // leftover state), and the two factors differ (the hash sees the output).
    const uint64_t a = render({48000.0, 1});
    EXPECT_EQ(a, render({48000.0, 1}));
    EXPECT_NE(a, render({48000.0, 2}));
}

INSTANTIATE_TEST_SUITE_P(RatesAndFactors, EngineRenderHash,
                         ::testing::Values(RenderCase{44100.0, 1}, RenderCase{44100.0, 2},
                                           RenderCase{48000.0, 1}, RenderCase{48000.0, 2},
                                           RenderCase{96000.0, 1}, RenderCase{96000.0, 2}),
                         [](const ::testing::TestParamInfo<RenderCase>& info) {
                             return std::to_string(static_cast<int>(info.param.rate)) + "Hz_x" +
                                    std::to_string(info.param.factor);
                         });

}  // namespace
