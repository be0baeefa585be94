// Meter updates every 40 ms and the host notifications: the read-out
// parameters "inlevel", "outlevel" and "gainred", and the re-announcement of
// every other parameter after a reset.
#include <algorithm>
#include <cmath>

#include "compressor/Vellumcrest.h"

namespace {

constexpr float kFloorDb = -60.0f;         // level meters' range: -60..0 dB
constexpr float kRangeDb = 60.0f;
constexpr float kSilentDb = -200.0f;       // level of a peak at or below kSilentPeak
constexpr float kSilentPeak = 1e-9f;
constexpr float kFallDbPerSecond = 20.0f;  // peak meters fall at most this fast
constexpr float kMostReductionDb = 20.0f;  // "gainred" range: 0..20 dB
constexpr float kLevelStepDb = 0.1f;       // smallest published level change
constexpr float kReductionStepDb = 0.05f;  // smallest published reduction change

// Parameters announced after a reset, in this order: all but the meters.
constexpr int32_t kAnnounced[] = {0, 1, 2, 3, 4, 5, 9, 10};

float clamped(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Peak level in dB, within the meters' range.
float levelDb(float peak) {
    const float db = peak > kSilentPeak ? 20.0f * std::log10(peak) : kSilentDb;
    return clamped(db, kFloorDb, 0.0f);
}

// A meter value is published when it moved by at least `step` (a NaN
// difference counts as a move), and also when it has reached the floor of
// its range and was last sent elsewhere: a last step smaller than `step`
// would otherwise leave the host showing a value just above the floor.
bool worthPublishing(float value, float sent, float step, float floor) {
    const float moved = std::fabs(value - sent);
    return !(moved < step) || (value == floor && sent != floor);
}

}  // namespace

void Vellumcrest::publishMetersNow() {
    // In 64 bits: with an absurd sample rate the period is close to the
    // int32 limit and the overshoot of the countdown would carry it over.
    const int64_t elapsed = int64_t{meterPeriod} - meterCountdown;
    meterCountdown = meterPeriod;
    const float seconds = static_cast<float>(elapsed) / static_cast<float>(preparedRate);
    const float fall = kFallDbPerSecond * seconds;

    const float inputLevel = levelDb(inputPeak);
    const float outputLevel = levelDb(outputPeak);
    inputPeak = 0.0f;
    outputPeak = 0.0f;
    inputMeterDb = std::max(inputLevel, inputMeterDb - fall);
    outputMeterDb = std::max(outputLevel, outputMeterDb - fall);

    if (worthPublishing(inputMeterDb, sentInputMeterDb, kLevelStepDb, kFloorDb)) {
        sentInputMeterDb = inputMeterDb;
        publish(kInLevel, clamped((inputMeterDb + kRangeDb) / kRangeDb, 0.0f, 1.0f));
    }
    if (worthPublishing(outputMeterDb, sentOutputMeterDb, kLevelStepDb, kFloorDb)) {
        sentOutputMeterDb = outputMeterDb;
        publish(kOutLevel, clamped((outputMeterDb + kRangeDb) / kRangeDb, 0.0f, 1.0f));
    }
    const float r = clamped(static_cast<float>(reductionMeterDb), 0.0f, kMostReductionDb);
    if (worthPublishing(r, sentReductionDb, kReductionStepDb, 0.0f)) {
        sentReductionDb = r;
        publish(kGainRed, clamped(r / kMostReductionDb, 0.0f, 1.0f));
    }
}

void Vellumcrest::announceNow() {
    announcePending = false;
    for (int32_t index : kAnnounced) {
        if (hostCallback == nullptr || effect == nullptr) return;
        hostCallback(effect, vst::audioMasterAutomate, index, 0, nullptr, normalisedValue(index));
    }
}

void Vellumcrest::publish(int32_t index, float normalised) {
    storeNormalised(index, normalised);
    notifyHost(index, normalised);
}

void Vellumcrest::notifyHost(int32_t index, float normalised) {
    if (hostCallback != nullptr && effect != nullptr)
        hostCallback(effect, vst::audioMasterAutomate, index, 0, nullptr, normalised);
}
