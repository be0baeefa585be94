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
// Starts the source again from its first frame; false with `error` set.
using RewindFn = std::function<bool(std::string& error)>;

// The summary's measurements of one signal (libebur128, see Loudness.h).
struct Levels {
    double samplePeak = 0, truePeak = 0;  // linear
    double integrated = 0;                // LUFS; -infinity when not measurable
    double range = 0;                     // LU
};

struct RenderResult {
    int64_t frames = 0;
    int64_t prerollFrames = 0;  // frames run through before the render and discarded
    Levels input, output;
    // The plug-in's "gainred" read-out (its smoothed reduction meter) as
    // read after each block: not the gain it applied at each sample.
    bool hasReduction = false;
    double maxReductionDb = 0, meanReductionDb = 0;
    double seconds = 0;  // wall-clock time of the render
    std::vector<LevelPoint> levels;          // one per kLevelWindowSeconds of output
    std::vector<ReductionPoint> reduction;   // one per block
};

// Runs the whole signal through `plugin` (which must not be started yet):
// feeds it `latency` frames of silence more than the input and drops the
// first `latency` output frames, so the output lines up with the input and
// has its exact length.
// `inputChannels` (1 or 2) is how the input is measured: a mono source
// measured as mono although it feeds both of the plug-in's inputs.
//
// Pre-roll: with `prerollFrames` > 0, that many frames from the start of the
// source (or all of it, if shorter) are first run through the plug-in and
// their output discarded; the source is rewound and the render proper runs
// from its first frame with the state the pre-roll left (no reset), so
// adaptive stages start settled. The read-outs and measurements cover the
// render proper only. Main thread.
bool renderThrough(HostedPlugin& plugin, double sampleRate, int inputChannels, int32_t blockSize,
                   int64_t prerollFrames, const SourceFn& source, const RewindFn& rewind,
                   const SinkFn& sink, const ProgressFn& progress, RenderResult& result,
                   std::string& error);

}  // namespace render
