// The per-block record handed to Plugin::process and the queued MIDI event.
#pragma once

#include <cstdint>

struct MidiEvent {
    int32_t deltaFrames;  // offset within the block; never negative once queued
    uint8_t status;
    uint8_t data1;
    uint8_t data2;
    uint8_t length;  // meaningful bytes: 1, 2 or 3
};
static_assert(sizeof(MidiEvent) == 8);

struct ProcessContext {
    float** inputs;
    float** outputs;
    int32_t numInputs;
    int32_t numOutputs;
    int32_t numFrames;  // at least 1
    MidiEvent* events;  // sorted by deltaFrames
    int32_t numEvents;
    double sampleRate;
    bool hasTimeInfo;
    bool isPlaying;
    bool isRecording;
    bool isCycleActive;
    bool tempoValid;
    bool ppqValid;
    double tempo;             // 120 unless tempoValid
    double ppqPosition;       // 0 unless ppqValid
    double barStartPosition;  // 0 unless the host marks bars valid
    double cycleStart;
    double cycleEnd;
    double samplePosition;
    int32_t timeSigNumerator;  // 4/4 unless the host marks the signature valid
    int32_t timeSigDenominator;
};

// Any thread; the block's time fields as they stand without host time: not
// playing, 120 beats per minute, 4/4, every position 0. A binding fills in
// what its host reports after this.
inline void setTimeDefaults(ProcessContext& context) {
    constexpr double kDefaultTempo = 120.0;
    constexpr int32_t kDefaultTimeSignature = 4;  // 4/4
    context.hasTimeInfo = false;
    context.isPlaying = false;
    context.isRecording = false;
    context.isCycleActive = false;
    context.tempoValid = false;
    context.ppqValid = false;
    context.tempo = kDefaultTempo;
    context.ppqPosition = 0.0;
    context.barStartPosition = 0.0;
    context.cycleStart = 0.0;
    context.cycleEnd = 0.0;
    context.samplePosition = 0.0;
    context.timeSigNumerator = kDefaultTimeSignature;
    context.timeSigDenominator = kDefaultTimeSignature;
}
