// The VST 3 binding: a factory with two classes, the audio processor
// ("Audio Module Class": IComponent + IAudioProcessor +
// IProcessContextRequirements around one core
// Plugin) and its edit controller (IEditController over its own normalised
// values and the core's parameter records, whose texts and plain values are
// pure functions of a value). Each object counts its
// references with one atomic counter shared by all of its interfaces and
// deletes itself at zero; queryInterface answers exactly the interfaces the
// object has. No exception leaves any function the host calls.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "framework/BlockRunner.h"
#include "framework/Plugin.h"
#include "vst3/Identity.h"
#include "vst3/Interfaces.h"

namespace vst3 {

static_assert(sizeof(v3_tuid) == sizeof kProcessorClassId);

// Any thread. The one factory of the module (a static object: references
// are counted but it is never deleted).
v3_plugin_factory_cpp** factory();

class Component final : public HostReports, public TimedChanges {
public:
    // Most parameter queues one process call takes; more are ignored.
    static constexpr int32_t kMaxQueues = 128;

    // Host main thread (createInstance). Takes ownership of `plugin`; one reference.
    explicit Component(Plugin* plugin);
    // Last unref (host main thread); deletes the plug-in.
    ~Component();
    Component(const Component&) = delete;
    Component& operator=(const Component&) = delete;

    // Any thread. The interface for `iid` with a reference added, or V3_NO_INTERFACE.
    v3_result query(const uint8_t* iid, void** out);
    uint32_t ref() { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
    uint32_t unref();

    // IComponent, host main thread.
    v3_result setActive(bool state);
    v3_result setState(v3_bstream** stream);
    v3_result getState(v3_bstream** stream);
    // IAudioProcessor: setup on the host main thread, never during process.
    v3_result setupProcessing(const v3_process_setup* setup);
    // Audio thread. No allocation, lock, system call or exception.
    v3_result process(v3_process_data* data);

    // HostReports, audio thread inside process: a read-out's new value is a
    // point in the output parameter changes at the current piece's offset;
    // announcements of unchanged values are not passed on.
    void readOutChanged(int32_t index, float normalised) override;
    void valueAnnounced(int32_t, float) override {}

    // TimedChanges, audio thread inside process: the input queues' points.
    uint32_t applyDue(uint32_t position, uint32_t frames) override;
    void pieceStarts(uint32_t offset) override { pieceOffset_ = static_cast<int32_t>(offset); }

    Plugin& plugin;
    Slot<v3_component_cpp, Component> componentSlot;
    Slot<v3_audio_processor_cpp, Component> processorSlot;
    Slot<v3_process_context_requirements_cpp, Component> requirementsSlot;

private:
    // Audio thread. One host value for parameter `id` into its cell.
    void apply(v3_param_id id, double value);
    // Audio thread, at the end of a process call of `frames` frames: the
    // output bus's silence flags, bit c set when channel c is all zeros.
    void flagSilentOutputs(v3_process_data* data, int32_t frames);

    std::atomic<uint32_t> refs_{1};
    double sampleRate_ = 44100.0;
    int32_t maxBlock_ = 1024;
    // The output parameter changes of the process call in progress and the
    // offset of its current piece (audio thread only).
    v3_param_changes** outputChanges_ = nullptr;
    int32_t pieceOffset_ = 0;
    // Per input queue of the call in progress: the queue, its id, its point
    // count and the next point not yet applied (audio thread only).
    int32_t queueCount_ = 0;
    v3_param_value_queue** queues_[kMaxQueues] = {};
    v3_param_id queueIds_[kMaxQueues] = {};
    int32_t queuePoints_[kMaxQueues] = {};
    int32_t queueNext_[kMaxQueues] = {};
};

class Controller {
public:
    // Host main thread (createInstance), with the core's parameter records
    // (productParameters).
    explicit Controller(std::vector<Parameter> records);
    ~Controller();
    Controller(const Controller&) = delete;
    Controller& operator=(const Controller&) = delete;

    // Any thread.
    v3_result query(const uint8_t* iid, void** out);
    uint32_t ref() { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
    uint32_t unref();

    // IEditController, host main thread (all of them; setComponentState
    // allocates; the texts, typed values and plain values are pure functions
    // of the records and do not).
    v3_result setComponentState(v3_bstream** stream);
    v3_result parameterInfo(int32_t index, v3_param_info* info);
    v3_result text(v3_param_id id, double value, int16_t* out);
    v3_result valueForText(v3_param_id id, const int16_t* text, double* out);
    double toPlain(v3_param_id id, double value);
    double toNormalised(v3_param_id id, double plain);
    double value(v3_param_id id) const;
    v3_result setValue(v3_param_id id, double value);
    v3_result setHandler(v3_component_handler** handler);

    const std::vector<Parameter> parameters;  // the core's records, in host order
    Slot<v3_edit_controller_cpp, Controller> controllerSlot;

private:
    bool valid(v3_param_id id) const { return id < parameters.size(); }

    std::atomic<uint32_t> refs_{1};
    std::vector<double> values_;  // host values (VST 3 domain), by parameter number
    v3_component_handler** handler_ = nullptr;
};

// Host main thread. Reads a whole stream (from its current position to its
// end) into `out`; false when the stream fails or holds more than a state can.
bool readStream(v3_bstream** stream, std::vector<uint8_t>& out);

}  // namespace vst3
