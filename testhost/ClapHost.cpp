/*
 * Plays the host's part towards a CLAP plug-in so that its behaviour can be observed from code. A
 * module opens the shared library, initialises its entry point and lists what the factory offers;
 * an instance then creates one plug-in from that factory and turns each request into a call
 * through the plug-in's own function tables. Parameter changes go in as a time-ordered event list,
 * and changes the plug-in reports come back in a buffer that is emptied at the start of every
 * process or flush. Audio processing needs a successful start first, while parameters and state
 * are reached without it. An instance has to be destroyed before its module, since its teardown
 * runs code inside the library.
 */
#include "testhost/ClapHost.h"

#include <dlfcn.h>
#include <pthread.h>

#include <clap/entry.h>
#include <clap/events.h>
#include <clap/ext/audio-ports.h>
#include <clap/ext/latency.h>
#include <clap/ext/params.h>
#include <clap/ext/state.h>
#include <clap/ext/thread-check.h>
#include <clap/host.h>
#include <clap/plugin-factory.h>
#include <clap/plugin.h>
#include <clap/process.h>

#include <algorithm>
#include <atomic>
#include <cstring>

namespace testhost {

namespace {

// The tail extension's id and table (the installed headers leave it out).
constexpr const char kTailExtension[] = "clap.tail";
struct TailExtension {
    // Reached by casting the untyped pointer get_extension returns, so the signature and position
    // of this member must match the plug-in's table exactly.
    uint32_t (*get)(const clap_plugin_t* plugin);
};

// Reads at most `capacity` characters, so a fixed-size array that the plug-in filled without a
// terminator gives a full-length string instead of a read past its end.
std::string field(const char* text, size_t capacity) {
    return text ? std::string(text, strnlen(text, capacity)) : std::string();
}
// Constructing a std::string from a null pointer is undefined, hence the test before any optional
// C string is copied.
std::string orEmpty(const char* s) { return s ? s : ""; }

// Null stays null, so callers convert first and test the result for a plug-in that was never
// created.
const clap_plugin_t* asPlugin(const void* p) { return static_cast<const clap_plugin_t*>(p); }

}  // namespace

// Works through the load in steps and returns at the first that fails, with the reason in
// `error_`. The handle stays open after a later failure, and the destructor closes it.
ClapModule::ClapModule(const std::string& path) : path_(path) {
    // RTLD_NOW makes an unresolved symbol fail here, with a message, rather than at a later call;
    // RTLD_LOCAL keeps the plug-in's symbols from satisfying those of other libraries.
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char* e = dlerror();
        error_ = e ? e : "dlopen failed";
        return;
    }
    const auto* entry = static_cast<const clap_plugin_entry_t*>(dlsym(handle_, "clap_entry"));
    if (!entry) {
        error_ = "no clap_entry";
        return;
    }
    if (!clap_version_is_compatible(entry->clap_version)) {
        error_ = "incompatible CLAP version";
        return;
    }
    if (!entry->init || !entry->init(path.c_str())) {
        error_ = "clap_entry.init refused";
        return;
    }
    // Set only once init has succeeded, because the destructor takes a non-null `entry_` to mean
    // that deinit is due.
    entry_ = entry;
    const auto* factory =
        static_cast<const clap_plugin_factory_t*>(entry->get_factory(CLAP_PLUGIN_FACTORY_ID));
    if (!factory) {
        error_ = "no plug-in factory";
        return;
    }
    const uint32_t n = factory->get_plugin_count(factory);
    for (uint32_t i = 0; i < n; ++i) {
        const clap_plugin_descriptor_t* d = factory->get_plugin_descriptor(factory, i);
        // A null descriptor is left out, so positions in `descriptors_` can be lower than the
        // factory's own indices.
        if (!d) continue;
        ClapDescriptorInfo info{orEmpty(d->id), orEmpty(d->name), orEmpty(d->vendor), orEmpty(d->version),
                                orEmpty(d->description), {}};
        // The feature list ends with a null pointer, and the list itself may be null; both end the
        // loop.
        for (const char* const* f = d->features; f && *f; ++f) info.features.push_back(*f);
        descriptors_.push_back(std::move(info));
    }
    factory_ = factory;
}

ClapModule::~ClapModule() {
    // deinit is code in the library, so it has to run before dlclose unmaps it.
    if (entry_) static_cast<const clap_plugin_entry_t*>(entry_)->deinit();
    if (handle_) dlclose(handle_);
}

// The host side of one instance: the clap_host, its extensions, the event
// lists and the audio ports' buffers.
struct ClapInstance::Host {
    // The plug-in keeps working through the address of this struct and the ones below, and their
    // context pointers lead back to this object, so a Host must stay at one address for the
    // instance's whole life.
    clap_host_t host{};
    clap_host_params_t params{};
    clap_host_latency_t latency{};
    clap_host_state_t state{};
    clap_host_thread_check_t threadCheck{};
    // Whichever thread constructs the Host counts as the main thread from then on.
    pthread_t mainThread = pthread_self();
    // True exactly while the plug-in's process call runs; the thread-check answers depend on it.
    // Atomic because the plug-in may ask from a thread of its own.
    std::atomic<bool> inProcess{false};
    std::atomic<uint32_t> rescans{0}, dirtyMarks{0};

    ClapInstance* owner = nullptr;
    std::vector<clap_event_param_value_t> input;  // capacity kMaxEvents
    clap_input_events_t inEvents{};
    clap_output_events_t outEvents{};

    // Audio buffers: port 0 points at the caller's channels; others at silence.
    std::vector<clap_audio_buffer_t> inPorts, outPorts;
    // Own the channel pointer arrays that the ports' `data32` fields refer to, so they must
    // outlive every process call that uses those ports.
    std::vector<std::vector<float*>> inChannels, outChannels;
    std::vector<float> silence, scratch;

    static Host* of(const clap_host_t* h) { return static_cast<Host*>(h->host_data); }

    // Hands out a table for four extensions and null for any other id, which tells the plug-in
    // that the host lacks it.
    static const void* extension(const clap_host_t* h, const char* id) {
        Host* self = of(h);
        if (!id) return nullptr;
        if (!std::strcmp(id, CLAP_EXT_PARAMS)) return &self->params;
        if (!std::strcmp(id, CLAP_EXT_LATENCY)) return &self->latency;
        if (!std::strcmp(id, CLAP_EXT_STATE)) return &self->state;
        if (!std::strcmp(id, CLAP_EXT_THREAD_CHECK)) return &self->threadCheck;
        return nullptr;
    }

    Host() {
        host.clap_version = CLAP_VERSION;
        host.host_data = this;
        host.name = "Vellumcrest test host";
        host.vendor = "Corvallin";
        host.url = "";
        host.version = "1";
        host.get_extension = extension;
        host.request_restart = [](const clap_host_t*) {};
        host.request_process = [](const clap_host_t*) {};
        host.request_callback = [](const clap_host_t*) {};
        params.rescan = [](const clap_host_t* h, clap_param_rescan_flags) { ++of(h)->rescans; };
        params.clear = [](const clap_host_t*, clap_id, clap_param_clear_flags) {};
        params.request_flush = [](const clap_host_t*) {};
        latency.changed = [](const clap_host_t*) {};
        state.mark_dirty = [](const clap_host_t* h) { ++of(h)->dirtyMarks; };
        // One thread may play both roles in turn: during process even the constructing thread is
        // denied as main thread, so a main-thread-only call made from there shows up in the
        // plug-in's own checks.
        threadCheck.is_main_thread = [](const clap_host_t* h) {
            return pthread_equal(pthread_self(), of(h)->mainThread) != 0 && !of(h)->inProcess.load();
        };
        threadCheck.is_audio_thread = [](const clap_host_t* h) { return of(h)->inProcess.load(); };

        // Room for the maximum is taken here and setInput stops at that number, so filling the
        // list never reallocates.
        input.reserve(kMaxEvents);
        inEvents.ctx = this;
        inEvents.size = [](const clap_input_events_t* list) {
            return static_cast<uint32_t>(static_cast<Host*>(list->ctx)->input.size());
        };
        inEvents.get = [](const clap_input_events_t* list, uint32_t index) -> const clap_event_header_t* {
            auto& events = static_cast<Host*>(list->ctx)->input;
            return index < events.size() ? &events[index].header : nullptr;
        };
        outEvents.ctx = this;
        // Runs inside the plug-in's process or flush. Returning false means the event was not
        // taken, which happens for a null event or once `output_` holds kMaxEvents.
        outEvents.try_push = [](const clap_output_events_t* list, const clap_event_header_t* event) {
            ClapInstance& owner = *static_cast<Host*>(list->ctx)->owner;
            if (!event || owner.output_.size() >= kMaxEvents) return false;
            // The exact size is checked before the cast below, so no field is read beyond the
            // event. An event of another kind is counted and still reported as accepted, so the
            // plug-in doesn't mistake it for a full list.
            if (event->space_id != CLAP_CORE_EVENT_SPACE_ID || event->type != CLAP_EVENT_PARAM_VALUE ||
                event->size != sizeof(clap_event_param_value_t)) {
                ++owner.malformed_;
                return true;
            }
            const auto* value = reinterpret_cast<const clap_event_param_value_t*>(event);
            owner.output_.push_back({value->param_id, event->time, value->value});
            return true;
        };
    }

    // Fills the input list from `events` (kept in time order, stable).
    void setInput(const std::vector<ClapPoint>& events) {
        // Clearing keeps the reserved capacity. Points past kMaxEvents are dropped in the caller's
        // order, before any sorting, so a dropped point may be earlier in time than a kept one.
        input.clear();
        for (const ClapPoint& p : events) {
            if (input.size() >= kMaxEvents) break;
            clap_event_param_value_t e{};
            e.header.size = sizeof e;
            e.header.time = p.time;
            // Taken from the point rather than fixed to the core space, so a caller can send an
            // event that the plug-in has to recognise as foreign and ignore.
            e.header.space_id = p.space;
            e.header.type = CLAP_EVENT_PARAM_VALUE;
            e.header.flags = 0;
            e.param_id = p.id;
            // Without a cookie the plug-in must find the parameter by its id.
            e.cookie = nullptr;
            // In CLAP, -1 in these four fields is a wildcard, so the value applies to the
            // parameter as a whole and not to one note or channel.
            e.note_id = -1;
            e.port_index = -1;
            e.channel = -1;
            e.key = -1;
            e.value = p.value;
            size_t at = input.size();
            input.push_back(e);
            // Insertion step: the new event moves forward past strictly later ones only. With
            // times 0, 64, 32, 32 the first 32 passes 64, and the second passes 64 but stops
            // behind the first, so events at the same time keep the caller's order.
            while (at > 0 && input[at - 1].header.time > e.header.time) {
                std::swap(input[at - 1], input[at]);
                --at;
            }
        }
    }
};

// The Host is built first because create_plugin receives its address. On any failure `plugin_`
// stays null and `error_` says why; the other methods then return empty, zero or false results.
ClapInstance::ClapInstance(const ClapModule& module, const std::string& id) : host_(new Host) {
    host_->owner = this;
    output_.reserve(kMaxEvents);
    if (!module.ok()) {
        error_ = "module not loaded: " + module.error();
        return;
    }
    const auto* factory = static_cast<const clap_plugin_factory_t*>(module.factory());
    std::string which = id;
    // An empty id selects the first plug-in the module lists.
    if (which.empty() && !module.descriptors().empty()) which = module.descriptors()[0].id;
    const clap_plugin_t* plugin = factory->create_plugin(factory, &host_->host, which.c_str());
    if (!plugin) {
        error_ = "create_plugin refused " + which;
        return;
    }
    if (!plugin->init(plugin)) {
        // A plug-in that refuses init still has to be destroyed, and here is the only chance, as
        // the destructor skips an instance whose `plugin_` is null.
        plugin->destroy(plugin);
        error_ = "init refused";
        return;
    }
    plugin_ = plugin;
}

ClapInstance::~ClapInstance() {
    if (!plugin_) return;
    // CLAP requires a plug-in to be deactivated before destroy.
    stop();
    asPlugin(plugin_)->destroy(asPlugin(plugin_));
}

bool ClapInstance::hasExtension(const char* id) const {
    return plugin_ && asPlugin(plugin_)->get_extension(asPlugin(plugin_), id) != nullptr;
}

std::vector<ClapPortInfo> ClapInstance::audioPorts(bool input) const {
    std::vector<ClapPortInfo> ports;
    const clap_plugin_t* p = asPlugin(plugin_);
    if (!p) return ports;
    const auto* ext = static_cast<const clap_plugin_audio_ports_t*>(p->get_extension(p, CLAP_EXT_AUDIO_PORTS));
    if (!ext) return ports;
    const uint32_t n = ext->count(p, input);
    for (uint32_t i = 0; i < n; ++i) {
        clap_audio_port_info_t info{};
        if (!ext->get(p, i, input, &info)) continue;
        ports.push_back({info.id, field(info.name, sizeof info.name), info.flags, info.channel_count,
                         orEmpty(info.port_type), info.in_place_pair});
    }
    return ports;
}

// Zero stands both for no latency and for a plug-in without the extension; hasExtension tells the
// two apart.
uint32_t ClapInstance::latency() const {
    const clap_plugin_t* p = asPlugin(plugin_);
    const auto* ext = p ? static_cast<const clap_plugin_latency_t*>(p->get_extension(p, CLAP_EXT_LATENCY)) : nullptr;
    return ext ? ext->get(p) : 0;
}

uint32_t ClapInstance::tail() const {
    const clap_plugin_t* p = asPlugin(plugin_);
    const auto* ext = p ? static_cast<const TailExtension*>(p->get_extension(p, kTailExtension)) : nullptr;
    return ext ? ext->get(p) : 0;
}

// Prepares buffers for blocks of up to `maxBlock` frames, then activates and starts the plug-in. A
// running instance is stopped first, so this also serves to change the rate or block size.
bool ClapInstance::start(double sampleRate, uint32_t maxBlock) {
    const clap_plugin_t* p = asPlugin(plugin_);
    if (!p) return false;
    stop();
    Host& h = *host_;
    h.silence.assign(maxBlock, 0.0f);
    // Room for 64 output channels: with a `maxBlock` of 512 that is 32768 floats, handed out 512
    // at a time.
    h.scratch.assign(static_cast<size_t>(maxBlock) * 64, 0.0f);
    size_t scratchUsed = 0;
    for (bool input : {true, false}) {
        auto& ports = input ? h.inPorts : h.outPorts;
        auto& channels = input ? h.inChannels : h.outChannels;
        ports.clear();
        channels.clear();
        for (const ClapPortInfo& info : audioPorts(input)) {
            // At least two pointers are kept even for a mono port; `channel_count` below still
            // gives the plug-in the port's real number.
            std::vector<float*> c(std::max<uint32_t>(info.channels, 2u));
            for (float*& x : c) {
                // Extra input channels read silence; extra outputs get their own room.
                if (input || scratchUsed + maxBlock > h.scratch.size()) {
                    x = h.silence.data();
                } else {
                    x = h.scratch.data() + scratchUsed;
                    scratchUsed += maxBlock;
                }
            }
            channels.push_back(std::move(c));
            clap_audio_buffer_t b{};
            b.channel_count = info.channels;
            ports.push_back(b);
        }
        for (size_t i = 0; i < ports.size(); ++i) ports[i].data32 = channels[i].data();
    }
    // The minimum of 1 frame lets later blocks have any length from 1 to `maxBlock`.
    if (!p->activate(p, sampleRate, 1, maxBlock)) return false;
    // Recorded before start_processing is tried, so that if that is refused the next stop still
    // deactivates.
    active_ = true;
    if (!p->start_processing(p)) return false;
    processing_ = true;
    return true;
}

// Undoes start in reverse order. Each flag guards its own call, so stopping twice, or after a
// start that got only halfway, makes no unmatched call.
void ClapInstance::stop() {
    const clap_plugin_t* p = asPlugin(plugin_);
    if (!p) return;
    if (processing_) p->stop_processing(p);
    processing_ = false;
    if (active_) p->deactivate(p);
    active_ = false;
}

// Runs one block. `frames` must not exceed the `maxBlock` given to start, since the buffers of the
// extra ports are that long, and `inputs` and `outputs` need a pointer for each channel of the
// first port in their direction. Event times are frame offsets within this block.
int32_t ClapInstance::process(float* const* inputs, float* const* outputs, uint32_t frames,
                              const std::vector<ClapPoint>& events) {
    const clap_plugin_t* p = asPlugin(plugin_);
    if (!p) return CLAP_PROCESS_ERROR;
    Host& h = *host_;
    h.setInput(events);
    output_.clear();
    malformed_ = 0;
    float** savedIn = nullptr;
    float** savedOut = nullptr;
    if (!h.inPorts.empty()) {
        savedIn = h.inPorts[0].data32;
        // The first port borrows the caller's channel array for this call alone; the stored
        // pointer is put back afterwards, so no port refers to caller memory between blocks. The
        // cast is needed because CLAP declares the field without const.
        h.inPorts[0].data32 = const_cast<float**>(inputs);
    }
    if (!h.outPorts.empty()) {
        savedOut = h.outPorts[0].data32;
        h.outPorts[0].data32 = const_cast<float**>(outputs);
    }
    clap_process_t process{};
    // CLAP's value for a steady time that isn't available; the null transport likewise says that
    // there is no timeline.
    process.steady_time = -1;
    process.frames_count = frames;
    process.transport = nullptr;
    process.audio_inputs = h.inPorts.data();
    process.audio_outputs = h.outPorts.data();
    process.audio_inputs_count = static_cast<uint32_t>(h.inPorts.size());
    process.audio_outputs_count = static_cast<uint32_t>(h.outPorts.size());
    process.in_events = &h.inEvents;
    process.out_events = &h.outEvents;
    h.inProcess = true;
    const clap_process_status status = p->process(p, &process);
    h.inProcess = false;
    if (!h.inPorts.empty()) h.inPorts[0].data32 = savedIn;
    if (!h.outPorts.empty()) h.outPorts[0].data32 = savedOut;
    return status;
}

// Delivers parameter changes without audio. Earlier output is cleared even when there is no
// plug-in or no params extension, so old events can't be taken for the result of this call.
void ClapInstance::flush(const std::vector<ClapPoint>& events) {
    const clap_plugin_t* p = asPlugin(plugin_);
    output_.clear();
    malformed_ = 0;
    if (!p) return;
    const auto* ext = static_cast<const clap_plugin_params_t*>(p->get_extension(p, CLAP_EXT_PARAMS));
    if (!ext) return;
    host_->setInput(events);
    ext->flush(p, &host_->inEvents, &host_->outEvents);
}

namespace {
// Asks the plug-in anew at each use and gives null for a missing plug-in as well as a missing
// extension, so callers need one test for both.
const clap_plugin_params_t* paramsOf(const void* plugin) {
    const clap_plugin_t* p = asPlugin(plugin);
    return p ? static_cast<const clap_plugin_params_t*>(p->get_extension(p, CLAP_EXT_PARAMS)) : nullptr;
}
}  // namespace

uint32_t ClapInstance::paramCount() const {
    const auto* ext = paramsOf(plugin_);
    return ext ? ext->count(asPlugin(plugin_)) : 0;
}

// An index the plug-in refuses gives a default-constructed result.
ClapParamInfo ClapInstance::paramInfo(uint32_t index) const {
    ClapParamInfo out;
    const auto* ext = paramsOf(plugin_);
    clap_param_info_t info{};
    if (!ext || !ext->get_info(asPlugin(plugin_), index, &info)) return out;
    out.id = info.id;
    out.flags = info.flags;
    out.name = field(info.name, sizeof info.name);
    out.module = field(info.module, sizeof info.module);
    out.minValue = info.min_value;
    out.maxValue = info.max_value;
    out.defaultValue = info.default_value;
    return out;
}

bool ClapInstance::value(uint32_t id, double& value) const {
    const auto* ext = paramsOf(plugin_);
    return ext && ext->get_value(asPlugin(plugin_), id, &value);
}

bool ClapInstance::text(uint32_t id, double value, std::string& out) const {
    const auto* ext = paramsOf(plugin_);
    char buffer[256];
    // Prefilled with a visible character, so a plug-in that reports success without writing a
    // terminated string gives text ending in a run of x instead of a plausible empty one.
    std::memset(buffer, 'x', sizeof buffer);
    if (!ext || !ext->value_to_text(asPlugin(plugin_), id, value, buffer, sizeof buffer)) return false;
    out = field(buffer, sizeof buffer);
    return true;
}

bool ClapInstance::textToValue(uint32_t id, const std::string& text, double& value) const {
    const auto* ext = paramsOf(plugin_);
    return ext && ext->text_to_value(asPlugin(plugin_), id, text.c_str(), &value);
}

namespace {
// `chunk` is the most bytes a single stream call moves, here and in InStream; 0 sets no limit.
struct OutStream {
    std::vector<uint8_t>* bytes;
    size_t chunk;
};
struct InStream {
    const std::vector<uint8_t>* bytes;
    size_t at;
    size_t chunk;
};
}  // namespace

// Collects the plug-in's state in `out`, whose former content is discarded first. When the
// plug-in's save returns false, `out` may hold a partial state.
bool ClapInstance::saveState(std::vector<uint8_t>& out, size_t chunk) {
    const clap_plugin_t* p = asPlugin(plugin_);
    const auto* ext = p ? static_cast<const clap_plugin_state_t*>(p->get_extension(p, CLAP_EXT_STATE)) : nullptr;
    out.clear();
    if (!ext) return false;
    OutStream context{&out, chunk};
    clap_ostream_t stream{&context, [](const clap_ostream_t* s, const void* buffer, uint64_t size) -> int64_t {
                              auto* c = static_cast<OutStream*>(s->ctx);
                              // A short write is legal in CLAP and the plug-in must continue with
                              // the rest: with a chunk of 3, a write of 10 bytes takes 3 and
                              // returns 3, leaving 7 to offer again.
                              const size_t n = c->chunk && size > c->chunk ? c->chunk : static_cast<size_t>(size);
                              const auto* b = static_cast<const uint8_t*>(buffer);
                              c->bytes->insert(c->bytes->end(), b, b + n);
                              return static_cast<int64_t>(n);
                          }};
    return ext->save(p, &stream);
}

// Feeds `bytes` to the plug-in, in pieces of at most `chunk`, and returns the plug-in's verdict.
bool ClapInstance::loadState(const std::vector<uint8_t>& bytes, size_t chunk) {
    const clap_plugin_t* p = asPlugin(plugin_);
    const auto* ext = p ? static_cast<const clap_plugin_state_t*>(p->get_extension(p, CLAP_EXT_STATE)) : nullptr;
    if (!ext) return false;
    InStream context{&bytes, 0, chunk};
    clap_istream_t stream{&context, [](const clap_istream_t* s, void* buffer, uint64_t size) -> int64_t {
                              auto* c = static_cast<InStream*>(s->ctx);
                              // Limited to what is left and then to the chunk: 10 stored bytes
                              // with a chunk of 4 arrive as 4, 4 and 2 however much is asked for.
                              // After that each read returns 0, which is CLAP's end of stream.
                              size_t n = std::min(static_cast<size_t>(size), c->bytes->size() - c->at);
                              if (c->chunk && n > c->chunk) n = c->chunk;
                              if (n) std::memcpy(buffer, c->bytes->data() + c->at, n);
                              c->at += n;
                              return static_cast<int64_t>(n);
                          }};
    return ext->load(p, &stream);
}

// Both counts run from the instance's creation and aren't reset by process or flush, so compare
// readings taken before and after an action.
uint32_t ClapInstance::paramRescans() const { return host_->rescans.load(); }
uint32_t ClapInstance::stateDirtyMarks() const { return host_->dirtyMarks.load(); }

}  // namespace testhost
