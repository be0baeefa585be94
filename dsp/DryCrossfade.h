// The power switch's dry path: a copy of the input delayed by the plug-in's
// full latency, crossfaded linearly over 10 ms with the processed output.
// position 0 = dry only, 1 = processed only.
#pragma once

#include <cstdint>
#include <vector>

class DryCrossfade {
public:
    static constexpr int32_t kLatency = 127;        // frames: the plug-in's total latency
    static constexpr float kFadeSeconds = 0.01f;    // length of the crossfade
    static constexpr int32_t kMinimumSpan = 8192;   // rings hold at least this + kLatency
    static constexpr int32_t kMaxRingSize = 1 << 24;  // cap for absurd block sizes

    // Outside processing (may allocate the two rings). Sizes the rings to the
    // smallest power of two above max(maxBlockSize, 8192) + 127, zeroes them,
    // and sets the 10 ms fade step for sampleRate. The storage of an earlier,
    // larger preparation is kept and reused.
    void prepare(double sampleRate, int32_t maxBlockSize);
    // Outside processing, or on the audio thread between blocks (no allocation).
    // Zeroes the rings and jumps to the switch's state without a ramp.
    void reset(bool powerOn);
    // Audio thread, before processing a block. Stores the block's input; a
    // null channel is stored as silence. Does nothing before prepare.
    void push(const float* left, const float* right, int32_t frames);
    // Audio thread, after processing the block given to push. Mixes the dry
    // copy into the first min(channels, 2) non-null outputs in place; while
    // the switch rests off, the dry copy with subnormal samples as zeros.
    void apply(float** outputs, int32_t channels, int32_t frames, bool powerOn);

    // Fields, readable for inspection; changed only by the operations above.
    std::vector<float> rings[2];   // left, right input histories: slots [0, size) form the ring
    int32_t size = 0;              // ring length, a power of two; 0 before prepare
    int32_t mask = 0;              // size - 1
    int32_t latency = kLatency;
    int32_t writeIndex = 0;        // slot of the next input frame
    int32_t dirty = 0;             // slots [0, dirty) may hold input; the rest are +0.0f
    int32_t blockStart = 0;        // writeIndex at the start of the current block
    float step = 0.0f;             // change of position per frame
    float position = 1.0f;         // current mix

private:
    void clearWritten(std::vector<float>& ring) const;
};
