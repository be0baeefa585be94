// The LV2 binary against the VST 2 binary in the host situations only the
// LV2 side meets: control port values out of range or NaN, runs of zero
// frames, in-place buffers, blocks longer than the stated maximum, no
// options feature, re-activation, subnormal input and two instances, every
// output sample and read-out compared bit for bit. The scenarios every
// edition shares (settings, block sizes, changes) are in
// edition_suite_test.cpp.
#include <gtest/gtest.h>

#include <lv2/core/lv2.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "compressor/Identity.h"
#include "compressor/ParameterTable.h"
#include "lv2/Ports.h"
#include "testhost/Lv2Host.h"
#include "testhost/TestHost.h"
#include "tests/robustness/TestSignal.h"

namespace {

using vellumcrest::kParameterCount;
using vellumcrest::kParameterTable;

constexpr double kRate = 48000.0;
constexpr int32_t kVst2DefaultBlock = lv2ports::kDefaultMaxBlock;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

testhost::Library& vst2Library() {
    static testhost::Library library(VELLUMCREST_PLUGIN_PATH);
    return library;
}
testhost::Lv2Library& lv2Library() {
    static testhost::Lv2Library library(VELLUMCREST_LV2_PATH, lv2ports::kUri);
    return library;
}

// One second of music followed by half a second of silence (long enough for
// the plug-in to fall asleep).
const testsignal::Stereo& input() {
    static const testsignal::Stereo signal = [] {
        testsignal::Stereo s = testsignal::music(kRate, 1.0);
        s.left.resize(s.left.size() + static_cast<size_t>(kRate / 2), 0.0f);
        s.right.resize(s.right.size() + static_cast<size_t>(kRate / 2), 0.0f);
        return s;
    }();
    return signal;
}

// The same music scaled into the subnormal range: what the processing makes
// of it depends on flush-to-zero being in force, as it is in the VST 2 frame.
const testsignal::Stereo& subnormalInput() {
    static const testsignal::Stereo signal = [] {
        testsignal::Stereo s = input();
        for (std::vector<float>* channel : {&s.left, &s.right})
            for (float& x : *channel) x *= 1e-39f;
        return s;
    }();
    return signal;
}

// Plain values by parameter index (read-outs unused).
struct Settings {
    float plain[kParameterCount];
};

Settings defaults() {
    Settings s{};
    for (int32_t i = 0; i < kParameterCount; ++i) s.plain[i] = kParameterTable[i].defaultValue;
    return s;
}

// The normalised value a VST 2 host sends for a plain value in range.
float normalisedFor(int32_t index, float plain) {
    const vellumcrest::ParameterInfo& p = kParameterTable[index];
    if (p.kind == ParameterKind::Switch) return plain >= 0.5f ? 1.0f : 0.0f;
    if (p.steps > 0) return plain / static_cast<float>(p.steps - 1);
    return (plain - p.minValue) / (p.maxValue - p.minValue);
}

// A read-out's value cell in dB, as the parameter maps it.
float readOutDb(int32_t index, float normalised) {
    const vellumcrest::ParameterInfo& p = kParameterTable[index];
    return std::fma(normalised, p.maxValue - p.minValue, p.minValue);
}

// A parameter change at the first block that starts at or after `frame`:
// `lv2Value` goes into the LV2 control port, `vst2Plain` is what the VST 2
// host sets (they differ only for values the LV2 side must limit or ignore).
struct Change {
    int32_t frame;
    int32_t index;
    float lv2Value;
    float vst2Plain;
};

// The LV2 port gets the plain value as its port value (a stepped parameter's
// step value in its label's unit).
Change change(int32_t frame, int32_t index, float plain) {
    return {frame, index, lv2ports::portValue(index, plain), plain};
}

struct RunPlan {
    Settings start = defaults();
    std::vector<Change> changes;
    int32_t blockSize = 512;
    int32_t statedMax = 0;        // 0: the block size; -1: the LV2 host offers no options
    bool inPlace = false;         // LV2 input and output ports on the same buffers
    bool zeroFrameRuns = false;   // LV2 run(0) before every block
    int32_t restartAt = -1;       // deactivate/activate (VST 2: suspend/resume) here
    bool subnormal = false;       // subnormalInput() in place of input()
};

const testsignal::Stereo& inputOf(const RunPlan& plan) {
    return plan.subnormal ? subnormalInput() : input();
}

struct Rendered {
    std::vector<float> left, right;
    std::vector<float> readOuts;  // three per block, in dB
};

int32_t statedMaxOf(const RunPlan& plan) {
    return plan.statedMax == 0 ? plan.blockSize : plan.statedMax;
}

Rendered renderVst2(const RunPlan& plan) {
    const testsignal::Stereo& in = inputOf(plan);
    const int32_t n = in.frames();
    Rendered out;
    out.left.assign(static_cast<size_t>(n), 0.0f);
    out.right.assign(static_cast<size_t>(n), 0.0f);
    testhost::Instance vst(vst2Library());
    vst.recordCalls = false;
    EXPECT_NE(vst.open(), nullptr);
    vst.setSampleRate(static_cast<float>(kRate));
    vst.setBlockSize(statedMaxOf(plan) > 0 ? statedMaxOf(plan) : kVst2DefaultBlock);
    for (int32_t i = 0; i < kParameterCount; ++i)
        if (!kParameterTable[i].readOut()) vst.setParameter(i, normalisedFor(i, plan.start.plain[i]));
    vst.resume();
    size_t next = 0;
    bool restarted = false;
    std::vector<float> inL = in.left, inR = in.right;  // the host may not write its input
    for (int32_t pos = 0; pos < n; pos += plan.blockSize) {
        const int32_t frames = std::min(plan.blockSize, n - pos);
        if (!restarted && plan.restartAt >= 0 && pos >= plan.restartAt) {
            vst.suspend();
            vst.resume();
            restarted = true;
        }
        for (; next < plan.changes.size() && plan.changes[next].frame <= pos; ++next) {
            const Change& c = plan.changes[next];
            vst.setParameter(c.index, normalisedFor(c.index, c.vst2Plain));
        }
        vst.processStereo(inL.data() + pos, inR.data() + pos, out.left.data() + pos,
                          out.right.data() + pos, frames);
        for (int32_t index : vellumcrest::kReadOuts)
            out.readOuts.push_back(readOutDb(index, vst.getParameter(index)));
    }
    return out;
}

// The control ports of one LV2 instance, connected for its lifetime.
struct Lv2Ports {
    float value[lv2ports::kPortCount] = {};
};

std::unique_ptr<testhost::Lv2Instance> makeLv2(const RunPlan& plan, Lv2Ports& ports) {
    testhost::Lv2Instance::Setup setup;
    setup.sampleRate = kRate;
    setup.maxBlockLength = statedMaxOf(plan) > 0 ? statedMaxOf(plan) : 0;
    auto lv2 = std::make_unique<testhost::Lv2Instance>(lv2Library(), setup);
    EXPECT_TRUE(lv2->ok());
    for (uint32_t p = lv2ports::kFirstParameter; p < lv2ports::kPortCount; ++p)
        lv2->connect(p, &ports.value[p]);
    for (int32_t i = 0; i < kParameterCount; ++i)
        ports.value[lv2ports::parameterPort(i)] = lv2ports::portValue(i, plan.start.plain[i]);
    return lv2;
}

// One LV2 instance rendering the input block by block as a host does.
class Lv2Session {
public:
    explicit Lv2Session(const RunPlan& plan) : plan_(plan) {
        const testsignal::Stereo& in = inputOf(plan);
        inL_ = in.left;
        inR_ = in.right;
        out.left.assign(inL_.size(), 0.0f);
        out.right.assign(inR_.size(), 0.0f);
        if (plan.inPlace) {
            out.left = inL_;
            out.right = inR_;
        }
        lv2_ = makeLv2(plan, ports_);
        lv2_->activate();
    }

    // The block starting at frame `pos`.
    void block(int32_t pos) {
        const int32_t n = static_cast<int32_t>(inL_.size());
        const auto frames = static_cast<uint32_t>(std::min(plan_.blockSize, n - pos));
        if (!restarted_ && plan_.restartAt >= 0 && pos >= plan_.restartAt) {
            lv2_->deactivate();
            lv2_->activate();
            restarted_ = true;
        }
        for (; next_ < plan_.changes.size() && plan_.changes[next_].frame <= pos; ++next_) {
            const Change& c = plan_.changes[next_];
            ports_.value[lv2ports::parameterPort(c.index)] = c.lv2Value;
        }
        float* outL = out.left.data() + pos;
        float* outR = out.right.data() + pos;
        lv2_->connect(lv2ports::kInLeft, plan_.inPlace ? outL : inL_.data() + pos);
        lv2_->connect(lv2ports::kInRight, plan_.inPlace ? outR : inR_.data() + pos);
        lv2_->connect(lv2ports::kOutLeft, outL);
        lv2_->connect(lv2ports::kOutRight, outR);
        if (plan_.zeroFrameRuns) lv2_->run(0);
        lv2_->run(frames);
        EXPECT_EQ(ports_.value[lv2ports::kLatency], 127.0f);
        for (int32_t index : vellumcrest::kReadOuts)
            out.readOuts.push_back(ports_.value[lv2ports::parameterPort(index)]);
    }

    Rendered out;

private:
    RunPlan plan_;
    std::vector<float> inL_, inR_;
    Lv2Ports ports_;
    std::unique_ptr<testhost::Lv2Instance> lv2_;
    size_t next_ = 0;
    bool restarted_ = false;
};

Rendered renderLv2(const RunPlan& plan) {
    Lv2Session session(plan);
    for (int32_t pos = 0; pos < inputOf(plan).frames(); pos += plan.blockSize) session.block(pos);
    return session.out;
}

// Index of the first sample whose bits differ, or -1.
int64_t firstDifference(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.size() != b.size()) return 0;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::memcmp(&a[i], &b[i], sizeof(float)) != 0) return static_cast<int64_t>(i);
    return -1;
}

void expectIdentical(const Rendered& vst2, const Rendered& lv2) {
    const int64_t left = firstDifference(vst2.left, lv2.left);
    const int64_t right = firstDifference(vst2.right, lv2.right);
    EXPECT_EQ(left, -1) << "left differs first at frame " << left << ": VST 2 "
                        << (left >= 0 ? vst2.left[static_cast<size_t>(left)] : 0.0f) << ", LV2 "
                        << (left >= 0 ? lv2.left[static_cast<size_t>(left)] : 0.0f);
    EXPECT_EQ(right, -1) << "right differs first at frame " << right;
    const int64_t meters = firstDifference(vst2.readOuts, lv2.readOuts);
    EXPECT_EQ(meters, -1) << "read-out " << meters % 3 << " differs first after block "
                          << meters / 3;
}

constexpr int32_t kHalf = 24000;

struct Scenario {
    const char* name;
    std::vector<std::pair<int32_t, float>> start;  // plain values that differ from the defaults
    std::vector<Change> changes;
};

RunPlan specOf(const Scenario& scenario, int32_t blockSize) {
    RunPlan plan;
    for (const auto& [index, plain] : scenario.start) plan.start.plain[index] = plain;
    plan.changes = scenario.changes;
    plan.blockSize = blockSize;
    return plan;
}

// Every make-up mode, both qualities, power off, the quality and power
// switches, release "Auto" and the side-chain filter, each with a change of
// a parameter half-way.
const Scenario kScenarios[] = {
    {"NoGainNative",
     {{vellumcrest::kThreshold, -20.0f}, {vellumcrest::kAttack, 2.0f}, {vellumcrest::kRelease, 1.0f}},
     {change(kHalf, vellumcrest::kThreshold, -30.0f)}},
    {"AutoGainAutoReleaseScFilter",
     {{vellumcrest::kGainMode, 1.0f}, {vellumcrest::kThreshold, -24.0f}, {vellumcrest::kScFilter, 2.0f}},
     {change(kHalf, vellumcrest::kRatio, 2.0f)}},
    {"Maximize2x",
     {{vellumcrest::kGainMode, 2.0f}, {vellumcrest::kQuality, 1.0f}, {vellumcrest::kThreshold, -18.0f},
      {vellumcrest::kAttack, 0.0f}},
     {change(kHalf, vellumcrest::kAttack, 5.0f)}},
    {"QualitySwitches",
     {{vellumcrest::kThreshold, -20.0f}},
     {change(12000, vellumcrest::kQuality, 1.0f), change(36000, vellumcrest::kQuality, 0.0f)}},
    {"PowerOffThenOn",
     {{vellumcrest::kPower, 0.0f}, {vellumcrest::kThreshold, -20.0f}},
     {change(kHalf, vellumcrest::kPower, 1.0f)}},
    {"PowerOnThenOff",
     {{vellumcrest::kGainMode, 1.0f}, {vellumcrest::kThreshold, -20.0f}},
     {change(kHalf, vellumcrest::kPower, 0.0f)}},
};

// Host situations only the LV2 binding meets; each against the VST 2 binary
// driven the equivalent way.
struct Situation {
    const char* name;
    void (*apply)(RunPlan&);
};

const Situation kSituations[] = {
    {"InPlace", [](RunPlan& s) { s.inPlace = true; }},
    {"InPlaceOddBlocks", [](RunPlan& s) { s.inPlace = true; s.blockSize = 333; }},
    {"ZeroFrameRuns", [](RunPlan& s) { s.zeroFrameRuns = true; s.blockSize = 64; }},
    {"BlocksLongerThanStatedMaximum", [](RunPlan& s) { s.statedMax = 64; }},
    {"NoOptionsFeature", [](RunPlan& s) { s.statedMax = -1; }},
    {"Reactivation", [](RunPlan& s) { s.restartAt = 30000; }},
    {"SubnormalInput", [](RunPlan& s) { s.subnormal = true; }},
};

class Lv2HostSituation : public ::testing::TestWithParam<Situation> {};

TEST_P(Lv2HostSituation, MatchesVst2) {
    ASSERT_TRUE(vst2Library().ok()) << vst2Library().error();
    ASSERT_TRUE(lv2Library().ok()) << lv2Library().error();
    RunPlan plan = specOf(kScenarios[1], 512);
    plan.changes.push_back(change(kHalf + 5000, vellumcrest::kThreshold, -12.0f));
    GetParam().apply(plan);
    expectIdentical(renderVst2(plan), renderLv2(plan));
}

INSTANTIATE_TEST_SUITE_P(Situations, Lv2HostSituation, ::testing::ValuesIn(kSituations),
                         [](const auto& info) { return std::string(info.param.name); });

// Control port values a host may send: the labels' numbers, out of range
// (limited), between steps (nearest step), NaN (the previous value stays). Each goes in half-way; the
// VST 2 side gets the value the LV2 side must have made of it.
struct PortValue {
    const char* name;
    int32_t index;
    float lv2Value;
    float vst2Plain;
};

// Port values are in the labels' units: ratio 2/4/10, attack in ms, release
// in s ("Auto" 0), side-chain filter in Hz ("Off" 0), quality 1/2; between
// two steps the nearer one, equally near the higher one.
const PortValue kPortValues[] = {
    {"ThresholdAboveRange", vellumcrest::kThreshold, 100.0f, 10.0f},
    {"ThresholdBelowRange", vellumcrest::kThreshold, -1e9f, -40.0f},
    {"ThresholdPlusInfinity", vellumcrest::kThreshold, kInf, 10.0f},
    {"ThresholdMinusInfinity", vellumcrest::kThreshold, -kInf, -40.0f},
    {"ThresholdNaNKeepsValue", vellumcrest::kThreshold, kNaN, -20.0f},
    {"RatioTwo", vellumcrest::kRatio, 2.0f, 0.0f},
    {"RatioTen", vellumcrest::kRatio, 10.0f, 2.0f},
    {"RatioAboveRange", vellumcrest::kRatio, 50.0f, 2.0f},
    {"RatioBelowRange", vellumcrest::kRatio, -3.0f, 0.0f},
    {"RatioPlusInfinity", vellumcrest::kRatio, kInf, 2.0f},
    {"RatioMinusInfinity", vellumcrest::kRatio, -kInf, 0.0f},
    {"RatioBetweenStepsDown", vellumcrest::kRatio, 2.9f, 0.0f},
    {"RatioBetweenStepsUp", vellumcrest::kRatio, 7.1f, 2.0f},
    {"RatioHalfWayGoesUp", vellumcrest::kRatio, 7.0f, 2.0f},
    {"AttackThreeMs", vellumcrest::kAttack, 3.0f, 3.0f},
    {"AttackTenthMs", vellumcrest::kAttack, 0.1f, 0.0f},
    {"AttackBetweenStepsDown", vellumcrest::kAttack, 19.0f, 4.0f},
    {"AttackBetweenStepsUp", vellumcrest::kAttack, 0.21f, 1.0f},
    {"ReleaseAutoIsZero", vellumcrest::kRelease, 0.0f, 4.0f},
    {"ReleaseNearZeroIsAuto", vellumcrest::kRelease, 0.04f, 4.0f},
    {"ReleaseNearTenthIsTenth", vellumcrest::kRelease, 0.06f, 0.0f},
    {"ReleaseOnePointTwo", vellumcrest::kRelease, 1.2f, 3.0f},
    {"ScFilterOffIsZero", vellumcrest::kScFilter, 0.0f, 0.0f},
    {"ScFilter150Hz", vellumcrest::kScFilter, 150.0f, 3.0f},
    {"ScFilterBetweenSteps", vellumcrest::kScFilter, 80.0f, 2.0f},
    {"QualityTwoIs2x", vellumcrest::kQuality, 2.0f, 1.0f},
    {"QualityOneIsNative", vellumcrest::kQuality, 1.0f, 0.0f},
    {"QualityZeroIsNative", vellumcrest::kQuality, 0.0f, 0.0f},
    {"GainModeMaximize", vellumcrest::kGainMode, 2.0f, 2.0f},
    {"GainModeNaNKeepsValue", vellumcrest::kGainMode, kNaN, 1.0f},
    {"PowerNearOff", vellumcrest::kPower, 0.3f, 0.0f},
    {"PowerNaNKeepsValue", vellumcrest::kPower, kNaN, 1.0f},
};

class Lv2PortValue : public ::testing::TestWithParam<PortValue> {};

TEST_P(Lv2PortValue, IsLimitedOrIgnored) {
    ASSERT_TRUE(vst2Library().ok()) << vst2Library().error();
    ASSERT_TRUE(lv2Library().ok()) << lv2Library().error();
    const PortValue& v = GetParam();
    RunPlan plan = specOf(kScenarios[1], 64);
    plan.start.plain[vellumcrest::kThreshold] = -20.0f;
    plan.changes = {{kHalf, v.index, v.lv2Value, v.vst2Plain},
                    // A valid value after it still takes effect.
                    change(kHalf + 8000, vellumcrest::kAttack, 1.0f)};
    expectIdentical(renderVst2(plan), renderLv2(plan));
}

INSTANTIATE_TEST_SUITE_P(PortValues, Lv2PortValue, ::testing::ValuesIn(kPortValues),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Lv2Binding, TwoInstancesInOneProcessAreIndependent) {
    ASSERT_TRUE(vst2Library().ok()) << vst2Library().error();
    ASSERT_TRUE(lv2Library().ok()) << lv2Library().error();
    const RunPlan a = specOf(kScenarios[0], 64);
    const RunPlan b = specOf(kScenarios[2], 64);
    Lv2Session first(a), second(b);
    for (int32_t pos = 0; pos < input().frames(); pos += 64) {
        first.block(pos);
        second.block(pos);
    }
    expectIdentical(renderVst2(a), first.out);
    expectIdentical(renderVst2(b), second.out);
}

TEST(Lv2Binding, DescriptorAndOutputPortsBeforeAnyAudio) {
    ASSERT_TRUE(lv2Library().ok()) << lv2Library().error();
    EXPECT_STREQ(lv2Library().descriptorAt(0)->URI, "urn:corvallin:vellumcrest");
    EXPECT_EQ(lv2Library().descriptorAt(1), nullptr);
    RunPlan plan;
    Lv2Ports ports;
    for (float& v : ports.value) v = kNaN;
    auto lv2 = makeLv2(plan, ports);
    lv2->activate();
    lv2->run(0);  // no audio port connected: nothing is processed
    EXPECT_EQ(ports.value[lv2ports::kLatency], 127.0f);
    // Read-outs at rest: levels at the floor, no gain reduction.
    EXPECT_EQ(ports.value[lv2ports::parameterPort(vellumcrest::kInLevel)], -60.0f);
    EXPECT_EQ(ports.value[lv2ports::parameterPort(vellumcrest::kOutLevel)], -60.0f);
    EXPECT_EQ(ports.value[lv2ports::parameterPort(vellumcrest::kGainRed)], 0.0f);
}

// The bundle's Turtle files, generated at build time, carry the identity
// record's names and version: hosts that list plug-ins read them without
// loading the binary.
TEST(Lv2Bundle, DescriptionCarriesTheIdentityRecord) {
    const auto read = [](const char* name) {
        std::ifstream file(std::string(VELLUMCREST_LV2_BUNDLE) + "/" + name);
        return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    };
    const std::string manifest = read("manifest.ttl"), plugin = read("vellumcrest.ttl");
    ASSERT_FALSE(manifest.empty());
    ASSERT_FALSE(plugin.empty());
    const std::string subject = std::string("<") + vellumcrest::kIdentity.lv2Uri + ">";
    EXPECT_EQ(subject, "<urn:corvallin:vellumcrest>");
    EXPECT_NE(manifest.find(subject + "\n\ta lv2:Plugin ;\n\tlv2:binary <vellumcrest.so>"),
              std::string::npos)
        << manifest;
    const std::string quotedName = std::string("\"") + vellumcrest::kIdentity.name + "\"";
    for (const std::string& expected : {
             subject + "\n\ta lv2:Plugin , lv2:" + vellumcrest::kIdentity.lv2Class + " ;\n",
             "\tdoap:name " + quotedName + " ;\n\tdoap:license <" +
                 vellumcrest::kIdentity.licenseUri + ">",
             "\tfoaf:name \"" + std::string(vellumcrest::kIdentity.vendor) + "\"\n",
             "\tlv2:minorVersion " + std::to_string(vellumcrest::versionPart(1)) + " ;\n" +
                 "\tlv2:microVersion " + std::to_string(vellumcrest::versionPart(2)) + " ;\n",
             "\trdfs:comment \"" + std::string(vellumcrest::kIdentity.summary) + "\" ;\n",
         })
        EXPECT_NE(plugin.find(expected), std::string::npos) << expected;
}

}  // namespace
