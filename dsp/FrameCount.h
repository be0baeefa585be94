// Frame counts derived from times.
#pragma once

#include <cmath>
#include <cstdint>

// Any thread; pure. A non-negative frame count rounded into int32 without
// overflowing: counts beyond the int32 range become its largest value.
inline int32_t roundedFrames(double frames) {
    constexpr double kLargest = 2147483647.0;
    return static_cast<int32_t>(std::lround(frames < kLargest ? frames : kLargest));
}
