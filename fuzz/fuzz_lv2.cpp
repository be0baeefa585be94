// Fuzz target: the LV2 binding through its descriptor. instantiate at any
// sample rate (zero, negative, NaN, huge) with or without the options
// feature (any block length, also options of the wrong type), control ports
// set to any float, runs of any length including 0 and longer than stated,
// any sample values, in-place buffers, audio ports left unconnected,
// re-activation, and a fresh instance in the middle. Nothing may crash, trip
// a sanitizer or write outside the output buffers; after every run the
// latency port holds 127 and every read-out a number within its range; and
// once the input has been finite and within +-1e30 for long enough to flush
// every history, the output is finite.
//
// Input: a header (rate byte, options byte, stated block: see statedBlock),
// then operations:
//   0x00..0x7F  a control port: port = 4 + op % 12 (read-outs and latency
//               included), value raw float when the next byte is odd, else
//               byte / 255 scaled over -10..+10
//   0x80..0xBF  a run: length u16 % 4097 (0 included), source byte (raw
//               floats from the input, a sine, silence, or special values),
//               in-place when its top bit is set, the left input unconnected
//               when bit 6 is set
//   0xC0..0xDF  deactivate and activate
//   0xE0..0xEF  cleanup, then a new instance at rate op % 8
//   0xF0..0xFF  the output ports connected to nothing, one run, reconnected
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "compressor/ParameterTable.h"
#include "compressor/SleepGate.h"
#include "fuzz/FuzzHost.h"
#include "lv2/Ports.h"

extern "C" const LV2_Descriptor* lv2_descriptor(uint32_t index);

namespace {

constexpr double kRates[8] = {44100.0, 48000.0, 96000.0, 192000.0,
                              8000.0,  0.0,     -1.0,    std::numeric_limits<double>::quiet_NaN()};
constexpr uint32_t kLongestRun = 4096;
// Per input, to keep runs quick: enough to fall asleep and two longest runs
// after it (the finite-output check needs only fuzzhost::kFlushFrames).
constexpr int64_t kMostFrames = SleepGate::kQuietFramesBeforeSleep + 2 * int64_t{kLongestRun};


// The block length the options state, negative and zero too: from a u16 v
// below 0xE000 its low 13 bits less 1024 (-1024..7167, the lengths hosts
// state), from the top eighth a second u16 less 1024 (-1024..64511). Every
// length stays reachable, while most instances get the dry rings of common
// block lengths, whose zeroing at instantiation dominates the cost of an
// input with a long stated block.
int32_t statedBlock(fuzzhost::Reader& in) {
    const uint16_t v = in.u16();
    const uint16_t length = v < 0xE000 ? static_cast<uint16_t>(v & 0x1FFF) : in.u16();
    return static_cast<int32_t>(length) - 1024;
}

// The host's URID map: URID = position in the list + 1.
std::vector<std::string>& uris() {
    static std::vector<std::string> list;
    return list;
}
LV2_URID mapUri(LV2_URID_Map_Handle, const char* uri) {
    std::vector<std::string>& list = uris();
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i] == uri) return static_cast<LV2_URID>(i + 1);
    list.emplace_back(uri);
    return static_cast<LV2_URID>(list.size());
}

// Host features built from the header's options byte:
//   bits 0-1  0 none, 1 urid:map only, 2 options only, 3 both
//   bit 2     the block length under nominalBlockLength instead of maxBlockLength
//   bit 3     the option typed atom:Float instead of atom:Int
struct Features {
    LV2_URID_Map map{nullptr, &mapUri};
    int32_t block = 0;
    LV2_Options_Option options[2]{};
    LV2_Feature mapFeature{LV2_URID__map, &map};
    LV2_Feature optionsFeature{LV2_OPTIONS__options, options};
    const LV2_Feature* list[3] = {nullptr, nullptr, nullptr};

    Features(uint8_t choice, int32_t stated) : block(stated) {
        LV2_Options_Option& o = options[0];
        o.context = LV2_OPTIONS_INSTANCE;
        o.key = mapUri(nullptr, (choice & 4) ? LV2_BUF_SIZE__nominalBlockLength
                                             : LV2_BUF_SIZE__maxBlockLength);
        o.size = sizeof(int32_t);
        o.type = mapUri(nullptr, (choice & 8) ? LV2_ATOM__Float : LV2_ATOM__Int);
        o.value = &block;
        int n = 0;
        if (choice & 1) list[n++] = &mapFeature;
        if (choice & 2) list[n++] = &optionsFeature;
    }
};

// One instance with its ports; the audio ports are connected per run.
class Instance {
public:
    Instance(double rate, const Features& features) {
        descriptor_ = lv2_descriptor(0);
        if (!descriptor_ || lv2_descriptor(1) != nullptr) fuzzhost::fail();
        handle_ = descriptor_->instantiate(descriptor_, rate, "", features.list);
        if (!handle_) fuzzhost::fail();
        for (int32_t i = 0; i < vellumcrest::kParameterCount; ++i)
            ports_[lv2ports::parameterPort(i)] = lv2ports::portDefault(i);
        for (uint32_t p = lv2ports::kFirstParameter; p < lv2ports::kPortCount; ++p)
            descriptor_->connect_port(handle_, p, &ports_[p]);
        descriptor_->activate(handle_);
    }
    ~Instance() {
        descriptor_->deactivate(handle_);
        descriptor_->cleanup(handle_);
    }
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    void connect(uint32_t port, void* data) { descriptor_->connect_port(handle_, port, data); }
    void setPort(uint32_t port, float v) { ports_[port] = v; }
    void reactivate() {
        descriptor_->deactivate(handle_);
        descriptor_->activate(handle_);
    }

    // One run; then the latency and the read-outs must be sound.
    void run(uint32_t frames) {
        descriptor_->run(handle_, frames);
        if (ports_[lv2ports::kLatency] != 127.0f) fuzzhost::fail();
        for (int32_t index : vellumcrest::kReadOuts) {
            const vellumcrest::ParameterInfo& p = vellumcrest::kParameterTable[index];
            const float v = ports_[lv2ports::parameterPort(index)];
            if (!(v >= p.minValue && v <= p.maxValue)) fuzzhost::fail();
        }
    }

private:
    const LV2_Descriptor* descriptor_ = nullptr;
    LV2_Handle handle_ = nullptr;
    float ports_[lv2ports::kPortCount] = {};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzhost::Reader in(data, size);
    const double firstRate = kRates[in.byte() % 8];
    const uint8_t optionChoice = in.byte();
    const int32_t stated = statedBlock(in);
    Features features(optionChoice, stated);
    auto instance = std::make_unique<Instance>(firstRate, features);

    int64_t cleanFrames = 0, total = 0;
    double phase = 0.0;
    // Guarded buffers for the longest run, laid out afresh for each run.
    fuzzhost::GuardedStereo audio(static_cast<int32_t>(kLongestRun)), out(static_cast<int32_t>(kLongestRun));
    while (!in.empty() && total < kMostFrames) {
        const uint8_t op = in.byte();
        if (op < 0x80) {
            const uint32_t port = lv2ports::kFirstParameter + op % 12;
            const float v = (in.byte() & 1) ? in.rawFloat()
                                            : static_cast<float>(in.byte()) / 255.0f * 20.0f - 10.0f;
            instance->setPort(port, v);
        } else if (op < 0xC0 || op >= 0xF0) {
            const uint32_t n = in.u16() % (kLongestRun + 1);
            const uint8_t source = in.byte();
            const int32_t frames = static_cast<int32_t>(n);
            audio.layout(frames);
            out.layout(frames);
            fuzzhost::fillBlock(in, source, phase, audio.l(), audio.r(), n);
            const bool leftUnconnected = (source & 0x40) != 0;
            const bool blockClean = fuzzhost::allClean(audio.l(), audio.r(), frames);
            const bool inPlace = (source & 0x80) != 0;
            float* outL = inPlace ? audio.l() : out.l();
            float* outR = inPlace ? audio.r() : out.r();
            const bool outputsUnconnected = op >= 0xF0;
            instance->connect(lv2ports::kInLeft, leftUnconnected ? nullptr : audio.l());
            instance->connect(lv2ports::kInRight, audio.r());
            instance->connect(lv2ports::kOutLeft, outputsUnconnected ? nullptr : outL);
            instance->connect(lv2ports::kOutRight, outputsUnconnected ? nullptr : outR);
            instance->run(n);
            audio.check();
            out.check();
            cleanFrames = blockClean ? cleanFrames + frames : 0;
            if (!outputsUnconnected && blockClean && cleanFrames - frames >= fuzzhost::kFlushFrames &&
                !fuzzhost::allFinite(outL, outR, frames))
                fuzzhost::fail();
            total += frames;
        } else if (op < 0xE0) {
            instance->reactivate();
        } else {
            instance.reset();
            instance = std::make_unique<Instance>(kRates[op % 8], features);
            cleanFrames = 0;
        }
    }
    return 0;
}
