#include "compressor/Vellumcrest.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "compressor/Identity.h"

namespace {

// The float nearest 0.0001: pushes values that sit exactly on a step
// boundary (k / steps in float) safely into step k.
constexpr float kStepBias = 0.0001f;
// The level read-outs' floor, and the float nearest -59.95: values at or
// below it show "-INF".
constexpr float kLevelFloorDb = -60.0f;
constexpr float kLevelFloorDisplay = -59.95f;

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

// The table's step counts and the DSP's choice tables describe the same steps.
static_assert(vellumcrest::stepsOf(vellumcrest::kGainMode) == 3, "NoGain, AutoGain, Maximize");
static_assert(vellumcrest::stepsOf(vellumcrest::kRatio) == kRatioChoiceCount);
static_assert(vellumcrest::stepsOf(vellumcrest::kAttack) == kAttackChoiceCount);
static_assert(vellumcrest::stepsOf(vellumcrest::kRelease) == kReleaseChoiceCount);
static_assert(vellumcrest::stepsOf(vellumcrest::kRelease) == kAutoReleaseStep + 1, "\"Auto\" is the last step");
static_assert(vellumcrest::stepsOf(vellumcrest::kScFilter) == kSidechainChoiceCount);
static_assert(vellumcrest::stepsOf(vellumcrest::kQuality) == 2, "one step per engine");
static_assert(vellumcrest::stepsOf(vellumcrest::kPower) == 2, "Off, On");

Plugin* createPlugin() { return new Vellumcrest(); }

Vellumcrest::Vellumcrest() {
    name = vellumcrest::kIdentity.name;
    vendor = vellumcrest::kIdentity.vendor;
    numInputs = 2;
    numOutputs = 2;
    latency = kLatency;
    tail = kLatency;

    for (const vellumcrest::ParameterInfo& info : vellumcrest::kParameterTable) {
        Parameter p;
        if (info.kind == ParameterKind::Choice) {
            p = makeChoiceParameter(info.id, info.name,
                                    std::vector<std::string>(info.labels, info.labels + info.steps),
                                    static_cast<int32_t>(info.defaultValue));
        } else {
            p.kind = info.kind;
            p.id = info.id;
            p.name = info.name;
            p.label = info.unit;
            p.minValue = info.minValue;
            p.maxValue = info.maxValue;
            p.defaultValue = info.defaultValue;
            p.skew = 1.0f;
            p.precision = info.precision;
        }
        p.role = info.role;
        addParameter(p);
    }
}

Vellumcrest::~Vellumcrest() = default;

namespace {

// Rates at or below this (and rates that are not finite) are unusable: the
// plug-in then derives everything for 44100 Hz.
constexpr double kLowestRate = 1000.0;
constexpr double kFallbackRate = 44100.0;
// The threshold glides toward a new value with a 20 ms one-pole, one step per chunk.
constexpr float kGlideSeconds = 0.02f;

}  // namespace

void Vellumcrest::prepare(double rate, int32_t maxBlock) {
    preparedRate = std::isfinite(rate) && rate > kLowestRate ? rate : kFallbackRate;
    const double r = preparedRate;

    power.prepare(r, maxBlock);
    engines[0].prepare(1, r);
    engines[1].prepare(2, r);
    makeup.prepare(r);
    meters.prepare(r);

    const float q = static_cast<float>(r) * kGlideSeconds;
    thresholdGlideCoeff = 1.0f - std::exp(-static_cast<float>(kChunk) / q);
    sleep.sleepAfter = SleepGate::kQuietFramesBeforeSleep;

    reset();
}

void Vellumcrest::reset() {
    using namespace vellumcrest;
    smoothedThreshold = parameters[kThreshold].toPlain(normalisedValue(kThreshold));
    ratioIndex = step(kRatio);
    attackIndex = step(kAttack);
    releaseIndex = step(kRelease);

    engines[0].reset();
    engines[1].reset();
    const double f = sidechainFrequency();
    engines[0].setSidechainHighpass(f);
    engines[1].setSidechainHighpass(f);
    const EngineSettings s = makeEngineSettings();
    engines[0].configure(s);
    engines[1].configure(s);

    quality.reset(step(kQuality));
    makeup.reset();
    meters.reset();
    power.reset(step(kPower) == 1);
    sleep.reset();

    announcePending = true;
}

EngineSettings Vellumcrest::makeEngineSettings() const {
    auto limited = [](int32_t i, int32_t hi) { return i < 0 ? 0 : (i > hi ? hi : i); };
    EngineSettings s;
    s.ratio = kRatioChoices[limited(ratioIndex, kRatioChoiceCount - 1)];
    s.attackTime = kAttackChoices[limited(attackIndex, kAttackChoiceCount - 1)];
    const bool automatic = releaseIndex >= kAutoReleaseStep;
    s.releaseTime = automatic ? 0.0 : kReleaseChoices[limited(releaseIndex, kAutoReleaseStep - 1)];
    s.autoRelease = automatic ? 1u : 0u;
    s.autoFastScale = automatic ? kAutoFastScale : 0.0;
    s.autoSlowAttackScale = automatic ? kAutoSlowAttackScale : 0.0;
    s.autoSlowReleaseScale = automatic ? kAutoSlowReleaseScale : 0.0;
    // The engines' detector offset: -24 dB minus the applied threshold.
    s.levelOffsetDb = -24.0 - static_cast<double>(smoothedThreshold);
    return s;
}

double Vellumcrest::sidechainFrequency() const {
    return kSidechainChoices[step(vellumcrest::kScFilter)];
}

bool Vellumcrest::getParameterDisplay(int32_t index, std::string& out, float x) {
    using namespace vellumcrest;
    if (index < 0 || index >= kParameterCount) return false;
    const ParameterInfo& info = kParameterTable[index];
    if (info.steps > 0) {
        // Stepped: the label of the step decoded from the cell.
        out = info.labels[stepIndex(normalisedValue(index), info.steps)];
    } else if (index == kThreshold) {
        out = printed("%+.1f dB", x);
    } else if (info.readOut() && info.minValue == kLevelFloorDb && x <= kLevelFloorDisplay) {
        // A level read-out at its floor shows minus infinity.
        out = "-INF";
    } else {
        out = printed("%.1f", x);
    }
    return true;
}
