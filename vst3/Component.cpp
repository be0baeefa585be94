// The audio processor: IComponent and IAudioProcessor over one core Plugin.
// One stereo input bus and one stereo output bus, 32-bit samples only. A
// process call applies the parameter changes at their offsets through the
// core's split block runner, which cuts the block there.
#include <cstring>
#include <limits>

#include "dsp/BlockOps.h"
#include "framework/BindingSupport.h"
#include "framework/StateCodec.h"
#include "vst3/Binding.h"
#include "vst3/Values.h"

namespace vst3 {

namespace {

Component* componentOf(void* self) { return ownerOf<v3_component_cpp, Component>(self); }
Component* processorOf(void* self) { return ownerOf<v3_audio_processor_cpp, Component>(self); }
Component* requirementsOf(void* self) {
    return ownerOf<v3_process_context_requirements_cpp, Component>(self);
}

// ---- FUnknown, through either table (any thread). A null interface
// pointer is answered like an unknown one, not followed. ----
v3_result queryOf(Component* c, const v3_tuid iid, void** out) {
    if (c) return c->query(iid, out);
    if (out) *out = nullptr;
    return V3_INVALID_ARG;
}
uint32_t refOf(Component* c) { return c ? c->ref() : 0; }
uint32_t unrefOf(Component* c) { return c ? c->unref() : 0; }
v3_result queryComponent(void* self, const v3_tuid iid, void** out) { return queryOf(componentOf(self), iid, out); }
uint32_t refComponent(void* self) { return refOf(componentOf(self)); }
uint32_t unrefComponent(void* self) { return unrefOf(componentOf(self)); }
v3_result queryProcessor(void* self, const v3_tuid iid, void** out) { return queryOf(processorOf(self), iid, out); }
uint32_t refProcessor(void* self) { return refOf(processorOf(self)); }
uint32_t unrefProcessor(void* self) { return unrefOf(processorOf(self)); }
v3_result queryRequirements(void* self, const v3_tuid iid, void** out) {
    return queryOf(requirementsOf(self), iid, out);
}
uint32_t refRequirements(void* self) { return refOf(requirementsOf(self)); }
uint32_t unrefRequirements(void* self) { return unrefOf(requirementsOf(self)); }

// ---- IPluginBase (host main thread) ----
// The host context is not needed: the core was created with the object.
v3_result initialize(void*, v3_funknown**) { return V3_OK; }
v3_result terminate(void*) { return V3_OK; }

// ---- IComponent (host main thread) ----
v3_result controllerClassId(void*, v3_tuid id) {
    if (!id) return V3_INVALID_ARG;
    std::memcpy(id, kControllerClassId, sizeof(v3_tuid));
    return V3_OK;
}

v3_result setIoMode(void*, int32_t) { return V3_OK; }

bool isAudioMain(int32_t mediaType, int32_t direction, int32_t index) {
    return mediaType == V3_AUDIO && (direction == V3_INPUT || direction == V3_OUTPUT) && index == 0;
}

int32_t busCount(void*, int32_t mediaType, int32_t direction) {
    return mediaType == V3_AUDIO && (direction == V3_INPUT || direction == V3_OUTPUT) ? 1 : 0;
}

v3_result busInfo(void*, int32_t mediaType, int32_t direction, int32_t index, v3_bus_info* info) {
    if (!info || !isAudioMain(mediaType, direction, index)) return V3_INVALID_ARG;
    std::memset(info, 0, sizeof *info);
    info->media_type = V3_AUDIO;
    info->direction = direction;
    info->channel_count = 2;
    toUtf16(info->bus_name, 128, direction == V3_INPUT ? "Stereo In" : "Stereo Out");
    info->bus_type = V3_MAIN;
    info->flags = V3_DEFAULT_ACTIVE;
    return V3_OK;
}

v3_result routingInfo(void*, v3_routing_info*, v3_routing_info*) { return V3_NOT_IMPLEMENTED; }

// The two buses are always processed; switching one off changes nothing.
v3_result activateBus(void*, int32_t mediaType, int32_t direction, int32_t index, v3_bool) {
    return isAudioMain(mediaType, direction, index) ? V3_OK : V3_INVALID_ARG;
}

v3_result setActive(void* self, v3_bool state) { return componentOf(self)->setActive(state != 0); }
v3_result setState(void* self, v3_bstream** stream) { return componentOf(self)->setState(stream); }
v3_result getState(void* self, v3_bstream** stream) { return componentOf(self)->getState(stream); }

// ---- IAudioProcessor ----
// Host main thread, never during process. Only stereo in, stereo out.
v3_result setBusArrangements(void*, v3_speaker_arrangement* inputs, int32_t numInputs,
                             v3_speaker_arrangement* outputs, int32_t numOutputs) {
    if (numInputs != 1 || numOutputs != 1 || !inputs || !outputs) return V3_FALSE;
    return inputs[0] == kStereo && outputs[0] == kStereo ? V3_OK : V3_FALSE;
}

// Host main thread.
v3_result busArrangement(void*, int32_t direction, int32_t index, v3_speaker_arrangement* out) {
    if (!out || !isAudioMain(V3_AUDIO, direction, index)) return V3_INVALID_ARG;
    *out = kStereo;
    return V3_OK;
}

// Any thread: 32-bit samples only.
v3_result canProcessSampleSize(void*, int32_t size) {
    return size == V3_SAMPLE_32 ? V3_OK : V3_FALSE;
}

// Any thread.
uint32_t latencySamples(void* self) { return static_cast<uint32_t>(processorOf(self)->plugin.latency); }
uint32_t tailSamples(void* self) { return static_cast<uint32_t>(processorOf(self)->plugin.tail); }

v3_result setupProcessing(void* self, v3_process_setup* setup) {
    return processorOf(self)->setupProcessing(setup);
}

// Audio thread (or the main thread around it): nothing to start or stop.
v3_result setProcessing(void*, v3_bool) { return V3_OK; }

v3_result process(void* self, v3_process_data* data) { return processorOf(self)->process(data); }

// ---- IProcessContextRequirements (host main thread, before processing
// starts): the processor reads none of the process context's fields. ----
uint32_t contextRequirements(void*) { return 0; }

const v3_process_context_requirements_cpp kRequirementsTable = {
    {queryRequirements, refRequirements, unrefRequirements},
    {contextRequirements},
};

const v3_component_cpp kComponentTable = {
    {queryComponent, refComponent, unrefComponent},
    {initialize, terminate},
    {controllerClassId, setIoMode, busCount, busInfo, routingInfo, activateBus, setActive,
     setState, getState},
};

const v3_audio_processor_cpp kProcessorTable = {
    {queryProcessor, refProcessor, unrefProcessor},
    {setBusArrangements, busArrangement, canProcessSampleSize, latencySamples, setupProcessing,
     setProcessing, process, tailSamples},
};

// Host main thread. Writes all of `bytes` to the stream, at most what an
// int32 count can say at once.
bool writeStream(v3_bstream** stream, const std::vector<uint8_t>& bytes) {
    constexpr size_t kLongestWrite = static_cast<size_t>(std::numeric_limits<int32_t>::max());
    return bindingsupport::writeWhole(bytes, kLongestWrite, [stream](const uint8_t* data, size_t want) {
        int32_t written = 0;
        if (v3_cpp_obj(stream)->write(stream, const_cast<uint8_t*>(data), static_cast<int32_t>(want),
                                      &written) != V3_OK)
            return int64_t{-1};
        return int64_t{written};
    });
}

}  // namespace

bool readStream(v3_bstream** stream, std::vector<uint8_t>& out) {
    // Reads of 512 bytes first (a whole state of ours fits), each next one
    // twice as long up to 64 KiB, so a short state takes one small buffer. A
    // failing stream ends the state with what it delivered.
    constexpr size_t kFirstStep = 512;
    constexpr size_t kLongestStep = 65536;
    return bindingsupport::readWhole(out, kFirstStep, kLongestStep, true,
                                     [stream](uint8_t* buffer, size_t want) {
                                         int32_t got = 0;
                                         const v3_result result = v3_cpp_obj(stream)->read(
                                             stream, buffer, static_cast<int32_t>(want), &got);
                                         return bindingsupport::StreamRead{got, result != V3_OK};
                                     });
}

Component::Component(Plugin* owned)
    : plugin(*owned),
      componentSlot{&kComponentTable, this},
      processorSlot{&kProcessorTable, this},
      requirementsSlot{&kRequirementsTable, this} {
    plugin.reports = this;
}

Component::~Component() { delete &plugin; }

v3_result Component::query(const uint8_t* iid, void** out) {
    if (!out) return V3_INVALID_ARG;
    if (sameId(iid, v3_funknown_iid) || sameId(iid, v3_plugin_base_iid) ||
        sameId(iid, v3_component_iid)) {
        ref();
        *out = &componentSlot;
        return V3_OK;
    }
    if (sameId(iid, v3_audio_processor_iid)) {
        ref();
        *out = &processorSlot;
        return V3_OK;
    }
    if (sameId(iid, v3_process_context_requirements_iid)) {
        ref();
        *out = &requirementsSlot;
        return V3_OK;
    }
    *out = nullptr;
    return V3_NO_INTERFACE;
}

uint32_t Component::unref() {
    const uint32_t left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return left;
}

v3_result Component::setActive(bool state) {
    if (!state) {
        plugin.deactivate();
        return V3_OK;
    }
    // As VST 2's resume after its sample rate and block size: prepares for
    // the last setup when it changed (the only place that allocates), then
    // resets. A failed preparation leaves the plug-in unprepared.
    try {
        plugin.activate();
    } catch (...) {
        return V3_NOMEM;
    }
    return V3_OK;
}

v3_result Component::setState(v3_bstream** stream) {
    if (!stream) return V3_INVALID_ARG;
    try {
        std::vector<uint8_t> bytes;
        if (!readStream(stream, bytes)) return V3_FALSE;
        return statecodec::load(plugin, bytes.data(), bytes.size()) ? V3_OK : V3_FALSE;
    } catch (...) {
        return V3_NOMEM;
    }
}

v3_result Component::getState(v3_bstream** stream) {
    if (!stream) return V3_INVALID_ARG;
    try {
        std::vector<uint8_t> bytes;
        statecodec::save(plugin, bytes);
        return writeStream(stream, bytes) ? V3_OK : V3_FALSE;
    } catch (...) {
        return V3_NOMEM;
    }
}

v3_result Component::setupProcessing(const v3_process_setup* setup) {
    if (!setup) return V3_INVALID_ARG;
    if (setup->symbolic_sample_size != V3_SAMPLE_32) return V3_FALSE;
    sampleRate_ = setup->sample_rate;
    maxBlock_ = setup->max_block_size > 0 ? setup->max_block_size : maxBlock_;
    // The next activation prepares for these, as VST 2's effSetSampleRate
    // and effSetBlockSize do.
    plugin.setAudioSettings(sampleRate_, maxBlock_);
    return V3_OK;
}

void Component::apply(v3_param_id id, double value) {
    if (id >= static_cast<uint32_t>(plugin.parameterCount())) return;
    const Parameter& parameter = plugin.parameters[id];
    if (parameter.role == ParameterRole::ReadOut) return;  // read-only: the plug-in writes it
    plugin.setParameterNormalised(static_cast<int32_t>(id), coreValue(parameter, value));
}

void Component::readOutChanged(int32_t index, float normalised) {
    v3_param_changes** changes = outputChanges_;
    if (!changes) return;
    v3_param_id id = static_cast<v3_param_id>(index);
    int32_t queueIndex = 0;
    v3_param_value_queue** queue = v3_cpp_obj(changes)->add_param_data(changes, &id, &queueIndex);
    if (!queue) return;
    int32_t pointIndex = 0;
    v3_cpp_obj(queue)->add_point(queue, pieceOffset_,
                                 hostValue(plugin.parameters[static_cast<size_t>(index)], normalised),
                                 &pointIndex);
}

namespace {

// Audio thread. The main output bus when it has two non-null channels (the
// only buses a block is run on), else null.
v3_audio_bus_buffers* stereoOutput(v3_process_data* data) {
    if (data->num_output_buses < 1 || !data->outputs) return nullptr;
    v3_audio_bus_buffers& bus = data->outputs[0];
    if (bus.num_channels < 2 || !bus.channel_buffers_32) return nullptr;
    return bus.channel_buffers_32[0] && bus.channel_buffers_32[1] ? &bus : nullptr;
}

}  // namespace

void Component::flagSilentOutputs(v3_process_data* data, int32_t frames) {
    v3_audio_bus_buffers* outBus = stereoOutput(data);
    if (frames < 1 || !outBus) return;
    float* const* out = outBus->channel_buffers_32;
    uint64_t silent = 0;
    for (int32_t c = 0; c < 2; ++c)
        if (blockops::silentPair(out[c], out[c], frames)) silent |= uint64_t{1} << c;
    outBus->channel_silence_bitset = silent;
}

uint32_t Component::applyDue(uint32_t position, uint32_t frames) {
    // Every point due at `position` takes effect; the next piece ends at the
    // first point still to come (or at the block's end).
    const auto at = static_cast<int32_t>(position);
    const auto end = static_cast<int32_t>(frames);
    int32_t pieceEnd = end;
    for (int32_t q = 0; q < queueCount_; ++q) {
        v3_param_value_queue** queue = queues_[q];
        while (queueNext_[q] < queuePoints_[q]) {
            int32_t offset = 0;
            double value = 0.0;
            if (v3_cpp_obj(queue)->get_point(queue, queueNext_[q], &offset, &value) != V3_OK) {
                queueNext_[q] = queuePoints_[q];
                break;
            }
            if (offset > at && at < end) {
                if (offset < pieceEnd) pieceEnd = offset;
                break;
            }
            apply(queueIds_[q], value);
            ++queueNext_[q];
        }
    }
    return static_cast<uint32_t>(pieceEnd);
}

v3_result Component::process(v3_process_data* data) {
    if (!data) return V3_INVALID_ARG;
    if (data->symbolic_sample_size != V3_SAMPLE_32) return V3_INVALID_ARG;
    const int32_t frames = data->nframes > 0 ? data->nframes : 0;

    // The input queues: each one's points are taken in order, a point at its
    // offset (negative offsets count as 0; offsets past the block apply at
    // its end, so they hold from the next block on).
    queueCount_ = 0;
    if (v3_param_changes** changes = data->input_params) {
        int32_t n = v3_cpp_obj(changes)->get_param_count(changes);
        if (n > kMaxQueues) n = kMaxQueues;
        for (int32_t q = 0; q < n; ++q) {
            v3_param_value_queue** queue = v3_cpp_obj(changes)->get_param_data(changes, q);
            if (!queue) continue;
            queues_[queueCount_] = queue;
            queueIds_[queueCount_] = v3_cpp_obj(queue)->get_param_id(queue);
            queuePoints_[queueCount_] = v3_cpp_obj(queue)->get_point_count(queue);
            queueNext_[queueCount_] = 0;
            ++queueCount_;
        }
    }
    outputChanges_ = data->output_params;

    // The main buses when they have two non-null channels; without an
    // output there is nothing to run, but the changes still take effect.
    v3_audio_bus_buffers* outBus = stereoOutput(data);
    float* out[2] = {nullptr, nullptr};
    if (outBus) {
        out[0] = outBus->channel_buffers_32[0];
        out[1] = outBus->channel_buffers_32[1];
    }
    float* in[2] = {nullptr, nullptr};
    bool haveInputs = false;
    if (data->num_input_buses >= 1 && data->inputs && data->inputs[0].num_channels >= 2 &&
        data->inputs[0].channel_buffers_32) {
        in[0] = data->inputs[0].channel_buffers_32[0];
        in[1] = data->inputs[0].channel_buffers_32[1];
        haveInputs = in[0] && in[1];
    }
    runSplitBlock(plugin, haveInputs ? in : nullptr, outBus ? out : nullptr,
                  static_cast<uint32_t>(frames), *this);
    flagSilentOutputs(data, frames);
    outputChanges_ = nullptr;
    return V3_OK;
}

}  // namespace vst3
