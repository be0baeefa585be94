// The stereo compressor for one processing rate (native, or twice the host
// rate with half-band oversampling). Per call of at most 32 host frames it
// brings the input to the processing rate, high-passes the side-chain when
// asked, detects a stereo-linked level, advances the feedback gain computer
// once per processing-rate sample, applies the gain to both channels and
// brings the signal back. Latency: 63 host frames at either rate.
//
// Life cycle: prepare -> reset -> setSidechainHighpass -> configure ->
// process ...; setSidechainHighpass / configure / seedSlowRelease may be
// repeated between process calls. Not thread-safe, owns no heap memory, and
// no operation allocates, locks or throws.
#pragma once

#include <cstdint>

#include "dsp/EngineConfig.h"
#include "dsp/GainComputer.h"
#include "dsp/Halfband.h"

// A 64-slot float ring: one channel of a native-rate delay.
struct DelayLine64 {
    float slots[64] = {};
    int32_t index = 0;  // slot written next

    // Audio thread. Zeroes slots and index.
    void clear();
    // Audio thread; read-only. True when every slot is exactly 0.
    bool isSilent() const;
};

// One channel's second-order side-chain section: coefficients (a0 = 1) and the
// two states of its transposed direct form II, all double.
struct SidechainSection {
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    double s1 = 0.0, s2 = 0.0;
};

class CompressorEngine {
public:
    static constexpr int32_t kMaxFrames = kHalfbandMaxBlock;  // host frames per call: one half-band block
    static constexpr int32_t kBufferSize = 128;   // samples per block buffer
    static constexpr int32_t kLatencyFrames = 63; // host frames of delay at either rate
    static_assert(kBufferSize >= 2 * kMaxFrames, "a block buffer holds a chunk at twice the rate");

    // Any non-processing moment (allocates nothing). factorCode 2 runs at twice
    // sampleRate, anything else at sampleRate; keeps the model for every later
    // configure, designs the filters, marks the side-chain filter for
    // recomputation and does everything reset does.
    void prepare(int factorCode, double sampleRate, const EngineModel& voicing = kEngineModel);
    // Any non-processing moment. Zeroes detector state, filter histories, delay
    // lines and side-chain states; keeps coefficients and settings.
    void reset();
    // Audio thread, between process calls. Zeroes filter histories and delay
    // lines only; detector and side-chain states stay.
    void clearHistory();
    // Audio thread, between process calls. Takes over from's detector state.
    void copyDetectorState(const CompressorEngine& from);
    // Audio thread, between process calls. Side-chain high-pass corner in Hz;
    // <= 0 switches it off. Recomputes only when the frequency changes.
    void setSidechainHighpass(double frequencyHz);
    // Audio thread, between process calls. Copies the settings and derives
    // the coefficients from them and the prepared model; must follow every
    // prepare. Detector state stays.
    void configure(const EngineSettings& s);
    // Audio thread, between process calls. Slow release state := reduction.
    void seedSlowRelease();

    // Audio thread. `frames` host frames (1..32; more are taken 32 at a time,
    // 0 or less does nothing). When meter is not null it receives the gain
    // reduction in dB of each frame. Inputs and outputs must not overlap.
    void process(const float* inL, const float* inR, float* outL, float* outR, int frames,
                 float* meter);

    // Any thread while no process runs. Detector state, dB.
    float reductionDb() const { return reduction; }
    float slowReductionDb() const { return slowReduction; }
    // Audio thread, read-only. True when every history, delay slot and
    // side-chain state is exactly 0 (indices and detector state not looked at).
    bool isSilent() const;

    // Audio thread. The side-chain high-pass (nothing when it is off) from
    // left/right into sidechainL/R; a state that turned non-finite is cleared.
    void filterSidechain(const float* left, const float* right, int count);
    // Audio thread. Stereo-linked detector and gain computer for count samples;
    // gainOut[i] = -reduction (dB) after sample i.
    void runDetector(const float* left, const float* right, int count, float* gainOut);
    // Audio thread. One gain-computer step for a linear detector level >= 0.
    void advance(float level);

    // --- state, public for inspection ---
    EngineSettings settings;            // last configure argument
    EngineModel model = kEngineModel;  // the model, copied by prepare
    double processRate = 44100.0;       // Hz: host rate * oversampling
    EngineCoefficients coefficients;    // derived by configure (double)
    GainComputer gainComputer;          // their float view, used per sample

    // Detector state; named apart from the accessors reductionDb()/slowReductionDb().
    float reduction = 0.0f;             // gain reduction y, dB >= 0
    float slowReduction = 0.0f;         // slow state s of "Auto" release, dB

    HalfbandStage stage1[2];            // left, right (oversampled path)
    DelayLine64 preDelay[2];            // native path: 31 frames before the detector
    DelayLine64 postDelay[2];           // native path: 32 frames after the gain
    int32_t oversampling = 1;           // 1 or 2

    alignas(16) float workL[kBufferSize] = {};       // signal at the processing rate
    alignas(16) float workR[kBufferSize] = {};
    alignas(16) float gainDb[kBufferSize] = {};      // per processing-rate sample, dB <= 0
    alignas(16) float sidechainL[kBufferSize] = {};  // high-passed detector input
    alignas(16) float sidechainR[kBufferSize] = {};

    SidechainSection scLeft;
    SidechainSection scRight;
    double scFrequency = 0.0;           // Hz; <= 0: filter off

    // process in three parts, for a caller with work of its own to run
    // alongside the detector (audio thread, frames 1..32):
    //   beginChunk - brings the frames to the processing rate (pre-delay or
    //                half-band interpolation) and through the side-chain filter;
    //   runDetectorWith(companion) - the detector on them into gainDb, with
    //                the companion's frames interleaved where it is active
    //                (dsp/DetectorSteps.h); returns after its complete();
    //   endChunk   - applies gainDb and brings the signal back (post-delay or
    //                decimation), and fills meter when it is not null.
    // The three in this order are exactly process.
    void beginChunk(const float* inL, const float* inR, int frames);
    template <class Companion>
    void runDetectorWith(Companion& companion);
    void endChunk(float* outL, float* outR, int frames, float* meter);

    int chunkCount = 0;                 // processing-rate samples of the chunk begun
};
