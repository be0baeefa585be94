// A deterministic, music-like stereo signal for benchmarks and robustness
// tests: a bass line, a sustained stereo chord, kick and snare-like
// transients at 120 bpm, and an 8-second arrangement of a steady verse, a
// quiet break without drums and a loud chorus, normalised to a -6 dBFS peak.
// The same rate and length give the same samples on every run.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace testsignal {

struct Stereo {
    std::vector<float> left, right;
    int32_t frames() const { return static_cast<int32_t>(left.size()); }
};

inline Stereo music(double rate, double seconds) {
    const auto n = static_cast<size_t>(seconds * rate);
    Stereo s;
    s.left.assign(n, 0.0f);
    s.right.assign(n, 0.0f);
    uint32_t noiseState = 0x1234567u;
    auto noise = [&noiseState]() {
        noiseState = noiseState * 1664525u + 1013904223u;
        return static_cast<float>(static_cast<int32_t>(noiseState)) * (1.0f / 2147483648.0f);
    };
    const double twoPi = 6.283185307179586;
    const double bassNotes[8] = {55.0, 55.0, 65.41, 73.42, 49.0, 49.0, 61.74, 73.42};
    const double chord[3] = {220.0, 277.18, 329.63};
    double bassPhase = 0.0, kickPhase = 0.0;
    float snareLow = 0.0f;
    for (size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / rate;
        const double bar = std::fmod(t, 8.0);
        const double section = bar < 3.0 ? 0.6 : (bar < 4.0 ? 0.12 : 1.0);
        const bool drums = !(bar >= 3.0 && bar < 4.0);
        const double beat = std::fmod(t, 0.5);
        const auto step = static_cast<size_t>(t / 0.5) % 8;
        bassPhase += twoPi * bassNotes[step] / rate;
        const double bass = 0.5 * std::sin(bassPhase) * (0.6 + 0.4 * std::exp(-beat * 6.0));
        double padL = 0.0, padR = 0.0;
        for (int k = 0; k < 3; ++k) {
            const double v = std::sin(twoPi * chord[k] * t + k) +
                             0.3 * std::sin(twoPi * 2.0 * chord[k] * 1.003 * t);
            padL += v * (k == 0 ? 0.16 : 0.1);
            padR += v * (k == 2 ? 0.16 : 0.1);
        }
        double kick = 0.0, snare = 0.0;
        if (drums) {
            const double f = 50.0 + 90.0 * std::exp(-beat * 30.0);
            kickPhase += twoPi * f / rate;
            kick = 1.1 * std::sin(kickPhase) * std::exp(-beat * 14.0);
            const double off = std::fmod(t + 0.25, 0.5);
            const float white = noise();
            snareLow += 0.3f * (white - snareLow);
            snare = 0.7 * (white - 0.5 * snareLow) * std::exp(-off * 22.0);
        } else {
            kickPhase = 0.0;
        }
        const double mono = section * (bass + kick);
        s.left[i] = static_cast<float>(mono + section * (padL + snare * 0.9));
        s.right[i] = static_cast<float>(mono + section * (padR + snare));
    }
    float peak = 0.0f;
    for (size_t i = 0; i < n; ++i)
        peak = std::max({peak, std::fabs(s.left[i]), std::fabs(s.right[i])});
    const float scale = peak > 0.0f ? 0.5f / peak : 1.0f;  // -6.02 dBFS
    for (size_t i = 0; i < n; ++i) {
        s.left[i] *= scale;
        s.right[i] *= scale;
    }
    return s;
}

}  // namespace testsignal
