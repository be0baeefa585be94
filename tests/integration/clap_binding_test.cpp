// The CLAP edition through the test host kit, in what only CLAP has: its
// entry, factory and descriptor, ports, latency and tail, parameters, texts
// and typed values in plain terms (the VST 2 edition's), the bypass
// mapping, events at and past a block's end, events of another event space,
// read-outs as output value events, flush, the stream state. What every
// edition shares in plain values (output bit for bit against the VST 2
// edition, changes inside a block, in place, state across editions) is in
// edition_suite_test.cpp.
#include <clap/entry.h>
#include <clap/ext/params.h>
#include <clap/plugin-factory.h>
#include <clap/process.h>

#include <string>
#include <vector>

#include "ClapFixture.h"
#include "Vst3Fixture.h"
#include "compressor/Identity.h"

namespace {

using namespace testparams;
using clap_test::Setting;
using clap_test::Stereo;
using clap_test::clapValueOf;
using clap_test::coreNormalised;
using clap_test::sameBits;
using testhost::ClapPoint;

constexpr double kBypassed = 1.0, kNotBypassed = 0.0;

TEST(ClapModule, OneDescriptorWithIdNameVendorAndFeatures) {
    testhost::ClapModule& module = clapModule();
    ASSERT_TRUE(module.ok()) << module.error();
    ASSERT_EQ(module.descriptors().size(), 1u);
    const testhost::ClapDescriptorInfo& d = module.descriptors()[0];
    EXPECT_EQ(d.id, "com.corvallin.vellumcrest");
    EXPECT_EQ(d.name, "Vellumcrest");
    EXPECT_EQ(d.vendor, "Corvallin");
    EXPECT_EQ(d.version, vellumcrest::kIdentity.version);
    EXPECT_EQ(d.features, (std::vector<std::string>{"audio-effect", "compressor", "stereo"}));

    const auto* entry = static_cast<const clap_plugin_entry_t*>(module.entry());
    EXPECT_EQ(entry->get_factory("clap.no-such-factory"), nullptr);
    const auto* factory = static_cast<const clap_plugin_factory_t*>(module.factory());
    EXPECT_EQ(factory->get_plugin_descriptor(factory, 1), nullptr);
    // Unknown ids are refused.
    testhost::ClapInstance wrong(module, "com.corvallin.other");
    EXPECT_FALSE(wrong.ok());
}

using ClapTest = clap_test::ClapTwin;

TEST_F(ClapTest, StereoPortsInPlaceLatencyTailAndExtensions) {
    for (bool input : {true, false}) {
        const auto ports = clap->audioPorts(input);
        ASSERT_EQ(ports.size(), 1u);
        EXPECT_EQ(ports[0].channels, 2u);
        EXPECT_EQ(ports[0].type, "stereo");
        EXPECT_EQ(ports[0].flags, 1u) << "main, 32-bit only";
        EXPECT_EQ(ports[0].inPlacePair, 0u);
    }
    EXPECT_EQ(clap->latency(), 127u);
    EXPECT_EQ(clap->tail(), 127u);
    for (const char* id : {"clap.audio-ports", "clap.params", "clap.latency", "clap.tail", "clap.state"})
        EXPECT_TRUE(clap->hasExtension(id)) << id;
    for (const char* id : {"clap.gui", "clap.note-ports", "clap.params.x", ""})
        EXPECT_FALSE(clap->hasExtension(id)) << id;
}

TEST_F(ClapTest, ProcessOutsideStartAndStopIsAnError) {
    std::vector<float> l(64, 0.5f), r(64, 0.5f), ol(64, 7.0f), orr(64, 7.0f);
    float* in[2] = {l.data(), r.data()};
    float* out[2] = {ol.data(), orr.data()};
    EXPECT_EQ(clap->process(in, out, 64), CLAP_PROCESS_ERROR);
    ASSERT_TRUE(clap->start(48000.0, 64));
    EXPECT_EQ(clap->process(in, out, 64), CLAP_PROCESS_CONTINUE);
    clap->stop();
    std::fill(ol.begin(), ol.end(), 7.0f);
    EXPECT_EQ(clap->process(in, out, 64), CLAP_PROCESS_ERROR);
    EXPECT_EQ(ol[0], 7.0f) << "nothing written";
    // Activated again it processes again.
    ASSERT_TRUE(clap->start(44100.0, 64));
    EXPECT_EQ(clap->process(in, out, 64), CLAP_PROCESS_CONTINUE);
}

TEST_F(ClapTest, ParametersAreTheTableInPlainValues) {
    ASSERT_EQ(clap->paramCount(), static_cast<uint32_t>(kParameterCount));
    for (int32_t i = 0; i < kParameterCount; ++i) {
        SCOPED_TRACE(i);
        const vellumcrest::ParameterInfo& row = vellumcrest::kParameterTable[i];
        const testhost::ClapParamInfo p = clap->paramInfo(static_cast<uint32_t>(i));
        EXPECT_EQ(p.id, static_cast<uint32_t>(row.number));
        EXPECT_EQ(p.name, instance->parameterName(i));
        EXPECT_EQ(p.module, "");
        EXPECT_EQ(p.minValue, row.minValue);
        EXPECT_EQ(p.maxValue, row.maxValue);
        switch (row.role) {
        case ParameterRole::ReadOut:
            EXPECT_EQ(p.flags, static_cast<uint32_t>(CLAP_PARAM_IS_READONLY));
            EXPECT_EQ(p.defaultValue, row.defaultValue);
            break;
        case ParameterRole::Enable:
            EXPECT_EQ(p.flags, static_cast<uint32_t>(CLAP_PARAM_IS_STEPPED | CLAP_PARAM_IS_AUTOMATABLE |
                                                     CLAP_PARAM_IS_BYPASS));
            EXPECT_EQ(p.defaultValue, kNotBypassed);
            break;
        case ParameterRole::Input:
            EXPECT_EQ(p.flags, static_cast<uint32_t>(CLAP_PARAM_IS_AUTOMATABLE |
                                                     (row.steps > 0 ? CLAP_PARAM_IS_STEPPED : 0)));
            EXPECT_EQ(p.defaultValue, row.defaultValue);
            break;
        }
        double v = -99.0;
        ASSERT_TRUE(clap->value(static_cast<uint32_t>(i), v));
        EXPECT_EQ(v, p.defaultValue);
    }
    double v = 0.0;
    EXPECT_FALSE(clap->value(kParameterCount, v));
    EXPECT_FALSE(clap->paramInfo(kParameterCount).name.size());
}

// Texts across each parameter's range equal the VST 2 edition's display for
// the same plug-in state; typed texts give the value VST 2 sets.
TEST_F(ClapTest, TextsAndTypedValuesAreTheVst2Editions) {
    for (int32_t i = 0; i < kParameterCount; ++i) {
        for (float v : {0.0f, 0.1f, 0.25f, 1.0f / 3.0f, 0.5f, 0.6f, 0.8f, 0.999f, 1.0f}) {
            SCOPED_TRACE(testing::Message() << "parameter " << i << " value " << v);
            set(i, v);
            const std::string vst2 = instance->parameterDisplay(i);
            std::string text;
            ASSERT_TRUE(clap->text(static_cast<uint32_t>(i), clapValueOf(i, instance->getParameter(i)), text));
            EXPECT_EQ(text, vst2);
            if (vellumcrest::kParameterTable[i].readOut()) continue;
            // The switch also takes its own texts, which VST 2 reads only
            // as numbers, as the positions they show.
            set(i, 0.0f);
            const bool accepted = instance->setParameterText(i, vst2);
            const bool isSwitch = vellumcrest::kParameterTable[i].kind == ParameterKind::Switch;
            double typed = -1.0;
            ASSERT_EQ(clap->textToValue(static_cast<uint32_t>(i), vst2, typed), accepted || isSwitch);
            if (accepted) {
                EXPECT_EQ(typed, clapValueOf(i, instance->getParameter(i)));
            } else if (isSwitch) {
                EXPECT_EQ(typed, clapValueOf(i, vst2 == "On" ? 1.0f : 0.0f));
            }
        }
    }
    double untouched = 0.25;
    EXPECT_FALSE(clap->textToValue(kRatio, "3", untouched));
    EXPECT_EQ(untouched, 0.25);
    std::string text;
    EXPECT_FALSE(clap->text(kParameterCount, 0.0, text));
    // Texts never touch the instance's own values.
    double threshold = 0.0;
    ASSERT_TRUE(clap->value(kThreshold, threshold));
    EXPECT_EQ(threshold, 0.0);
}

// Every text value_to_text gives, for every parameter and values across
// its range, reads back with text_to_value as a value with the same text; a
// stepped value reads back as its step, and a value read back reads back as
// itself. (What hosts and clap-validator's conversion test rely on.)
TEST_F(ClapTest, TextsReadBackAsTheValuesTheyShow) {
    for (uint32_t i = 0; i < clap->paramCount(); ++i) {
        const testhost::ClapParamInfo info = clap->paramInfo(i);
        const bool stepped = vellumcrest::kParameterTable[info.id].steps > 0;
        // A grid over the range, and values whose text is a signed zero.
        std::vector<double> values = {-0.04, -3e-5, -1e-7, -0.0, 1e-7, 0.04};
        for (int32_t k = 0; k <= 200; ++k) values.push_back(info.minValue + (info.maxValue - info.minValue) * k / 200.0);
        for (const double v : values) {
            if (!(v >= info.minValue && v <= info.maxValue)) continue;
            SCOPED_TRACE(testing::Message() << "parameter " << info.id << " value " << v);
            std::string shown, again;
            ASSERT_TRUE(clap->text(info.id, v, shown));
            double back = -1.0, twice = -1.0;
            ASSERT_TRUE(clap->textToValue(info.id, shown, back)) << shown;
            ASSERT_TRUE(clap->text(info.id, back, again));
            EXPECT_EQ(again, shown);
            if (stepped) {  // a step, nearest to the value
                EXPECT_EQ(back, std::floor(back)) << shown;
                EXPECT_LE(std::fabs(back - v), 0.5) << shown;
            }
            ASSERT_TRUE(clap->textToValue(info.id, again, twice));
            EXPECT_EQ(twice, back);
        }
    }
}

// A value event sent in another event space than CLAP's core one is not a
// parameter change: no value moves. As clap-validator checks it: values
// read before activation and after a block of white noise and deactivation.
TEST_F(ClapTest, ValueEventsOfAnotherEventSpaceChangeNothing) {
    std::vector<double> before(clap->paramCount());
    for (uint32_t i = 0; i < clap->paramCount(); ++i) ASSERT_TRUE(clap->value(i, before[i]));
    startBoth(48000.0f, 512);
    constexpr uint16_t kOtherSpace = 0xb33f;
    std::vector<testhost::ClapPoint> events;
    for (int32_t i = 0; i < kParameterCount; ++i) {
        const testhost::ClapParamInfo info = clap->paramInfo(static_cast<uint32_t>(i));
        const double other = before[static_cast<size_t>(i)] == info.minValue ? info.maxValue : info.minValue;
        events.push_back({info.id, 0, other, kOtherSpace});
    }
    Stereo noise = compressor_test::noise(512, 1.0f), out(512);
    float* inputs[2] = {noise.left.data(), noise.right.data()};
    float* outputs[2] = {out.left.data(), out.right.data()};
    ASSERT_NE(clap->process(inputs, outputs, 512, events), 0);
    clap->flush(events);
    for (uint32_t i = 0; i < clap->paramCount(); ++i) {
        if (vellumcrest::kParameterTable[i].readOut()) continue;  // these measure the noise
        double now = -1.0;
        ASSERT_TRUE(clap->value(i, now));
        EXPECT_EQ(now, before[i]) << "parameter " << i;
    }
    clap->stop();
    for (uint32_t i = 0; i < clap->paramCount(); ++i) {
        double after = -1.0;
        ASSERT_TRUE(clap->value(i, after));
        EXPECT_EQ(after, before[i]) << "parameter " << i;
    }
}

TEST_F(ClapTest, BypassIsPowerInverted) {
    std::string text;
    ASSERT_TRUE(clap->text(kPower, kNotBypassed, text));
    EXPECT_EQ(text, "On");
    ASSERT_TRUE(clap->text(kPower, kBypassed, text));
    EXPECT_EQ(text, "Off");
    // The host's bypass turns power off: the state then says power = Off,
    // as the VST 2 edition's does, and the value reads back bypassed.
    startBoth(48000.0f, 256);
    ASSERT_NE(clap->process(nullptr, nullptr, 0, {{kPower, 0, kBypassed}}), 0);
    set(kPower, kPowerOff);
    std::vector<uint8_t> state;
    ASSERT_TRUE(clap->saveState(state));
    EXPECT_EQ(state, instance->getChunk());
    double v = 0.0;
    ASSERT_TRUE(clap->value(kPower, v));
    EXPECT_EQ(v, kBypassed);
}

// Several events in one block, of several parameters: the block is split at
// each time; events at or past the block's end hold from the next block on.
TEST_F(ClapTest, SeveralEventsSplitTheBlockAtEachTime) {
    startBoth(44100.0f, 1024);
    const Stereo in = compressor_test::sine(4096, 300.0, 44100.0, 0.9f);
    auto core = [](int32_t index, double value) {
        return compressor_test::NormalisedSetting{index, coreNormalised(index, value)};
    };
    const Stereo out2 = renderPieces(
        in, {{0, 10, {}},
             {10, 300, {core(kThreshold, -30.0), core(kRatio, 1.0)}},
             {300, 301, {core(kAttack, 0.0)}},
             {301, 1024, {core(kThreshold, -10.0), core(kGainMode, 1.0)}},
             {1024, 2048, {core(kScFilter, 4.0)}},
             {2048, 3072, {}},
             {3072, 4096, {}}});
    Stereo outClap(in.size());
    float* i[2] = {const_cast<float*>(in.left.data()), const_cast<float*>(in.right.data())};
    float* o[2] = {outClap.left.data(), outClap.right.data()};
    ASSERT_NE(clap->process(i, o, 1024,
                            {{kThreshold, 10, -30.0}, {kRatio, 10, 1.0}, {kAttack, 300, 0.0},
                             {kThreshold, 301, -10.0}, {kGainMode, 301, 1.0}, {kScFilter, 1024, 4.0}}),
              0);
    for (int32_t at = 1024; at < 4096; at += 1024) {
        float* ii[2] = {i[0] + at, i[1] + at};
        float* oo[2] = {o[0] + at, o[1] + at};
        ASSERT_NE(clap->process(ii, oo, 1024), 0);
    }
    EXPECT_TRUE(sameBits(out2, outClap));
}

// Events for read-outs, unknown ids and NaN values change nothing.
TEST_F(ClapTest, ReadOnlyUnknownAndNaNEventsAreIgnored) {
    startBoth(48000.0f, 512);
    std::vector<uint8_t> before, after;
    ASSERT_TRUE(clap->saveState(before));
    ASSERT_NE(clap->process(nullptr, nullptr, 0,
                            {{kInLevel, 0, -3.0}, {kGainRed, 0, 10.0}, {99, 0, 0.5}, {0xFFFFFFFFu, 0, 1.0},
                             {kPower, 0, std::nan("")}, {kThreshold, 0, std::nan("")}}),
              0);
    ASSERT_TRUE(clap->saveState(after));
    EXPECT_EQ(after, before);
}

// Stepped values between steps go to the nearest step; levels are limited
// to their range.
TEST_F(ClapTest, ValuesAreLimitedAndSteppedValuesRounded) {
    startBoth(48000.0f, 512);
    ASSERT_NE(clap->process(nullptr, nullptr, 0,
                            {{kRatio, 0, 1.4}, {kAttack, 0, 4.6}, {kThreshold, 0, 99.0}, {kRelease, 0, -3.0},
                             {kPower, 0, 0.8}}),
              0);
    const std::vector<std::pair<int32_t, double>> expected = {
        {kRatio, 1.0}, {kAttack, 5.0}, {kThreshold, 10.0}, {kRelease, 0.0}, {kPower, kBypassed}};
    for (const auto& [index, value] : expected) {
        double v = -1.0;
        ASSERT_TRUE(clap->value(static_cast<uint32_t>(index), v));
        EXPECT_EQ(v, value) << index;
    }
}

// The read-outs leave as output value events with the values the VST 2
// edition reports through audioMasterAutomate for the same blocks, in the
// core's plain terms.
TEST_F(ClapTest, ReadOutsAreOutputValueEventsWithVst2sValues) {
    startBoth(48000.0f, 512);
    settle({{kThreshold, -30.0}});
    const Stereo in = compressor_test::swellingTone(512 * 40, 48000.0f);
    std::vector<double> vst2[kParameterCount], fromClap[kParameterCount];
    for (size_t at = 0; at < in.size(); at += 512) {
        float* i[2] = {const_cast<float*>(in.left.data() + at), const_cast<float*>(in.right.data() + at)};
        std::vector<float> l(512), r(512), lc(512), rc(512);
        instance->clearCalls();
        instance->processStereo(i[0], i[1], l.data(), r.data(), 512);
        for (int32_t k : vellumcrest::kReadOuts)
            for (float v : published(k)) vst2[k].push_back(clapValueOf(k, v));
        float* o[2] = {lc.data(), rc.data()};
        ASSERT_NE(clap->process(i, o, 512), 0);
        EXPECT_EQ(clap->malformedOutputEvents(), 0u);
        for (const ClapPoint& p : clap->outputEvents()) {
            ASSERT_LT(p.id, static_cast<uint32_t>(kParameterCount));
            EXPECT_TRUE(vellumcrest::kParameterTable[p.id].readOut()) << p.id;
            EXPECT_EQ(p.time, 0u);
            fromClap[p.id].push_back(p.value);
        }
    }
    for (int32_t k : vellumcrest::kReadOuts) {
        SCOPED_TRACE(k);
        EXPECT_GT(vst2[k].size(), 1u) << "the read-out moved";
        EXPECT_EQ(fromClap[k], vst2[k]);
        // get_value reads the last one while active, and the read-out at
        // rest (its default) once deactivated.
        double v = 0.0;
        ASSERT_TRUE(clap->value(static_cast<uint32_t>(k), v));
        EXPECT_EQ(v, fromClap[k].back());
    }
    clap->stop();
    for (int32_t k : vellumcrest::kReadOuts) {
        double v = 0.0;
        ASSERT_TRUE(clap->value(static_cast<uint32_t>(k), v));
        EXPECT_EQ(v, vellumcrest::kParameterTable[k].defaultValue) << k;
    }
}

// A read-out that moves inside a split block is reported at the time of the
// piece that moved it.
TEST_F(ClapTest, ReadOutsCarryTheirPiecesTime) {
    startBoth(48000.0f, 4096);
    const Stereo in = compressor_test::sine(4096, 1000.0, 48000.0, 0.9f);
    Stereo out(4096);
    float* i[2] = {const_cast<float*>(in.left.data()), const_cast<float*>(in.right.data())};
    float* o[2] = {out.left.data(), out.right.data()};
    ASSERT_NE(clap->process(i, o, 4096, {{kThreshold, 2000, -30.0}}), 0);
    bool atSecondPiece = false;
    for (const ClapPoint& p : clap->outputEvents()) {
        EXPECT_TRUE(p.time == 0 || p.time == 2000) << p.time;
        atSecondPiece = atSecondPiece || p.time == 2000;
    }
    EXPECT_TRUE(atSecondPiece);
}

// flush applies events without audio and reports the read-outs' values.
TEST_F(ClapTest, FlushAppliesEventsAndReportsTheReadOuts) {
    // Inactive (main thread): applied. (The VST 2 edition gets the same
    // settings before it starts, so that both start from the same state.)
    set(kThreshold, coreNormalised(kThreshold, -12.5));
    set(kPower, kPowerOff);
    clap->flush({{kThreshold, 0, -12.5}, {kPower, 0, kBypassed}, {kGainRed, 0, 5.0}});
    double v = 0.0;
    ASSERT_TRUE(clap->value(kThreshold, v));
    EXPECT_EQ(v, -12.5);
    ASSERT_TRUE(clap->value(kPower, v));
    EXPECT_EQ(v, kBypassed);
    std::vector<ClapPoint> expected;
    for (int32_t k : vellumcrest::kReadOuts)
        expected.push_back({static_cast<uint32_t>(k), 0, vellumcrest::kParameterTable[k].defaultValue});
    EXPECT_EQ(clap->outputEvents(), expected);
    // Active: the same, and the output equals VST 2 with those settings.
    startBoth(48000.0f, 512);
    clap->flush({{kThreshold, 0, -30.0}, {kPower, 0, kNotBypassed}});
    set(kThreshold, coreNormalised(kThreshold, -30.0));
    set(kPower, kPowerOn);
    const Stereo in = compressor_test::sine(512 * 10, 500.0, 48000.0, 0.9f);
    EXPECT_TRUE(sameBits(render(in, {512}), renderClap(in, {512})));
}

// State: the CLAP state is the VST 2 chunk and the VST 3 state, every way.
TEST_F(ClapTest, StateIsTheVst2ChunkAndTheVst3State) {
    startBoth(48000.0f, 512);
    const std::vector<Setting> settings = {{kGainMode, 2.0}, {kThreshold, -17.5}, {kRatio, 0.0},
                                           {kAttack, 3.0},   {kRelease, 4.0},     {kQuality, 1.0},
                                           {kScFilter, 3.0}, {kPower, kBypassed}};
    for (const Setting& s : settings) set(s.index, coreNormalised(s.index, s.value));
    const std::vector<uint8_t> chunk = instance->getChunk();
    const size_t rescans = clap->paramRescans();
    ASSERT_TRUE(clap->loadState(chunk, 7));  // a stream that gives 7 bytes at a time
    EXPECT_GT(clap->paramRescans(), rescans) << "the host is told the values changed";
    std::vector<uint8_t> state;
    ASSERT_TRUE(clap->saveState(state, 5));  // one that takes 5 at a time
    EXPECT_EQ(state, chunk);
    for (const Setting& s : settings) {
        double v = -1.0;
        ASSERT_TRUE(clap->value(static_cast<uint32_t>(s.index), v));
        EXPECT_FLOAT_EQ(static_cast<float>(v), static_cast<float>(s.value)) << s.index;
    }
    // The CLAP edition's own state loads in the VST 2 and VST 3 editions.
    ASSERT_NE(clap->process(nullptr, nullptr, 0, {{kThreshold, 0, 5.0}, {kPower, 0, kNotBypassed}}), 0);
    ASSERT_TRUE(clap->saveState(state));
    ASSERT_TRUE(instance->setChunk(state));
    EXPECT_EQ(instance->getChunk(), state);
    EXPECT_EQ(instance->parameterDisplay(kPower), "On");
    testhost::Vst3Instance vst3(vst3Module());
    ASSERT_TRUE(vst3.ok()) << vst3.error();
    ASSERT_TRUE(vst3.setState(state));
    EXPECT_EQ(vst3.getState(), state);
    // And the VST 3 edition's state loads in the CLAP edition.
    ASSERT_EQ(vst3.setState(chunk), true);
    ASSERT_TRUE(clap->loadState(vst3.getState()));
    std::vector<uint8_t> again;
    ASSERT_TRUE(clap->saveState(again));
    EXPECT_EQ(again, chunk);
    // Damaged state: refused, nothing changes.
    EXPECT_FALSE(clap->loadState(std::vector<uint8_t>(chunk.begin(), chunk.begin() + 20)));
    EXPECT_FALSE(clap->loadState({}));
    ASSERT_TRUE(clap->saveState(again));
    EXPECT_EQ(again, chunk);
}

// Two instances share nothing: settings and signal history of one leave the
// other as a fresh one.
TEST_F(ClapTest, TwoInstancesAreIndependent) {
    startBoth(48000.0f, 256);
    testhost::ClapInstance other(clapModule());
    ASSERT_TRUE(other.ok());
    ASSERT_TRUE(other.start(48000.0, 256));
    ASSERT_NE(other.process(nullptr, nullptr, 0, {{kThreshold, 0, -40.0}, {kGainMode, 0, 2.0}}), 0);
    const Stereo loud = compressor_test::sine(256 * 8, 100.0, 48000.0, 1.0f);
    Stereo sink(loud.size());
    for (size_t at = 0; at < loud.size(); at += 256) {
        float* i[2] = {const_cast<float*>(loud.left.data() + at), const_cast<float*>(loud.right.data() + at)};
        float* o[2] = {sink.left.data() + at, sink.right.data() + at};
        ASSERT_NE(other.process(i, o, 256), 0);
    }
    double v = 0.0;
    ASSERT_TRUE(clap->value(kThreshold, v));
    EXPECT_EQ(v, 0.0);
    const Stereo in = compressor_test::noise(256 * 10, 0.4f, 3u);
    EXPECT_TRUE(sameBits(render(in, {256}), renderClap(in, {256})));
}

}  // namespace

namespace {

// A state from the VST 2 edition may hold a stepped cell between steps:
// get_value reports the step the plug-in plays and shows.
TEST_F(ClapTest, ValuesOfCellsBetweenStepsAreTheStepsInUse) {
    for (float v : {0.1f, 0.3f, 0.6f, 0.8f, 0.99f}) {
        SCOPED_TRACE(v);
        set(kScFilter, v);
        set(kAttack, v);
        ASSERT_TRUE(clap->loadState(instance->getChunk()));
        for (int32_t index : {kScFilter, kAttack}) {
            double value = -1.0;
            ASSERT_TRUE(clap->value(static_cast<uint32_t>(index), value));
            EXPECT_EQ(value, clapValueOf(index, v)) << index;
            std::string text;
            ASSERT_TRUE(clap->text(static_cast<uint32_t>(index), value, text));
            EXPECT_EQ(text, instance->parameterDisplay(index));
        }
    }
}

}  // namespace
