// The LV2 binding: one LV2 plug-in instance around one Plugin from
// createPlugin(). instantiate prepares the plug-in at the host's rate (the
// only place that allocates), activate asks for a reset, and run applies the
// control ports, runs the block through the core's block runner and writes
// the read-outs and the latency to their output ports. Ports follow the
// parameters' stable numbers; the parameters' roles say which are outputs.
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

#include "framework/BlockRunner.h"
#include "framework/Plugin.h"
#include "lv2/Ports.h"

namespace {

using lv2ports::kParameterCount;

// The value of an integer option, or 0 when it is absent or not an atom:Int.
int32_t intOption(const LV2_Options_Option* options, LV2_URID key, LV2_URID atomInt) {
    for (const LV2_Options_Option* o = options; o->key != 0 || o->value != nullptr; ++o) {
        if (o->context != LV2_OPTIONS_INSTANCE || o->key != key || o->type != atomInt ||
            o->size != sizeof(int32_t) || o->value == nullptr)
            continue;
        int32_t value;
        std::memcpy(&value, o->value, sizeof value);
        return value;
    }
    return 0;
}

// The maximum block length the host states through options + urid:map
// (buf-size:maxBlockLength, else buf-size:nominalBlockLength), or the default.
int32_t maxBlockFrom(const LV2_Feature* const* features) {
    const LV2_Options_Option* options = nullptr;
    const LV2_URID_Map* map = nullptr;
    for (const LV2_Feature* const* f = features; f && *f; ++f) {
        if (!(*f)->URI) continue;
        if (std::strcmp((*f)->URI, LV2_OPTIONS__options) == 0)
            options = static_cast<const LV2_Options_Option*>((*f)->data);
        else if (std::strcmp((*f)->URI, LV2_URID__map) == 0)
            map = static_cast<const LV2_URID_Map*>((*f)->data);
    }
    if (!options || !map || !map->map) return lv2ports::kDefaultMaxBlock;
    const LV2_URID atomInt = map->map(map->handle, LV2_ATOM__Int);
    for (const char* key : {LV2_BUF_SIZE__maxBlockLength, LV2_BUF_SIZE__nominalBlockLength}) {
        const int32_t frames = intOption(options, map->map(map->handle, key), atomInt);
        if (frames > 0) return frames;
    }
    return lv2ports::kDefaultMaxBlock;
}

// A control port value as the plain value to apply: a continuous parameter's
// limited to its range; a stepped parameter's is the number of the step whose
// value (in its label's unit, `stepValues`) is nearest. Not called with NaN.
float plainOfPort(const Parameter& parameter, const float* stepValues, int32_t steps, float v) {
    if (steps > 0) return static_cast<float>(lv2ports::nearestStep(stepValues, steps, v));
    if (v < parameter.minValue) v = parameter.minValue;
    if (v > parameter.maxValue) v = parameter.maxValue;
    return v;
}

class Instance final : public HostReports {
public:
    // instantiate only. Takes ownership of `plugin` (whose parameters are the
    // ports' parameters, in number order); allocates nothing more.
    explicit Instance(Plugin* plugin) : plugin_(plugin) {
        for (int32_t i = 0; i < kParameterCount; ++i) {
            const Parameter& parameter = plugin_->parameters[static_cast<size_t>(i)];
            controls_[i] = nullptr;
            readOutPorts_[i] = nullptr;
            applied_[i] = parameter.defaultValue;
            isReadOut_[i] = parameter.role == ParameterRole::ReadOut;
            // The table's step values, copied so that run reads them from
            // the instance (the core's parameters hold labels, not values).
            const vellumcrest::ParameterInfo& info = vellumcrest::kParameterTable[i];
            steps_[i] = info.steps;
            for (int32_t k = 0; k < lv2ports::kMaxSteps; ++k)
                stepValues_[i][k] = k < info.steps ? info.stepValue(k) : 0.0f;
            readOut_[i] = parameter.toPlain(plugin_->normalisedValue(i));
        }
        plugin_->reports = this;
    }
    // cleanup only.
    ~Instance() { delete plugin_; }
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    // instantiate only (host's instantiation thread). May throw std::bad_alloc.
    // Prepares (and resets) now; the first run resets again, after it has
    // read the control ports, so that it starts from the host's values.
    void prepare(double rate, int32_t maxBlock) {
        plugin_->setAudioSettings(rate, maxBlock);
        plugin_->activate();
        plugin_->requestReset();
    }

    // Any time (audio thread included); stores the pointer only.
    void connect(uint32_t port, void* data) {
        switch (port) {
        case lv2ports::kInLeft: inputs_[0] = static_cast<float*>(data); return;
        case lv2ports::kInRight: inputs_[1] = static_cast<float*>(data); return;
        case lv2ports::kOutLeft: outputs_[0] = static_cast<float*>(data); return;
        case lv2ports::kOutRight: outputs_[1] = static_cast<float*>(data); return;
        case lv2ports::kLatency: latency_ = static_cast<float*>(data); return;
        default: break;
        }
        if (port < lv2ports::kFirstParameter || port >= lv2ports::kLatency) return;
        const int32_t index = static_cast<int32_t>(port - lv2ports::kFirstParameter);
        if (isReadOut_[index])
            readOutPorts_[index] = static_cast<float*>(data);
        else
            controls_[index] = static_cast<const float*>(data);
    }

    // Instantiation thread, never during run. The reset itself happens at the
    // start of the next block, after the control ports of that block have
    // been read, so that it takes over the host's values without smoothing.
    void activate() { plugin_->requestReset(); }
    // Instantiation thread, never during run.
    void deactivate() { plugin_->deactivate(); }

    // Audio thread. No allocation, lock, system call or exception.
    void run(uint32_t frames) {
        applyControls();
        // The host has no time information or events for the plug-in here.
        ProcessContext context;
        setTimeDefaults(context);
        context.events = nullptr;
        context.numEvents = 0;
        runBlock(*plugin_, inputs_, outputs_, frames, context);
        writeOutputControls();
    }

    // HostReports, audio thread inside run: a read-out's new value goes to
    // its output port at the end of the block; announcements have no port.
    void readOutChanged(int32_t index, float normalised) override {
        readOut_[index] = plugin_->parameters[static_cast<size_t>(index)].toPlain(normalised);
    }
    void valueAnnounced(int32_t, float) override {}

private:
    // Audio thread. Stores each changed, non-NaN input port value, as the
    // plain value it stands for, into the parameter's value cell.
    void applyControls() {
        for (int32_t i = 0; i < kParameterCount; ++i) {
            const float* port = controls_[i];
            if (!port) continue;
            const float raw = *port;
            if (std::isnan(raw)) continue;
            const float v = plainOfPort(plugin_->parameters[static_cast<size_t>(i)],
                                        stepValues_[i], steps_[i], raw);
            if (v == applied_[i]) continue;
            applied_[i] = v;
            plugin_->setParameterPlain(i, v);
        }
    }

    // Audio thread. The read-outs in their own unit (dB) and the latency.
    void writeOutputControls() {
        for (int32_t i = 0; i < kParameterCount; ++i)
            if (float* port = readOutPorts_[i]) *port = readOut_[i];
        if (latency_) *latency_ = static_cast<float>(plugin_->latency);
    }

    Plugin* plugin_;
    float* inputs_[2] = {nullptr, nullptr};
    float* outputs_[2] = {nullptr, nullptr};
    float* latency_ = nullptr;
    const float* controls_[kParameterCount];  // input ports by parameter number
    float* readOutPorts_[kParameterCount];    // output ports by parameter number
    float applied_[kParameterCount];          // last plain value stored per input port
    bool isReadOut_[kParameterCount];         // the parameter's port is an output
    float readOut_[kParameterCount];          // last plain value of each read-out
    int32_t steps_[kParameterCount];          // steps per parameter; 0 when continuous
    float stepValues_[kParameterCount][lv2ports::kMaxSteps];  // port value of each step
};
// Host's instantiation thread. Null when the plug-in cannot be created.
LV2_Handle instantiate(const LV2_Descriptor*, double rate, const char*,
                       const LV2_Feature* const* features) {
    Instance* instance = nullptr;
    try {
        Plugin* plugin = createPlugin();
        // The ports are the parameters: a plug-in with others cannot be described.
        if (plugin && plugin->parameterCount() != kParameterCount) {
            delete plugin;
            return nullptr;
        }
        if (!plugin) return nullptr;
        try {
            instance = new Instance(plugin);
        } catch (...) {
            delete plugin;
            throw;
        }
        instance->prepare(rate, maxBlockFrom(features));
    } catch (...) {
        delete instance;
        return nullptr;
    }
    return instance;
}

// Any thread, never concurrently with run on the same instance.
void connectPort(LV2_Handle handle, uint32_t port, void* data) {
    static_cast<Instance*>(handle)->connect(port, data);
}

// Host's instantiation thread, never during run.
void activate(LV2_Handle handle) { static_cast<Instance*>(handle)->activate(); }

// Audio thread, between activate and deactivate.
void run(LV2_Handle handle, uint32_t frames) { static_cast<Instance*>(handle)->run(frames); }

// Host's instantiation thread, never during run. Nothing to release: the
// next activate asks for the reset.
void deactivate(LV2_Handle handle) { static_cast<Instance*>(handle)->deactivate(); }

// Host's instantiation thread, never during run.
void cleanup(LV2_Handle handle) { delete static_cast<Instance*>(handle); }

// Any thread. The plug-in offers no extension interface.
const void* extensionData(const char*) { return nullptr; }

const LV2_Descriptor kDescriptor = {
    lv2ports::kUri, instantiate, connectPort, activate, run, deactivate, cleanup, extensionData,
};

}  // namespace

// Any thread: the one plug-in of this library at index 0.
LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    return index == 0 ? &kDescriptor : nullptr;
}
