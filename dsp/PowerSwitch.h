// The power switch: "On" processes, "Off" outputs the input delayed by the
// plug-in's latency; a change crossfades between the two over 10 ms
// (DryCrossfade). While a change is recent the switch holds the plug-in awake.
//
// Life cycle: prepare -> reset -> per block push, set, apply, countDown.
// prepare allocates (outside processing, or the audio thread's lazy
// prepare); every other operation runs on the audio thread without
// allocating, locking or throwing.
#pragma once

#include <cstdint>

#include "dsp/DryCrossfade.h"

class PowerSwitch {
public:
    // The longest block the rings are sized for: rings of at most 2^20
    // frames; longer blocks are processed in pieces.
    static constexpr int32_t kLongestRingBlock = (1 << 20) - 128;
    // The crossfade's length in seconds, in double for the hold.
    static constexpr double kFadeSeconds = 0.01;
    static_assert(static_cast<float>(kFadeSeconds) == DryCrossfade::kFadeSeconds,
                  "the hold covers the crossfade");

    // Sizes the dry rings for blocks of up to maxBlock frames (capped) at
    // `rate` Hz. If the rings cannot be allocated it keeps the rings it has,
    // or the smallest ones, or runs without a dry path; never throws. The
    // hold lasts the fade plus one frame. The caller resets next.
    void prepare(double rate, int32_t maxBlock);
    // Zeroes the rings and stands at `on` without a ramp or a hold.
    void reset(bool on);

    // The longest block the dry ring can take in one piece (the whole block
    // plus the latency must fit); without rings any length goes.
    int32_t longestBlock() const {
        return dry.size > DryCrossfade::kLatency ? dry.size - DryCrossfade::kLatency : 0x7fffffff;
    }
    // Stores a block's input (null channel: silence) before it is processed.
    void push(const float* left, const float* right, int32_t frames) { dry.push(left, right, frames); }
    // The switch's position at the start of a block; a change starts the hold.
    void set(bool on) {
        if (on != powerOn) {
            powerOn = on;
            hold = holdLength;
        }
    }
    // Mixes the delayed input into the block's outputs (null: not written),
    // moving toward `on`.
    void apply(float** outputs, int32_t frames, bool on) { dry.apply(outputs, 2, frames, on); }
    // End of a block: the hold runs down by `frames`.
    void countDown(int32_t frames) { hold = hold - frames > 0 ? hold - frames : 0; }
    // True while a change is recent enough to keep the plug-in awake.
    bool holding() const { return hold != 0; }

    // State, readable for inspection; changed only by the operations above.
    DryCrossfade dry;
    bool powerOn = true;
    int32_t hold = 0;           // frames left of the hold
    int32_t holdLength = 443;   // fade length + 1 frame
};
