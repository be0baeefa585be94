// vellumcrest.clap loaded through the test host kit's CLAP side, next to the
// VST 2 binary of PluginFixture.h, so that tests can run both on the same
// settings and block pieces.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "CompressorFixture.h"
#include "framework/Plugin.h"
#include "testhost/ClapHost.h"

inline testhost::ClapModule& clapModule() {
    static testhost::ClapModule module(VELLUMCREST_CLAP_PATH);
    return module;
}

namespace clap_test {

using compressor_test::Stereo;
using compressor_test::sameBits;

// One parameter setting as a CLAP host gives it: the core's plain value
// (a step number, a level in dB), power as the inverted bypass.
struct Setting {
    int32_t index;
    double value;
};

// The core's parameter records, as every edition declares them.
inline const Parameter& record(int32_t index) {
    static const std::vector<Parameter> records = productParameters();
    return records[static_cast<size_t>(index)];
}

// The core's normalised value (what the VST 2 edition is given) of a CLAP
// value: the cell the core stores its plain value as (power's plain value
// is the inverted bypass).
inline float coreNormalised(int32_t index, double clapValue) {
    const Parameter& p = record(index);
    return p.cellOfPlain(static_cast<float>(p.hostBypass() ? 1.0 - clapValue : clapValue));
}

// The CLAP value of a core normalised value, as the plug-in reports it: the
// plain value the cell plays (the core's step rule for a stepped parameter),
// the bypass inverted.
inline double clapValueOf(int32_t index, float normalised) {
    const Parameter& p = record(index);
    const double plain = p.plainOfCell(normalised);
    return p.hostBypass() ? 1.0 - plain : plain;
}

class ClapTwin : public compressor_test::CompressorTest {
protected:
    void SetUp() override {
        CompressorTest::SetUp();
        ASSERT_TRUE(clapModule().ok()) << clapModule().error();
        clap = std::make_unique<testhost::ClapInstance>(clapModule());
        ASSERT_TRUE(clap->ok()) << clap->error();
    }
    void TearDown() override {
        clap.reset();
        CompressorTest::TearDown();
    }

    void startBoth(float rate, int32_t maxBlock) {
        start(rate, maxBlock);
        ASSERT_TRUE(clap->start(rate, static_cast<uint32_t>(maxBlock)));
    }

    // Settings applied to the VST 2 edition with setParameter, to the CLAP
    // edition as value events of a process call without frames.
    void settle(const std::vector<Setting>& settings) {
        std::vector<testhost::ClapPoint> points;
        for (const Setting& s : settings) {
            set(s.index, coreNormalised(s.index, s.value));
            points.push_back({static_cast<uint32_t>(s.index), 0, s.value});
        }
        ASSERT_NE(clap->process(nullptr, nullptr, 0, points), 0);
    }

    // The CLAP edition over `in` in blocks of the lengths in `blocks`, in turn.
    Stereo renderClap(const Stereo& in, const std::vector<int32_t>& blocks) {
        Stereo out(in.size());
        size_t at = 0, k = 0;
        while (at < in.size()) {
            const size_t want = static_cast<size_t>(blocks[k++ % blocks.size()]);
            const auto n = static_cast<uint32_t>(std::min(want, in.size() - at));
            float* inputs[2] = {const_cast<float*>(in.left.data() + at),
                                const_cast<float*>(in.right.data() + at)};
            float* outputs[2] = {out.left.data() + at, out.right.data() + at};
            EXPECT_NE(clap->process(inputs, outputs, n), 0);
            at += n;
        }
        return out;
    }

    std::unique_ptr<testhost::ClapInstance> clap;
};

}  // namespace clap_test
