// Heap audit of the CLAP edition's process: once activated and started, no
// process call makes a heap call on the audio thread, whatever it carries
// (value events inside the block that split it, events for every parameter,
// read-outs leaving as output value events, a quality switch, the bypass,
// 0-frame calls with events only, blocks of many lengths up to the
// announced maximum, in place or not), and neither does flush while active.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "tests/robustness/AllocCounter.h"
#include "tests/support/Parameters.h"
#include "testhost/ClapHost.h"

namespace {

using namespace testparams;
using testhost::ClapPoint;

TEST(RealtimeClap, ProcessAndFlushMakeNoHeapCalls) {
    ASSERT_TRUE(alloccount::active());
    testhost::ClapModule module(VELLUMCREST_CLAP_PATH);
    ASSERT_TRUE(module.ok()) << module.error();
    testhost::ClapInstance plugin(module);
    ASSERT_TRUE(plugin.ok()) << plugin.error();
    constexpr uint32_t kMaxBlock = 1024;
    ASSERT_TRUE(plugin.start(48000.0, kMaxBlock));

    std::vector<float> l(kMaxBlock), r(kMaxBlock), outL(kMaxBlock), outR(kMaxBlock);
    float* in[2] = {l.data(), r.data()};
    float* out[2] = {outL.data(), outR.data()};
    // Every call's events are built before counting starts.
    struct Call {
        uint32_t frames;
        std::vector<ClapPoint> events;
    };
    std::vector<Call> calls;
    const uint32_t lengths[] = {1024, 1, 7, 512, 1000, 33, 1024, 0, 256};
    for (uint32_t round = 0; round < 60; ++round) {
        Call c{lengths[round % 9], {}};
        const double phase = (round % 7) / 6.0;
        if (round % 4 == 0)
            for (uint32_t id = 0; id < static_cast<uint32_t>(kParameterCount); ++id) {
                const vellumcrest::ParameterInfo& row = vellumcrest::kParameterTable[id];
                c.events.push_back({id, (c.frames * id) / 11,
                                    row.minValue + phase * (row.maxValue - row.minValue)});
            }
        if (round % 3 == 0) c.events.push_back({kThreshold, c.frames / 2, -40.0 + 50.0 * phase});
        if (round % 5 == 0) c.events.push_back({kQuality, c.frames / 2 + 1, round % 10 == 0 ? 1.0 : 0.0});
        if (round % 11 == 0) c.events.push_back({kPower, c.frames ? c.frames - 1 : 0, round % 22 == 0 ? 1.0 : 0.0});
        calls.push_back(c);
    }

    uint64_t heapCalls = 0;
    size_t outputEvents = 0;
    int64_t frame = 0;
    for (size_t k = 0; k < calls.size(); ++k) {
        const Call& c = calls[k];
        for (uint32_t i = 0; i < c.frames; ++i, ++frame) {
            const float v = 0.9f * static_cast<float>(std::sin(0.05 * static_cast<double>(frame))) *
                            (frame % 20000 < 10000 ? 1.0f : 0.1f);
            l[i] = v;
            r[i] = -v;
        }
        const bool inPlace = k % 2 == 1;
        alloccount::begin();
        const int32_t status = plugin.process(in, inPlace ? in : out, c.frames, c.events);
        heapCalls += alloccount::end().total();
        ASSERT_NE(status, 0);
        outputEvents += plugin.outputEvents().size();
    }
    EXPECT_EQ(heapCalls, 0u);
    EXPECT_GT(outputEvents, 0u) << "the read-outs were reported along the way";

    const std::vector<ClapPoint> events = {{kThreshold, 0, -20.0}, {kRatio, 0, 2.0}, {kPower, 0, 0.0}};
    alloccount::begin();
    plugin.flush(events);
    EXPECT_EQ(alloccount::end().total(), 0u);
    EXPECT_EQ(plugin.outputEvents().size(), 3u);
}

// Writes the plain and normalised value of entry `id` in saved state bytes
// (an entry: length byte, id, plain float, normalised float).
void setSaved(std::vector<uint8_t>& bytes, const char* id, float plain, float normalised) {
    const size_t n = std::strlen(id);
    for (size_t at = 12; at + 1 + n + 8 <= bytes.size(); ++at)
        if (bytes[at] == n && std::memcmp(&bytes[at + 1], id, n) == 0) {
            std::memcpy(&bytes[at + 1 + n], &plain, 4);
            std::memcpy(&bytes[at + 1 + n + 4], &normalised, 4);
            return;
        }
    ADD_FAILURE() << "no entry " << id;
}

// The parameter texts are pure functions of a value: value_to_text,
// text_to_value and get_value make no heap call, for values across every
// parameter's range and for cells between steps that a state brought.
TEST(RealtimeClap, TextsAndValuesMakeNoHeapCalls) {
    ASSERT_TRUE(alloccount::active());
    testhost::ClapModule module(VELLUMCREST_CLAP_PATH);
    ASSERT_TRUE(module.ok()) << module.error();
    testhost::ClapInstance plugin(module);
    ASSERT_TRUE(plugin.ok()) << plugin.error();
    std::vector<uint8_t> state;
    ASSERT_TRUE(plugin.saveState(state));
    setSaved(state, "ratio", 1.0f, 0.3f);     // between "2" and "4": plays "2"
    setSaved(state, "gainmode", 1.0f, 0.25f); // plays "No Gain"
    ASSERT_TRUE(plugin.loadState(state));

    std::string shown(64, ' ');  // room for every text: assigning never allocates
    uint64_t heapCalls = 0;
    size_t texts = 0;
    for (uint32_t id = 0; id < static_cast<uint32_t>(kParameterCount); ++id) {
        const vellumcrest::ParameterInfo& row = vellumcrest::kParameterTable[id];
        for (int32_t k = 0; k <= 40; ++k) {
            const double v = row.minValue + (row.maxValue - row.minValue) * k / 40.0;
            alloccount::begin();
            double back = -1.0, now = -1.0;
            const bool made = plugin.text(id, v, shown);
            const bool read = made && plugin.textToValue(id, shown, back);
            const bool got = plugin.value(id, now);
            heapCalls += alloccount::end().total();
            ASSERT_TRUE(made && read && got) << id << " " << v;
            ++texts;
        }
    }
    EXPECT_EQ(heapCalls, 0u);
    EXPECT_GT(texts, 0u);
    double ratio = -1.0;
    ASSERT_TRUE(plugin.value(kRatio, ratio));
    EXPECT_EQ(ratio, 0.0);
}

}  // namespace
