// The plug-in the renderer drives, in any of its editions, loaded through the
// test host kit the way a host loads it.
//
// VST 2 (a .so): hosted directly, parameters discovered through the VST
// interface alone: names and texts through the dispatcher, ids from the state
// chunk, step labels by stepping the normalised value and reading the display
// text; typed values are entered with effString2Parameter.
//
// LV2 (a bundle folder *.lv2), VST 3 (a bundle *.vst3) and CLAP (a .clap):
// hosted through the edition driver (testhost/Edition.h), which hands every
// value over as the plug-in's plain value, translated as each format's hosts
// do. The parameters are the plug-in's own table (compressor/ParameterTable.h,
// a header of constants); texts are the edition's, typed values are read as
// a step's label (or the number it reads as) or a number in the range.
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
    // Loads the module in `path` (its format by its name: see
    // testhost::formatOfPath) and opens one instance, prepared for
    // `sampleRate` and `blockSize` where the format prepares at opening (the
    // editions other than VST 2; start() with other values reopens them).
    // Null with `error` set when the file does not load, has no entry point,
    // refuses to open or is not a stereo effect.
    static std::unique_ptr<HostedPlugin> load(const std::string& path, std::string& error,
                                              double sampleRate = 48000.0, int32_t blockSize = 512);
    virtual ~HostedPlugin() = default;

    // "VST 2", "LV2", "VST 3" or "CLAP".
    std::string formatName;

    std::string effectName, vendorName, productName;
    int32_t uniqueId = 0;
    int32_t version = 0;
    int32_t latency = 0;  // AEffect::initialDelay
    int32_t tail = 0;     // effGetTailSize; -1 where the format is not asked (the editions)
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
    // Main thread. The text the plug-in shows for parameter `index` now.
    virtual std::string display(int32_t index) = 0;
    // After a block, on the thread that processed it. The gain-reduction
    // read-out in dB (0 when the plug-in has none).
    virtual double reductionDb() = 0;

    // Not while processing. The plug-in's saved state (VST 2's chunk, the
    // VST 3 component's bytes, CLAP's stream, LV2 the host's record of the
    // control ports), and loading one of the same edition back.
    virtual std::vector<uint8_t> getChunk() = 0;
    virtual bool setChunk(const std::vector<uint8_t>& chunk) = 0;

    // Set-up and processing as a host does it: rate and block size, resume,
    // then blocks of at most `blockSize` frames, then stop. Main thread (the
    // render loop's).
    virtual void start(double sampleRate, int32_t blockSize) = 0;
    virtual void process(float* inL, float* inR, float* outL, float* outR, int32_t frames) = 0;
    virtual void stop() = 0;

protected:
    HostedPlugin() = default;
    // Enters `text` for the settable parameter `p` the format's way; false
    // when the plug-in (or, for the editions, its table) does not accept it.
    virtual bool enterText(const ParamInfo& p, const std::string& text) = 0;

    std::vector<ParamInfo> params_;
};

// The plug-in's read-outs (input level, output level, gain reduction): it
// writes them while processing. The VST interface does not tell them apart
// (hosts may record them like any parameter), so they are known by id.
bool isReadOutId(const std::string& id);

// "a", "b", "c" with the quotes, for listing accepted texts.
std::string quotedList(const std::vector<std::string>& items);

}  // namespace render
