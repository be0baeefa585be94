// Fixture for testing the Vellumcrest class directly: a recording host
// callback, blocks through the real processing frame (flush-to-zero, lazy
// prepare, reset hand-over), and direct access to the signal state.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "compressor/Vellumcrest.h"

namespace flow_test {

struct Notification {
    int32_t index;
    float value;
};

inline std::vector<Notification>& notifications() {
    static std::vector<Notification> log;
    return log;
}

inline intptr_t recordingHost(vst::AEffect*, int32_t opcode, int32_t index, intptr_t, void*,
                              float opt) {
    if (opcode == vst::audioMasterAutomate) notifications().push_back({index, opt});
    return 0;
}

class FlowTest : public ::testing::Test {
protected:
    void SetUp() override {
        notifications().clear();
        plugin = std::make_unique<Vellumcrest>();
        plugin->hostCallback = recordingHost;
        plugin->effect = &record;
    }

    // The host's set-up: rate and block size; the next block prepares.
    void setUp(double rate, int32_t block) {
        plugin->sampleRate = rate;
        plugin->maxBlockSize = block;
        plugin->prepared = false;
    }
    void set(int32_t index, float normalised) { plugin->setParameterNormalised(index, normalised); }

    // One block through the processing frame; returns the output.
    std::vector<float> run(const std::vector<float>& left, const std::vector<float>& right) {
        std::vector<float> inL = left, inR = right;
        outL.assign(left.size(), 0.0f);
        outR.assign(left.size(), 0.0f);
        float* inputs[2] = {inL.data(), inR.data()};
        float* outputs[2] = {outL.data(), outR.data()};
        plugin->processingFrame(inputs, outputs, static_cast<int32_t>(left.size()));
        return outL;
    }
    std::vector<float> run(const std::vector<float>& mono) { return run(mono, mono); }
    void silence(int32_t frames, int32_t block = 512) {
        for (int32_t done = 0; done < frames; done += block) run(std::vector<float>(static_cast<size_t>(block), 0.0f));
    }

    static std::vector<float> tone(size_t n, float amplitude, double hz = 1000.0, double rate = 44100.0,
                                   size_t offset = 0) {
        std::vector<float> x(n);
        for (size_t i = 0; i < n; ++i)
            x[i] = amplitude * static_cast<float>(std::sin(6.283185307179586 * hz *
                                                           static_cast<double>(i + offset) / rate));
        return x;
    }

    std::unique_ptr<Vellumcrest> plugin;
    vst::AEffect record{};
    std::vector<float> outL, outR;
};

}  // namespace flow_test
