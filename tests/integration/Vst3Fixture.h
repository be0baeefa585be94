// The VST 3 bundle loaded through the test host kit's VST 3 side, next to
// the VST 2 binary of PluginFixture.h, so that tests can run both on the
// same settings and block pieces.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "CompressorFixture.h"
#include "testhost/Vst3Host.h"

inline testhost::Vst3Module& vst3Module() {
    static testhost::Vst3Module module(VELLUMCREST_VST3_BUNDLE);
    return module;
}

namespace vst3_test {

using compressor_test::Stereo;
using compressor_test::sameBits;

// One parameter setting in the core's normalised terms (as VST 2 has them).
struct Setting {
    int32_t index;
    float normalised;
};

// The VST 3 value of a core normalised value: the enable switch (power) is
// the bypass parameter, inverted.
inline double vst3Value(int32_t index, float normalised) {
    return index == testparams::kPower ? 1.0 - static_cast<double>(normalised)
                                       : static_cast<double>(normalised);
}

class Vst3Twin : public compressor_test::CompressorTest {
protected:
    void SetUp() override {
        CompressorTest::SetUp();
        ASSERT_TRUE(vst3Module().ok()) << vst3Module().error();
        plugin3 = std::make_unique<testhost::Vst3Instance>(vst3Module());
        ASSERT_TRUE(plugin3->ok()) << plugin3->error();
        ASSERT_TRUE(plugin3->hasController());
    }
    void TearDown() override {
        plugin3.reset();
        CompressorTest::TearDown();
    }

    // Both editions started at the same rate and maximum block.
    void startBoth(float rate, int32_t maxBlock) {
        start(rate, maxBlock);
        ASSERT_TRUE(plugin3->start(rate, maxBlock));
    }

    // Settings applied to the VST 2 edition with setParameter, to the VST 3
    // edition as input parameter changes at offset 0 of a 0-frame process call.
    void settle(const std::vector<Setting>& settings) {
        std::vector<testhost::Vst3Point> points;
        for (const Setting& s : settings) {
            set(s.index, s.normalised);
            points.push_back({static_cast<uint32_t>(s.index), 0, vst3Value(s.index, s.normalised)});
        }
        ASSERT_EQ(plugin3->process(nullptr, nullptr, 0, points), 0);
    }

    // The VST 3 edition over `in` in blocks of the lengths in `blocks`, in turn.
    Stereo render3(const Stereo& in, const std::vector<int32_t>& blocks) {
        Stereo out(in.size());
        size_t at = 0, k = 0;
        while (at < in.size()) {
            const size_t want = static_cast<size_t>(blocks[k++ % blocks.size()]);
            const int32_t n = static_cast<int32_t>(std::min(want, in.size() - at));
            float* inputs[2] = {const_cast<float*>(in.left.data() + at),
                                const_cast<float*>(in.right.data() + at)};
            float* outputs[2] = {out.left.data() + at, out.right.data() + at};
            EXPECT_EQ(plugin3->process(inputs, outputs, n), 0);
            at += static_cast<size_t>(n);
        }
        return out;
    }

    std::unique_ptr<testhost::Vst3Instance> plugin3;
};

}  // namespace vst3_test
