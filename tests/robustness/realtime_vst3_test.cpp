// Heap audit of the VST 3 edition's process: once set up and active, no
// process call makes a heap call on the audio thread, whatever it carries
// (parameter changes inside the block that split it, changes to every
// parameter, read-outs leaving as output changes, a quality switch,
// 0-frame calls with changes only, blocks of many lengths up to the
// announced maximum).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/robustness/AllocCounter.h"
#include "tests/support/Parameters.h"
#include "testhost/Vst3Host.h"

namespace {

using namespace testparams;
using testhost::Vst3Point;

TEST(RealtimeVst3, ProcessMakesNoHeapCalls) {
    ASSERT_TRUE(alloccount::active());
    testhost::Vst3Module module(VELLUMCREST_VST3_BUNDLE);
    ASSERT_TRUE(module.ok()) << module.error();
    testhost::Vst3Instance plugin(module);
    ASSERT_TRUE(plugin.ok()) << plugin.error();
    constexpr int32_t kMaxBlock = 1024;
    ASSERT_TRUE(plugin.start(48000.0, kMaxBlock));

    std::vector<float> l(kMaxBlock), r(kMaxBlock), outL(kMaxBlock), outR(kMaxBlock);
    float* in[2] = {l.data(), r.data()};
    float* out[2] = {outL.data(), outR.data()};
    // Every call's changes are built before counting starts.
    struct Call {
        int32_t frames;
        std::vector<Vst3Point> changes;
    };
    std::vector<Call> calls;
    const int32_t lengths[] = {1024, 1, 7, 512, 1000, 33, 1024, 0, 256};
    for (int32_t round = 0; round < 60; ++round) {
        Call c{lengths[round % 9], {}};
        const double phase = (round % 7) / 6.0;
        if (round % 3 == 0) c.changes.push_back({kThreshold, c.frames / 2, phase});
        if (round % 5 == 0) c.changes.push_back({kQuality, c.frames / 3, round % 10 == 0 ? 1.0 : 0.0});
        if (round % 4 == 0)
            for (uint32_t id = 0; id < static_cast<uint32_t>(kParameterCount); ++id)
                c.changes.push_back({id, (c.frames * static_cast<int32_t>(id)) / 11, phase});
        if (round % 11 == 0) c.changes.push_back({kPower, c.frames - 1, round % 22 == 0 ? 1.0 : 0.0});
        calls.push_back(c);
    }

    uint64_t heapCalls = 0;
    size_t outputChanges = 0;
    int64_t frame = 0;
    for (const Call& c : calls) {
        for (int32_t i = 0; i < c.frames; ++i, ++frame) {
            const float v = 0.9f * static_cast<float>(std::sin(0.05 * static_cast<double>(frame))) *
                            (frame % 20000 < 10000 ? 1.0f : 0.1f);
            l[static_cast<size_t>(i)] = v;
            r[static_cast<size_t>(i)] = -v;
        }
        alloccount::begin();
        const int32_t result = plugin.process(in, out, c.frames, c.changes);
        heapCalls += alloccount::end().total();
        ASSERT_EQ(result, 0);
        outputChanges += plugin.outputChanges().size();
    }
    EXPECT_EQ(heapCalls, 0u);
    EXPECT_GT(outputChanges, 0u) << "the read-outs were reported along the way";
}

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
