#include "compressor/Vellumcrest.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "compressor/Identity.h"

namespace {

// The level read-outs' floor, and the float nearest -59.95: values at or
// below it show "-INF".
constexpr float kLevelFloorDb = -60.0f;
constexpr float kLevelFloorDisplay = -59.95f;

// The printed texts are made in a buffer of this size, then cut to the caller's.
constexpr size_t kPrintedCapacity = 32;

// Copies `text` into `out`, cut to `capacity` bytes and terminated.
void copyCut(const char* text, char* out, size_t capacity) {
    if (capacity == 0) return;
    size_t n = 0;
    for (; text[n] != '\0' && n + 1 < capacity; ++n) out[n] = text[n];
    out[n] = '\0';
}

void printed(const char* format, float x, char* out, size_t capacity) {
    char text[kPrintedCapacity];
    std::snprintf(text, sizeof text, format, static_cast<double>(x));
    copyCut(text, out, capacity);
}

// The display texts, pure functions of a plain value (any thread, no
// allocation). A stepped parameter's plain value is its step number: its
// label (a value between steps takes the nearest, limited to the steps).
void stepLabel(const Parameter& p, float x, char* out, size_t capacity) {
    const long top = static_cast<long>(p.choices.size()) - 1;
    long k = x == x ? std::lroundf(x) : 0;
    if (k > top) k = top;
    if (k < 0) k = 0;
    copyCut(p.choices[static_cast<size_t>(k)].c_str(), out, capacity);
}
// The threshold carries its unit and sign: 0 gives "+0.0 dB".
void thresholdText(const Parameter&, float x, char* out, size_t capacity) {
    printed("%+.1f dB", x, out, capacity);
}
// A level read-out at its floor shows minus infinity.
void levelText(const Parameter&, float x, char* out, size_t capacity) {
    if (x <= kLevelFloorDisplay) copyCut("-INF", out, capacity);
    else printed("%.1f", x, out, capacity);
}
void reductionText(const Parameter&, float x, char* out, size_t capacity) {
    printed("%.1f", x, out, capacity);
}

}  // namespace

// The table's step counts and the signal path's steps agree.
static_assert(vellumcrest::stepsOf(vellumcrest::kGainMode) == 3, "NoGain, AutoGain, Maximize");
static_assert(vellumcrest::stepsOf(vellumcrest::kRelease) == vellumcrest::kAutoReleaseStep + 1, "\"Auto\" is the last step");
static_assert(vellumcrest::stepsOf(vellumcrest::kQuality) == 2, "one step per engine");
static_assert(vellumcrest::stepsOf(vellumcrest::kPower) == 2, "Off, On");

std::vector<Parameter> productParameters() {
    using namespace vellumcrest;
    std::vector<Parameter> list;
    list.reserve(kParameterCount);
    for (const ParameterInfo& info : kParameterTable) {
        std::vector<std::string> labels;
        std::vector<float> values;
        for (int32_t k = 0; k < info.steps; ++k) {
            labels.emplace_back(info.label(k));
            values.push_back(info.stepValue(k));
        }
        Parameter p;
        if (info.kind == ParameterKind::Choice) {
            p = makeChoiceParameter(info.id, info.name, std::move(labels),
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
            // A switch's labels are its texts too ("Off", "On").
            p.choices = std::move(labels);
        }
        p.role = info.role;
        p.stepValues = std::move(values);
        if (info.steps > 0) p.display = stepLabel;
        else if (info.number == kThreshold) p.display = thresholdText;
        else if (info.readOut() && info.minValue == kLevelFloorDb) p.display = levelText;
        else p.display = reductionText;
        list.push_back(std::move(p));
    }
    return list;
}

Plugin* createPlugin() { return new Vellumcrest(); }

Vellumcrest::Vellumcrest() {
    name = vellumcrest::kIdentity.name;
    vendor = vellumcrest::kIdentity.vendor;
    numInputs = 2;
    numOutputs = 2;
    latency = kLatency;
    tail = kLatency;

    for (const Parameter& p : productParameters()) addParameter(p);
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
    using namespace vellumcrest;
    auto limited = [](int32_t i, int32_t hi) { return i < 0 ? 0 : (i > hi ? hi : i); };
    EngineSettings s;
    s.ratio = kRatioSteps[limited(ratioIndex, countOf(kRatioSteps) - 1)].setting;
    s.attackTime = kAttackSteps[limited(attackIndex, countOf(kAttackSteps) - 1)].setting;
    const bool automatic = releaseIndex >= kAutoReleaseStep;
    s.releaseTime = automatic ? 0.0 : kReleaseSteps[limited(releaseIndex, kAutoReleaseStep - 1)].setting;
    s.autoRelease = automatic ? 1u : 0u;
    s.autoFastScale = automatic ? kAutoFastScale : 0.0;
    s.autoSlowAttackScale = automatic ? kAutoSlowAttackScale : 0.0;
    s.autoSlowReleaseScale = automatic ? kAutoSlowReleaseScale : 0.0;
    // The engines' detector offset: -24 dB minus the applied threshold.
    s.levelOffsetDb = -24.0 - static_cast<double>(smoothedThreshold);
    return s;
}

double Vellumcrest::sidechainFrequency() const {
    return vellumcrest::kScFilterSteps[step(vellumcrest::kScFilter)].setting;
}

bool Vellumcrest::getParameterDisplay(int32_t index, std::string& out, float x) {
    if (index < 0 || index >= kParameterCount) return false;
    const Parameter& p = parameters[static_cast<size_t>(index)];
    // A stepped parameter shows the step its cell plays; any other the value given.
    const float shown = p.stepped() ? p.plainOfCell(normalisedValue(index)) : x;
    char text[kTextCapacity];
    p.text(shown, text, sizeof text);
    out = text;
    return true;
}
