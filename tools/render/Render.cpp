#include "tools/render/Render.h"

#include <algorithm>
#include <chrono>

#include "tools/render/Loudness.h"

namespace render {

namespace {

// The read-out parameters and their normalised mappings: a level L in dB is
// reported as (L + 60) / 60, a gain reduction R in dB as R / 20.
struct ReadOuts {
    int32_t input = -1, output = -1, reduction = -1;
    bool any() const { return input >= 0 || output >= 0 || reduction >= 0; }
};

ReadOuts findReadOuts(const HostedPlugin& plugin) {
    ReadOuts r;
    if (const ParamInfo* p = plugin.find("inlevel")) r.input = p->index;
    if (const ParamInfo* p = plugin.find("outlevel")) r.output = p->index;
    if (const ParamInfo* p = plugin.find("gainred")) r.reduction = p->index;
    return r;
}

}  // namespace

bool renderThrough(HostedPlugin& plugin, double sampleRate, int inputChannels, int32_t blockSize,
                   int64_t prerollFrames, const SourceFn& source, const RewindFn& rewind,
                   const SinkFn& sink, const ProgressFn& progress, RenderResult& result,
                   std::string& error) {
    const auto started = std::chrono::steady_clock::now();
    const int64_t latency = std::max<int32_t>(0, plugin.latency);
    const size_t b = static_cast<size_t>(blockSize);
    std::vector<float> inL(b), inR(b), outL(b), outR(b);
    LevelMeter inputMeter(sampleRate, inputChannels), outputMeter(sampleRate, 2);
    const ReadOuts readOuts = findReadOuts(plugin);
    double reductionSum = 0;
    int64_t reductionCount = 0;

    plugin.start(sampleRate, blockSize);
    // The pre-roll's output, including what its last frames leave in the
    // plug-in's latency delay, is never written: the render proper drops
    // its first `latency` output frames, which are exactly those.
    while (result.prerollFrames < prerollFrames) {
        const int64_t n = source(inL.data(), inR.data(),
                                 std::min<int64_t>(blockSize, prerollFrames - result.prerollFrames), error);
        if (n < 0) {
            plugin.stop();
            return false;
        }
        if (n == 0) break;
        plugin.process(inL.data(), inR.data(), outL.data(), outR.data(), static_cast<int32_t>(n));
        result.prerollFrames += n;
    }
    if (prerollFrames > 0 && !rewind(error)) {
        plugin.stop();
        return false;
    }
    int64_t read = 0;     // input frames taken from the source
    int64_t fed = 0;      // frames given to the plug-in, input and silence
    int64_t written = 0;  // output frames handed to the sink
    bool ended = false;
    while (!ended || written < read) {
        int64_t n = 0;
        if (!ended) {
            n = source(inL.data(), inR.data(), blockSize, error);
            if (n < 0) {
                plugin.stop();
                return false;
            }
            if (n == 0) ended = true;
            inputMeter.add(inL.data(), inR.data(), n);
            read += n;
        }
        if (ended) {
            // Flush: silence until every input frame has come out.
            n = std::min<int64_t>(blockSize, read + latency - fed);
            if (n <= 0) break;
            std::fill(inL.begin(), inL.end(), 0.0f);
            std::fill(inR.begin(), inR.end(), 0.0f);
        }
        plugin.process(inL.data(), inR.data(), outL.data(), outR.data(), static_cast<int32_t>(n));
        const int64_t blockStart = fed;
        fed += n;

        // Output frame j of this block is input frame blockStart + j - latency.
        const int64_t first = std::max<int64_t>(0, latency - blockStart);
        const int64_t keep = std::min<int64_t>(n - first, read - written);
        if (keep > 0) {
            outputMeter.add(outL.data() + first, outR.data() + first, keep);
            if (!sink(outL.data() + first, outR.data() + first, keep, error)) {
                plugin.stop();
                return false;
            }
            written += keep;
        }

        if (readOuts.any() && fed > latency) {
            MeterPoint p{static_cast<double>(fed - latency) / sampleRate, -60.0, -60.0, 0.0};
            if (readOuts.input >= 0) p.inputDb = plugin.normalised(readOuts.input) * 60.0 - 60.0;
            if (readOuts.output >= 0) p.outputDb = plugin.normalised(readOuts.output) * 60.0 - 60.0;
            if (readOuts.reduction >= 0) {
                p.reductionDb = plugin.normalised(readOuts.reduction) * 20.0;
                result.maxReductionDb = std::max(result.maxReductionDb, p.reductionDb);
                reductionSum += p.reductionDb;
                ++reductionCount;
            }
            result.meters.push_back(p);
        }
        if (progress) progress(written);
    }
    plugin.stop();

    result.frames = written;
    const std::pair<LevelMeter*, Levels*> measured[] = {{&inputMeter, &result.input},
                                                        {&outputMeter, &result.output}};
    for (auto [meter, levels] : measured) {
        levels->samplePeak = meter->samplePeak();
        levels->truePeak = meter->truePeak();
        levels->integrated = meter->integratedLoudness();
        levels->range = meter->loudnessRange();
    }
    result.hasReduction = reductionCount > 0;
    result.meanReductionDb = reductionCount ? reductionSum / static_cast<double>(reductionCount) : 0;
    result.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return true;
}

}  // namespace render
