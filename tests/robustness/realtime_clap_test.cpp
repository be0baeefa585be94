// Heap audit of what only the CLAP edition has: flush while active, and the
// parameter texts and values, also of cells between steps a state brought.
// (Its process is audited with every edition's in realtime_edition_test.cpp.)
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

TEST(RealtimeClap, FlushWhileActiveMakesNoHeapCalls) {
    ASSERT_TRUE(alloccount::active());
    testhost::ClapModule module(VELLUMCREST_CLAP_PATH);
    ASSERT_TRUE(module.ok()) << module.error();
    testhost::ClapInstance plugin(module);
    ASSERT_TRUE(plugin.ok()) << plugin.error();
    constexpr uint32_t kMaxBlock = 1024;
    ASSERT_TRUE(plugin.start(48000.0, kMaxBlock));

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
