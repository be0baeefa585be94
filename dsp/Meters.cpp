// The meters' preparation and their read-out every 40 ms.
#include "dsp/Meters.h"

#include <algorithm>
#include <cmath>

#include "dsp/ExactLog.h"
#include "dsp/FrameCount.h"

namespace {

constexpr double kPeriodSeconds = 0.04;           // read-out period
constexpr double kReductionMeterSeconds = 0.065;  // reduction one-pole
constexpr float kFloorDb = -60.0f;                // level meters' range: -60..0 dB
constexpr float kRangeDb = 60.0f;
constexpr float kSilentDb = -200.0f;              // level of a peak at or below kSilentPeak
constexpr float kSilentPeak = 1e-9f;
constexpr float kFallDbPerSecond = 20.0f;         // level meters fall at most this fast
constexpr float kMostReductionDb = 20.0f;         // reduction range: 0..20 dB
constexpr float kLevelStepDb = 0.1f;              // smallest published level change
constexpr float kReductionStepDb = 0.05f;         // smallest published reduction change

float clamped(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Peak level in dB, within the meters' range (log10 correctly rounded, so the
// read-outs are the same under every C library).
float levelDb(float peak) {
    const float db = peak > kSilentPeak ? 20.0f * exactmath::log10f(peak) : kSilentDb;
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

void Meters::prepare(double r) {
    rate = r;
    meterPeriod = roundedFrames(r * kPeriodSeconds);
    if (meterPeriod < 2) meterPeriod = 1;
    reductionMeterCoeff = 1.0 - std::exp(-1.0 / (r * kReductionMeterSeconds));
    reset();
}

void Meters::reset() {
    reductionMeterDb = 0.0;
    inputPeak = 0.0f;
    outputPeak = 0.0f;
    inputMeterDb = kFloorDb;
    outputMeterDb = kFloorDb;
    sentInputMeterDb = -1000.0f;  // below any value: the first read-out publishes
    sentOutputMeterDb = -1000.0f;
    sentReductionDb = -1000.0f;
    meterCountdown = 0;
}

Meters::Readings Meters::readOut() {
    // In 64 bits: with an absurd sample rate the period is close to the
    // int32 limit and the overshoot of the countdown would carry it over.
    const int64_t elapsed = int64_t{meterPeriod} - meterCountdown;
    meterCountdown = meterPeriod;
    const float seconds = static_cast<float>(elapsed) / static_cast<float>(rate);
    const float fall = kFallDbPerSecond * seconds;

    const float inputLevel = levelDb(inputPeak);
    const float outputLevel = levelDb(outputPeak);
    inputPeak = 0.0f;
    outputPeak = 0.0f;
    inputMeterDb = std::max(inputLevel, inputMeterDb - fall);
    outputMeterDb = std::max(outputLevel, outputMeterDb - fall);

    Readings readings{};
    if (worthPublishing(inputMeterDb, sentInputMeterDb, kLevelStepDb, kFloorDb)) {
        sentInputMeterDb = inputMeterDb;
        readings.publish[0] = true;
        readings.normalised[0] = clamped((inputMeterDb + kRangeDb) / kRangeDb, 0.0f, 1.0f);
    }
    if (worthPublishing(outputMeterDb, sentOutputMeterDb, kLevelStepDb, kFloorDb)) {
        sentOutputMeterDb = outputMeterDb;
        readings.publish[1] = true;
        readings.normalised[1] = clamped((outputMeterDb + kRangeDb) / kRangeDb, 0.0f, 1.0f);
    }
    const float r = clamped(static_cast<float>(reductionMeterDb), 0.0f, kMostReductionDb);
    if (worthPublishing(r, sentReductionDb, kReductionStepDb, 0.0f)) {
        sentReductionDb = r;
        readings.publish[2] = true;
        readings.normalised[2] = clamped(r / kMostReductionDb, 0.0f, 1.0f);
    }
    return readings;
}
