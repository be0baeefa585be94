// A small VST 2 host for tests, tools and benchmarks: loads a plug-in .so with
// dlopen, instantiates it through its entry point exactly as a host does, and
// answers the plug-in's host callbacks from a script the caller sets up.
// Every callback is recorded (opcode, index, value, opt).
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "vst2/VstAbi.h"

namespace testhost {

struct HostCall {
    int32_t opcode;
    int32_t index;
    intptr_t value;
    float opt;
};

// One loaded library. Each Instance keeps the library it came from open.
class Library {
public:
    // Loads `path`; check ok() and error().
    explicit Library(const std::string& path);
    ~Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    bool ok() const { return entry_ != nullptr; }
    const std::string& error() const { return error_; }
    vst::EntryProc entry() const { return entry_; }
    void* handle() const { return handle_; }

private:
    void* handle_ = nullptr;
    vst::EntryProc entry_ = nullptr;
    std::string error_;
};

// One plug-in instance and the host side of its callback.
class Instance {
public:
    // Script of the host's answers; set before open() where it matters.
    intptr_t versionAnswer = 2400;     // audioMasterVersion
    bool answerTime = false;           // audioMasterGetTime returns &timeInfo
    vst::VstTimeInfo timeInfo{};
    bool recordCalls = true;           // keep a log of every callback
    bool passNullCallback = false;     // call the entry point with no callback
    // Runs on the plug-in's calling thread for every callback, before it is
    // answered (for example to look at the thread's state inside a block).
    std::function<void(int32_t opcode)> onCall;

    explicit Instance(const Library& library);
    ~Instance();  // closes the plug-in if still open
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    // Calls the entry point; returns the effect record (null when refused).
    vst::AEffect* open();
    // effClose; the record is gone afterwards.
    void close();
    vst::AEffect* effect() const { return effect_; }

    intptr_t dispatch(int32_t opcode, int32_t index = 0, intptr_t value = 0,
                      void* ptr = nullptr, float opt = 0.0f);
    void setParameter(int32_t index, float value);
    float getParameter(int32_t index);
    void processReplacing(float** inputs, float** outputs, int32_t frames);

    // Conveniences over the dispatcher.
    void setSampleRate(float rate);
    void setBlockSize(int32_t size);
    void resume();
    void suspend();
    std::string parameterName(int32_t index);
    std::string parameterLabel(int32_t index);
    std::string parameterDisplay(int32_t index);
    bool setParameterText(int32_t index, const std::string& text);
    std::vector<uint8_t> getChunk();
    bool setChunk(const std::vector<uint8_t>& chunk);
    // Processes separate stereo buffers (in place is allowed: pass the same pointers).
    void processStereo(float* inL, float* inR, float* outL, float* outR, int32_t frames);

    // Callback log, safe to read from the test thread.
    std::vector<HostCall> calls() const;
    void clearCalls();
    size_t callCount(int32_t opcode) const;

private:
    static intptr_t callback(vst::AEffect* effect, int32_t opcode, int32_t index,
                             intptr_t value, void* ptr, float opt);
    intptr_t answer(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt);

    const Library& library_;
    vst::AEffect* effect_ = nullptr;
    mutable std::mutex mutex_;
    std::vector<HostCall> calls_;
};

}  // namespace testhost
