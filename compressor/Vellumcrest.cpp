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

namespace {

// Rates at or below this (and rates that are not finite) are unusable: the
// plug-in then derives everything for 44100 Hz.
constexpr double kLowestRate = 1000.0;
constexpr double kFallbackRate = 44100.0;
// -1 dBFS: the held peak after a reset, so that the first Maximize target is 1.
constexpr double kMinusOneDbfs = 0.8912509381337456;

// Time constants, s.
constexpr float kMakeupSeconds = 0.02f;     // make-up gain and threshold glide
constexpr double kMeterSeconds = 0.04;      // meter update period
constexpr double kReductionMeterSeconds = 0.065;
constexpr double kRiseSeconds = 0.5;        // Maximize gain rise
constexpr double kFadeSeconds = 0.01;       // power crossfade
// dB per second of the held peak's fall: peakDecay = 10^(-0.15 / rate).
constexpr double kPeakDecayExponent = -0.15;

// Rounds a non-negative frame count into int32 without overflowing.
int32_t roundedFrames(double frames) {
    constexpr double kLargest = 2147483647.0;
    return static_cast<int32_t>(std::lround(frames < kLargest ? frames : kLargest));
}

}  // namespace

void Vellumcrest::prepare(double rate, int32_t maxBlock) {
    preparedRate = std::isfinite(rate) && rate > kLowestRate ? rate : kFallbackRate;
    const double r = preparedRate;

    // Rings for the announced block size, capped; blocks longer than a ring
    // can hold are cut into pieces by process. If the rings cannot be
    // allocated, the plug-in keeps the rings it has (or the smallest ones).
    const int32_t previousSize = dryCrossfade.size;
    const int32_t ringBlock = maxBlock < kLongestRingBlock ? maxBlock : kLongestRingBlock;
    try {
        dryCrossfade.prepare(r, ringBlock);
    } catch (...) {
        // prepare(block = size - 128) gives a ring of `size` frames; rings that
        // already held previousSize need no new storage.
        const int32_t fallbackBlock = previousSize > 0 ? previousSize - 128 : 0;
        try {
            dryCrossfade.prepare(r, fallbackBlock);
        } catch (...) {
            // Not even the smallest rings: run without a dry path.
            for (std::vector<float>& ring : dryCrossfade.rings) std::vector<float>().swap(ring);
            dryCrossfade.size = 0;
            dryCrossfade.mask = 0;
        }
    }

    engines[0].prepare(1, r);
    engines[1].prepare(2, r);

    const float q = static_cast<float>(r) * kMakeupSeconds;
    makeupCoeff = 1.0f - std::exp(-1.0f / q);
    thresholdGlideCoeff = 1.0f - std::exp(-static_cast<float>(kChunk) / q);

    meterPeriod = roundedFrames(r * kMeterSeconds);
    if (meterPeriod < 2) meterPeriod = 1;
    reductionMeterCoeff = 1.0 - std::exp(-1.0 / (r * kReductionMeterSeconds));
    loudnessCoeff = 1.0 - std::exp(-1.0 / (r + r));
    peakHoldLength = roundedFrames(r + r);
    peakDecay = std::pow(10.0, kPeakDecayExponent / r);
    maximizeRiseCoeff = 1.0 - std::exp(-1.0 / (r * kRiseSeconds));

    inputWeighting.design(r);
    outputWeighting.design(r);

    sleepAfter = 8192;
    const double fade = std::ceil(r * kFadeSeconds);
    powerHoldLength = (fade < 2147483646.0 ? static_cast<int32_t>(fade) : 2147483646) + 1;

    reset();
}

void Vellumcrest::reset() {
    smoothedThreshold = parameters[kThreshold].toPlain(normalisedValue(kThreshold));
    ratioIndex = stepIndex(normalisedValue(kRatio), 3);
    attackIndex = stepIndex(normalisedValue(kAttack), 6);
    releaseIndex = stepIndex(normalisedValue(kRelease), 5);

    engines[0].reset();
    engines[1].reset();
    maximizePending = false;
    tailPending = false;

    const double f = sidechainFrequency();
    engines[0].setSidechainHighpass(f);
    engines[1].setSidechainHighpass(f);

    const EngineSettings s = makeEngineSettings();
    engines[0].configure(s, kEngineModel);
    engines[1].configure(s, kEngineModel);

    inputWeighting.clear();
    outputWeighting.clear();
    inputLoudness = 0.0;
    outputLoudness = 0.0;
    autoGain = 1.0f;
    peakHold = kMinusOneDbfs;
    makeupGain = 1.0f;

    switchState = 0;
    switchCounter = 0;
    peakHoldCounter = 0;
    activeEngine = stepIndex(normalisedValue(kQuality), 2);

    lookahead[0].clear();
    lookahead[1].clear();
    maximizeGain = 1.0;
    maximizeStep = 0.0;
    reductionMeterDb = 0.0;

    inputPeak = 0.0f;
    outputPeak = 0.0f;
    inputMeterDb = -60.0f;
    outputMeterDb = -60.0f;
    sentInputMeterDb = -1000.0f;
    sentOutputMeterDb = -1000.0f;
    sentReductionDb = -1000.0f;
    meterCountdown = 0;

    const bool p = stepIndex(normalisedValue(kPower), 2) == 1;
    dryCrossfade.reset(p);
    powerHold = 0;
    powerOn = p;

    asleep = false;
    quietFrames = 0;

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
    return kSidechainChoices[stepIndex(normalisedValue(kScFilter), kSidechainChoiceCount)];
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
