// The plug-in core's base class, free of any plug-in format: identity,
// channel counts, latency and tail, parameters with their value cells,
// programs, audio settings, life-cycle flags, and the interface through which
// read-outs and announcements leave. A concrete plug-in derives from it; each
// format binding owns one and translates its host's calls into the
// operations declared here, BlockRunner.h and StateCodec.h.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "framework/Parameter.h"
#include "framework/ProcessContext.h"

// What the plug-in tells its host about parameters, implemented by each
// format binding. Both are called from process only, so on the audio thread,
// with no allocation, lock or exception allowed in an implementation.
class HostReports {
public:
    // Audio thread, inside process: read-out `index` now holds `normalised`.
    virtual void readOutChanged(int32_t index, float normalised) = 0;
    // Audio thread, inside process, after a reset: the host is told the
    // current value of parameter `index`, which did not change.
    virtual void valueAnnounced(int32_t index, float normalised) = 0;

protected:
    ~HostReports() = default;
};

class Plugin;

// Audio thread, inside runBlock (BlockRunner.h): adds what the binding's host
// has for this block (time information, events) to `context`.
using ContextFiller = void (*)(void* binding, ProcessContext& context, uint32_t frames);

class Plugin {
public:
    Plugin() = default;
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    // Virtual operations, in slot order.
    // Slots 0/1: the binding's thread that closes the instance (host main thread).
    virtual ~Plugin();
    // Audio thread (block runner) or host main thread (resume, instantiation);
    // never concurrently with process. Sets up everything rate/block dependent.
    virtual void prepare(double sampleRate, int32_t maxBlockSize);
    // Audio thread (block runner) or host main thread (resume); after prepare.
    virtual void reset();
    // Audio thread, once per block piece, after prepare.
    virtual void process(ProcessContext& context) = 0;
    // Thread that stored the value, right after the store.
    virtual void parameterChanged(int32_t index, float plainValue);
    // Host main thread, while the state is saved.
    virtual void saveExtraState(std::vector<uint8_t>& out);
    // Host main thread, while a state is loaded (only with extra bytes).
    virtual void loadExtraState(const uint8_t* data, size_t length);
    // Host main thread, at the end of every successful state load.
    virtual void extraStateLoaded(size_t length);
    // Any non-audio thread (allocates); true when `out` holds the display
    // text of `index`'s current value, shown as plainValue. Formats that
    // show texts of values rather than of the current one use the records'
    // pure text functions (Parameter::text, textOfCell) instead.
    virtual bool getParameterDisplay(int32_t index, std::string& out, float plainValue);

    // Parameters (framework/Plugin.cpp).
    // Construction only. Declares a parameter; returns its index.
    int32_t addParameter(const Parameter& parameter);
    // Any host thread. Stores a normalised value (limited to 0..1; a NaN or
    // a bad index does nothing).
    void setParameterNormalised(int32_t index, float value);
    // Any thread. The cell's normalised value; 0 for a bad index.
    float getParameterNormalised(int32_t index) const;
    // Any host thread. Sets a parameter from a plain value (text entry).
    void setParameterPlain(int32_t index, float plainValue);
    // Any thread; index must be valid. One relaxed load of the value cell.
    float normalisedValue(int32_t index) const {
        return parameterValues[static_cast<size_t>(index)]->load(std::memory_order_relaxed);
    }
    int32_t parameterCount() const { return static_cast<int32_t>(parameters.size()); }
    // Host main thread. Applies program `index` (a bad index does nothing)
    // and asks for a reset before the next block.
    void applyProgram(int32_t index);

    // Parameter text (framework/ParameterText.cpp).
    // Any non-audio thread; index must be valid.
    std::string displayText(int32_t index);
    // Host main thread; index valid, text non-null. True when a value was set.
    bool parse(int32_t index, const char* text);

    // Fields, in declaration order.
    const char* name = "";
    const char* vendor = "";
    int32_t numInputs = 0;
    int32_t numOutputs = 0;
    int32_t latency = 0;  // frames
    int32_t tail = 0;     // frames
    std::vector<Parameter> parameters;
    std::vector<std::atomic<float>*> parameterValues;
    // Any thread: counts the stores into the value cells (storeNormalised
    // counts each one after it, with release order). A reader that finds the
    // count unchanged since an acquire load knows no cell has been written
    // in between.
    std::atomic<uint32_t> valueWrites{0};
    std::vector<Program> programs;
    int32_t currentProgram = 0;
    // The binding's end of the read-outs and announcements; null: nobody listens.
    HostReports* reports = nullptr;

    // Life cycle (framework/BlockRunner.cpp). A binding translates its host's
    // set-up, activation, reset and block calls into these and runBlock /
    // runSplitBlock (BlockRunner.h); prepare runs only through them.
    //
    // Host main thread, never during a block: records the host's sample rate
    // and largest block size as given; the next activate or block prepares.
    void setAudioSettings(double rate, int32_t maxBlock) {
        sampleRate_ = rate;
        maxBlockSize_ = maxBlock;
        prepared_ = false;
    }
    // Host main thread, never during a block (a host's resume/activate):
    // prepares for the recorded settings when they changed (the block size as
    // it stands, even 0), then resets; in the block runner's floating-point
    // mode. May throw std::bad_alloc; the plug-in then stays unprepared.
    void activate();
    // Host main thread, never during a block: the host stops processing. The
    // plug-in keeps its preparation; the next activate resets.
    void deactivate() {}
    // Any thread: reset before the next block (release store; the block
    // runner takes it with an acquire-release exchange, so the reset sees
    // every value stored before the request).
    void requestReset() { resetRequested_.store(true, std::memory_order_release); }
    // Any thread (the settings: host main thread or the audio thread between
    // blocks, as the host never changes them during one).
    double sampleRate() const { return sampleRate_; }
    int32_t maxBlockSize() const { return maxBlockSize_; }
    bool prepared() const { return prepared_; }
    bool resetPending() const { return resetRequested_.load(std::memory_order_acquire); }

protected:
    // Stores a normalised value into cell `index` and reports it through
    // parameterChanged. A NaN is dropped: the cell keeps its value.
    void storeNormalised(int32_t index, float normalised);
    // Audio thread, inside process. Stores a read-out's new value and reports it.
    void publishReadOut(int32_t index, float normalised) {
        storeNormalised(index, normalised);
        if (reports) reports->readOutChanged(index, normalised);
    }
    // Audio thread, inside process. Tells the host the current value of `index`.
    void announceValue(int32_t index) {
        if (reports) reports->valueAnnounced(index, normalisedValue(index));
    }

private:
    friend bool runBlock(Plugin& plugin, float** inputs, float** outputs, uint32_t frames,
                         ProcessContext& context, ContextFiller fill, void* binding);
    // The one way prepare runs: for the recorded rate and block size, or
    // `blockWhenUnset` when no positive block size was recorded; nothing
    // when already prepared. Caller holds the block runner's float mode.
    void prepareIfNeeded(int32_t blockWhenUnset);
    // Audio thread, at the start of a block: the reset asked for, if any.
    void takeResetRequest();

    double sampleRate_ = 44100.0;
    int32_t maxBlockSize_ = 128;
    bool prepared_ = false;
    // Set by whoever changed values behind the audio thread's back (program,
    // state load, a host's reset, a failed block).
    std::atomic<bool> resetRequested_{false};
};

// Creates the concrete plug-in object; defined by the product (compressor/),
// called by every binding's entry point. May throw std::bad_alloc.
Plugin* createPlugin();
// The concrete plug-in's parameter records, in host order, as its instances
// declare them: for bindings that describe parameters and make their texts
// without an instance (the records' text functions are pure). Any thread;
// allocates; may throw std::bad_alloc.
std::vector<Parameter> productParameters();
