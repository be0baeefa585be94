// The compressor's parameters: the one place that states, for each host
// parameter, its id, display name, kind, steps (each with its label, the
// value the label reads as and the setting the signal path gets), range,
// default, unit, role and stable number. The
// plug-in's constructor, its display texts, every place that decodes a value
// cell, the sleep watch list, the meters and the tests read this table; the
// LV2 description is generated from it.
//
// Header-only constant data on standard types, so that build-time generators
// can compile it on their own.
#pragma once

#include <cstdint>
#include <string_view>

#include "framework/Parameter.h"

namespace vellumcrest {

// Parameter numbers, in host order. A parameter's number is its index in
// every format and its id where a format numbers parameters: the order is
// frozen, new parameters only ever go at the end.
enum ParameterIndex : int32_t {
    kGainMode = 0,
    kThreshold = 1,
    kRatio = 2,
    kAttack = 3,
    kRelease = 4,
    kQuality = 5,
    kInLevel = 6,
    kOutLevel = 7,
    kGainRed = 8,
    kScFilter = 9,
    kPower = 10,
    kParameterCount = 11,
};

// One step of a stepped parameter, the one place that states it: its label
// (the text every format shows), the number the label reads as in its own
// unit (ratio 2/4/10, attack in ms, release in s, side-chain filter in Hz;
// the word steps "Auto" and "Off" 0, Quality the oversampling factor 1/2,
// Make-Up and Power their step numbers: for bindings whose hosts exchange the
// numbers users type), and the setting the signal path is given for it (the
// engines' ratio, attack and release choice values, the side-chain corner in
// Hz; the step number where the step itself selects a mode).
struct StepInfo {
    const char* label;
    float value;
    double setting;
};

struct ParameterInfo {
    int32_t number;            // stable number (the ParameterIndex); equals the row
    const char* id;            // key in saved state; the LV2 port symbol
    const char* name;          // name shown by hosts
    ParameterKind kind;        // Continuous, Choice or Switch
    int32_t steps;             // number of steps of a stepped parameter; 0 when continuous
    const StepInfo* stepList;  // `steps` steps, step 0 first; null when continuous
    const char* unit;          // unit label of a continuous parameter ("dB"), else ""
    float minValue;            // plain range and default (step numbers when stepped)
    float maxValue;
    float defaultValue;
    uint32_t precision;        // decimals of the generic text
    ParameterRole role;        // Input, ReadOut (a meter the plug-in writes) or Enable (the power switch)

    // Step k's label, the number it reads as, and its signal-path setting
    // (k in 0..steps-1 of a stepped parameter). Plain values stay step numbers.
    constexpr const char* label(int32_t k) const { return stepList[k].label; }
    constexpr float stepValue(int32_t k) const { return stepList[k].value; }
    constexpr double setting(int32_t k) const { return stepList[k].setting; }
    // Inputs and the enable switch are watched: a change wakes the plug-in
    // from sleep, and each is re-announced to the host after a reset.
    constexpr bool watched() const { return role != ParameterRole::ReadOut; }
    constexpr bool readOut() const { return role == ParameterRole::ReadOut; }
};

//                                            label        value   setting
inline constexpr StepInfo kGainModeSteps[] = {{"No Gain",   0.0f,   0.0},
                                              {"Auto Gain", 1.0f,   1.0},
                                              {"Maximize",  2.0f,   2.0}};
// Settings: the engines' ratio.
inline constexpr StepInfo kRatioSteps[] = {{"2",  2.0f,  2.0},
                                           {"4",  4.0f,  4.0},
                                           {"10", 10.0f, 10.0}};
// Settings: multiplied by EngineModel::attackScale, the attack time constants in seconds.
inline constexpr StepInfo kAttackSteps[] = {{"0.1 ms", 0.1f,  0.0003854},
                                            {"0.3 ms", 0.3f,  0.001269},
                                            {"1 ms",   1.0f,  0.003854},
                                            {"3 ms",   3.0f,  0.01269},
                                            {"10 ms",  10.0f, 0.03854},
                                            {"30 ms",  30.0f, 0.1269}};
// Four fixed release steps, then "Auto" (kAutoReleaseStep, whose scales are
// EngineConfig's kAuto*Scale). Settings: multiplied by
// EngineModel::releaseScale, seconds.
inline constexpr StepInfo kReleaseSteps[] = {{"0.1 s", 0.1f, 0.0846},
                                             {"0.3 s", 0.3f, 0.1269},
                                             {"0.6 s", 0.6f, 0.2632},
                                             {"1.2 s", 1.2f, 0.564},
                                             {"Auto",  0.0f, 0.0}};
inline constexpr StepInfo kQualitySteps[] = {{"Native", 1.0f, 0.0},
                                             {"2x",     2.0f, 1.0}};
// Settings: the side-chain high-pass corner in Hz; 0 switches it off.
inline constexpr StepInfo kScFilterSteps[] = {{"Off",    0.0f,   0.0},
                                              {"60 Hz",  60.0f,  60.0},
                                              {"90 Hz",  90.0f,  90.0},
                                              {"150 Hz", 150.0f, 150.0},
                                              {"250 Hz", 250.0f, 250.0}};
inline constexpr StepInfo kPowerSteps[] = {{"Off", 0.0f, 0.0},
                                           {"On",  1.0f, 1.0}};

template <int32_t N>
constexpr int32_t countOf(const StepInfo (&)[N]) {
    return N;
}

inline constexpr ParameterInfo kParameterTable[kParameterCount] = {
    // number     id           name         kind                       steps                     steps list      unit  min     max    default prec role
    {kGainMode,  "gainmode",  "Make-Up",   ParameterKind::Choice,     countOf(kGainModeSteps),  kGainModeSteps, "",   0.0f,   2.0f,  0.0f,   2, ParameterRole::Input},
    {kThreshold, "threshold", "Threshold", ParameterKind::Continuous, 0,                        nullptr,        "dB", -40.0f, 10.0f, 0.0f,   1, ParameterRole::Input},
    {kRatio,     "ratio",     "Ratio",     ParameterKind::Choice,     countOf(kRatioSteps),     kRatioSteps,    "",   0.0f,   2.0f,  1.0f,   2, ParameterRole::Input},
    {kAttack,    "attack",    "Attack",    ParameterKind::Choice,     countOf(kAttackSteps),    kAttackSteps,   "",   0.0f,   5.0f,  4.0f,   2, ParameterRole::Input},
    {kRelease,   "release",   "Release",   ParameterKind::Choice,     countOf(kReleaseSteps),   kReleaseSteps,  "",   0.0f,   4.0f,  4.0f,   2, ParameterRole::Input},
    {kQuality,   "quality",   "Quality",   ParameterKind::Choice,     countOf(kQualitySteps),   kQualitySteps,  "",   0.0f,   1.0f,  0.0f,   2, ParameterRole::Input},
    {kInLevel,   "inlevel",   "In Level",  ParameterKind::Continuous, 0,                        nullptr,        "dB", -60.0f, 0.0f,  -60.0f, 1, ParameterRole::ReadOut},
    {kOutLevel,  "outlevel",  "Out Level", ParameterKind::Continuous, 0,                        nullptr,        "dB", -60.0f, 0.0f,  -60.0f, 1, ParameterRole::ReadOut},
    {kGainRed,   "gainred",   "Gain Red.", ParameterKind::Continuous, 0,                        nullptr,        "dB", 0.0f,   20.0f, 0.0f,   1, ParameterRole::ReadOut},
    {kScFilter,  "schpf",     "SC Filter", ParameterKind::Choice,     countOf(kScFilterSteps),  kScFilterSteps, "",   0.0f,   4.0f,  0.0f,   2, ParameterRole::Input},
    {kPower,     "power",     "Power",     ParameterKind::Switch,     countOf(kPowerSteps),     kPowerSteps,    "",   0.0f,   1.0f,  1.0f,   2, ParameterRole::Enable},
};

// The last release step, automatic release.
inline constexpr int32_t kAutoReleaseStep = countOf(kReleaseSteps) - 1;

// The number of steps of a stepped parameter (0 for a continuous one).
constexpr int32_t stepsOf(ParameterIndex index) { return kParameterTable[index].steps; }

// The parameters the plug-in watches while asleep and re-announces after a
// reset (every one but the read-outs), in host order.
inline constexpr int32_t kWatchedCount = [] {
    int32_t n = 0;
    for (const ParameterInfo& p : kParameterTable) n += p.watched() ? 1 : 0;
    return n;
}();
inline constexpr auto kWatchedParameters = [] {
    struct List {
        int32_t index[kWatchedCount];
    } list{};
    int32_t n = 0;
    for (int32_t i = 0; i < kParameterCount; ++i)
        if (kParameterTable[i].watched()) list.index[n++] = i;
    return list;
}();

// The read-outs, in host order: input level, output level, gain reduction.
inline constexpr int32_t kReadOuts[] = {kInLevel, kOutLevel, kGainRed};

namespace checks {
constexpr bool consistent() {
    for (int32_t i = 0; i < kParameterCount; ++i)
        if (kParameterTable[i].number != i) return false;
    int32_t enables = 0;
    for (const ParameterInfo& p : kParameterTable) {
        const bool stepped = p.kind != ParameterKind::Continuous;
        // (The step lists are not compared with null here: GCC's null-pointer
        // sanitizers make such a comparison non-constant. A stepped entry's
        // step count is countOf its step list, so it has one.)
        if (stepped != (p.steps > 0)) return false;
        if (stepped && (p.minValue != 0.0f || p.maxValue != static_cast<float>(p.steps - 1)))
            return false;
        // Step values tell the steps apart.
        for (int32_t a = 0; stepped && a < p.steps; ++a)
            for (int32_t b = a + 1; b < p.steps; ++b)
                if (p.stepValue(a) == p.stepValue(b)) return false;
        if (p.defaultValue < p.minValue || p.defaultValue > p.maxValue) return false;
        // The enable switch is an on/off switch with "Off" at step 0.
        if (p.role == ParameterRole::Enable && (p.kind != ParameterKind::Switch || p.steps != 2))
            return false;
        // A switch's labels are the generic switch texts, which the formats
        // that read displayed texts back take for its two positions.
        if (p.kind == ParameterKind::Switch &&
            !(std::string_view(p.label(0)) == "Off" && std::string_view(p.label(1)) == "On"))
            return false;
        enables += p.role == ParameterRole::Enable ? 1 : 0;
    }
    if (enables != 1) return false;
    for (int32_t index : kReadOuts)
        if (!kParameterTable[index].readOut()) return false;
    return kWatchedCount + static_cast<int32_t>(sizeof kReadOuts / sizeof kReadOuts[0]) ==
           kParameterCount;
}
static_assert(consistent(), "rows in number order; stepped parameters have steps and a "
                            "0..steps-1 range; one enable switch; the read-outs are read-outs");
}  // namespace checks

}  // namespace vellumcrest
