// Heap audit of every edition's process, through the edition driver
// (testhost/Edition.h): once open, no process call makes a heap call on
// the audio thread, whatever it carries (changes inside the block that split
// it, changes to every parameter across its range, a quality switch, the
// power switch, calls of 0 frames with changes only, blocks of many lengths
// up to the announced maximum, in place or not), while the read-outs move.
// What only one format has (CLAP's flush, LV2's control ports out of range,
// the VST 2 frame over rates) is audited in that format's own file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "compressor/ParameterTable.h"
#include "testhost/Edition.h"
#include "tests/support/Editions.h"
#include "tests/robustness/AllocCounter.h"

namespace {

using testhost::Format;
using namespace vellumcrest;

using editions::pathOf;

class RealtimeEdition : public ::testing::TestWithParam<Format> {};

TEST_P(RealtimeEdition, ProcessMakesNoHeapCalls) {
    ASSERT_TRUE(alloccount::active());
    constexpr int32_t kMaxBlock = 1024;
    std::string error;
    auto e = testhost::openEdition(GetParam(), pathOf(GetParam()), 48000.0, kMaxBlock, error);
    ASSERT_TRUE(e) << error;

    std::vector<float> l(kMaxBlock), r(kMaxBlock), outL(kMaxBlock), outR(kMaxBlock);
    float* in[2] = {l.data(), r.data()};
    float* out[2] = {outL.data(), outR.data()};
    // Every call's changes are built before counting starts, in offset order.
    struct Call {
        int32_t frames;
        std::vector<testhost::TimedChange> changes;
    };
    std::vector<Call> calls;
    const int32_t lengths[] = {1024, 1, 7, 512, 1000, 33, 1024, 0, 256};
    for (int32_t round = 0; round < 60; ++round) {
        Call c{lengths[round % 9], {}};
        const float phase = static_cast<float>(round % 7) / 6.0f;
        const int32_t last = c.frames > 0 ? c.frames - 1 : 0;
        if (round % 4 == 0)
            for (int32_t id = 0; id < kParameterCount; ++id) {
                const ParameterInfo& row = kParameterTable[id];
                float plain = row.minValue + phase * (row.maxValue - row.minValue);
                if (row.steps > 0) plain = std::round(plain);
                c.changes.push_back({id, std::min(last, (c.frames * id) / 11), plain});
            }
        if (round % 3 == 0) c.changes.push_back({kThreshold, c.frames / 2, -40.0f + 50.0f * phase});
        if (round % 5 == 0)
            c.changes.push_back({kQuality, std::min(last, c.frames / 2 + 1), round % 10 == 0 ? 1.0f : 0.0f});
        if (round % 11 == 0) c.changes.push_back({kPower, last, round % 22 == 0 ? 1.0f : 0.0f});
        std::stable_sort(c.changes.begin(), c.changes.end(),
                         [](const auto& a, const auto& b) { return a.offset < b.offset; });
        calls.push_back(c);
    }

    uint64_t heapCalls = 0;
    int64_t frame = 0;
    bool moved = false;
    const testhost::ReadOuts atRest = e->readOuts();
    for (size_t k = 0; k < calls.size(); ++k) {
        const Call& c = calls[k];
        for (int32_t i = 0; i < c.frames; ++i, ++frame) {
            const float v = 0.9f * static_cast<float>(std::sin(0.05 * static_cast<double>(frame))) *
                            (frame % 20000 < 10000 ? 1.0f : 0.1f);
            l[static_cast<size_t>(i)] = v;
            r[static_cast<size_t>(i)] = -v;
        }
        const bool inPlace = k % 2 == 1;
        alloccount::begin();
        const bool ok = e->process(in, inPlace ? in : out, c.frames, c.changes);
        heapCalls += alloccount::end().total();
        ASSERT_TRUE(ok) << "call " << k;
        moved = moved || !(e->readOuts() == atRest);
    }
    EXPECT_EQ(heapCalls, 0u);
    EXPECT_TRUE(moved) << "the read-outs were reported along the way";
}

INSTANTIATE_TEST_SUITE_P(Editions, RealtimeEdition,
                         ::testing::ValuesIn(editions::kAll),
                         [](const ::testing::TestParamInfo<Format>& info) { return editions::tag(info.param); });

}  // namespace
