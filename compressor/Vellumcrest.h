// The Vellumcrest stereo bus compressor: the concrete plug-in class.
#pragma once

#include <cstdint>
#include <string>

#include "framework/Plugin.h"

// Step k of a stepped parameter with `steps` steps for normalised value v:
// trunc(v * steps + 0.0001) limited to 0..steps-1. Any thread; pure.
int32_t stepIndex(float v, int32_t steps);

class Vellumcrest final : public Plugin {
public:
    // Host parameter indices.
    enum Index : int32_t {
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

    static const char* const kGainModeLabels[3];
    static const char* const kRatioLabels[3];
    static const char* const kAttackLabels[6];
    static const char* const kReleaseLabels[5];
    static const char* const kQualityLabels[2];
    static const char* const kScFilterLabels[5];

    // Entry point only (allocates; may throw std::bad_alloc).
    Vellumcrest();
    // Host main thread at effClose.
    ~Vellumcrest() override;

    // See Plugin for the thread contract of each override.
    void prepare(double sampleRate, int32_t maxBlockSize) override;
    void reset() override;
    void process(ProcessContext& context) override;
    bool getParameterDisplay(int32_t index, std::string& out, float plainValue) override;
};
