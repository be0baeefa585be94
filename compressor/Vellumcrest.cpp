#include "compressor/Vellumcrest.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// The float nearest 0.0001: pushes values that sit exactly on a step
// boundary (k / steps in float) safely into step k.
constexpr float kStepBias = 0.0001f;
// The float nearest -59.95: level read-outs at or below it show "-INF".
constexpr float kLevelFloorDisplay = -59.95f;

std::vector<std::string> labelsOf(const char* const* labels, size_t count) {
    return std::vector<std::string>(labels, labels + count);
}

Parameter continuous(const char* id, const char* name, const char* label, float minValue,
                     float maxValue, float defaultValue, uint32_t precision) {
    Parameter p;
    p.kind = ParameterKind::Continuous;
    p.id = id;
    p.name = name;
    p.label = label;
    p.minValue = minValue;
    p.maxValue = maxValue;
    p.defaultValue = defaultValue;
    p.skew = 1.0f;
    p.precision = precision;
    return p;
}

std::string printed(const char* format, float x) {
    char text[32];
    std::snprintf(text, sizeof text, format, static_cast<double>(x));
    return text;
}

}  // namespace

int32_t stepIndex(float v, int32_t steps) {
    int32_t k = static_cast<int32_t>(std::fma(v, static_cast<float>(steps), kStepBias));
    if (k < 0) k = 0;
    if (k > steps - 1) k = steps - 1;
    return k;
}

const char* const Vellumcrest::kGainModeLabels[3] = {"No Gain", "Auto Gain", "Maximize"};
const char* const Vellumcrest::kRatioLabels[3] = {"2", "4", "10"};
const char* const Vellumcrest::kAttackLabels[6] = {"0.1 ms", "0.3 ms", "1 ms",
                                                   "3 ms",   "10 ms",  "30 ms"};
const char* const Vellumcrest::kReleaseLabels[5] = {"0.1 s", "0.3 s", "0.6 s", "1.2 s",
                                                    "Auto"};
const char* const Vellumcrest::kQualityLabels[2] = {"Native", "2x"};
const char* const Vellumcrest::kScFilterLabels[5] = {"Off", "60 Hz", "90 Hz", "150 Hz",
                                                     "250 Hz"};

Plugin* createPlugin() { return new Vellumcrest(); }

Vellumcrest::Vellumcrest() {
    effectName = "Vellumcrest";
    vendorName = "Corvallin";
    uniqueId = ('Q' << 24) | ('v' << 16) | ('l' << 8) | 'm';
    version = 1112;
    numInputs = 2;
    numOutputs = 2;
    isSynth = false;
    receivesMidi = false;
    sendsMidi = false;
    initialDelay = 127;
    tailSize = 127;

    addParameter(makeChoiceParameter("gainmode", "Make-Up", labelsOf(kGainModeLabels, 3), 0));
    addParameter(continuous("threshold", "Threshold", "dB", -40.0f, 10.0f, 0.0f, 1));
    addParameter(makeChoiceParameter("ratio", "Ratio", labelsOf(kRatioLabels, 3), 1));
    addParameter(makeChoiceParameter("attack", "Attack", labelsOf(kAttackLabels, 6), 4));
    addParameter(makeChoiceParameter("release", "Release", labelsOf(kReleaseLabels, 5), 4));
    addParameter(makeChoiceParameter("quality", "Quality", labelsOf(kQualityLabels, 2), 0));
    addParameter(continuous("inlevel", "In Level", "dB", -60.0f, 0.0f, -60.0f, 1));
    addParameter(continuous("outlevel", "Out Level", "dB", -60.0f, 0.0f, -60.0f, 1));
    addParameter(continuous("gainred", "Gain Red.", "dB", 0.0f, 20.0f, 0.0f, 1));
    addParameter(makeChoiceParameter("schpf", "SC Filter", labelsOf(kScFilterLabels, 5), 0));
    Parameter power;
    power.kind = ParameterKind::Switch;
    power.id = "power";
    power.name = "Power";
    power.minValue = 0.0f;
    power.maxValue = 1.0f;
    power.defaultValue = 1.0f;
    addParameter(power);
}

Vellumcrest::~Vellumcrest() = default;

void Vellumcrest::prepare(double, int32_t) {}

void Vellumcrest::reset() {}

void Vellumcrest::process(ProcessContext& context) {
    // Signal path not built yet: the plug-in outputs silence.
    for (int32_t c = 0; c < context.numOutputs; ++c)
        if (context.outputs && context.outputs[c])
            std::memset(context.outputs[c], 0, sizeof(float) * static_cast<size_t>(context.numFrames));
}

bool Vellumcrest::getParameterDisplay(int32_t index, std::string& out, float x) {
    if (index < 0 || index >= kParameterCount) return false;
    const float v = normalisedValue(index);
    switch (index) {
    case kGainMode: out = kGainModeLabels[stepIndex(v, 3)]; break;
    case kThreshold: out = printed("%+.1f dB", x); break;
    case kRatio: out = kRatioLabels[stepIndex(v, 3)]; break;
    case kAttack: out = kAttackLabels[stepIndex(v, 6)]; break;
    case kRelease: out = kReleaseLabels[stepIndex(v, 5)]; break;
    case kQuality: out = kQualityLabels[stepIndex(v, 2)]; break;
    case kInLevel:
    case kOutLevel: out = x <= kLevelFloorDisplay ? std::string("-INF") : printed("%.1f", x); break;
    case kGainRed: out = printed("%.1f", x); break;
    case kScFilter: out = kScFilterLabels[stepIndex(v, 5)]; break;
    case kPower: out = stepIndex(v, 2) > 0 ? "On" : "Off"; break;
    }
    return true;
}
