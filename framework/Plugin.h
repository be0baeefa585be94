// The framework base class of a VST 2 effect: identity, channel counts,
// parameters with their value cells, programs, audio settings, life-cycle
// flags, the state-chunk buffer and the MIDI queues. The VST 2 binding (vst2/)
// reads and writes these fields directly; a concrete plug-in derives from it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "framework/Parameter.h"
#include "framework/ProcessContext.h"
#include "vst2/VstAbi.h"

class Plugin {
public:
    static constexpr int32_t kMaxEvents = 1024;

    Plugin() = default;
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    // Virtual operations, in slot order.
    // Slots 0/1: host main thread at effClose, or the entry point on failure.
    virtual ~Plugin();
    // Audio thread (processing frame) or host main thread (resume); never
    // concurrently with process. Sets up everything rate/block dependent.
    virtual void prepare(double sampleRate, int32_t maxBlockSize);
    // Audio thread (frame) or host main thread (resume); after prepare.
    virtual void reset();
    // Audio thread, once per block, after prepare.
    virtual void process(ProcessContext& context) = 0;
    // Thread that stored the value, right after the store.
    virtual void parameterChanged(int32_t index, float plainValue);
    // Host main thread, while a state chunk is built.
    virtual void saveExtraState(std::vector<uint8_t>& out);
    // Host main thread, while a state chunk is loaded (only with extra bytes).
    virtual void loadExtraState(const uint8_t* data, size_t length);
    // Host main thread, at the end of every successful chunk load.
    virtual void extraStateLoaded(size_t length);
    // Any thread; true when `out` holds the display text for `index`.
    virtual bool getParameterDisplay(int32_t index, std::string& out, float plainValue);

    // Parameters (framework/Plugin.cpp).
    // Construction only. Declares a parameter; returns its index.
    int32_t addParameter(const Parameter& parameter);
    // Any host thread. The host's setParameter.
    void setParameterNormalised(int32_t index, float value);
    // Any thread. The host's getParameter.
    float getParameterNormalised(int32_t index) const;
    // Any host thread. Sets a parameter from a plain value (text entry).
    void setParameterPlain(int32_t index, float plainValue);
    // Any thread; index must be valid. One relaxed load of the value cell.
    float normalisedValue(int32_t index) const {
        return parameterValues[static_cast<size_t>(index)]->load(std::memory_order_relaxed);
    }
    int32_t parameterCount() const { return static_cast<int32_t>(parameters.size()); }

    // Parameter text (framework/ParameterText.cpp).
    // Any non-audio thread; index must be valid.
    std::string displayText(int32_t index);
    // Host main thread; index valid, text non-null. True when a value was set.
    bool parse(int32_t index, const char* text);

    // Host binding operations (vst2/).
    // Host main thread (effSetProgram).
    void applyProgram(int32_t index);
    // Host main thread (effMainsChanged on), never during a block.
    void resume();
    // Host main thread (effGetChunk). Rebuilds chunkBuffer.
    void buildStateChunk();
    // Host main thread (effSetChunk). True when the chunk was accepted.
    bool loadStateChunk(const void* data, size_t length);
    // Audio thread (processReplacing); frames >= 1.
    void processingFrame(float** inputs, float** outputs, int32_t frames);
    // Audio thread (effProcessEvents), just before processReplacing. Returns 1.
    int32_t queueEvents(const vst::VstEvents* events);

    // Fields, in declaration order.
    vst::AEffect* effect = nullptr;
    vst::HostCallback hostCallback = nullptr;
    const char* effectName = "";
    const char* vendorName = "";
    int32_t uniqueId = 0;
    int32_t version = 0;
    bool isSynth = false;
    int32_t numInputs = 0;
    int32_t numOutputs = 0;
    bool receivesMidi = false;
    bool sendsMidi = false;
    int32_t initialDelay = 0;
    int32_t tailSize = 0;
    std::vector<Parameter> parameters;
    std::vector<std::atomic<float>*> parameterValues;
    // Any thread: counts the stores into the value cells (storeNormalised
    // counts each one after it, with release order). A reader that finds the
    // count unchanged since an acquire load knows no cell has been written
    // in between.
    std::atomic<uint32_t> valueWrites{0};
    std::vector<Program> programs;
    int32_t currentProgram = 0;
    double sampleRate = 44100.0;
    int32_t maxBlockSize = 128;
    bool prepared = false;
    std::atomic<bool> resetRequested{false};
    std::vector<uint8_t> chunkBuffer;
    MidiEvent inputEvents[kMaxEvents] = {};
    int32_t inputEventCount = 0;
    MidiEvent outputEvents[kMaxEvents] = {};
    // Output hand-over storage, filled before each use.
    vst::VstMidiEvent outputMidiEvents[kMaxEvents];
    vst::VstEventsN<kMaxEvents> outputEventList;
    int32_t outputEventCount = 0;

protected:
    // Stores a normalised value into cell `index` and reports it through
    // parameterChanged. A NaN is dropped: the cell keeps its value.
    void storeNormalised(int32_t index, float normalised);
};
