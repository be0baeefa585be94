// The VST 3 edition through the test host kit, in what only VST 3 has: its
// factory and identity, interfaces and references, buses and sample sizes,
// parameters, texts and typed values in normalised terms (the VST 2
// edition's), the bypass mapping, changes in several queues, 0-frame calls,
// read-outs as output parameter changes, the controller's state. What every
// edition shares in plain values (output bit for bit against the VST 2
// edition, changes inside a block, state across editions) is in
// edition_suite_test.cpp.
#include <cmath>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <travesty/audio_processor.h>
#include <travesty/component.h>
#include <travesty/edit_controller.h>
#include <travesty/factory.h>

#include "Vst3Fixture.h"
#include "compressor/Identity.h"

namespace {

using namespace testparams;
using testhost::Vst3Point;
using vst3_test::Setting;
using vst3_test::Stereo;
using vst3_test::sameBits;
using vst3_test::vst3Value;

constexpr uint64_t kMono = V3_SPEAKER_M;
constexpr uint64_t kStereo = V3_SPEAKER_L | V3_SPEAKER_R;
constexpr uint64_t kSurround51 = V3_SPEAKER_L | V3_SPEAKER_R | V3_SPEAKER_C | V3_SPEAKER_LFE |
                                 V3_SPEAKER_LS | V3_SPEAKER_RS;

// The class ids as hosts have stored them since the first release.
constexpr uint8_t kProcessorId[16] = {0x5A, 0x1E, 0x7C, 0x93, 0x4B, 0x0D, 0x4E, 0x21,
                                      0x9C, 0x63, 0x56, 0x6C, 0x6D, 0x63, 0x72, 0x01};
constexpr uint8_t kControllerId[16] = {0x5A, 0x1E, 0x7C, 0x93, 0x4B, 0x0D, 0x4E, 0x21,
                                       0x9C, 0x63, 0x56, 0x6C, 0x6D, 0x63, 0x72, 0x02};

TEST(Vst3Module, OneAudioModuleOfCorvallinWithAFixedId) {
    testhost::Vst3Module& module = vst3Module();
    ASSERT_TRUE(module.ok()) << module.error();
    EXPECT_EQ(module.vendor(), "Corvallin");
    const int32_t index = module.firstAudioModule();
    ASSERT_GE(index, 0);
    int audioModules = 0;
    for (const auto& c : module.classes()) audioModules += c.category == "Audio Module Class";
    EXPECT_EQ(audioModules, 1);
    const testhost::Vst3ClassInfo& c = module.classes()[static_cast<size_t>(index)];
    EXPECT_EQ(c.name, "Vellumcrest");
    EXPECT_EQ(c.vendor, "Corvallin");
    EXPECT_EQ(c.subCategories, "Fx|Dynamics");
    EXPECT_EQ(c.version, vellumcrest::kIdentity.version);
    EXPECT_EQ(std::memcmp(c.id.data(), kProcessorId, 16), 0);
    // The one other class: the edit controller the processor names.
    ASSERT_EQ(module.classes().size(), 2u);
    const testhost::Vst3ClassInfo& controller = module.classes()[index == 0 ? 1u : 0u];
    EXPECT_EQ(controller.category, "Component Controller Class");
    EXPECT_EQ(controller.name, "Vellumcrest Controller");
    EXPECT_EQ(std::memcmp(controller.id.data(), kControllerId, 16), 0);
}

// The bundle's moduleinfo.json describes every class the factory has, with
// the factory's own id, category, name, vendor, version and sub-categories.
TEST(Vst3Module, ModuleInfoDescribesTheFactorysClasses) {
    testhost::Vst3Module& module = vst3Module();
    ASSERT_TRUE(module.ok()) << module.error();
    std::ifstream file(std::string(VELLUMCREST_VST3_BUNDLE) + "/Contents/Resources/moduleinfo.json");
    ASSERT_TRUE(file.good());
    const std::string json((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_NE(json.find("\"Vendor\": \"" + module.vendor() + "\""), std::string::npos);
    ASSERT_EQ(module.classes().size(), 2u);
    for (const testhost::Vst3ClassInfo& c : module.classes()) {
        char hex[33];
        for (size_t k = 0; k < 16; ++k) std::snprintf(hex + 2 * k, 3, "%02X", c.id[k]);
        const size_t at = json.find(std::string("\"CID\": \"") + hex + "\"");
        ASSERT_NE(at, std::string::npos) << hex;
        const std::string record = json.substr(at, json.find('}', at) - at);
        std::string subCategories = "[";
        for (size_t from = 0; from < c.subCategories.size();) {
            const size_t bar = std::min(c.subCategories.find('|', from), c.subCategories.size());
            subCategories += (from ? ", \"" : "\"") + c.subCategories.substr(from, bar - from) + "\"";
            from = bar + 1;
        }
        subCategories += "]";
        for (const std::string& field :
             {"\"Category\": \"" + c.category + "\"", "\"Name\": \"" + c.name + "\"",
              "\"Vendor\": \"" + c.vendor + "\"", "\"Version\": \"" + c.version + "\"",
              "\"SDKVersion\": \"" + c.sdkVersion + "\"", "\"Sub Categories\": " + subCategories,
              "\"Cardinality\": " + std::to_string(c.cardinality)})
            EXPECT_NE(record.find(field), std::string::npos) << c.name << ": " << field;
    }
}

TEST(Vst3Module, ReferencesAndInterfacesAreExact) {
    testhost::Vst3Module& module = vst3Module();
    ASSERT_TRUE(module.ok());
    const uint32_t before = module.factoryReferences();
    {
        testhost::Vst3Instance instance(module);
        ASSERT_TRUE(instance.ok());
        auto* component = static_cast<v3_funknown**>(instance.component());
        // One more reference per query, one less per release; the host holds
        // two (component and processor), the query below a third.
        void* other = nullptr;
        ASSERT_EQ((*component)->query_interface(component, v3_audio_processor_iid, &other), V3_OK);
        EXPECT_EQ(other, instance.processor());
        EXPECT_EQ((*component)->ref(component), 4u);
        EXPECT_EQ((*component)->unref(component), 3u);
        auto* processor = static_cast<v3_funknown**>(other);
        EXPECT_EQ((*processor)->unref(processor), 2u);
        // The processor answers back to the component; nothing else is answered.
        void* back = nullptr;
        ASSERT_EQ((*processor)->query_interface(processor, v3_component_iid, &back), V3_OK);
        EXPECT_EQ(back, instance.component());
        (*component)->unref(component);
        for (const auto* iid : {&v3_edit_controller_iid, &v3_plugin_factory_iid, &v3_bstream_iid}) {
            void* none = reinterpret_cast<void*>(1);
            EXPECT_EQ((*component)->query_interface(component, *iid, &none), V3_NO_INTERFACE);
            EXPECT_EQ(none, nullptr);
        }
        // The controller is its own object with its own count.
        auto* controller = static_cast<v3_funknown**>(instance.controller());
        EXPECT_EQ((*controller)->ref(controller), 2u);
        EXPECT_EQ((*controller)->unref(controller), 1u);
        void* none = reinterpret_cast<void*>(1);
        EXPECT_EQ((*controller)->query_interface(controller, v3_audio_processor_iid, &none), V3_NO_INTERFACE);
        // A null interface pointer is refused, not followed, by every object.
        for (auto** object : {component, processor, controller}) {
            none = reinterpret_cast<void*>(1);
            EXPECT_EQ((*object)->query_interface(nullptr, v3_funknown_iid, &none), V3_INVALID_ARG);
            EXPECT_EQ(none, nullptr);
            EXPECT_EQ((*object)->ref(nullptr), 0u);
            EXPECT_EQ((*object)->unref(nullptr), 0u);
        }
        EXPECT_EQ((*component)->ref(component), 3u);
        EXPECT_EQ((*component)->unref(component), 2u);
    }
    EXPECT_EQ(module.factoryReferences(), before);
}

using Vst3Test = vst3_test::Vst3Twin;

// The processor answers IProcessContextRequirements (which hosts and the
// SDK's validator expect of a class built for SDK 3.7 and later) and asks
// for none of the process context's fields: nothing it runs reads them.
TEST_F(Vst3Test, ProcessContextRequirementsAskForNothing) {
    auto* processor = static_cast<v3_funknown**>(plugin3->processor());
    void* requirements = nullptr;
    ASSERT_EQ((*processor)->query_interface(processor, v3_process_context_requirements_iid, &requirements), V3_OK);
    ASSERT_NE(requirements, nullptr);
    auto* table = *static_cast<v3_process_context_requirements_cpp**>(requirements);
    EXPECT_EQ(table->req.get_process_context_requirements(requirements), 0u);
    // The same object: it answers back to the component, and its references
    // are the component's.
    void* back = nullptr;
    ASSERT_EQ(table->query_interface(requirements, v3_component_iid, &back), V3_OK);
    EXPECT_EQ(back, plugin3->component());
    auto* component = static_cast<v3_funknown**>(back);
    EXPECT_EQ((*component)->unref(component), 3u);
    EXPECT_EQ(table->unref(requirements), 2u);
}

// Each output channel that a process call leaves all zeros is flagged
// silent, and no other: silence in, a tone, the tone's tail after it ends,
// and one channel silent.
TEST_F(Vst3Test, SilentOutputChannelsAreFlagged) {
    ASSERT_TRUE(plugin3->start(48000.0f, 512));
    const Stereo tone = compressor_test::sine(512, 1000.0, 48000.0, 0.5f);
    const Stereo silence(512);
    Stereo oneSided = tone;
    std::fill(oneSided.left.begin(), oneSided.left.end(), 0.0f);
    struct Step {
        const char* what;
        const Stereo* in;
        uint64_t flags;
    };
    const Step steps[] = {{"silence", &silence, 0b11},     {"tone", &tone, 0b00},
                          {"the tone's tail", &silence, 0b00}, {"silence again", &silence, 0b11},
                          {"left silent", &oneSided, 0b01}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        Stereo out(512);
        float* inputs[2] = {const_cast<float*>(step.in->left.data()), const_cast<float*>(step.in->right.data())};
        float* outputs[2] = {out.left.data(), out.right.data()};
        ASSERT_EQ(plugin3->process(inputs, outputs, 512), 0);
        EXPECT_EQ(plugin3->outputSilenceFlags(), step.flags);
        EXPECT_EQ(compressor_test::peakOf(out.left) == 0.0f, (step.flags & 1) != 0);
        EXPECT_EQ(compressor_test::peakOf(out.right) == 0.0f, (step.flags & 2) != 0);
    }
}

TEST_F(Vst3Test, StereoBusesOnly32BitLatencyAndTail) {
    const auto in = plugin3->audioBuses(true), out = plugin3->audioBuses(false);
    ASSERT_EQ(in.size(), 1u);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(in[0].channels, 2);
    EXPECT_EQ(out[0].channels, 2);
    EXPECT_EQ(in[0].type, V3_MAIN);
    EXPECT_EQ(plugin3->eventBusCount(true), 0);
    EXPECT_EQ(plugin3->eventBusCount(false), 0);
    EXPECT_TRUE(plugin3->canProcessSampleSize(V3_SAMPLE_32));
    EXPECT_FALSE(plugin3->canProcessSampleSize(V3_SAMPLE_64));
    EXPECT_EQ(plugin3->latency(), 127u);
    EXPECT_EQ(plugin3->tail(), 127u);
}

struct Arrangement {
    const char* name;
    std::vector<uint64_t> inputs, outputs;
    bool accepted;
};

class BusArrangement : public vst3_test::Vst3Twin,
                       public ::testing::WithParamInterface<Arrangement> {};

TEST_P(BusArrangement, OnlyStereoToStereoIsAcceptedAndTheBusesStayStereo) {
    const Arrangement& a = GetParam();
    EXPECT_EQ(plugin3->setArrangements(a.inputs, a.outputs) == V3_OK, a.accepted);
    EXPECT_EQ(plugin3->arrangement(true, 0), kStereo);
    EXPECT_EQ(plugin3->arrangement(false, 0), kStereo);
    EXPECT_EQ(plugin3->audioBuses(true).at(0).channels, 2);
}

INSTANTIATE_TEST_SUITE_P(
    Vst3, BusArrangement,
    ::testing::Values(Arrangement{"StereoStereo", {kStereo}, {kStereo}, true},
                      Arrangement{"MonoMono", {kMono}, {kMono}, false},
                      Arrangement{"MonoStereo", {kMono}, {kStereo}, false},
                      Arrangement{"StereoMono", {kStereo}, {kMono}, false},
                      Arrangement{"Surround", {kSurround51}, {kSurround51}, false},
                      Arrangement{"NoInput", {}, {kStereo}, false},
                      Arrangement{"SideChain", {kStereo, kStereo}, {kStereo}, false},
                      Arrangement{"TwoOutputs", {kStereo}, {kStereo, kStereo}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Vst3Test, ParametersAreTheTableWithItsNumbersNamesStepsAndDefaults) {
    ASSERT_EQ(plugin3->parameterCount(), kParameterCount);
    for (int32_t i = 0; i < kParameterCount; ++i) {
        SCOPED_TRACE(i);
        const vellumcrest::ParameterInfo& row = vellumcrest::kParameterTable[i];
        const testhost::Vst3ParameterInfo p = plugin3->parameterInfo(i);
        EXPECT_EQ(p.id, static_cast<uint32_t>(row.number));
        EXPECT_EQ(p.title, instance->parameterName(i));
        EXPECT_EQ(p.units, row.unit);
        EXPECT_EQ(p.stepCount, row.steps > 0 ? row.steps - 1 : 0);
        EXPECT_EQ(p.unitId, 0);
        const double coreDefault =
            row.steps > 0 ? row.defaultValue / (row.steps - 1)
                          : (row.defaultValue - row.minValue) / (row.maxValue - row.minValue);
        switch (row.role) {
        case ParameterRole::ReadOut:
            EXPECT_EQ(p.flags, V3_PARAM_READ_ONLY);
            EXPECT_DOUBLE_EQ(p.defaultValue, coreDefault);
            break;
        case ParameterRole::Enable:
            EXPECT_EQ(p.flags, V3_PARAM_CAN_AUTOMATE | V3_PARAM_IS_BYPASS);
            EXPECT_EQ(p.defaultValue, 0.0) << "not bypassed by default";
            break;
        case ParameterRole::Input:
            EXPECT_EQ(p.flags & (V3_PARAM_CAN_AUTOMATE | V3_PARAM_READ_ONLY | V3_PARAM_IS_BYPASS),
                      V3_PARAM_CAN_AUTOMATE);
            EXPECT_EQ((p.flags & V3_PARAM_IS_LIST) != 0, row.kind == ParameterKind::Choice);
            EXPECT_DOUBLE_EQ(p.defaultValue, coreDefault);
            break;
        }
        EXPECT_DOUBLE_EQ(plugin3->value(static_cast<uint32_t>(i)), p.defaultValue);
    }
}

// Texts for values across each parameter's range equal the VST 2 edition's
// display for the same plug-in state; typed texts give the value VST 2 sets.
TEST_F(Vst3Test, TextsAndTypedValuesAreTheVst2Editions) {
    for (int32_t i = 0; i < kParameterCount; ++i) {
        for (float v : {0.0f, 0.1f, 0.25f, 1.0f / 3.0f, 0.5f, 0.6f, 0.8f, 0.999f, 1.0f}) {
            SCOPED_TRACE(testing::Message() << "parameter " << i << " value " << v);
            set(i, v);
            const std::string vst2 = instance->parameterDisplay(i);
            EXPECT_EQ(plugin3->text(static_cast<uint32_t>(i), vst3Value(i, v)), vst2);
            if (vellumcrest::kParameterTable[i].readOut()) continue;
            // Typing that text back: the same answer and value in both
            // editions, except that the switch also takes its own texts,
            // which VST 2 reads only as numbers, as the positions they show.
            set(i, 0.0f);
            const bool accepted = instance->setParameterText(i, vst2);
            const bool isSwitch = vellumcrest::kParameterTable[i].kind == ParameterKind::Switch;
            double typed = -1.0;
            ASSERT_EQ(plugin3->valueForText(static_cast<uint32_t>(i), vst2, typed), accepted || isSwitch);
            if (accepted) {
                EXPECT_DOUBLE_EQ(typed, vst3Value(i, instance->getParameter(i)));
            } else if (isSwitch) {
                EXPECT_DOUBLE_EQ(typed, vst3Value(i, vst2 == "On" ? 1.0f : 0.0f));
            }
        }
    }
    double untouched = 0.25;
    EXPECT_FALSE(plugin3->valueForText(kRatio, "3", untouched));
    EXPECT_EQ(untouched, 0.25);
}

// Every text the controller gives, for every parameter and values across
// its range, reads back as a value with the same text; a stepped value
// reads back as its step's own value, and a value read back reads back as
// itself.
TEST_F(Vst3Test, TextsReadBackAsTheValuesTheyShow) {
    for (int32_t i = 0; i < kParameterCount; ++i) {
        const vellumcrest::ParameterInfo& row = vellumcrest::kParameterTable[i];
        // A grid, and values next to a level of 0 dB (threshold at 0.8, the
        // meters at 1) whose text is a signed zero.
        std::vector<double> values = {std::nextafter(0.8f, 0.0f), 0.7999995, 0.79999, 0.9999995, 0.9999};
        for (int32_t k = 0; k <= 200; ++k) values.push_back(k / 200.0);
        for (const double v : values) {
            SCOPED_TRACE(testing::Message() << "parameter " << i << " value " << v);
            const std::string shown = plugin3->text(static_cast<uint32_t>(i), v);
            double back = -1.0;
            ASSERT_TRUE(plugin3->valueForText(static_cast<uint32_t>(i), shown, back)) << shown;
            EXPECT_EQ(plugin3->text(static_cast<uint32_t>(i), back), shown);
            if (row.steps > 0) {  // step k is the float k / (steps - 1)
                const double k = back * (row.steps - 1);
                EXPECT_NEAR(k, std::round(k), 1e-6) << shown;
            }
            double again = -1.0;
            ASSERT_TRUE(plugin3->valueForText(static_cast<uint32_t>(i), shown, again));
            EXPECT_EQ(again, back);
        }
    }
}

TEST_F(Vst3Test, BypassIsPowerInverted) {
    EXPECT_EQ(plugin3->text(kPower, 0.0), "On");
    EXPECT_EQ(plugin3->text(kPower, 1.0), "Off");
    EXPECT_EQ(plugin3->toPlain(kPower, 1.0), 1.0);
    EXPECT_EQ(plugin3->toNormalised(kPower, 0.0), 0.0);
    // The host's bypass through process turns power off in the component:
    // its state then says power = Off, as the VST 2 edition's does.
    startBoth(48000.0f, 256);
    ASSERT_EQ(plugin3->process(nullptr, nullptr, 0, {{kPower, 0, 1.0}}), 0);
    set(kPower, kPowerOff);
    EXPECT_EQ(plugin3->getState(), instance->getChunk());
    ASSERT_TRUE(plugin3->setControllerState(plugin3->getState()));
    EXPECT_EQ(plugin3->value(kPower), 1.0);
}

// Several changes in one block, in several queues, out of id order.
TEST_F(Vst3Test, SeveralChangesSplitTheBlockAtEachOffset) {
    startBoth(44100.0f, 1024);
    const Stereo in = compressor_test::sine(4096, 300.0, 44100.0, 0.9f);
    // VST 2: pieces [0,10) [10,300) [300,301) [301,1024), changes between.
    const Stereo out2 = renderPieces(
        in, {{0, 10, {}},
             {10, 300, {{kThreshold, thresholdValue(-30.0f)}, {kRatio, 1.0f}}},
             {300, 301, {{kAttack, 0.0f}}},
             {301, 1024, {{kThreshold, thresholdValue(-10.0f)}, {kGainMode, kAutoGain}}},
             {1024, 2048, {}},
             {2048, 3072, {}},
             {3072, 4096, {}}});
    Stereo out3(in.size());
    float* i3[2] = {const_cast<float*>(in.left.data()), const_cast<float*>(in.right.data())};
    float* o3[2] = {out3.left.data(), out3.right.data()};
    ASSERT_EQ(plugin3->process(i3, o3, 1024,
                               {{kThreshold, 10, vst3Value(kThreshold, thresholdValue(-30.0f))},
                                {kThreshold, 301, vst3Value(kThreshold, thresholdValue(-10.0f))},
                                {kRatio, 10, 1.0},
                                {kGainMode, 301, kAutoGain},
                                {kAttack, 300, 0.0}}),
              0);
    for (int32_t at = 1024; at < 4096; at += 1024) {
        float* i[2] = {i3[0] + at, i3[1] + at};
        float* o[2] = {o3[0] + at, o3[1] + at};
        ASSERT_EQ(plugin3->process(i, o, 1024), 0);
    }
    EXPECT_TRUE(sameBits(out2, out3));
}

// A process call without frames applies its changes only.
TEST_F(Vst3Test, ZeroFramesOnlyApplyChanges) {
    startBoth(48000.0f, 512);
    ASSERT_EQ(plugin3->process(nullptr, nullptr, 0, {{kThreshold, 0, thresholdValue(-33.0f)}, {kPower, 0, 1.0}}), 0);
    EXPECT_TRUE(plugin3->outputChanges().empty());
    set(kThreshold, thresholdValue(-33.0f));
    set(kPower, kPowerOff);
    EXPECT_EQ(plugin3->getState(), instance->getChunk());
}

// Changes to read-outs or unknown ids change nothing.
TEST_F(Vst3Test, ReadOnlyAndUnknownIdsAreIgnored) {
    startBoth(48000.0f, 512);
    const std::vector<uint8_t> before = plugin3->getState();
    ASSERT_EQ(plugin3->process(nullptr, nullptr, 0, {{kInLevel, 0, 0.5}, {kGainRed, 0, 1.0}, {99, 0, 0.5}, {0xFFFFFFFFu, 0, 1.0}}), 0);
    EXPECT_EQ(plugin3->getState(), before);
}

// The read-outs leave as output parameter changes with the values the VST 2
// edition reports through audioMasterAutomate for the same blocks.
TEST_F(Vst3Test, ReadOutsAreOutputChangesWithVst2sValues) {
    startBoth(48000.0f, 512);
    settle({{kThreshold, thresholdValue(-30.0f)}});
    const Stereo in = compressor_test::swellingTone(512 * 40, 48000.0f);
    std::vector<float> vst2[kParameterCount], vst3[kParameterCount];
    for (size_t at = 0; at < in.size(); at += 512) {
        float* i[2] = {const_cast<float*>(in.left.data() + at), const_cast<float*>(in.right.data() + at)};
        std::vector<float> l(512), r(512), l3(512), r3(512);
        instance->clearCalls();
        instance->processStereo(i[0], i[1], l.data(), r.data(), 512);
        for (int32_t k : vellumcrest::kReadOuts)
            for (float v : published(k)) vst2[k].push_back(v);
        float* o[2] = {l3.data(), r3.data()};
        ASSERT_EQ(plugin3->process(i, o, 512), 0);
        for (const Vst3Point& p : plugin3->outputChanges()) {
            ASSERT_LT(p.id, static_cast<uint32_t>(kParameterCount));
            EXPECT_TRUE(vellumcrest::kParameterTable[p.id].readOut()) << p.id;
            EXPECT_EQ(p.offset, 0);
            vst3[p.id].push_back(static_cast<float>(p.value));
        }
    }
    for (int32_t k : vellumcrest::kReadOuts) {
        SCOPED_TRACE(k);
        EXPECT_GT(vst2[k].size(), 1u) << "the read-out moved";
        EXPECT_EQ(vst3[k], vst2[k]);
    }
}

// The read-out that moves inside a split block is reported at the offset of
// the piece that moved it.
TEST_F(Vst3Test, ReadOutsCarryTheirPiecesOffset) {
    startBoth(48000.0f, 4096);
    const Stereo in = compressor_test::sine(4096, 1000.0, 48000.0, 0.9f);
    Stereo out(4096);
    float* i[2] = {const_cast<float*>(in.left.data()), const_cast<float*>(in.right.data())};
    float* o[2] = {out.left.data(), out.right.data()};
    ASSERT_EQ(plugin3->process(i, o, 4096, {{kThreshold, 2000, thresholdValue(-30.0f)}}), 0);
    bool atSecondPiece = false;
    for (const Vst3Point& p : plugin3->outputChanges()) {
        EXPECT_TRUE(p.offset == 0 || p.offset == 2000) << p.offset;
        atSecondPiece = atSecondPiece || p.offset == 2000;
    }
    EXPECT_TRUE(atSecondPiece);
}

// State: the VST 3 state is the VST 2 chunk, both ways, and the controller follows.
TEST_F(Vst3Test, StateIsTheVst2ChunkBothWays) {
    startBoth(48000.0f, 512);
    const std::vector<Setting> settings = {{kGainMode, kMaximize}, {kThreshold, thresholdValue(-17.5f)},
                                           {kRatio, 0.0f}, {kAttack, 0.6f}, {kRelease, 1.0f},
                                           {kQuality, kTwice}, {kScFilter, 0.75f}, {kPower, kPowerOff}};
    for (const Setting& s : settings) set(s.index, s.normalised);
    const std::vector<uint8_t> chunk = instance->getChunk();
    ASSERT_TRUE(plugin3->setState(chunk));
    EXPECT_EQ(plugin3->getState(), chunk);
    for (const Setting& s : settings) {
        SCOPED_TRACE(s.index);
        EXPECT_FLOAT_EQ(static_cast<float>(plugin3->value(static_cast<uint32_t>(s.index))),
                        static_cast<float>(vst3Value(s.index, s.normalised)));
    }
    // And back: a state the VST 3 edition wrote loads in the VST 2 edition.
    ASSERT_EQ(plugin3->process(nullptr, nullptr, 0, {{kThreshold, 0, thresholdValue(5.0f)}, {kPower, 0, 0.0}}), 0);
    const std::vector<uint8_t> state = plugin3->getState();
    ASSERT_TRUE(instance->setChunk(state));
    EXPECT_EQ(instance->getChunk(), state);
    EXPECT_EQ(instance->parameterDisplay(kThreshold), plugin3->text(kThreshold, thresholdValue(5.0f)));
    EXPECT_EQ(instance->parameterDisplay(kPower), "On");
    // Damaged state: refused, nothing changes.
    std::vector<uint8_t> damaged(state.begin(), state.begin() + 20);
    EXPECT_FALSE(plugin3->setState(damaged));
    EXPECT_EQ(plugin3->getState(), state);
    EXPECT_FALSE(plugin3->setControllerState({'X', 'Y'}));
}

}  // namespace
