// Heap audit of what only the VST 3 edition has: its controller's texts and
// conversions. (Its process is audited with every edition's in
// realtime_edition_test.cpp.)
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/robustness/AllocCounter.h"
#include "tests/support/Parameters.h"
#include "testhost/Vst3Host.h"

namespace {

using namespace testparams;

// The controller's texts and plain values are pure functions of a value:
// getParamStringByValue, getParamValueByString, normalizedParamToPlain and
// plainParamToNormalized make no heap call, across every parameter's range.
TEST(RealtimeVst3, ControllerTextsAndPlainValuesMakeNoHeapCalls) {
    ASSERT_TRUE(alloccount::active());
    testhost::Vst3Module module(VELLUMCREST_VST3_BUNDLE);
    ASSERT_TRUE(module.ok()) << module.error();
    testhost::Vst3Instance plugin(module);
    ASSERT_TRUE(plugin.ok()) << plugin.error();
    std::string shown(64, ' ');  // room for every text: assigning never allocates
    uint64_t heapCalls = 0;
    for (uint32_t id = 0; id < static_cast<uint32_t>(kParameterCount); ++id) {
        for (int32_t k = 0; k <= 40; ++k) {
            const double v = k / 40.0;
            alloccount::begin();
            shown = plugin.text(id, v);
            double back = -1.0;
            const bool read = plugin.valueForText(id, shown, back);
            const double plain = plugin.toPlain(id, v);
            const double again = plugin.toNormalised(id, plain);
            heapCalls += alloccount::end().total();
            ASSERT_TRUE(read) << id << " " << v << " " << shown;
            EXPECT_TRUE(again >= 0.0 && again <= 1.0);
        }
    }
    EXPECT_EQ(heapCalls, 0u);
}

}  // namespace
