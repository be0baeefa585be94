// The Vellumcrest stereo bus compressor: the concrete plug-in class.
#pragma once

#include <cstdint>
#include <string>

#include "dsp/CompressorEngine.h"
#include "dsp/DryCrossfade.h"
#include "dsp/EngineConfig.h"
#include "dsp/LoudnessWeighting.h"
#include "dsp/LookaheadDelay.h"
#include "framework/Plugin.h"

// Step k of a stepped parameter with `steps` steps for normalised value v:
// trunc(v * steps + 0.0001) limited to 0..steps-1. Any thread; pure.
int32_t stepIndex(float v, int32_t steps);

// The step of "gainmode": where the make-up gain goes.
enum class MakeupMode : int32_t {
    NoGain = 0,    // unity
    AutoGain = 1,  // loudness of the output matched to the input
    Maximize = 2,  // held output peak brought to -1 dBFS
};

// A stereo frame.
struct FramePair {
    float left;
    float right;
};

struct MakeupRun;

class Vellumcrest final : public Plugin {
public:
    // Host parameter indices.
    enum Index : int32_t {
        kGainMode = 0,
        kThreshold = 1,
        kRatio = 2,
        kAttack = 3,
        kRelease = 4,
        kQuality = 5,
        kInLevel = 6,
        kOutLevel = 7,
        kGainRed = 8,
        kScFilter = 9,
        kPower = 10,
        kParameterCount = 11,
    };

    static const char* const kGainModeLabels[3];
    static const char* const kRatioLabels[3];
    static const char* const kAttackLabels[6];
    static const char* const kReleaseLabels[5];
    static const char* const kQualityLabels[2];
    static const char* const kScFilterLabels[5];

    // Entry point only (allocates; may throw std::bad_alloc).
    Vellumcrest();
    // Host main thread at effClose.
    ~Vellumcrest() override;

    // Audio thread (processing frame) or host main thread (resume), never
    // during process. Derives every rate and block-size dependent constant,
    // sizes the dry rings, prepares both engines, then resets. Never throws.
    void prepare(double sampleRate, int32_t maxBlockSize) override;
    // Audio thread (processing frame) or host main thread (resume), after
    // prepare and never during process. Clears all signal state and takes
    // over the current parameter values without smoothing. No allocation.
    void reset() override;
    // Audio thread, once per host block, after prepare. No allocation, locks
    // or exceptions; the host callback is the only call out.
    void process(ProcessContext& context) override;
    // Any thread; reads only the value cell of `index`.
    bool getParameterDisplay(int32_t index, std::string& out, float plainValue) override;

    // Engine settings from the configured steps and the applied threshold.
    EngineSettings makeEngineSettings() const;
    // The "schpf" step as a corner frequency in Hz (0: off).
    double sidechainFrequency() const;

    // Signal flow (audio thread, inside process).
    // Hands changed ratio, attack or release steps to both engines.
    void updateChoices();
    // While asleep: runs the active engine's detector on `frames` of silence
    // and lets the reduction meter follow, as if they had been processed.
    void runReleaseTail(int32_t frames);

    // Make-up stage (audio thread, inside process).
    // One frame: peak follower, Maximize gain, make-up gain, 64-frame
    // look-ahead and loudness sums. Returns the output frame.
    // Defined in compressor/MakeupStage.h.
    FramePair makeupFrame(float xL, float xR, float yL, float yR, MakeupMode mode,
                          float autoTarget, double& sumIn, double& sumOut);
    // Once per awake block: the 2 s loudness averages and autoGain.
    void updateAutoGain(double sumIn, double sumOut, int32_t n);
    // While asleep: runs the peak follower and gains through `frames` of
    // silence until they come to rest.
    void advanceSilent(int32_t frames);
    // The Maximize gain has reached its target and no peak is held.
    bool maximizeSettled() const;

    // Meters and host notifications (audio thread, inside process).
    // One frame of peak and reduction metering. Defined in compressor/Meters.h.
    void meterFrame(float xL, float xR, float outL, float outR, float gr, float& blockPeak);
    // m frames of meterFrame's peaks; MakeupRun runs its reduction meter.
    // Defined in compressor/Meters.h.
    void meterChunk(const float* xL, const float* xR, const float* outL, const float* outR,
                    int32_t m, float& blockPeak);
    // End of every block: every meterPeriod frames, turns the peaks into
    // meter values and publishes those that moved.
    void publishMeters(int32_t frames) {
        meterCountdown -= frames;
        if (meterCountdown <= 0) publishMetersNow();
    }
    // End of every block: after a reset, tells the host every non-meter value.
    void announceParameters() {
        if (announcePending) announceNow();
    }

    // Longest block processed in one piece: the dry ring must hold a whole
    // block plus the latency. Longer host blocks are cut into pieces.
    // Without rings nothing can be overwritten: any length goes.
    int32_t longestSubBlock() const {
        return dryCrossfade.size > kLatency ? dryCrossfade.size - kLatency : 0x7fffffff;
    }

    // Ring sizing never asks for more than this block length (rings of at
    // most 2^20 frames); longer blocks are processed in pieces.
    static constexpr int32_t kLongestRingBlock = (1 << 20) - 128;
    static constexpr int32_t kChunk = 32;       // frames per engine call
    static constexpr int32_t kLatency = 127;    // engines 63 + look-ahead 64
    static constexpr int32_t kMeterCount = 3;   // parameters 6, 7, 8

    // Signal state, public for inspection by tests; changed only by the
    // operations above. Construction values are placeholders until prepare.
    CompressorEngine engines[2];  // 0: native rate, 1: twice the rate
    LoudnessWeighting inputWeighting;
    LoudnessWeighting outputWeighting;
    double loudnessCoeff = 1e-5;          // per frame, 2 s
    double inputLoudness = 0.0;           // K-weighted mean square of the input
    double outputLoudness = 0.0;          // K-weighted mean square of the engine output
    float autoGain = 1.0f;
    double preparedRate = 44100.0;        // Hz
    double reductionMeterCoeff = 3e-4;    // per frame, 65 ms
    double reductionMeterDb = 0.0;
    float makeupCoeff = 0.001f;           // per frame, 20 ms
    float thresholdGlideCoeff = 0.03f;    // per 32-frame chunk, 20 ms
    float smoothedThreshold = 0.0f;       // dB as applied to the engines
    float makeupGain = 1.0f;              // linear
    double peakHold = 0.8912509381337456;
    double peakDecay = 0.99999;           // per frame, 3 dB/s
    double maximizeStep = 0.0;
    double maximizeRiseCoeff = 5e-5;      // per frame, 0.5 s
    double maximizeGain = 1.0;
    double lastPeak = -1.0;
    double maximizeTarget = 1.0;
    LookaheadDelay lookahead[2];          // left, right
    int32_t peakHoldLength = 88200;       // frames, 2 s
    int32_t peakHoldCounter = 0;
    int32_t ratioIndex = 1;
    int32_t attackIndex = 4;
    int32_t releaseIndex = 4;
    int32_t activeEngine = 0;             // 0 "Native", 1 "2x"
    int32_t switchState = 0;              // 0 idle, 1 warming up, 2 crossfading
    int32_t switchCounter = 0;            // frames since the switch started
    float inputPeak = 0.0f;
    float outputPeak = 0.0f;
    float inputMeterDb = -60.0f;
    float outputMeterDb = -60.0f;
    float sentInputMeterDb = -1000.0f;
    float sentOutputMeterDb = -1000.0f;
    float sentReductionDb = -1000.0f;
    int32_t meterPeriod = 1764;           // frames, 40 ms
    int32_t meterCountdown = 0;
    bool announcePending = false;
    DryCrossfade dryCrossfade;
    bool powerOn = true;
    bool tailPending = false;
    float tailFloor = 1e-7f;
    bool maximizePending = false;
    int32_t powerHold = 0;
    int32_t powerHoldLength = 443;        // fade length + 1 frame
    float sleepSnapshot[kParameterCount] = {};
    int64_t quietFrames = 0;
    int32_t sleepAfter = 8192;
    bool asleep = false;
    // valueWrites when the values were last found equal to sleepSnapshot.
    uint32_t sleepWrites = 0;

private:
    friend struct MakeupRun;
    // One block that the dry ring can hold (n >= 1). Null channels: an input
    // reads as silence, an output is not written.
    void processBlock(const float* inL, const float* inR, float* outL, float* outR, int32_t n);
    // Audio thread, while asleep: true when a parameter other than the meters
    // differs from its value in sleepSnapshot. Compares the values only when
    // a cell has been written since the last look.
    bool movedSinceSleep();
    bool watchedDiffer() const;
    // A block longer than the dry ring can hold, as consecutive pieces.
    void processPieces(const float* inL, const float* inR, float* outL, float* outR, int32_t n);
    // The awake path of processBlock.
    void processAwake(const float* inL, const float* inR, float* outL, float* outR, int32_t n,
                      bool inputSilent);
    // One frame of the Maximize target, the Maximize gain and the make-up
    // gain (defined in compressor/MakeupStage.h).
    void advanceGains(MakeupMode mode, float autoTarget);
    // makeupFrame without the loudness measurements.
    FramePair makeupGainFrame(float yL, float yR, MakeupMode mode, float autoTarget);
    // publishMeters once the countdown has run out; announceParameters once
    // an announcement is pending.
    void publishMetersNow();
    void announceNow();
    // Stores a meter value into its cell and tells the host.
    void publish(int32_t index, float normalised);
    // audioMasterAutomate for `index`, when the host can be called.
    void notifyHost(int32_t index, float normalised);
};
