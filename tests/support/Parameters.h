// The compressor's host parameters for the tests and benchmarks that drive the
// plug-in binary through the test host kit: the indices, and the normalised
// values of a step or of a plain value, all taken from the one parameter table
// (compressor/ParameterTable.h: constants only; nothing of the plug-in is
// linked).
#pragma once

#include <cstdint>

#include "compressor/ParameterTable.h"

namespace testparams {

using vellumcrest::ParameterIndex;
using vellumcrest::kGainMode;
using vellumcrest::kThreshold;
using vellumcrest::kRatio;
using vellumcrest::kAttack;
using vellumcrest::kRelease;
using vellumcrest::kQuality;
using vellumcrest::kInLevel;
using vellumcrest::kOutLevel;
using vellumcrest::kGainRed;
using vellumcrest::kScFilter;
using vellumcrest::kPower;
using vellumcrest::kParameterCount;

// Normalised value of step k of a stepped parameter: k / (steps - 1).
constexpr float stepValue(ParameterIndex index, int32_t k) {
    return static_cast<float>(k) / static_cast<float>(vellumcrest::stepsOf(index) - 1);
}

// Normalised value of a plain value of a continuous parameter (linear over
// its range): (plain - min) / (max - min).
constexpr float plainValue(ParameterIndex index, float plain) {
    const vellumcrest::ParameterInfo& p = vellumcrest::kParameterTable[index];
    return (plain - p.minValue) / (p.maxValue - p.minValue);
}

// Normalised value of a threshold in dB.
constexpr float thresholdValue(float dB) { return plainValue(kThreshold, dB); }

// Named steps.
inline constexpr float kNoGain = stepValue(kGainMode, 0), kAutoGain = stepValue(kGainMode, 1),
                       kMaximize = stepValue(kGainMode, 2);
inline constexpr float kNative = stepValue(kQuality, 0), kTwice = stepValue(kQuality, 1);
inline constexpr float kPowerOff = stepValue(kPower, 0), kPowerOn = stepValue(kPower, 1);

static_assert(thresholdValue(-30.0f) == (-30.0f + 40.0f) / 50.0f, "threshold range -40..+10 dB");
static_assert(kAutoGain == 0.5f && kTwice == 1.0f && kPowerOn == 1.0f, "step values k / (steps - 1)");

}  // namespace testparams
