// Half-band oversampling filters: a Kaiser-windowed (beta 9) polyphase
// half-band low-pass of length 127 at the higher rate, used to interpolate a
// channel by 2 and to decimate it back. Of the 127 taps every second one but
// the centre is zero and the centre is 0.5; the 64 remaining taps are stored.
// Interpolation and decimation each delay by 31.5 frames of the lower rate.
#pragma once

#include <cstdint>

inline constexpr int32_t kHalfbandTaps = 64;        // stored taps (N)
inline constexpr int32_t kHalfbandMaxBlock = 32;    // frames per block call, lower rate

// Pure. Modified Bessel function of order 0 by its power series, exactly 39
// terms after the leading 1, in double.
double besselI0(double x);

// Pure. The 64 stored taps: symmetric, summing to 0.5 before rounding to float.
void designHalfband(float coefficients[kHalfbandTaps]);

// One channel's filter state. Every history is a backward ring of 64 slots
// stored twice: a new sample goes to slot i = (index - 1) mod 64 and to
// i + 64, so history[i + k], k = 0..63, is the sample k steps old.
struct HalfbandStage {
    float coefficients[kHalfbandTaps] = {};
    float upHistory[2 * kHalfbandTaps] = {};    // interpolator input
    int32_t upIndex = 0;
    float evenHistory[2 * kHalfbandTaps] = {};  // decimator, first of each pair
    int32_t evenIndex = 0;
    float oddHistory[2 * kHalfbandTaps] = {};   // decimator, second of each pair
    int32_t oddIndex = 0;

    // Not on the audio thread's hot path (double maths, once per prepare).
    void design();
    // Audio thread. Zeroes all histories and indices; keeps the coefficients.
    void clear();
    // Audio thread; read-only. True when every history value is exactly 0.
    bool isSilent() const;

    // Audio thread. One lower-rate sample in, two higher-rate samples out.
    void interpolate(float x, float& first, float& second);
    // Audio thread. One higher-rate pair (a first) in, one lower-rate sample out.
    float decimate(float a, float b);

    // Audio thread. The same as `frames` calls of interpolate, bit for bit:
    // out[2j], out[2j + 1] for in[j]. Any frames >= 0; in and out distinct.
    void interpolateBlock(const float* in, int32_t frames, float* out);
    // Audio thread. The same as `frames` calls of decimate on (in[2j], in[2j + 1]).
    void decimateBlock(const float* in, int32_t frames, float* out);
};
