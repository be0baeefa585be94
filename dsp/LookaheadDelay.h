// One channel of the make-up stage's 64-frame look-ahead: a 128-slot ring in
// which the slot half-way round (index XOR 64) holds the sample written 64
// frames earlier.
#pragma once

#include <cstdint>
#include <cstring>

struct LookaheadDelay {
    static constexpr int32_t kSlots = 128;
    static constexpr int32_t kDelay = 64;

    float slots[kSlots] = {};
    int32_t index = 0;  // slot written next, 0..127

    // Audio thread or reset. Zeroes slots and index (one memset: all-zero
    // bytes are +0.0f).
    void clear() {
        std::memset(slots, 0, sizeof slots);
        index = 0;
    }
};
