// A VST 2 effect loaded from its .so through the test host kit and driven the
// way a host drives it. Parameters are discovered through the VST interface
// alone: names and texts through the dispatcher, ids from the state chunk,
// step labels by stepping the normalised value and reading the display text.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "testhost/TestHost.h"

namespace render {

enum class ParamKind { Continuous, Stepped, Switch };

struct ParamInfo {
    int32_t index = 0;
    std::string id;     // from the state chunk; the index as text when there is none
    std::string name;   // effGetParamName
    std::string label;  // effGetParamLabel (unit)
    ParamKind kind = ParamKind::Continuous;
    int32_t minInteger = 0, maxInteger = 0;  // Stepped only
    std::vector<std::string> choices;        // Stepped: one per step; Switch: off, on
    std::string lowText, highText;           // display at normalised 0 and 1
    std::string defaultText;                 // display when the instance was new
    double lowValue = 0, highValue = 0;      // Continuous: the numbers in lowText, highText
    bool readOut = false;                    // written by the plug-in: see isReadOutId
};

class HostedPlugin {
public:
    // Loads the library and opens one instance. Null with `error` set when the
    // file does not load, has no entry point, refuses to open or is not a
    // stereo effect.
    static std::unique_ptr<HostedPlugin> load(const std::string& path, std::string& error);
    ~HostedPlugin();

    std::string effectName, vendorName, productName;
    int32_t uniqueId = 0;
    int32_t version = 0;
    int32_t latency = 0;  // AEffect::initialDelay
    int32_t tail = 0;     // effGetTailSize
    int32_t numInputs = 0, numOutputs = 0;

    const std::vector<ParamInfo>& parameters() const { return params_; }
    const ParamInfo* find(const std::string& id) const;
    // The ids, comma-separated, for error messages and help (without the
    // read-outs when `settableOnly`).
    std::string idList(bool settableOnly = false) const;

    // Enters `text` as a user types it into a host (effString2Parameter).
    // False with `error` naming the valid ids or the accepted texts; a
    // read-out, a number outside the range and a non-finite number are
    // refused here rather than clamped by the plug-in. Main thread.
    bool setByText(const std::string& id, const std::string& text, std::string& error);
    std::string display(int32_t index);
    float normalised(int32_t index);

    std::vector<uint8_t> getChunk();
    bool setChunk(const std::vector<uint8_t>& chunk);

    // Set-up and processing as a host does it: rate and block size, resume,
    // then blocks of at most `blockSize` frames.
    void start(double sampleRate, int32_t blockSize);
    void process(float* inL, float* inR, float* outL, float* outR, int32_t frames);
    void stop();

private:
    HostedPlugin() = default;
    void discoverParameters();

    std::unique_ptr<testhost::Library> library_;
    std::unique_ptr<testhost::Instance> instance_;
    std::vector<ParamInfo> params_;
    bool running_ = false;
};

// The plug-in's read-outs (input level, output level, gain reduction): it
// writes them while processing. The VST interface does not tell them apart
// (hosts may record them like any parameter), so they are known by id.
bool isReadOutId(const std::string& id);

// "a", "b", "c" with the quotes, for listing accepted texts.
std::string quotedList(const std::vector<std::string>& items);

}  // namespace render
