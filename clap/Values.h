// How the core's parameters look to a CLAP host: parameter ids are the
// parameters' stable numbers and values are the core's plain values (a
// stepped parameter's step number 0..N-1, a level in dB), except for the
// enable switch, which CLAP hosts see as their bypass parameter (1 =
// bypassed): CLAP value = 1 - power step. Its texts stay the plug-in's own
// ("On"/"Off") for the same plug-in state.
#pragma once

#include <cmath>

#include "framework/Parameter.h"

namespace clapbinding {

// Any thread; pure. True when the parameter moves in whole steps.
inline bool stepped(const Parameter& parameter) { return parameter.stepped(); }

// Any thread; pure. The core's plain value for a CLAP value: limited to the
// parameter's range, a stepped value at its nearest step, the bypass
// inverted; NaN stays NaN.
inline float corePlain(const Parameter& parameter, double clapValue) {
    double v = clapValue;
    if (std::isnan(v)) return static_cast<float>(v);
    v = parameter.hostPolarity(v);
    if (stepped(parameter)) v = std::nearbyint(v);
    const double lo = parameter.minValue < parameter.maxValue ? parameter.minValue : parameter.maxValue;
    const double hi = parameter.minValue < parameter.maxValue ? parameter.maxValue : parameter.minValue;
    if (v < lo) v = lo;
    if (v > hi) v = hi;
    return static_cast<float>(v);
}

// Any thread; pure. The CLAP value for a core plain value.
inline double clapValue(const Parameter& parameter, float plain) {
    return parameter.hostPolarity(static_cast<double>(plain));
}

// Any thread; pure. The CLAP value of a core normalised value (a value
// cell): the plain value it plays, a stepped parameter's step by the core's
// step rule.
inline double clapValueOfCell(const Parameter& parameter, float normalised) {
    return clapValue(parameter, parameter.plainOfCell(normalised));
}

}  // namespace clapbinding
