// Fuzz target: the CLAP binding through clap_entry (linked in and
// instrumented), driven by a host written here on the raw CLAP tables so
// that every call and event can take any value the host rules allow: the
// entry's factory ids, the factory's indexes and plug-in ids, extension ids,
// activation at any sample rate and maximum block (zero, negative, NaN,
// huge), start and stop of processing, reset, process calls of any length up
// to the maximum with or without an input port and in place, input events of
// every kind (parameter values and modulations of any id and value including
// the read-outs and unknown ids, gestures, notes, transport, MIDI, events of
// other spaces, value events whose size is too short) at any time, flush,
// parameter queries and texts of any id, value and buffer size, and states
// of any bytes through streams that move any number of bytes per call or
// fail. Nothing may crash or trip a sanitizer, and:
//   - entry, factory and extensions answer only the ids they have: one
//     descriptor, one stereo port each way, 11 parameters;
//   - activate succeeds exactly for a rate above zero; latency and tail 127;
//   - process returns CLAP_PROCESS_CONTINUE and writes nothing outside the
//     output buffers; its output events are well-formed value events of the
//     read-outs within their ranges at times inside the block; flush sends
//     the read-outs' values at time 0;
//   - get_value answers exactly the parameter ids, within their ranges; a
//     text fits its buffer and ends with a NUL; text_to_value gives values
//     within the range;
//   - a saved state starts with "VLST", loads back through any chunking and
//     saves to the same bytes; a stream that fails makes save or load
//     return false, and a failed read leaves the state as it was;
//   - once the input has been finite and within +-1e30 for long enough to
//     flush every history, the output is finite.
//
// Input: a header (rate byte, maximum block u16), then operations:
//   0x00..0x3F  an input event for the next process or flush call: kind op & 7
//               (value, modulation, gesture, note, transport, MIDI, another
//               space or type of any size, a value event cut short); id byte
//               % 13 (12: any u32); time u16; value byte / 17 - 3 or, with
//               bit 3, any double
//   0x40..0x7F  process: length from a u16 (fuzzhost::runLength: 0..4096,
//               short ones far more often) % (maximum + 1), source byte (raw
//               floats, a sine, silence, special values); bit 0: no input
//               port, bit 1: in place, bit 2: an output list that refuses,
//               bit 3: a transport
//   0x80..0x8F  flush with the pending events
//   0x90..0x9F  state (op & 3): load any bytes, save and load back, save to a
//               failing stream, load from a failing stream; chunk byte
//   0xA0..0xBF  a params call (op & 7): info, get_value, value_to_text,
//               text_to_value, count; ids any
//   0xC0..0xCF  life cycle (op & 7): stop, start, deactivate, activate at any
//               rate and maximum block, reset, a new instance, a second
//               instance run beside this one
//   0xD0..0xDF  entry and factory: get_factory, descriptors, create_plugin
//               with any id and host version
//   0xE0..0xFF  get_extension with a known, near or random id; ports,
//               latency and tail
//
// One instance (and one for the second instance beside it) serves the
// inputs of a run: making and activating one costs more than most inputs
// (two core instances, dry rings that AddressSanitizer maps and faults in).
// Where an input begins and where it asks for a new instance, the instance
// is brought back to the state of a new one by the plug-in's own operations
// (Instance::restore). VELLUMCREST_FUZZ_CHECK_RESTORE=1 runs every input
// first with every instance made anew through the factory (the old one
// destroyed in whatever state the input left it), then as above, and
// requires both runs to show the host exactly the same.
#include <clap/entry.h>
#include <clap/events.h>
#include <clap/ext/audio-ports.h>
#include <clap/ext/latency.h>
#include <clap/ext/params.h>
#include <clap/ext/state.h>
#include <clap/host.h>
#include <clap/plugin-factory.h>
#include <clap/plugin.h>
#include <clap/process.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "clap/Tail.h"
#include "compressor/Identity.h"
#include "compressor/ParameterTable.h"
#include "compressor/SleepGate.h"
#include "fuzz/FuzzHost.h"

namespace {

constexpr double kRates[8] = {44100.0, 48000.0, 96000.0, 192000.0,
                              8000.0,  0.0,     -1.0,    std::numeric_limits<double>::quiet_NaN()};
constexpr uint32_t kLongestRun = fuzzhost::kLongestRunLength;
// Per input, to keep runs quick: enough to fall asleep and two longest runs
// after it (the finite-output check needs only fuzzhost::kFlushFrames).
constexpr int64_t kMostFrames = SleepGate::kQuietFramesBeforeSleep + 2 * int64_t{kLongestRun};
// Input events gathered for one call, at most.
constexpr size_t kMostEvents = 256;
constexpr const char* kPluginId = vellumcrest::kIdentity.clapId;

bool isReadOut(uint32_t id) {
    for (int32_t index : vellumcrest::kReadOuts)
        if (id == static_cast<uint32_t>(index)) return true;
    return false;
}

// What the plug-in showed the host, into the transcript of a restore check.
template <class T>
void note(const T& value) {
    fuzzhost::transcript().value(value);
}
void noteBytes(const void* data, size_t length) {
    note(length);
    fuzzhost::transcript().add(data, length);
}

// The entry, initialised once: init may be called once per load.
const clap_plugin_factory_t* factory() {
    static const clap_plugin_factory_t* f = [] {
        if (!clap_version_is_compatible(clap_entry.clap_version) || !clap_entry.init("/fuzz/vellumcrest.clap"))
            fuzzhost::fail();
        return static_cast<const clap_plugin_factory_t*>(clap_entry.get_factory(CLAP_PLUGIN_FACTORY_ID));
    }();
    return f;
}

// The host the plug-in sees: no extensions, every request ignored.
const clap_host_t* host(bool compatible = true) {
    static const auto make = [](clap_version_t version) {
        clap_host_t h{};
        h.clap_version = version;
        h.name = "fuzz_clap";
        h.vendor = "";
        h.url = "";
        h.version = "1";
        h.get_extension = [](const clap_host_t*, const char*) -> const void* { return nullptr; };
        h.request_restart = [](const clap_host_t*) {};
        h.request_process = [](const clap_host_t*) {};
        h.request_callback = [](const clap_host_t*) {};
        return h;
    };
    static const clap_host_t good = make(CLAP_VERSION), old = make(clap_version_t{0, 9, 0});
    return compatible ? &good : &old;
}

// An id string from the input: the real one, a neighbour (one byte
// changed or cut short), or up to 32 random bytes.
std::string idText(fuzzhost::Reader& in, const char* real) {
    const uint8_t k = in.byte() % 4;
    std::string s = real;
    if (k == 0) return s;
    if (k == 1) {
        s[in.byte() % s.size()] ^= static_cast<char>(1 + in.byte() % 127);
        return s;
    }
    if (k == 2) return s.substr(0, in.byte() % s.size());
    const std::vector<uint8_t> b = in.bytes(in.byte() % 33);
    return std::string(b.begin(), b.end());  // may hold NULs: the C string ends at the first
}

// Input events, each in a heap block of exactly its stated size, so that a
// read beyond an event's size faults.
class InputEvents {
public:
    InputEvents() {
        list_.ctx = this;
        list_.size = [](const clap_input_events_t* l) {
            return static_cast<uint32_t>(static_cast<InputEvents*>(l->ctx)->order_.size());
        };
        list_.get = [](const clap_input_events_t* l, uint32_t i) -> const clap_event_header_t* {
            const auto& self = *static_cast<InputEvents*>(l->ctx);
            return i < self.order_.size() ? self.order_[i] : nullptr;
        };
    }
    const clap_input_events_t* list() {
        order_.clear();
        for (const auto& e : blocks_) order_.push_back(reinterpret_cast<const clap_event_header_t*>(e.get()));
        // The host hands events over in time order.
        std::stable_sort(order_.begin(), order_.end(),
                         [](const clap_event_header_t* a, const clap_event_header_t* b) { return a->time < b->time; });
        return &list_;
    }
    void clear() { blocks_.clear(); }

    // A well-formed value event for parameter `id` at time 0.
    void addValue(uint32_t id, double value) {
        clap_event_param_value_t event{};
        event.header = {sizeof event, 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
        event.param_id = id;
        event.note_id = -1;
        event.port_index = -1;
        event.channel = -1;
        event.key = -1;
        event.value = value;
        std::unique_ptr<uint8_t[]> block(new uint8_t[sizeof event]);
        std::memcpy(block.get(), &event, sizeof event);
        blocks_.push_back(std::move(block));
    }

    void add(fuzzhost::Reader& in, uint8_t op) {
        if (blocks_.size() >= kMostEvents) return;
        const uint8_t kind = op & 7;
        const uint8_t idByte = in.byte() % 13;
        const uint32_t id = idByte < 12 ? idByte : in.u32();
        const uint32_t time = in.u16();
        const double value = (op & 8) ? in.rawDouble() : static_cast<double>(in.byte()) / 17.0 - 3.0;
        uint16_t space = CLAP_CORE_EVENT_SPACE_ID, type = CLAP_EVENT_PARAM_VALUE;
        uint32_t size = sizeof(clap_event_param_value_t);
        switch (kind) {
        case 1:
            type = CLAP_EVENT_PARAM_MOD;
            size = sizeof(clap_event_param_mod_t);
            break;
        case 2:
            type = (op & 0x10) ? CLAP_EVENT_PARAM_GESTURE_END : CLAP_EVENT_PARAM_GESTURE_BEGIN;
            size = sizeof(clap_event_param_gesture_t);
            break;
        case 3:
            type = CLAP_EVENT_NOTE_ON;
            size = sizeof(clap_event_note_t);
            break;
        case 4:
            type = CLAP_EVENT_TRANSPORT;
            size = sizeof(clap_event_transport_t);
            break;
        case 5:
            type = CLAP_EVENT_MIDI;
            size = sizeof(clap_event_midi_t);
            break;
        case 6:  // another space, or a type no core event has, of any size
            space = (op & 0x10) ? static_cast<uint16_t>(in.u16()) : CLAP_CORE_EVENT_SPACE_ID;
            type = (op & 0x10) ? CLAP_EVENT_PARAM_VALUE : static_cast<uint16_t>(100 + in.byte());
            size = sizeof(clap_event_header_t) + in.byte();
            break;
        default:
            if (kind == 7)  // a value event whose size is too short
                size = sizeof(clap_event_header_t) + in.byte() % (sizeof(clap_event_param_value_t) -
                                                                  sizeof(clap_event_header_t));
            break;
        }
        std::unique_ptr<uint8_t[]> block(new uint8_t[size]);
        std::memset(block.get(), 0, size);
        // The body: a value or modulation at the id (the two share their layout
        // up to the number), or for other kinds the same bytes, as they are.
        clap_event_param_value_t body{};
        body.header = {size, time, space, type, 0};
        body.param_id = id;
        body.note_id = -1;
        body.port_index = -1;
        body.channel = -1;
        body.key = -1;
        body.value = value;
        std::memcpy(block.get(), &body, std::min<size_t>(size, sizeof body));
        if (kind == 4) {  // a transport with any flags and tempo
            auto* t = reinterpret_cast<clap_event_transport_t*>(block.get());
            t->flags = in.u32();
            t->tempo = value * 100.0;
        }
        blocks_.push_back(std::move(block));
    }

private:
    clap_input_events_t list_{};
    std::vector<std::unique_ptr<uint8_t[]>> blocks_;
    std::vector<const clap_event_header_t*> order_;
};

// The output events of one call: every event the plug-in pushed is checked
// as it comes; `refuse` makes the list full.
struct OutputEvents {
    clap_output_events_t list{};
    uint32_t frames = 0;  // the call's length (flush: 0)
    bool refuse = false;
    const clap_plugin_t* plugin = nullptr;
    const clap_plugin_params_t* params = nullptr;

    OutputEvents() {
        list.ctx = this;
        list.try_push = [](const clap_output_events_t* l, const clap_event_header_t* e) {
            const auto& self = *static_cast<OutputEvents*>(l->ctx);
            if (!e || e->space_id != CLAP_CORE_EVENT_SPACE_ID || e->type != CLAP_EVENT_PARAM_VALUE ||
                e->size != sizeof(clap_event_param_value_t))
                fuzzhost::fail();
            const auto* v = reinterpret_cast<const clap_event_param_value_t*>(e);
            note(e->time);
            note(v->param_id);
            note(v->value);
            if (!isReadOut(v->param_id) || e->time >= std::max<uint32_t>(self.frames, 1)) fuzzhost::fail();
            clap_param_info_t info{};
            if (!self.params->get_info(self.plugin, v->param_id, &info) ||
                !(v->value >= info.min_value && v->value <= info.max_value))
                fuzzhost::fail();
            return !self.refuse;
        };
    }
};

// Streams over a byte vector: `chunk` bytes at most per call (0: all),
// never past `failAt` bytes, and failing with -1 once that many have moved
// (none: never).
struct Stream {
    std::vector<uint8_t> bytes;
    size_t at = 0;
    size_t chunk = 0;
    size_t failAt = std::numeric_limits<size_t>::max();

    size_t step(uint64_t asked) const {
        size_t n = static_cast<size_t>(std::min<uint64_t>(asked, 1u << 30));
        if (chunk && n > chunk) n = chunk;
        return n;
    }
    clap_istream_t reader() {
        return {this, [](const clap_istream_t* s, void* buffer, uint64_t size) -> int64_t {
                    auto& self = *static_cast<Stream*>(s->ctx);
                    if (self.at >= self.failAt) return -1;
                    size_t n = std::min(self.step(size), self.bytes.size() - self.at);
                    if (n) std::memcpy(buffer, self.bytes.data() + self.at, n);
                    self.at += n;
                    return static_cast<int64_t>(n);
                }};
    }
    clap_ostream_t writer() {
        return {this, [](const clap_ostream_t* s, const void* buffer, uint64_t size) -> int64_t {
                    auto& self = *static_cast<Stream*>(s->ctx);
                    if (self.bytes.size() >= self.failAt) return -1;
                    const size_t n = std::min(self.step(size), self.failAt - self.bytes.size());
                    const auto* b = static_cast<const uint8_t*>(buffer);
                    self.bytes.insert(self.bytes.end(), b, b + n);
                    return static_cast<int64_t>(n);
                }};
    }
};

template <class T>
const T* extension(const clap_plugin_t* p, const char* id) {
    return static_cast<const T*>(p->get_extension(p, id));
}

// One instance and the host's view of where it is in its life cycle; the
// host keeps to the CLAP rules: activate only when inactive, start only when
// active, process only while processing, frames up to the maximum.
class Instance {
public:
    Instance() {
        plugin_ = factory()->create_plugin(factory(), host(), kPluginId);
        if (!plugin_ || !plugin_->init(plugin_)) fuzzhost::fail();
        params_ = extension<clap_plugin_params_t>(plugin_, CLAP_EXT_PARAMS);
        state_ = extension<clap_plugin_state_t>(plugin_, CLAP_EXT_STATE);
        if (!params_ || !state_ || params_->count(plugin_) != vellumcrest::kParameterCount) fuzzhost::fail();
        out_.plugin = plugin_;
        out_.params = params_;
        if (newState().empty()) newState() = save(0);
    }
    ~Instance() {
        deactivate();
        plugin_->destroy(plugin_);
    }
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    const clap_plugin_t* plugin() const { return plugin_; }
    const clap_plugin_params_t* params() const { return params_; }
    bool processing() const { return processing_; }

    // Brings the instance back to the state of a new one, by the plug-in's
    // own operations; with `thenActivate`, to that of a new one activated at
    // `rate` and `maxFrames`. Every parameter gets the value event of its
    // default, which sets the host value get_value answers with, then a new
    // instance's state is loaded (every value cell, read-outs included). The
    // load asks for a reset before the next block, which a new instance
    // does not have: the first activation that allows a block takes it (see
    // activate), before any block of the input can see it.
    void restore(bool thenActivate, double rate = 0.0, uint32_t maxFrames = 0) {
        deactivate();
        InputEvents defaults;
        for (uint32_t id = 0; id < static_cast<uint32_t>(vellumcrest::kParameterCount); ++id) {
            clap_param_info_t info{};
            if (!params_->get_info(plugin_, id, &info)) fuzzhost::fail();
            defaults.addValue(id, info.default_value);
        }
        flush(defaults);
        Stream s;
        s.bytes = newState();
        clap_istream_t r = s.reader();
        if (!state_->load(plugin_, &r)) fuzzhost::fail();
        resetPending_ = true;
        maxFrames_ = 0;
        cleanFrames_ = 0;
        phase_ = 0.0;
        if (thenActivate) activate(rate, maxFrames);
    }

    bool activate(double rate, uint32_t maxFrames) {
        deactivate();
        const bool ok = plugin_->activate(plugin_, rate, 1, maxFrames);
        note(ok);
        if (ok != (rate > 0.0)) fuzzhost::fail();
        active_ = ok;
        maxFrames_ = std::min(maxFrames, kLongestRun);
        cleanFrames_ = 0;
        if (ok) {
            const auto* latency = extension<clap_plugin_latency_t>(plugin_, CLAP_EXT_LATENCY);
            const auto* tail = extension<clap_plugin_tail_t>(plugin_, CLAP_EXT_TAIL);
            if (!latency || !tail || latency->get(plugin_) != 127 || tail->get(plugin_) != 127) fuzzhost::fail();
        }
        // A restore's reset request, taken right after the activation's own
        // prepare and reset (a block of one frame needs a maximum of one).
        if (ok && resetPending_ && maxFrames_ > 0) {
            takePendingReset();
            resetPending_ = false;
        }
        return ok;
    }
    void deactivate() {
        stop();
        if (active_) plugin_->deactivate(plugin_);
        active_ = false;
    }
    void start() {
        if (!active_ || processing_) return;
        if (!plugin_->start_processing(plugin_)) fuzzhost::fail();
        processing_ = true;
    }
    void stop() {
        if (processing_) plugin_->stop_processing(plugin_);
        processing_ = false;
    }
    void reset() {
        if (!active_) return;
        plugin_->reset(plugin_);
        cleanFrames_ = 0;
        // Its request is pending now as it would be in a new instance.
        resetPending_ = false;
    }

    void run(fuzzhost::Reader& in, uint8_t op, InputEvents& events, int64_t& total) {
        if (!active_ && !activate(48000.0, 512)) fuzzhost::fail();
        start();
        const uint32_t frames = fuzzhost::runLength(in.u16()) % (maxFrames_ + 1);
        const uint8_t source = in.byte();
        audio_.layout(static_cast<int32_t>(frames));
        outAudio_.layout(static_cast<int32_t>(frames));
        fill(in, source, frames);
        const bool noInputs = (op & 1) != 0, inPlace = (op & 2) != 0;
        const bool blockClean = fuzzhost::allClean(audio_.l(), audio_.r(), static_cast<int32_t>(frames));
        float* inputs[2] = {audio_.l(), audio_.r()};
        float* outputs[2] = {inPlace ? audio_.l() : outAudio_.l(), inPlace ? audio_.r() : outAudio_.r()};
        clap_audio_buffer_t inPort{}, outPort{};
        inPort.data32 = inputs;
        inPort.channel_count = 2;
        outPort.data32 = outputs;
        outPort.channel_count = 2;
        clap_event_transport_t transport{};
        transport.header = {sizeof transport, 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_TRANSPORT, 0};
        transport.flags = CLAP_TRANSPORT_HAS_TEMPO | CLAP_TRANSPORT_HAS_BEATS_TIMELINE |
                          CLAP_TRANSPORT_HAS_TIME_SIGNATURE | CLAP_TRANSPORT_IS_PLAYING;
        transport.tempo = 120.0;
        transport.tsig_num = 4;
        transport.tsig_denom = 4;
        clap_process_t process{};
        process.steady_time = -1;
        process.frames_count = frames;
        process.transport = (op & 8) ? &transport : nullptr;
        process.audio_inputs = noInputs ? nullptr : &inPort;
        process.audio_inputs_count = noInputs ? 0 : 1;
        process.audio_outputs = &outPort;
        process.audio_outputs_count = 1;
        process.in_events = events.list();
        process.out_events = &out_.list;
        out_.frames = frames;
        out_.refuse = (op & 4) != 0;
        const clap_process_status status = plugin_->process(plugin_, &process);
        note(status);
        if (status != CLAP_PROCESS_CONTINUE) fuzzhost::fail();
        events.clear();
        audio_.check();
        outAudio_.check();
        if (fuzzhost::transcript().on()) {
            fuzzhost::transcript().add(outputs[0], sizeof(float) * frames);
            fuzzhost::transcript().add(outputs[1], sizeof(float) * frames);
        }
        // A block without inputs is not processed: its outputs are silence
        // and the signal state stands still, so it neither flushes what
        // earlier input left in the state nor adds to it.
        if (noInputs) {
            if (!fuzzhost::allFinite(outputs[0], outputs[1], static_cast<int32_t>(frames))) fuzzhost::fail();
        } else {
            cleanFrames_ = blockClean ? cleanFrames_ + frames : 0;
            if (blockClean && cleanFrames_ - frames >= fuzzhost::kFlushFrames &&
                !fuzzhost::allFinite(outputs[0], outputs[1], static_cast<int32_t>(frames)))
                fuzzhost::fail();
        }
        total += frames;
    }

    void flush(InputEvents& events) {
        out_.frames = 0;
        out_.refuse = false;
        params_->flush(plugin_, events.list(), &out_.list);
        events.clear();
    }

    void paramsCall(fuzzhost::Reader& in, uint8_t op) {
        const uint8_t idByte = in.byte() % 13;
        const uint32_t id = idByte < 12 ? idByte : in.u32();
        const bool known = id < static_cast<uint32_t>(vellumcrest::kParameterCount);
        clap_param_info_t info{};
        const bool haveInfo = params_->get_info(plugin_, id, &info);
        note(haveInfo);
        if (haveInfo) {
            note(info.id);
            note(info.flags);
            note(info.min_value);
            note(info.max_value);
            note(info.default_value);
            noteBytes(info.name, sizeof info.name);
        }
        if (haveInfo != known || (known && (info.id != id || !(info.min_value <= info.default_value) ||
                                            !(info.default_value <= info.max_value))))
            fuzzhost::fail();
        switch (op & 7) {
        case 0:
        case 1: {
            double v = std::numeric_limits<double>::quiet_NaN();
            const bool ok = params_->get_value(plugin_, id, &v);
            note(ok);
            note(v);
            if (ok != known) fuzzhost::fail();
            if (known && !(v >= info.min_value && v <= info.max_value)) fuzzhost::fail();
            break;
        }
        case 2:
        case 3: {
            const double value = (op & 1) ? in.rawDouble() : static_cast<double>(in.byte()) / 17.0 - 3.0;
            const uint32_t size = in.byte() % 80;
            fuzzhost::Guarded text(size, 'x');
            const bool ok = params_->value_to_text(plugin_, id, value, text.text(), size);
            note(ok);
            noteBytes(text.data(), size);
            text.check();
            if (ok && (!known || size == 0)) fuzzhost::fail();
            if (ok) text.checkText();
            break;
        }
        case 4:
        case 5: {
            const std::vector<uint8_t> bytes = in.bytes(in.byte() % 24);
            const std::string display(bytes.begin(), bytes.end());
            double v = std::numeric_limits<double>::quiet_NaN();
            const bool ok = params_->text_to_value(plugin_, id, display.c_str(), &v);
            note(ok);
            note(v);
            if (ok && (!known || !(v >= info.min_value && v <= info.max_value))) fuzzhost::fail();
            break;
        }
        default:  // info of any index
            if (params_->get_info(plugin_, in.u32() | 16u, &info)) fuzzhost::fail();
            break;
        }
    }

    void stateCall(fuzzhost::Reader& in, uint8_t op) {
        Stream s;
        s.chunk = in.byte() % 24;
        switch (op & 3) {
        case 0: {
            s.bytes = in.bytes(in.u16() % 1024);
            clap_istream_t r = s.reader();
            const bool loaded = state_->load(plugin_, &r);
            note(loaded);
            // The load asks for its own reset, which a new instance would
            // have pending now as well.
            if (loaded) resetPending_ = false;
            break;
        }
        case 1: {
            const std::vector<uint8_t> saved = save(s.chunk);
            noteBytes(saved.data(), saved.size());
            Stream back;
            back.bytes = saved;
            back.chunk = in.byte() % 24;
            clap_istream_t r = back.reader();
            if (!state_->load(plugin_, &r) || save(0) != saved) fuzzhost::fail();
            resetPending_ = false;
            break;
        }
        case 2: {
            // The writer fails once it holds failAt bytes: the save succeeds
            // exactly when the whole state fits before that.
            const std::vector<uint8_t> whole = save(0);
            s.failAt = in.u16() % 400;
            clap_ostream_t w = s.writer();
            const bool ok = state_->save(plugin_, &w);
            note(ok);
            if (ok != (whole.size() <= s.failAt) || (ok && s.bytes != whole)) fuzzhost::fail();
            break;
        }
        default: {
            const std::vector<uint8_t> before = save(0);
            s.bytes = in.bytes(in.u16() % 1024);
            s.failAt = in.u16() % (s.bytes.size() + 1);
            clap_istream_t r = s.reader();
            if (state_->load(plugin_, &r) || save(0) != before) fuzzhost::fail();
            break;
        }
        }
    }

private:
    // The state bytes of a new instance, saved from the first one made.
    static std::vector<uint8_t>& newState() {
        static std::vector<uint8_t> bytes;
        return bytes;
    }

    // Active: one frame with no input port, in and out of processing. The
    // block runner takes a pending reset; a block without inputs leaves the
    // signal state as it was.
    void takePendingReset() {
        fuzzhost::Unrecorded quiet;
        start();
        float scrap[2] = {0.0f, 0.0f};
        float* channels[2] = {&scrap[0], &scrap[1]};
        clap_audio_buffer_t outPort{};
        outPort.data32 = channels;
        outPort.channel_count = 2;
        InputEvents none;
        clap_process_t process{};
        process.steady_time = -1;
        process.frames_count = 1;
        process.audio_outputs = &outPort;
        process.audio_outputs_count = 1;
        process.in_events = none.list();
        process.out_events = &out_.list;
        out_.frames = 1;
        out_.refuse = false;
        if (plugin_->process(plugin_, &process) != CLAP_PROCESS_CONTINUE) fuzzhost::fail();
        stop();
    }

    std::vector<uint8_t> save(size_t chunk) {
        Stream s;
        s.chunk = chunk;
        clap_ostream_t w = s.writer();
        if (!state_->save(plugin_, &w) || s.bytes.size() < 4 || std::memcmp(s.bytes.data(), "VLST", 4) != 0)
            fuzzhost::fail();
        return s.bytes;
    }

    void fill(fuzzhost::Reader& in, uint8_t source, uint32_t frames) {
        fuzzhost::fillBlock(in, source, phase_, audio_.l(), audio_.r(), frames);
    }

    const clap_plugin_t* plugin_ = nullptr;
    const clap_plugin_params_t* params_ = nullptr;
    const clap_plugin_state_t* state_ = nullptr;
    bool active_ = false, processing_ = false;
    // A restore's state load asked for a reset that no block has taken yet.
    bool resetPending_ = false;
    uint32_t maxFrames_ = 0;
    OutputEvents out_;
    fuzzhost::GuardedStereo audio_{kLongestRun}, outAudio_{kLongestRun};
    int64_t cleanFrames_ = 0;
    double phase_ = 0.0;
};

// The instances an input works with: the run's shared ones, brought back to
// a new one's state where the input begins and where it asks for a new one,
// or (`reuse` false, the restore check's reference) new ones each time.
class Harness {
public:
    explicit Harness(bool reuse = false) : reuse_(reuse) {}

    Instance& instance() { return *instance_; }

    // The start of an input: a new instance activated at `rate` and `maxFrames`.
    void begin(double rate, uint32_t maxFrames) {
        fuzzhost::Unrecorded quiet;
        if (reuse_ && instance_) {
            instance_->restore(true, rate, maxFrames);
            return;
        }
        instance_ = std::make_unique<Instance>();
        instance_->activate(rate, maxFrames);
    }

    // A new instance in place of this one, not activated.
    void renew() {
        fuzzhost::Unrecorded quiet;
        if (reuse_ && instance_) {
            instance_->restore(false);
            return;
        }
        instance_ = std::make_unique<Instance>();
    }

    // A second, new instance to run beside this one; endBeside after.
    Instance& beside() {
        fuzzhost::Unrecorded quiet;
        if (reuse_ && other_) {
            other_->restore(false);
        } else {
            other_ = std::make_unique<Instance>();
        }
        return *other_;
    }
    void endBeside() {
        fuzzhost::Unrecorded quiet;
        if (reuse_) {
            other_->deactivate();
        } else {
            other_.reset();
        }
    }

private:
    bool reuse_;
    std::unique_ptr<Instance> instance_, other_;
};

double rateFrom(fuzzhost::Reader& in) {
    const uint8_t k = in.byte();
    return (k & 0x80) ? in.rawDouble() : kRates[k % 8];
}

// A maximum block: small, typical, or any u32 (the core bounds what it
// allocates for it).
uint32_t maxFramesFrom(fuzzhost::Reader& in) {
    const uint8_t k = in.byte() % 4;
    return k == 3 ? in.u32() : in.u16() % 8193;
}

void lifeCycle(Harness& harness, fuzzhost::Reader& in, uint8_t op, int64_t& total) {
    Instance* instance = &harness.instance();
    switch (op & 7) {
    case 0:
        instance->stop();
        break;
    case 1:
        instance->start();
        break;
    case 2:
        instance->deactivate();
        break;
    case 3:
    case 4: {
        const double rate = rateFrom(in);
        instance->activate(rate, maxFramesFrom(in));
        break;
    }
    case 5:
        instance->reset();
        break;
    case 6:
        harness.renew();
        break;
    default: {
        // A second instance, activated and run beside this one, must leave
        // this one's state as it was.
        Stream before;
        clap_ostream_t w = before.writer();
        if (!extension<clap_plugin_state_t>(instance->plugin(), CLAP_EXT_STATE)->save(instance->plugin(), &w))
            fuzzhost::fail();
        {
            Instance& other = harness.beside();
            InputEvents events;
            for (int k = 0; k < 3; ++k) events.add(in, static_cast<uint8_t>(k));
            other.run(in, 0x40, events, total);
            harness.endBeside();
        }
        Stream after;
        clap_ostream_t w2 = after.writer();
        extension<clap_plugin_state_t>(instance->plugin(), CLAP_EXT_STATE)->save(instance->plugin(), &w2);
        noteBytes(after.bytes.data(), after.bytes.size());
        if (after.bytes != before.bytes) fuzzhost::fail();
        break;
    }
    }
}

void entryCall(fuzzhost::Reader& in, uint8_t op) {
    const clap_plugin_factory_t* f = factory();
    switch (op & 3) {
    case 0: {
        const std::string id = idText(in, CLAP_PLUGIN_FACTORY_ID);
        const void* got = clap_entry.get_factory(id.c_str());
        note(got != nullptr);
        if ((got != nullptr) != (std::strcmp(id.c_str(), CLAP_PLUGIN_FACTORY_ID) == 0) || (got && got != f))
            fuzzhost::fail();
        break;
    }
    case 1: {
        if (f->get_plugin_count(f) != 1) fuzzhost::fail();
        const uint32_t index = (op & 4) ? in.u32() : in.byte() % 3;
        const clap_plugin_descriptor_t* d = f->get_plugin_descriptor(f, index);
        note(d != nullptr);
        if ((d != nullptr) != (index == 0)) fuzzhost::fail();
        if (d && (std::strcmp(d->id, kPluginId) != 0 || !clap_version_is_compatible(d->clap_version)))
            fuzzhost::fail();
        break;
    }
    default: {
        const std::string id = idText(in, kPluginId);
        const bool compatible = (op & 4) == 0;
        const clap_plugin_t* p = f->create_plugin(f, host(compatible), id.c_str());
        note(p != nullptr);
        const bool expected = compatible && std::strcmp(id.c_str(), kPluginId) == 0;
        if ((p != nullptr) != expected) fuzzhost::fail();
        if (!p) break;
        // Destroyed with or without init, as a host may do.
        if ((op & 8) && !p->init(p)) fuzzhost::fail();
        p->destroy(p);
        break;
    }
    }
}

void extensionCall(const clap_plugin_t* p, fuzzhost::Reader& in, uint8_t op) {
    static const char* const known[] = {CLAP_EXT_AUDIO_PORTS, CLAP_EXT_PARAMS, CLAP_EXT_LATENCY,
                                        CLAP_EXT_TAIL, CLAP_EXT_STATE};
    static const char* const absent[] = {"clap.gui", "clap.note-ports", "clap.timer-support",
                                         "clap.audio-ports-config", "clap.render", ""};
    const uint8_t k = op & 3;
    if (k == 0) {  // an extension id the plug-in has, changed or cut, or one it lacks
        const std::string id = idText(in, known[in.byte() % 5]);
        bool real = false;
        for (const char* name : known) real = real || std::strcmp(id.c_str(), name) == 0;
        if ((p->get_extension(p, id.c_str()) != nullptr) != real) fuzzhost::fail();
        if (p->get_extension(p, absent[in.byte() % 6]) != nullptr) fuzzhost::fail();
        return;
    }
    const auto* ports = extension<clap_plugin_audio_ports_t>(p, CLAP_EXT_AUDIO_PORTS);
    if (!ports) fuzzhost::fail();
    const bool input = (op & 4) != 0;
    if (ports->count(p, input) != 1) fuzzhost::fail();
    const uint32_t index = k == 1 ? 0 : (k == 2 ? in.byte() % 3 : in.u32());
    clap_audio_port_info_t info;
    std::memset(&info, 0xA5, sizeof info);
    const bool ok = ports->get(p, index, input, &info);
    note(ok);
    if (ok) {
        note(info.id);
        note(info.flags);
        note(info.channel_count);
        note(info.in_place_pair);
    }
    if (ok != (index == 0)) fuzzhost::fail();
    if (ok && (info.channel_count != 2 || !info.port_type || std::strcmp(info.port_type, CLAP_PORT_STEREO) != 0 ||
               !(info.flags & CLAP_AUDIO_PORT_IS_MAIN) || !std::memchr(info.name, 0, sizeof info.name)))
        fuzzhost::fail();
}

// One input: the header starts the instance, then the operations.
void runInput(Harness& harness, const uint8_t* data, size_t size) {
    fuzzhost::Reader in(data, size);
    const double firstRate = kRates[in.byte() % 8];
    harness.begin(firstRate, in.u16() % 8193);
    InputEvents events;
    int64_t total = 0;
    while (!in.empty() && total < kMostFrames) {
        const uint8_t op = in.byte();
        if (op < 0x40) {
            events.add(in, op);
        } else if (op < 0x80) {
            harness.instance().run(in, op, events, total);
        } else if (op < 0x90) {
            harness.instance().flush(events);
        } else if (op < 0xA0) {
            harness.instance().stateCall(in, op);
        } else if (op < 0xC0) {
            harness.instance().paramsCall(in, op);
        } else if (op < 0xD0) {
            lifeCycle(harness, in, op, total);
        } else if (op < 0xE0) {
            entryCall(in, op);
        } else {
            extensionCall(harness.instance().plugin(), in, op);
        }
    }
}

}  // namespace

// AddressSanitizer's defaults: fuzz/AsanDefaults.cpp.

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!factory()) fuzzhost::fail();
    static Harness shared(true);
    fuzzhost::runChecked(shared, [] { return Harness(); },
                         [&](Harness& harness) { runInput(harness, data, size); });
    return 0;
}
