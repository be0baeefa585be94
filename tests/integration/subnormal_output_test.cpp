// No subnormal sample leaves the plug-in, in any edition, quality, make-up
// mode or power state: a tone, then noise scaled into the subnormal range,
// through the VST 2, VST 3, CLAP and LV2 binaries. The arithmetic runs with
// flush-to-zero; the dry copy that the power switch passes through must
// flush too, so while the switch rests off the output is the input delayed
// by the latency with every subnormal sample as zero.
#include <gtest/gtest.h>

#include <lv2/core/lv2.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ClapFixture.h"
#include "Vst3Fixture.h"
#include "compressor/ParameterTable.h"
#include "lv2/Ports.h"
#include "testhost/Lv2Host.h"

namespace {

using vellumcrest::kParameterCount;
using vellumcrest::kParameterTable;
using namespace testparams;

constexpr float kRate = 48000.0f;
constexpr int32_t kBlock = 512;
constexpr int32_t kToneFrames = 3000;
constexpr int32_t kFrames = 12 * kBlock;
// Power states that switch do so at this block's start, in the subnormal part.
constexpr int32_t kSwitchFrame = 8 * kBlock;

enum class Edition { Vst2, Vst3, Clap, Lv2 };
enum class PowerState { Off, On, OnThenOff, OffThenOn };

const char* nameOf(Edition e) {
    switch (e) {
    case Edition::Vst2: return "Vst2";
    case Edition::Vst3: return "Vst3";
    case Edition::Clap: return "Clap";
    case Edition::Lv2: return "Lv2";
    }
    return "";
}
const char* nameOf(PowerState p) {
    switch (p) {
    case PowerState::Off: return "Off";
    case PowerState::On: return "On";
    case PowerState::OnThenOff: return "OnThenOff";
    case PowerState::OffThenOn: return "OffThenOn";
    }
    return "";
}

// Input: a loud tone (so that the compressor works and its histories fill),
// then noise of both signs from the smallest to the largest subnormal.
std::vector<float> inputChannel(int channel) {
    std::vector<float> x(kFrames);
    uint32_t seed = 0x9e3779b9u + static_cast<uint32_t>(channel);
    for (int32_t i = 0; i < kFrames; ++i) {
        if (i < kToneFrames) {
            x[i] = 0.7f * static_cast<float>(std::sin(0.05 * i + channel));
            continue;
        }
        seed = seed * 1664525u + 1013904223u;
        // A subnormal's bits: sign, exponent 0, a nonzero 23-bit fraction.
        const uint32_t fraction = (seed >> 9) | 1u;
        x[i] = std::bit_cast<float>((seed & 0x80000000u) | fraction);
    }
    return x;
}

bool subnormal(float x) { return std::fpclassify(x) == FP_SUBNORMAL; }

// x with a subnormal value as zero of its sign.
float flushed(float x) {
    const auto bits = std::bit_cast<uint32_t>(x);
    return (bits & 0x7f800000u) == 0 ? std::bit_cast<float>(bits & 0x80000000u) : x;
}

// One edition driven as its host does, by plain values (step numbers, dB).
class Driver {
public:
    virtual ~Driver() = default;
    // Sets every parameter before processing starts.
    virtual void start(const float (&plain)[kParameterCount]) = 0;
    // A change between blocks.
    virtual void set(int32_t index, float plain) = 0;
    virtual void process(float* inL, float* inR, float* outL, float* outR, int32_t n) = 0;
};

// The core's normalised value of a plain value (VST 2's and VST 3's terms).
float normalisedOf(int32_t index, float plain) {
    const vellumcrest::ParameterInfo& p = kParameterTable[index];
    if (p.steps > 0) return plain / static_cast<float>(p.steps - 1);
    return (plain - p.minValue) / (p.maxValue - p.minValue);
}

class Vst2Driver : public Driver {
public:
    Vst2Driver() : vst(pluginLibrary()) { EXPECT_NE(vst.open(), nullptr); }
    void start(const float (&plain)[kParameterCount]) override {
        vst.setSampleRate(kRate);
        vst.setBlockSize(kBlock);
        for (int32_t i = 0; i < kParameterCount; ++i)
            if (!kParameterTable[i].readOut()) set(i, plain[i]);
        vst.resume();
    }
    void set(int32_t index, float plain) override { vst.setParameter(index, normalisedOf(index, plain)); }
    void process(float* inL, float* inR, float* outL, float* outR, int32_t n) override {
        vst.processStereo(inL, inR, outL, outR, n);
    }
    testhost::Instance vst;
};

class Vst3Driver : public Driver {
public:
    Vst3Driver() : vst3(vst3Module()) { EXPECT_TRUE(vst3.ok()) << vst3.error(); }
    void start(const float (&plain)[kParameterCount]) override {
        EXPECT_TRUE(vst3.start(kRate, kBlock));
        for (int32_t i = 0; i < kParameterCount; ++i)
            if (!kParameterTable[i].readOut()) set(i, plain[i]);
    }
    void set(int32_t index, float plain) override {
        pending.push_back({static_cast<uint32_t>(index), 0, vst3_test::vst3Value(index, normalisedOf(index, plain))});
    }
    void process(float* inL, float* inR, float* outL, float* outR, int32_t n) override {
        float* in[2] = {inL, inR};
        float* out[2] = {outL, outR};
        EXPECT_EQ(vst3.process(in, out, n, pending), 0);
        pending.clear();
    }
    testhost::Vst3Instance vst3;
    std::vector<testhost::Vst3Point> pending;
};

class ClapDriver : public Driver {
public:
    ClapDriver() : clap(clapModule()) { EXPECT_TRUE(clap.ok()) << clap.error(); }
    void start(const float (&plain)[kParameterCount]) override {
        EXPECT_TRUE(clap.start(kRate, kBlock));
        for (int32_t i = 0; i < kParameterCount; ++i)
            if (!kParameterTable[i].readOut()) set(i, plain[i]);
    }
    void set(int32_t index, float plain) override {
        const double value = index == kPower ? 1.0 - plain : plain;  // bypass: power inverted
        pending.push_back({static_cast<uint32_t>(index), 0, value});
    }
    void process(float* inL, float* inR, float* outL, float* outR, int32_t n) override {
        float* in[2] = {inL, inR};
        float* out[2] = {outL, outR};
        EXPECT_NE(clap.process(in, out, static_cast<uint32_t>(n), pending), 0);
        pending.clear();
    }
    testhost::ClapInstance clap;
    std::vector<testhost::ClapPoint> pending;
};

testhost::Lv2Library& lv2Library() {
    static testhost::Lv2Library library(VELLUMCREST_LV2_PATH, lv2ports::kUri);
    return library;
}

class Lv2Driver : public Driver {
public:
    Lv2Driver() : lv2(lv2Library(), {kRate, kBlock}) {
        EXPECT_TRUE(lv2.ok());
        for (uint32_t p = lv2ports::kFirstParameter; p < lv2ports::kPortCount; ++p) lv2.connect(p, &ports[p]);
    }
    void start(const float (&plain)[kParameterCount]) override {
        for (int32_t i = 0; i < kParameterCount; ++i) set(i, plain[i]);
        lv2.activate();
    }
    void set(int32_t index, float plain) override {
        ports[lv2ports::parameterPort(index)] = lv2ports::portValue(index, plain);
    }
    void process(float* inL, float* inR, float* outL, float* outR, int32_t n) override {
        lv2.connect(lv2ports::kInLeft, inL);
        lv2.connect(lv2ports::kInRight, inR);
        lv2.connect(lv2ports::kOutLeft, outL);
        lv2.connect(lv2ports::kOutRight, outR);
        lv2.run(static_cast<uint32_t>(n));
    }
    testhost::Lv2Instance lv2;
    float ports[lv2ports::kPortCount] = {};
};

std::unique_ptr<Driver> driverFor(Edition e) {
    switch (e) {
    case Edition::Vst2: return std::make_unique<Vst2Driver>();
    case Edition::Vst3: return std::make_unique<Vst3Driver>();
    case Edition::Clap: return std::make_unique<ClapDriver>();
    case Edition::Lv2: return std::make_unique<Lv2Driver>();
    }
    return nullptr;
}

using Case = std::tuple<Edition, PowerState, int /*quality step*/, int /*make-up step*/>;

class SubnormalOutput : public ::testing::TestWithParam<Case> {};

TEST_P(SubnormalOutput, NoneLeavesThePlugin) {
    const auto [edition, power, quality, makeup] = GetParam();
    const bool onAtStart = power == PowerState::On || power == PowerState::OnThenOff;
    const bool onAtEnd = power == PowerState::On || power == PowerState::OffThenOn;
    float plain[kParameterCount];
    for (int32_t i = 0; i < kParameterCount; ++i) plain[i] = kParameterTable[i].defaultValue;
    plain[kThreshold] = -30.0f;
    plain[kQuality] = static_cast<float>(quality);
    plain[kGainMode] = static_cast<float>(makeup);
    plain[kPower] = onAtStart ? 1.0f : 0.0f;

    std::unique_ptr<Driver> driver = driverFor(edition);
    ASSERT_FALSE(::testing::Test::HasFailure());
    driver->start(plain);
    std::vector<float> inL = inputChannel(0), inR = inputChannel(1);
    const std::vector<float> keptL = inL, keptR = inR;
    std::vector<float> outL(kFrames, 1.0f), outR(kFrames, 1.0f);
    for (int32_t at = 0; at < kFrames; at += kBlock) {
        if (at == kSwitchFrame && onAtStart != onAtEnd) driver->set(kPower, onAtEnd ? 1.0f : 0.0f);
        driver->process(inL.data() + at, inR.data() + at, outL.data() + at, outR.data() + at, kBlock);
    }
    float peak = 0.0f;
    for (int32_t i = 0; i < kFrames; ++i) {
        ASSERT_FALSE(subnormal(outL[i]) || subnormal(outR[i]))
            << "frame " << i << ": " << outL[i] << " / " << outR[i];
        peak = std::max({peak, std::fabs(outL[i]), std::fabs(outR[i])});
    }
    EXPECT_GT(peak, 0.01f) << "the tone came through";
    if (power == PowerState::Off) {
        // Resting off: the input, delayed by the latency, subnormals as zeros.
        // (VST 3 and CLAP hosts send the settings with the first block, so
        // the switch fades from its default, on, during the first block.)
        for (int32_t i = 2 * kBlock; i < kFrames; ++i) {
            const int32_t from = i - compressor_test::kLatency;
            ASSERT_EQ(std::bit_cast<uint32_t>(outL[i]), std::bit_cast<uint32_t>(flushed(keptL[from]))) << i;
            ASSERT_EQ(std::bit_cast<uint32_t>(outR[i]), std::bit_cast<uint32_t>(flushed(keptR[from]))) << i;
        }
    }
}

std::string caseName(const ::testing::TestParamInfo<Case>& info) {
    static const char* const kQualities[] = {"Native", "2x"};
    static const char* const kModes[] = {"NoGain", "AutoGain", "Maximize"};
    const auto [edition, power, quality, makeup] = info.param;
    return std::string(nameOf(edition)) + "_Power" + nameOf(power) + "_" + kQualities[quality] + "_" +
           kModes[makeup];
}

INSTANTIATE_TEST_SUITE_P(
    EveryEdition, SubnormalOutput,
    ::testing::Combine(::testing::Values(Edition::Vst2, Edition::Vst3, Edition::Clap, Edition::Lv2),
                       ::testing::Values(PowerState::Off, PowerState::On, PowerState::OnThenOff,
                                         PowerState::OffThenOn),
                       ::testing::Values(0, 1), ::testing::Values(0, 1, 2)),
    caseName);

}  // namespace
