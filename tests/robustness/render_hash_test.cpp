// Bit-exact reference renders: deterministic scenarios through the plug-in
// binary (every make-up mode, both qualities, fixed and automatic release,
// side-chain filter, threshold glide, a quality switch, power toggles, sleep
// and wake), each reduced to a 64-bit FNV-1a hash of every output sample and
// every meter value the host reads. Any change to the processing that moves a
// single bit of output changes a hash: speed work must leave them all alone.
//
// The hashes depend on the C maths library's exact results, which differ in
// the last bit between processors (x86_64 glibc picks FMA code paths when the
// CPU has FMA) and between ARM builds, so each platform has its own recorded
// table. Record one with VELLUMCREST_PRINT_RENDER_HASHES=1.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/robustness/TestSignal.h"
#include "tests/support/RecordedHash.h"
#include "testhost/TestHost.h"
#include "tests/support/Parameters.h"

namespace {

using namespace testparams;

testhost::Library& library() {
    static testhost::Library lib(VELLUMCREST_PLUGIN_PATH);
    return lib;
}

// One scripted step: parameter changes, then frames of music or silence.
struct Step {
    std::vector<std::pair<int32_t, float>> set;
    int32_t frames;
    bool silent;
};

struct Scenario {
    const char* name;
    float rate;
    std::vector<Step> steps;
};

std::vector<Scenario> scenarios() {
    const float t30 = thresholdValue(-30.0f), t18 = thresholdValue(-18.0f);
    return {
        {"NoGainNativeAutoRelease", 48000.0f, {{{{kThreshold, t30}}, 72000, false}}},
        {"AutoGain2xFixedReleaseFilter", 48000.0f,
         {{{{kGainMode, kAutoGain}, {kQuality, kTwice}, {kThreshold, t30}, {kRelease, stepValue(kRelease, 1)}, {kScFilter, stepValue(kScFilter, 2)}},
           72000, false}}},
        {"MaximizeNativeFastAttack", 44100.0f,
         {{{{kGainMode, kMaximize}, {kThreshold, t18}, {kRatio, stepValue(kRatio, 2)}, {kAttack, stepValue(kAttack, 0)}}, 66150, false}}},
        {"Maximize2xSlowAttack", 96000.0f,
         {{{{kGainMode, kMaximize}, {kQuality, kTwice}, {kThreshold, t30}, {kAttack, stepValue(kAttack, 5)}, {kRatio, stepValue(kRatio, 0)}},
           96000, false}}},
        {"GlideSwitchAndPower", 48000.0f,
         {{{{kThreshold, t18}}, 12000, false},
          {{{kThreshold, t30}, {kQuality, kTwice}}, 24000, false},
          {{{kPower, kPowerOff}}, 9000, false},
          {{{kPower, kPowerOn}, {kRelease, stepValue(kRelease, 4)}, {kQuality, kNative}}, 24000, false}}},
        {"SleepAndWake", 48000.0f,
         {{{{kThreshold, t30}, {kGainMode, kAutoGain}}, 24000, false},
          {{}, 48000, true},
          {{}, 24000, false},
          {{{kGainMode, kMaximize}}, 48000, true},
          {{{kRatio, stepValue(kRatio, 2)}}, 12000, true},
          {{}, 24000, false}}},
    };
}

uint64_t render(const Scenario& s) {
    testhost::Instance in(library());
    in.recordCalls = false;
    if (!in.open()) return 0;
    in.setSampleRate(s.rate);
    in.setBlockSize(512);
    in.resume();
    const testsignal::Stereo music = testsignal::music(s.rate, 8.0);
    std::vector<float> zeros(512, 0.0f), outL(512), outR(512);
    const int32_t sizes[] = {512, 512, 100, 512, 33, 512, 256, 1};
    recorded::Hash h;
    int32_t position = 0, block = 0;
    for (const Step& step : s.steps) {
        for (const auto& [index, value] : step.set) in.setParameter(index, value);
        for (int32_t done = 0; done < step.frames;) {
            const int32_t n = std::min(sizes[block++ % 8], step.frames - done);
            if (position + n > music.frames()) position = 0;
            float* l = step.silent ? zeros.data() : const_cast<float*>(music.left.data() + position);
            float* r = step.silent ? zeros.data() : const_cast<float*>(music.right.data() + position);
            in.processStereo(l, r, outL.data(), outR.data(), n);
            h.add(outL.data(), sizeof(float) * static_cast<size_t>(n));
            h.add(outR.data(), sizeof(float) * static_cast<size_t>(n));
            for (const int32_t m : {kInLevel, kOutLevel, kGainRed}) {
                const float v = in.getParameter(m);
                h.add(&v, sizeof v);
            }
            position += step.silent ? 0 : n;
            done += n;
        }
    }
    return h.value;
}

struct Recorded {
    const char* platform;
    const char* scenario;
    uint64_t hash;
};

// Recorded before any speed work; re-record only for an intended change of
// the processing itself.
const Recorded kRecorded[] = {
#include "tests/robustness/render_hashes.inc"
};

TEST(RenderHash, EveryScenarioRendersBitForBitAsRecorded) {
    ASSERT_TRUE(library().ok()) << library().error();
    const std::string platform = recorded::platformKey();
    const bool print = std::getenv("VELLUMCREST_PRINT_RENDER_HASHES") != nullptr;
    int compared = 0;
    for (const Scenario& s : scenarios()) {
        const uint64_t hash = render(s);
        if (print)
            std::printf("    {\"%s\", \"%s\", 0x%016llxull},\n", platform.c_str(), s.name,
                        static_cast<unsigned long long>(hash));
        for (const Recorded& r : kRecorded) {
            if (platform != r.platform || std::strcmp(r.scenario, s.name) != 0) continue;
            EXPECT_EQ(hash, r.hash) << s.name << ": the output is no longer bit-identical";
            ++compared;
        }
    }
    if (compared == 0 && !print)
        GTEST_SKIP() << "no recorded hashes for " << platform
                     << " (record them with VELLUMCREST_PRINT_RENDER_HASHES=1)";
}

TEST(RenderHash, RenderIsDeterministic) {
    // The same scenario twice in one process gives the same hash: the
    // comparison above measures the code, not leftover state or chance.
    ASSERT_TRUE(library().ok()) << library().error();
    const Scenario s = scenarios()[4];
    EXPECT_EQ(render(s), render(s));
}

}  // namespace
