// The Vellumcrest stereo bus compressor: the concrete plug-in class. It owns
// the units the signal flows through and runs them in order; each unit keeps
// its own state behind its own operations:
//   engines[2]  the compressor at the native rate and at twice the rate;
//   quality     the click-free switch between them;
//   makeup      the look-ahead make-up stage (Auto Gain, Maximize);
//   meters      input, output and gain-reduction read-outs;
//   power       the latency-matched, click-free power switch;
//   sleep       the sleep mode for silent input.
// The plug-in itself keeps only the decoded choices, the threshold glide and
// the host notifications.
#pragma once

#include <cstdint>
#include <string>

#include "compressor/ParameterTable.h"
#include "compressor/SleepGate.h"
#include "dsp/CompressorEngine.h"
#include "dsp/EngineConfig.h"
#include "dsp/MakeupStage.h"
#include "dsp/Meters.h"
#include "dsp/PowerSwitch.h"
#include "dsp/QualitySwitch.h"
#include "framework/Plugin.h"

class Vellumcrest final : public Plugin {
public:
    static constexpr int32_t kParameterCount = vellumcrest::kParameterCount;
    // Frames per engine call: the unit the block is cut into.
    static constexpr int32_t kChunk = CompressorEngine::kMaxFrames;
    // Latency: the engines' delay plus the make-up stage's look-ahead.
    static constexpr int32_t kLatency = CompressorEngine::kLatencyFrames + MakeupStage::kLookahead;
    static_assert(kLatency == DryCrossfade::kLatency, "the dry path is delayed by the full latency");
    static_assert(kLatency == 127, "the latency reported to hosts");
    static_assert(kChunk == kHalfbandMaxBlock, "a chunk is one half-band block");

    // A binding's entry point only (allocates; may throw std::bad_alloc).
    Vellumcrest();
    // The binding's thread that closes the instance.
    ~Vellumcrest() override;

    // Audio thread (block runner) or host main thread (resume), never
    // during process. Derives every rate and block-size dependent constant,
    // sizes the dry rings, prepares the units, then resets. Never throws.
    void prepare(double sampleRate, int32_t maxBlockSize) override;
    // Audio thread (block runner) or host main thread (resume), after
    // prepare and never during process. Clears all signal state and takes
    // over the current parameter values without smoothing. No allocation.
    void reset() override;
    // Audio thread, once per host block, after prepare. No allocation, locks
    // or exceptions; the host callback is the only call out.
    void process(ProcessContext& context) override;
    // Any non-audio thread (allocates); reads only the value cell of
    // `index`: the text of the value the cell plays (a stepped parameter's
    // step by the step rule), by the records' pure text functions.
    bool getParameterDisplay(int32_t index, std::string& out, float plainValue) override;

    // Any thread; the step of a stepped parameter, decoded from its cell by
    // the step rule (stepIndex).
    int32_t step(vellumcrest::ParameterIndex index) const {
        return stepIndex(normalisedValue(index), vellumcrest::stepsOf(index));
    }
    // Engine settings from the decoded steps and the applied threshold.
    EngineSettings makeEngineSettings() const;
    // The "schpf" step as a corner frequency in Hz (0: off).
    double sidechainFrequency() const;

    // Host reports (compressor/Notifications.cpp), audio thread.
    // End of every block: counts the meter period down and publishes the
    // read-outs that moved once it has run out.
    void publishMeters(int32_t frames) {
        if (meters.due(frames)) publishReadings();
    }
    // End of every block: after a reset, tells the host every watched value.
    void announceParameters() {
        if (announcePending) announceNow();
    }

    // The units and the plug-in's own state: public for inspection by tests;
    // changed only through the operations of their owners.
    CompressorEngine engines[2];  // 0: native rate, 1: twice the rate
    QualitySwitch quality;
    MakeupStage makeup;
    Meters meters;
    PowerSwitch power;
    SleepGate sleep;
    double preparedRate = 44100.0;        // Hz
    float thresholdGlideCoeff = 0.03f;    // per 32-frame chunk, 20 ms
    float smoothedThreshold = 0.0f;       // dB as applied to the engines
    int32_t ratioIndex = 1;               // steps handed to the engines
    int32_t attackIndex = 4;
    int32_t releaseIndex = 4;
    bool announcePending = false;         // re-announce every watched value

private:
    // --- Signal flow (compressor/SignalFlow.cpp), audio thread ---
    // One block that the dry ring can hold. Null channels: an input reads as
    // silence, an output is not written.
    void processBlock(const float* inL, const float* inR, float* outL, float* outR, int32_t n);
    // A block longer than the dry ring can hold, as consecutive pieces.
    void processPieces(const float* inL, const float* inR, float* outL, float* outR, int32_t n);
    // A sleeping block of n frames: zeros out, the rest states move on.
    void processAsleep(float* outL, float* outR, int32_t n);
    // An awake block.
    void processAwake(const float* inL, const float* inR, float* outL, float* outR, int32_t n,
                      bool inputSilent);
    // Hands changed ratio, attack or release steps to both engines.
    void updateChoices();
    // The threshold glide's step for one chunk toward `threshold` (dB),
    // handed to both engines.
    void glideThreshold(float threshold);
    // While asleep: the active engine's detector on `frames` of silence, the
    // reduction meter following, as if they had been processed.
    void runReleaseTail(int32_t frames);

    void publishReadings();
    void announceNow();
};
