// One way to drive an edition of the plug-in (VST 2, LV2, VST 3 or CLAP)
// from tests, tools and benchmarks, on top of the test host kit's format
// hosts. Every value crosses this interface as the core's plain value: a
// stepped parameter's step number, a continuous one's number in its unit
// (dB), the power switch 0 (off) or 1 (on). Each edition translates it as
// its hosts do: VST 2 and VST 3 the normalised value, LV2 the port value
// (the number on a step's label), CLAP the plain value; VST 3 and CLAP show
// the power switch as the inverted bypass.
//
// One instance is used from one thread at a time; the calls marked "audio"
// allocate nothing once the edition is open.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace testhost {

enum class Format { Vst2, Lv2, Vst3, Clap };

// "VST 2", "LV2", "VST 3", "CLAP".
const char* formatName(Format format);
// The format a module's path names: a folder ending in ".lv2" or ".vst3",
// a file ending in ".clap", any other file VST 2. False for none of these.
bool formatOfPath(const std::string& path, Format& format);

// A parameter change at a frame offset inside a block, in plain value.
struct TimedChange {
    int32_t index;   // the parameter's number (compressor/ParameterTable.h)
    int32_t offset;  // frame within the block, 0 .. frames - 1
    float plain;
};

// The read-outs in plain value (dB), as the edition last reported them.
struct ReadOuts {
    float inLevel = 0.0f;
    float outLevel = 0.0f;
    float gainReduction = 0.0f;
    bool operator==(const ReadOuts&) const = default;
};

class Edition {
public:
    virtual ~Edition() = default;  // Not during process; stops and closes the instance, then the module.

    // Any time; constant. The edition's format.
    virtual Format format() const = 0;

    // Not during process. Sets parameter `index` to `plain` from the start
    // of the next block on (VST 2 and LV2 at once, VST 3 and CLAP at frame
    // 0 of the next process call). Values set before the first block are
    // the starting ones, taken without a glide (the edition restarts with
    // them, as after a host restores a session); later ones are changes.
    virtual void setPlain(int32_t index, float plain) = 0;

    // Audio; one block of `frames` (1 .. the block size opened with) from
    // the two input channels to the two output channels (they may be the
    // same buffers: in place). `changes`, in offset order, take effect at
    // their frames: VST 3 and CLAP carry them in the call, VST 2 and LV2
    // split the block at their offsets as their hosts do. False when the
    // edition reported an error.
    virtual bool process(const float* const* inputs, float* const* outputs, int32_t frames,
                         std::span<const TimedChange> changes = {}) = 0;

    // After process, on its thread; no allocation. The read-outs after the
    // last block (the defaults before the first).
    virtual ReadOuts readOuts() const = 0;

    // Not during process. The edition's saved state: VST 2's chunk, the
    // VST 3 component's bytes, CLAP's stream; an LV2 host's own record of
    // the input control ports (this plug-in has no state extension), as
    // native-endian floats in port order.
    virtual std::vector<uint8_t> saveState() = 0;
    // Not during process. Loads what saveState gave; false when refused.
    virtual bool loadState(const std::vector<uint8_t>& bytes) = 0;

    // Not during process. The text the edition shows for parameter `index`
    // at `plain` (VST 2: the display with its label after a space, read by
    // setting the value and putting the old one back; LV2: what an LV2 host
    // shows from the description, a step's label or the number with its
    // unit). Empty when refused.
    virtual std::string text(int32_t index, float plain) = 0;

    // Not during process; LV2 after the first block (its latency port).
    // The latency in frames the edition reports.
    virtual uint32_t latency() const = 0;
};

// Opens the edition in `path` (a VST 2 .so, an LV2 bundle folder or its
// binary, a .vst3 bundle or its binary, a .clap), prepared for `rate` and
// blocks of at most `maxBlock` frames, every parameter at its default.
// Null when it cannot, with the reason in `error`.
std::unique_ptr<Edition> openEdition(Format format, const std::string& path, double rate,
                                     int32_t maxBlock, std::string& error);

}  // namespace testhost
