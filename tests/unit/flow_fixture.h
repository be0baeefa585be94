// Fixture for testing the Vellumcrest class directly: recording host
// reports, blocks through the core's block runner (flush-to-zero, lazy
// prepare, reset hand-over), and direct access to the signal state.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "compressor/Vellumcrest.h"
#include "framework/BlockRunner.h"

namespace flow_test {

struct Notification {
    int32_t index;
    float value;
    bool readOut;  // a read-out's new value; else an announced value
};

inline std::vector<Notification>& notifications() {
    static std::vector<Notification> log;
    return log;
}

// Records every report in order, as a host would see them.
class RecordingReports final : public HostReports {
public:
    void readOutChanged(int32_t index, float normalised) override {
        notifications().push_back({index, normalised, true});
    }
    void valueAnnounced(int32_t index, float normalised) override {
        notifications().push_back({index, normalised, false});
    }
};

class FlowTest : public ::testing::Test {
protected:
    void SetUp() override {
        notifications().clear();
        plugin = std::make_unique<Vellumcrest>();
        plugin->reports = &reports;
    }

    // The host's set-up: rate and block size; the next block prepares.
    void setUp(double rate, int32_t block) {
        plugin->setAudioSettings(rate, block);
    }
    void set(int32_t index, float normalised) { plugin->setParameterNormalised(index, normalised); }

    // One block through the block runner; returns the output.
    std::vector<float> run(const std::vector<float>& left, const std::vector<float>& right) {
        std::vector<float> inL = left, inR = right;
        outL.assign(left.size(), 0.0f);
        outR.assign(left.size(), 0.0f);
        float* inputs[2] = {inL.data(), inR.data()};
        float* outputs[2] = {outL.data(), outR.data()};
        ProcessContext context;
        setTimeDefaults(context);
        context.events = nullptr;
        context.numEvents = 0;
        runBlock(*plugin, inputs, outputs, static_cast<uint32_t>(left.size()), context);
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
    RecordingReports reports;
    std::vector<float> outL, outR;
};

}  // namespace flow_test
