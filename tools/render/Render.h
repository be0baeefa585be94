// The render loop: the signal through the plug-in in host-sized blocks, with
// the plug-in's latency compensated, level measurements and the read-outs.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/render/HostedPlugin.h"
#include "tools/render/Plot.h"

namespace render {

// Fills up to `count` frames of both channels; returns the frames given
// (0 at the end) or -1 with `error` set.
using SourceFn = std::function<int64_t(float* left, float* right, int64_t count, std::string& error)>;
// Takes `count` output frames; false with `error` set stops the render.
using SinkFn = std::function<bool(const float* left, const float* right, int64_t count, std::string& error)>;
// Told the frames done so far.
using ProgressFn = std::function<void(int64_t done)>;

struct RenderResult {
    int64_t frames = 0;
    double inputPeak = 0, outputPeak = 0;  // linear
    double inputLoudness = 0, outputLoudness = 0;  // LUFS
    bool hasReduction = false;
    double maxReductionDb = 0, meanReductionDb = 0;
    double seconds = 0;  // wall-clock time of the render
    std::vector<MeterPoint> meters;
};

// Runs the whole signal through `plugin` (which must not be started yet):
// feeds it `latency` frames of silence more than the input and drops the
// first `latency` output frames, so the output lines up with the input and
// has its exact length.
bool renderThrough(HostedPlugin& plugin, double sampleRate, int32_t blockSize,
                   const SourceFn& source, const SinkFn& sink, const ProgressFn& progress,
                   RenderResult& result, std::string& error);

}  // namespace render
