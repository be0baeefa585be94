// CompressorEngine::process cost per stereo frame, at the native rate and at
// twice the rate, with a quiet programme that never reaches the threshold and
// with a loud one under continuous gain reduction. Blocks of 512 frames are
// fed in chunks of 32 frames, as the plug-in does. Report: ns_per_frame.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "compressor/ParameterTable.h"
#include "dsp/CompressorEngine.h"

namespace {

constexpr double kRate = 48000.0;
constexpr int kBlock = 512;
constexpr int kChunk = 32;
constexpr int kProgramme = 48000;  // one second, looped

// Two tones and a little noise, stereo with different balance per channel.
std::vector<float> programme(float gain, int channel) {
    std::vector<float> out(kProgramme);
    uint32_t state = 12345u + static_cast<uint32_t>(channel);
    for (int i = 0; i < kProgramme; ++i) {
        state = state * 1664525u + 1013904223u;
        const float noise = static_cast<float>(state >> 8) / 8388608.0f - 1.0f;
        const double t = i / kRate;
        const double tones = 0.6 * std::sin(6.283185307179586 * 110.0 * t + channel) +
                             0.3 * std::sin(6.283185307179586 * 1250.0 * t);
        out[i] = gain * static_cast<float>(tones + 0.05 * noise);
    }
    return out;
}

// Arguments: factor (1 or 2), reducing (0 quiet, 1 continuous reduction).
void engineProcess(benchmark::State& state) {
    const int factor = static_cast<int>(state.range(0));
    const bool reducing = state.range(1) != 0;
    const float gain = reducing ? 1.0f : 0.01f;
    const double threshold = reducing ? -30.0 : 10.0;

    static CompressorEngine engine;  // large; keep it off the stack
    engine.prepare(factor, kRate);
    engine.reset();
    engine.setSidechainHighpass(0.0);
    EngineSettings s;
    s.ratio = vellumcrest::kRatioSteps[1].setting;
    s.attackTime = vellumcrest::kAttackSteps[2].setting;
    s.releaseTime = vellumcrest::kReleaseSteps[1].setting;
    s.levelOffsetDb = -24.0 - threshold;
    engine.configure(s);

    const std::vector<float> left = programme(gain, 0), right = programme(gain, 1);
    std::vector<float> outL(kBlock), outR(kBlock), meter(kBlock);
    int position = 0;
    double reductionSum = 0.0;
    for (auto _ : state) {
        for (int start = 0; start < kBlock; start += kChunk) {
            engine.process(left.data() + position + start, right.data() + position + start,
                           outL.data() + start, outR.data() + start, kChunk, meter.data() + start);
        }
        benchmark::DoNotOptimize(outL.data());
        benchmark::DoNotOptimize(outR.data());
        reductionSum += meter[kBlock - 1];
        position += kBlock;
        if (position + kBlock > kProgramme) position = 0;
    }
    const double frames = static_cast<double>(state.iterations()) * kBlock;
    state.counters["ns_per_frame"] =
        benchmark::Counter(frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["mean_reduction_db"] =
        reductionSum / static_cast<double>(state.iterations() > 0 ? state.iterations() : 1);
    state.SetItemsProcessed(static_cast<int64_t>(frames));
}

BENCHMARK(engineProcess)
    ->ArgNames({"factor", "reducing"})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({2, 0})
    ->Args({2, 1})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
