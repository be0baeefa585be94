// The LV2 plug-in's URI (from the identity record) and port numbers, shared by the binding and the
// build-time generator of its Turtle description, so that the two agree.
//
// Ports: the four audio ports, then one control port per parameter in host
// order (input ports for the user parameters, output ports for the
// read-outs), then the latency output port.
#pragma once

#include <cstdint>

#include "compressor/Identity.h"
#include "compressor/ParameterTable.h"

namespace lv2ports {

inline constexpr const char* kUri = vellumcrest::kIdentity.lv2Uri;

// One control port per parameter, by the parameter's stable number.
inline constexpr int32_t kParameterCount = vellumcrest::kParameterCount;

enum : uint32_t {
    kInLeft = 0,
    kInRight = 1,
    kOutLeft = 2,
    kOutRight = 3,
    kFirstParameter = 4,
    kLatency = kFirstParameter + kParameterCount,
    kPortCount = kLatency + 1,
};

// The port of parameter `index` (0 .. kParameterCount - 1).
constexpr uint32_t parameterPort(int32_t index) {
    return kFirstParameter + static_cast<uint32_t>(index);
}

// Control port values. A continuous parameter's port holds its plain value
// (dB). A stepped parameter's port holds the value its step's label reads as
// (the table's step values: ratio 2/4/10, attack in ms, release in s and
// side-chain filter in Hz with "Auto" and "Off" at 0, quality 1/2, make-up
// and power their step numbers), so that the number a user types in any host
// is the number on the label; the binding turns it into the step number the
// core's plain values are.

// The largest number of steps of any parameter.
inline constexpr int32_t kMaxSteps = [] {
    int32_t n = 0;
    for (const vellumcrest::ParameterInfo& p : vellumcrest::kParameterTable)
        n = p.steps > n ? p.steps : n;
    return n;
}();

// The port value of plain value `plain` (in range; a step number when stepped).
constexpr float portValue(int32_t index, float plain) {
    const vellumcrest::ParameterInfo& p = vellumcrest::kParameterTable[index];
    if (p.steps == 0) return plain;
    return p.stepValue(static_cast<int32_t>(plain + 0.5f));
}

// The port's default: the parameter's default as a port value.
constexpr float portDefault(int32_t index) {
    return portValue(index, vellumcrest::kParameterTable[index].defaultValue);
}

// The lowest and highest port value of a parameter.
constexpr float portMinimum(int32_t index) {
    const vellumcrest::ParameterInfo& p = vellumcrest::kParameterTable[index];
    if (p.steps == 0) return p.minValue;
    float v = p.stepValue(0);
    for (int32_t k = 1; k < p.steps; ++k) v = p.stepValue(k) < v ? p.stepValue(k) : v;
    return v;
}
constexpr float portMaximum(int32_t index) {
    const vellumcrest::ParameterInfo& p = vellumcrest::kParameterTable[index];
    if (p.steps == 0) return p.maxValue;
    float v = p.stepValue(0);
    for (int32_t k = 1; k < p.steps; ++k) v = p.stepValue(k) > v ? p.stepValue(k) : v;
    return v;
}

// The step whose value is nearest to `value` among `count` step values; of
// two equally near, the one with the larger value. Not called with NaN; an
// infinite value goes to the lowest or highest step. Pure and allocation-free
// (the binding calls it on the audio thread).
constexpr int32_t nearestStep(const float* values, int32_t count, float value) {
    // Limited to the steps' span first, so that infinities compare as values.
    float lo = values[0], hi = values[0];
    for (int32_t k = 1; k < count; ++k) {
        lo = values[k] < lo ? values[k] : lo;
        hi = values[k] > hi ? values[k] : hi;
    }
    value = value < lo ? lo : value > hi ? hi : value;
    int32_t best = 0;
    for (int32_t k = 1; k < count; ++k) {
        const float dk = value > values[k] ? value - values[k] : values[k] - value;
        const float db = value > values[best] ? value - values[best] : values[best] - value;
        if (dk < db || (dk == db && values[k] > values[best])) best = k;
    }
    return best;
}

// The block length the plug-in prepares for when the host states none
// through the options feature. Longer blocks are still processed (in pieces).
inline constexpr int32_t kDefaultMaxBlock = 8192;

}  // namespace lv2ports
