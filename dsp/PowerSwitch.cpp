#include "dsp/PowerSwitch.h"

#include <cmath>
#include <vector>

void PowerSwitch::prepare(double rate, int32_t maxBlock) {
    const int32_t previousSize = dry.size;
    const int32_t ringBlock = maxBlock < kLongestRingBlock ? maxBlock : kLongestRingBlock;
    try {
        dry.prepare(rate, ringBlock);
    } catch (...) {
        // prepare(block = size - 128) gives a ring of `size` frames; rings that
        // already held previousSize need no new storage.
        const int32_t fallbackBlock = previousSize > 0 ? previousSize - 128 : 0;
        try {
            dry.prepare(rate, fallbackBlock);
        } catch (...) {
            // Not even the smallest rings: run without a dry path.
            for (std::vector<float>& ring : dry.rings) std::vector<float>().swap(ring);
            dry.size = 0;
            dry.mask = 0;
        }
    }
    // The fade in whole frames plus one, kept within int32 (absurd rates).
    constexpr int32_t kLongestFade = 2147483646;
    const double fade = std::ceil(rate * kFadeSeconds);
    holdLength = (fade < static_cast<double>(kLongestFade) ? static_cast<int32_t>(fade) : kLongestFade) + 1;
}

void PowerSwitch::reset(bool on) {
    dry.reset(on);
    hold = 0;
    powerOn = on;
}
