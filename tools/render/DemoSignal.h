// The built-in demonstration signal: a generated drum-bus-like loop (kick,
// snare, hi-hats and a bass line at 120 BPM), identical on every run.
#pragma once

#include <cstdint>
#include <vector>

namespace render {

struct StereoSignal {
    double sampleRate = 48000.0;
    std::vector<float> left, right;
};

constexpr double kDemoSampleRate = 48000.0;
constexpr double kDemoSeconds = 8.0;

// Two bars of pattern played twice, peak at -1 dBFS.
StereoSignal demoSignal(double sampleRate = kDemoSampleRate);

}  // namespace render
