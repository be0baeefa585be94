// The CLAP binding: the entry (clap_entry), a plug-in factory with one
// descriptor, and the plug-in object, a clap_plugin around one core Plugin
// with the extensions audio ports, parameters, latency, tail and state.
// Every object a host can see is per instance except the constant entry,
// factory and descriptor. No exception leaves any function the host calls.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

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

#include "clap/Tail.h"
#include "compressor/Identity.h"
#include "framework/BlockRunner.h"
#include "framework/Plugin.h"

namespace clapbinding {

inline constexpr const char* kPluginId = vellumcrest::kIdentity.clapId;

// Any thread. The one descriptor of the factory.
const clap_plugin_descriptor_t* descriptor();

class ClapPlugin final : public HostReports, public TimedChanges {
public:
    // Host main thread (create_plugin). Takes ownership of `core`.
    ClapPlugin(const clap_host_t* host, Plugin* core);
    ~ClapPlugin();
    ClapPlugin(const ClapPlugin&) = delete;
    ClapPlugin& operator=(const ClapPlugin&) = delete;

    // The table the host holds; plugin_data points back here.
    clap_plugin_t clap;

    // Main thread. Looks up the host's extensions.
    bool init();
    // Main thread, not active. Prepares for the rate and block (the only
    // place that allocates after creation), then resets.
    bool activate(double sampleRate, uint32_t maxFrames);
    // Main thread, active.
    void deactivate();
    // Audio thread, active.
    bool startProcessing();
    void stopProcessing();
    // Audio thread, active: clears the signal history before the next block.
    void reset();
    // Audio thread, between start_processing and stop_processing. No
    // allocation, lock, system call or exception.
    clap_process_status process(const clap_process_t* process);
    // Audio thread when active, else main thread: the input events without
    // audio, then the read-outs' current values as output events.
    void flush(const clap_input_events_t* in, const clap_output_events_t* out);

    // Parameters: main thread. get_value, value_to_text and text_to_value
    // are pure functions of the core's records and cells: no allocation.
    uint32_t paramCount() const;
    bool paramInfo(uint32_t index, clap_param_info_t* info) const;
    bool paramValue(clap_id id, double* value) const;
    bool valueToText(clap_id id, double value, char* display, uint32_t size) const;
    bool textToValue(clap_id id, const char* display, double* value) const;
    // State: main thread.
    bool save(const clap_ostream_t* stream);
    bool load(const clap_istream_t* stream);

    // HostReports, audio thread inside process: a read-out's new value is an
    // output value event at the current piece's offset; announcements of
    // unchanged values are not passed on.
    void readOutChanged(int32_t index, float normalised) override;
    void valueAnnounced(int32_t, float) override {}

    // TimedChanges, audio thread inside process: the input value events.
    uint32_t applyDue(uint32_t position, uint32_t frames) override;
    void pieceStarts(uint32_t offset) override { pieceOffset_ = offset; }

    Plugin& core;

private:
    bool valid(clap_id id) const { return id < static_cast<uint32_t>(core.parameterCount()); }
    // Audio thread (or main thread from flush). One parameter value event.
    void apply(const clap_event_header_t* header);
    // Audio thread (or main thread from flush). One value event out.
    void pushValue(int32_t index, double value, uint32_t time);

    const clap_host_t* host_;
    const clap_host_params_t* hostParams_ = nullptr;
    // Between activate and deactivate: written on the main thread, read by
    // start_processing on the audio thread and by get_value.
    std::atomic<bool> active_{false};
    bool processing_ = false;
    // The output events of the call in progress and the offset of its
    // current piece (audio thread only).
    const clap_output_events_t* out_ = nullptr;
    uint32_t pieceOffset_ = 0;
    // The input events of the call in progress, their count and the next
    // one not yet applied (audio thread only).
    const clap_input_events_t* in_ = nullptr;
    uint32_t eventCount_ = 0;
    uint32_t nextEvent_ = 0;
    // Per parameter: the last value the host set and the cell it gave, so
    // that get_value returns that value exactly while the cell still holds
    // it (written on the thread that applies events, read by get_value).
    std::unique_ptr<std::atomic<double>[]> hostValue_;
    std::unique_ptr<std::atomic<float>[]> hostCell_;
};

}  // namespace clapbinding
