// Fuzz target: the VST 3 binding through its factory (GetPluginFactory,
// linked in and instrumented), driven by the test host kit's VST 3 side:
// the component and its controller created as a host creates them, started
// at any sample rate and maximum block (zero, negative, NaN, huge), input
// parameter changes of any id, offset and value, process calls of any length
// including 0 with main buffers missing or in place, any bus arrangements,
// any state bytes for the component and the controller, controller calls
// with any ids, values and texts, class and interface ids of any value for
// the factory and queryInterface, setups of any value, and new instances in
// the middle. Nothing may crash or trip a sanitizer, and:
//   - the main buses stay stereo whatever arrangement is offered, which is
//     accepted only when it is stereo in and stereo out;
//   - 32-bit samples only; latency and tail 127;
//   - process returns V3_OK and writes nothing outside the output buffers;
//     its output changes are read-outs only, with values in 0..1 at offsets
//     inside the block;
//   - an object from createInstance or queryInterface holds exactly the
//     references handed out; a refused one comes back as null;
//   - a saved state starts with "VLST" and loads back to the same bytes;
//   - the controller's values stay within 0..1;
//   - once the input has been finite and within +-1e30 for long enough to
//     flush every history, the output is finite.
//
// Input: a header (rate byte, maximum block u16), then operations:
//   0x00..0x3F  a parameter change for the next process call: id a table
//               number or 11 (none) or, with bit 4, any u32; offset i16;
//               value byte / 255 or, with bit 5, any double
//   0x40..0x7F  process: length from a u16 (fuzzhost::runLength: 0..4096,
//               short ones far more often), source byte (raw floats, a sine,
//               silence, special values; in place with its top bit); bit 0:
//               no input buffers, bit 1: no buffers at all
//   0x80..0x8F  setBusArrangements: op & 3 inputs, op >> 2 & 3 outputs, each
//               an arrangement byte (stereo, mono, left, none, 5.1, any u64)
//   0x90..0x9F  state: op & 3 = 0 any bytes to the component (and to the
//               controller with bit 2), 1 the component's state saved and
//               loaded back, 2 any bytes to the controller alone, 3 the
//               controller told the component's state
//   0xA0..0xBF  a controller call (op & 7): text, value for a text, setValue,
//               toPlain and toNormalised, parameter info; id byte % 13 (12:
//               any u32)
//   0xC0..0xCF  stop, then start at rate op % 8 with a maximum block u16
//   0xD0..0xDF  createInstance (bit 0 clear) or queryInterface on the
//               component, processor or controller: class and interface ids
//               from a byte each (the real ones, a neighbour, random bytes)
//   0xE0..0xEF  a new instance at rate op % 8
//   0xF0..0xFF  stop, setupProcessing with any values, then setActive
//
// One instance serves the inputs of a run: making one costs far more than
// most inputs (the host kit's parameter queues alone are 1.5 MB, which
// AddressSanitizer maps, faults in and unmaps each time). Where an input
// begins and where it asks for a new instance, the instance is brought back
// to the state of a new one started at those settings by the plug-in's own
// operations (Harness::restore). VELLUMCREST_FUZZ_CHECK_RESTORE=1 runs every
// input first with every instance made anew through the factory (the old
// one released in whatever state the input left it), then as above, and
// requires both runs to show the host exactly the same.
#include <travesty/audio_processor.h>
#include <travesty/base.h>
#include <travesty/component.h>
#include <travesty/edit_controller.h>
#include <travesty/factory.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "compressor/ParameterTable.h"
#include "compressor/SleepGate.h"
#include "fuzz/FuzzHost.h"
#include "testhost/Vst3Host.h"
#include "vst3/Binding.h"

extern "C" void* GetPluginFactory();
extern "C" bool ModuleEntry(void*);

namespace {

void* noFactory() { return nullptr; }

constexpr double kRates[8] = {44100.0, 48000.0, 96000.0, 192000.0,
                              8000.0,  0.0,     -1.0,    std::numeric_limits<double>::quiet_NaN()};
constexpr int32_t kLongestRun = static_cast<int32_t>(fuzzhost::kLongestRunLength);
// Per input, to keep runs quick: enough to fall asleep and two longest runs
// after it (the finite-output check needs only fuzzhost::kFlushFrames).
constexpr int64_t kMostFrames = SleepGate::kQuietFramesBeforeSleep + 2 * int64_t{kLongestRun};
// Parameter changes gathered for one process call, at most.
constexpr size_t kMostPoints = 256;

// The module, read once: its factory is a static object of the binding.
testhost::Vst3Module& module() {
    static testhost::Vst3Module m(ModuleEntry(nullptr) ? &GetPluginFactory : &noFactory);
    return m;
}

template <class T>
T* table(void* object) {
    return *static_cast<T**>(object);
}

// What the plug-in showed the host, into the transcript of a restore check.
template <class T>
void note(const T& value) {
    fuzzhost::transcript().value(value);
}
void noteBytes(const std::vector<uint8_t>& bytes) {
    note(bytes.size());
    fuzzhost::transcript().add(bytes.data(), bytes.size());
}
void noteText(const std::string& text) {
    note(text.size());
    fuzzhost::transcript().add(text.data(), text.size());
}

// Interface ids a host might ask for: the ones the binding has, some it has
// not, and random bytes.
const uint8_t* interfaceId(uint8_t choice, fuzzhost::Reader& in, v3_tuid scratch) {
    static const uint8_t* const known[] = {v3_funknown_iid,        v3_plugin_base_iid,
                                           v3_component_iid,       v3_audio_processor_iid,
                                           v3_edit_controller_iid, v3_bstream_iid,
                                           v3_plugin_factory_iid,  v3_param_changes_iid};
    const uint8_t k = choice % 10;
    if (k < 8) return known[k];
    for (int i = 0; i < 16; ++i) scratch[i] = in.byte();
    if (k == 8) {  // a neighbour of a real one: one byte changed
        std::memcpy(scratch, known[choice % 8], 16);
        scratch[in.byte() % 16] ^= static_cast<uint8_t>(1 + in.byte() % 255);
    }
    return scratch;
}

// An object handed out with one reference: a ref/unref pair shows that count
// (plus the references the instance's own interfaces hold, `others`), and
// the caller's unref gives back exactly what it added.
void checkAndRelease(void* object, uint32_t others) {
    v3_funknown* f = table<v3_funknown>(object);
    const uint32_t held = f->ref(object);
    note(held);
    if (f->unref(object) != held - 1 || held != others + 2) fuzzhost::fail();
    if (f->unref(object) != others) fuzzhost::fail();
}

class Harness {
public:
    // `reuse`: the run's shared harness, whose instance serves every input;
    // otherwise every instance is made anew (the restore check's reference).
    explicit Harness(bool reuse = false) : reuse_(reuse) {}

    // The start of an input: a new instance, or the shared one brought back
    // to a new one's state, started at `rate` with maximum block `maxBlock`.
    void begin(double rate, int32_t maxBlock) {
        maxBlock_ = maxBlock;
        pending_.clear();
        phase_ = 0.0;
        renew(rate);
    }

    // A new instance at `rate` (see the header).
    void renew(double rate) {
        fuzzhost::Unrecorded quiet;
        if (reuse_ && instance_) {
            restore(rate);
        } else {
            make(rate);
        }
    }

    testhost::Vst3Instance& instance() { return *instance_; }

    void checkFacts() const {
        if (instance_->latency() != 127 || instance_->tail() != 127) fuzzhost::fail();
        if (!instance_->canProcessSampleSize(V3_SAMPLE_32) || instance_->canProcessSampleSize(V3_SAMPLE_64))
            fuzzhost::fail();
        if (instance_->arrangement(true, 0) != vst3::kStereo || instance_->arrangement(false, 0) != vst3::kStereo)
            fuzzhost::fail();
    }

    void addChange(const testhost::Vst3Point& p) {
        if (pending_.size() < kMostPoints) pending_.push_back(p);
    }

    void run(fuzzhost::Reader& in, uint8_t op, int64_t& total) {
        const auto frames = static_cast<int32_t>(fuzzhost::runLength(in.u16()));
        const uint8_t source = in.byte();
        audio_.layout(frames);
        out_.layout(frames);
        fill(in, source, frames);
        const bool noInputs = (op & 1) != 0, noBuffers = (op & 2) != 0;
        const bool inPlace = (source & 0x80) != 0;
        const bool blockClean = fuzzhost::allClean(audio_.l(), audio_.r(), frames);
        float* inputs[2] = {audio_.l(), audio_.r()};
        float* outputs[2] = {inPlace ? audio_.l() : out_.l(), inPlace ? audio_.r() : out_.r()};
        const int32_t result = noBuffers ? instance_->process(nullptr, nullptr, frames, pending_)
                                         : instance_->process(noInputs ? nullptr : inputs, outputs, frames,
                                                              pending_);
        pending_.clear();
        note(result);
        if (result != V3_OK) fuzzhost::fail();
        audio_.check();
        out_.check();
        for (const testhost::Vst3Point& p : instance_->outputChanges()) {
            note(p.id);
            note(p.offset);
            note(p.value);
            bool readOut = false;
            for (int32_t index : vellumcrest::kReadOuts) readOut = readOut || p.id == static_cast<uint32_t>(index);
            if (!readOut || !(p.value >= 0.0 && p.value <= 1.0) || p.offset < 0 ||
                p.offset >= (frames > 0 ? frames : 1))
                fuzzhost::fail();
        }
        if (noBuffers) return;  // nothing processed: the histories are as they were
        if (fuzzhost::transcript().on()) {
            fuzzhost::transcript().add(outputs[0], sizeof(float) * static_cast<size_t>(frames));
            fuzzhost::transcript().add(outputs[1], sizeof(float) * static_cast<size_t>(frames));
        }
        // A block without inputs is not processed either: its outputs are
        // silence and the histories stand still, so it flushes nothing.
        if (noInputs) {
            if (!fuzzhost::allFinite(outputs[0], outputs[1], frames)) fuzzhost::fail();
            total += frames;
            return;
        }
        cleanFrames_ = blockClean ? cleanFrames_ + frames : 0;
        if (blockClean && cleanFrames_ - frames >= fuzzhost::kFlushFrames &&
            !fuzzhost::allFinite(outputs[0], outputs[1], frames))
            fuzzhost::fail();
        total += frames;
    }

    void restart(double rate, int32_t maxBlock) {
        maxBlock_ = maxBlock;
        instance_->stop();
        if (!instance_->start(rate, maxBlock_)) fuzzhost::fail();
    }

    // A setup of any values straight to the processor, then activation.
    void rawSetup(fuzzhost::Reader& in) {
        instance_->stop();
        v3_process_setup setup{};
        setup.process_mode = static_cast<int32_t>(in.byte() % 4);
        setup.symbolic_sample_size = static_cast<int32_t>(in.byte() % 3);
        setup.max_block_size = (in.byte() & 1) ? static_cast<int32_t>(in.u32())
                                                : static_cast<int32_t>(in.u16() % 8193) - 8;
        setup.sample_rate = (in.byte() & 1) ? in.rawDouble() : kRates[in.byte() % 8];
        void* processor = instance_->processor();
        const v3_result result = table<v3_audio_processor_cpp>(processor)->proc.setup_processing(processor, &setup);
        note(result);
        if ((result == V3_OK) != (setup.symbolic_sample_size == V3_SAMPLE_32)) fuzzhost::fail();
        void* component = instance_->component();
        table<v3_component_cpp>(component)->comp.set_active(component, 1);
        cleanFrames_ = 0;
    }

private:
    // The component's maximum block until its first setup, which keeps it
    // when the setup's is not positive (vst3/Binding.h).
    static constexpr int32_t kNewMaxBlock = 1024;

    // The state bytes of a new instance, read from the first one made.
    static std::vector<uint8_t>& newState() {
        static std::vector<uint8_t> bytes;
        return bytes;
    }

    // A new instance, started; the one it replaces is released as it is.
    void make(double rate) {
        instance_.reset();
        instance_ = std::make_unique<testhost::Vst3Instance>(module());
        if (!instance_->ok() || !instance_->hasController()) fuzzhost::fail();
        if (newState().empty()) newState() = instance_->getState();
        start(rate);
    }

    // Brings the instance back to the state make(rate) gives, by the
    // plug-in's own operations: the state of a new instance loaded into the
    // component and the controller (every value cell, read-outs included;
    // the controller's own values), the maximum block a new component has,
    // the start (setup, activation: prepare and reset), and one frame
    // without inputs, which takes the reset the state load asked for and
    // processes nothing.
    void restore(double rate) {
        instance_->stop();
        if (!instance_->setState(newState())) fuzzhost::fail();
        setup(rate, kNewMaxBlock);
        start(rate);
        takePendingReset();
    }

    void start(double rate) {
        if (!instance_->start(rate, maxBlock_)) fuzzhost::fail();
        cleanFrames_ = 0;
        checkFacts();
    }

    void setup(double rate, int32_t maxBlock) {
        v3_process_setup setup{V3_REALTIME, V3_SAMPLE_32, maxBlock, rate};
        void* processor = instance_->processor();
        if (table<v3_audio_processor_cpp>(processor)->proc.setup_processing(processor, &setup) != V3_OK)
            fuzzhost::fail();
    }

    // One frame with no input bus, straight to the processor (the host
    // kit's position stays at 0): the block runner takes a pending reset,
    // and a block without inputs leaves the signal state as it was.
    void takePendingReset() {
        float scrap[2] = {0.0f, 0.0f};
        float* channels[2] = {&scrap[0], &scrap[1]};
        v3_audio_bus_buffers bus{};
        bus.num_channels = 2;
        bus.channel_buffers_32 = channels;
        v3_process_data data{};
        data.process_mode = V3_REALTIME;
        data.symbolic_sample_size = V3_SAMPLE_32;
        data.nframes = 1;
        data.num_output_buses = 1;
        data.outputs = &bus;
        void* processor = instance_->processor();
        if (table<v3_audio_processor_cpp>(processor)->proc.process(processor, &data) != V3_OK) fuzzhost::fail();
    }

    void fill(fuzzhost::Reader& in, uint8_t source, int32_t frames) {
        fuzzhost::fillBlock(in, source, phase_, audio_.l(), audio_.r(), static_cast<uint32_t>(frames));
    }

    int32_t maxBlock_ = 0;
    std::unique_ptr<testhost::Vst3Instance> instance_;
    std::vector<testhost::Vst3Point> pending_;
    fuzzhost::GuardedStereo audio_{kLongestRun}, out_{kLongestRun};
    int64_t cleanFrames_ = 0;
    double phase_ = 0.0;
    bool reuse_;
};

uint32_t parameterId(fuzzhost::Reader& in) {
    const uint8_t k = in.byte() % 13;
    return k < 12 ? k : in.u32();
}

double hostValue(fuzzhost::Reader& in, bool raw) {
    return raw ? in.rawDouble() : static_cast<double>(in.byte()) / 255.0;
}

void controllerCall(testhost::Vst3Instance& plugin, fuzzhost::Reader& in, uint8_t op) {
    const uint32_t id = parameterId(in);
    switch (op & 7) {
    case 0:
        noteText(plugin.text(id, hostValue(in, in.byte() & 1)));
        break;
    case 1: {
        const std::vector<uint8_t> bytes = in.bytes(in.byte() % 24);
        double value = -1.0;
        const bool ok = plugin.valueForText(id, std::string(bytes.begin(), bytes.end()), value);
        note(ok);
        note(value);
        if (ok && !(value >= 0.0 && value <= 1.0)) fuzzhost::fail();
        break;
    }
    case 2:
    case 5:
        note(plugin.setValue(id, hostValue(in, op & 4)));
        break;
    case 3:
        note(plugin.toPlain(id, hostValue(in, in.byte() & 1)));
        note(plugin.toNormalised(id, in.rawDouble()));
        break;
    default: {
        const testhost::Vst3ParameterInfo info = plugin.parameterInfo(static_cast<int32_t>(id) - (op & 1 ? 2 : 0));
        note(info.id);
        noteText(info.title);
        noteText(info.units);
        note(info.stepCount);
        note(info.defaultValue);
        note(info.flags);
        break;
    }
    }
    for (uint32_t p = 0; p < static_cast<uint32_t>(vellumcrest::kParameterCount); ++p) {
        const double v = plugin.value(p);
        note(v);
        if (!(v >= 0.0 && v <= 1.0)) fuzzhost::fail();
    }
}

void stateCall(testhost::Vst3Instance& plugin, fuzzhost::Reader& in, uint8_t op) {
    switch (op & 3) {
    case 0:
        note(plugin.setState(in.bytes(in.u16() % 1024), (op & 4) != 0));
        break;
    case 1: {
        const std::vector<uint8_t> saved = plugin.getState();
        noteBytes(saved);
        if (saved.size() < 4 || std::memcmp(saved.data(), "VLST", 4) != 0) fuzzhost::fail();
        if (!plugin.setState(saved) || plugin.getState() != saved) fuzzhost::fail();
        break;
    }
    case 2:
        note(plugin.setControllerState(in.bytes(in.u16() % 1024)));
        break;
    default:
        if (!plugin.setControllerState(plugin.getState())) fuzzhost::fail();
        break;
    }
}

// createInstance with any class and interface ids, or queryInterface on one
// of the instance's interfaces.
void identityCall(testhost::Vst3Instance& plugin, fuzzhost::Reader& in, uint8_t op) {
    v3_tuid scratch{};
    if ((op & 1) == 0) {
        v3_tuid cid{};
        const uint8_t which = in.byte() % 4;
        if (which == 0) std::memcpy(cid, vst3::kProcessorClassId, 16);
        else if (which == 1) std::memcpy(cid, vst3::kControllerClassId, 16);
        else for (auto& b : cid) b = which == 2 ? in.byte() : 0;
        const uint8_t* iid = interfaceId(in.byte(), in, scratch);
        void* factory = module().factory();
        void* out = reinterpret_cast<void*>(1);
        const v3_result result =
            table<v3_plugin_factory_cpp>(factory)->v1.create_instance(factory, cid, iid, &out);
        note(result);
        if (result == V3_OK) {
            if (!out) fuzzhost::fail();
            checkAndRelease(out, 0);
        } else if (out != nullptr) {
            fuzzhost::fail();
        }
        return;
    }
    void* objects[3] = {plugin.component(), plugin.processor(), plugin.controller()};
    void* object = objects[in.byte() % 3];
    const uint8_t* iid = interfaceId(in.byte(), in, scratch);
    v3_funknown* f = table<v3_funknown>(object);
    const uint32_t before = f->ref(object) - 1;
    f->unref(object);
    note(before);
    void* out = reinterpret_cast<void*>(1);
    if (f->query_interface(object, iid, &out) == V3_OK) {
        if (!out) fuzzhost::fail();
        // The same object behind another interface: one count for all of them.
        checkAndRelease(out, before);
    } else if (out != nullptr) {
        fuzzhost::fail();
    }
}

void arrangements(Harness& harness, fuzzhost::Reader& in, uint8_t op) {
    const int32_t nIn = op & 3, nOut = op >> 2 & 3;
    std::vector<uint64_t> inputs, outputs;
    bool stereo = nIn == 1 && nOut == 1;
    for (int32_t k = 0; k < nIn + nOut; ++k) {
        static constexpr uint64_t kChoices[5] = {vst3::kStereo, V3_SPEAKER_C, V3_SPEAKER_L, 0, 0x3F};
        const uint8_t c = in.byte() % 6;
        const uint64_t a = c < 5 ? kChoices[c] : (static_cast<uint64_t>(in.u32()) << 32 | in.u32());
        stereo = stereo && a == vst3::kStereo;
        (k < nIn ? inputs : outputs).push_back(a);
    }
    const int32_t result = harness.instance().setArrangements(inputs, outputs);
    note(result);
    if ((result == V3_OK) != stereo) fuzzhost::fail();
    harness.checkFacts();
}

// One input: the header starts the instance, then the operations.
void runInput(Harness& harness, const uint8_t* data, size_t size) {
    fuzzhost::Reader in(data, size);
    const double firstRate = kRates[in.byte() % 8];
    const int32_t firstBlock = in.u16() % 8193;
    harness.begin(firstRate, firstBlock);
    int64_t total = 0;
    while (!in.empty() && total < kMostFrames) {
        const uint8_t op = in.byte();
        if (op < 0x40) {
            const uint32_t id = (op & 0x10) ? in.u32() : in.byte() % 12;
            const auto offset = static_cast<int16_t>(in.u16());
            harness.addChange({id, offset, hostValue(in, op & 0x20)});
        } else if (op < 0x80) {
            harness.run(in, op, total);
        } else if (op < 0x90) {
            arrangements(harness, in, op);
        } else if (op < 0xA0) {
            stateCall(harness.instance(), in, op);
        } else if (op < 0xC0) {
            controllerCall(harness.instance(), in, op);
        } else if (op < 0xD0) {
            harness.restart(kRates[op % 8], in.u16() % 8193);
        } else if (op < 0xE0) {
            identityCall(harness.instance(), in, op);
        } else if (op < 0xF0) {
            harness.renew(kRates[op % 8]);
        } else {
            harness.rawSetup(in);
        }
    }
}

}  // namespace

// AddressSanitizer's defaults: fuzz/AsanDefaults.cpp.

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!module().ok()) fuzzhost::fail();
    static Harness shared(true);
    fuzzhost::runChecked(shared, [] { return Harness(); },
                         [&](Harness& harness) { runInput(harness, data, size); });
    return 0;
}
