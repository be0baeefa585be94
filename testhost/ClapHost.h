// The CLAP side of the test host kit: loads a .clap with dlopen, calls its
// entry's init, reads the plug-in factory's descriptors, and creates,
// activates, processes and destroys instances as a CLAP host does: value
// events in and out, transport-free process calls, flush, memory streams for
// state, and a host that answers the params, latency, state and
// thread-check extensions. Processing needs no allocation: every host-side
// buffer is sized when the instance is created or activated.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace testhost {

struct ClapDescriptorInfo {
    std::string id, name, vendor, version, description;
    std::vector<std::string> features;
};

struct ClapParamInfo {
    uint32_t id = 0;
    uint32_t flags = 0;
    std::string name, module;
    double minValue = 0.0, maxValue = 0.0, defaultValue = 0.0;
};

struct ClapPortInfo {
    uint32_t id = 0;
    std::string name;
    uint32_t flags = 0;
    uint32_t channels = 0;
    std::string type;
    uint32_t inPlacePair = 0;
};

// One parameter value at a frame offset, as both directions carry them;
// `space` is the event space the value event is sent in (0: CLAP's core
// space, the only one a value event belongs to).
struct ClapPoint {
    uint32_t id;
    uint32_t time;
    double value;
    uint16_t space = 0;
    bool operator==(const ClapPoint&) const = default;
};

// One loaded module. Instances keep it loaded; destroy them first.
class ClapModule {
public:
    // Loads `path` and calls clap_entry.init; check ok() and error().
    explicit ClapModule(const std::string& path);
    ~ClapModule();  // deinit, then dlclose
    ClapModule(const ClapModule&) = delete;
    ClapModule& operator=(const ClapModule&) = delete;

    bool ok() const { return factory_ != nullptr; }
    const std::string& error() const { return error_; }
    const std::string& path() const { return path_; }
    const std::vector<ClapDescriptorInfo>& descriptors() const { return descriptors_; }
    // The raw entry (const clap_plugin_entry_t*) and plug-in factory
    // (const clap_plugin_factory_t*).
    const void* entry() const { return entry_; }
    const void* factory() const { return factory_; }

private:
    void* handle_ = nullptr;
    const void* entry_ = nullptr;
    const void* factory_ = nullptr;
    std::string path_, error_;
    std::vector<ClapDescriptorInfo> descriptors_;
};

class ClapInstance {
public:
    // Most events one process or flush call carries each way.
    static constexpr size_t kMaxEvents = 4096;

    // Creates plug-in `id` (default: the first descriptor's) and calls init.
    explicit ClapInstance(const ClapModule& module, const std::string& id = "");
    ~ClapInstance();  // stop, deactivate, destroy
    ClapInstance(const ClapInstance&) = delete;
    ClapInstance& operator=(const ClapInstance&) = delete;

    bool ok() const { return plugin_ != nullptr; }
    const std::string& error() const { return error_; }
    // The raw plug-in (const clap_plugin_t*).
    const void* plugin() const { return plugin_; }
    bool hasExtension(const char* id) const;

    std::vector<ClapPortInfo> audioPorts(bool input) const;
    uint32_t latency() const;
    uint32_t tail() const;

    // activate (sizing every host-side buffer for `maxBlock`), then
    // start_processing. False when either refuses.
    bool start(double sampleRate, uint32_t maxBlock);
    // stop_processing and deactivate (each only when in effect).
    void stop();
    bool active() const { return active_; }

    // One process call. Port 0 of each direction carries the caller's two
    // channels (null arrays: the port has no buffers); other ports get
    // silence. `events` (in time order) become the input events. Returns
    // process' status; the output events are then in outputEvents().
    int32_t process(float* const* inputs, float* const* outputs, uint32_t frames,
                    const std::vector<ClapPoint>& events = {});
    // params.flush with `events`; the output events are then in outputEvents().
    void flush(const std::vector<ClapPoint>& events);
    // The value events the plug-in pushed in the last process or flush call,
    // and how many pushed events were not well-formed value events.
    const std::vector<ClapPoint>& outputEvents() const { return output_; }
    size_t malformedOutputEvents() const { return malformed_; }

    // Parameters.
    uint32_t paramCount() const;
    ClapParamInfo paramInfo(uint32_t index) const;
    bool value(uint32_t id, double& value) const;
    // value_to_text; false when refused.
    bool text(uint32_t id, double value, std::string& out) const;
    bool textToValue(uint32_t id, const std::string& text, double& value) const;

    // State through memory streams; the stream accepts or yields at most
    // `chunk` bytes per call (0: all at once).
    bool saveState(std::vector<uint8_t>& out, size_t chunk = 0);
    bool loadState(const std::vector<uint8_t>& bytes, size_t chunk = 0);

    // Calls the plug-in made to the host.
    uint32_t paramRescans() const;
    uint32_t stateDirtyMarks() const;

    struct Host;  // the host-side objects (testhost/ClapHost.cpp)

private:
    std::unique_ptr<Host> host_;
    const void* plugin_ = nullptr;
    bool active_ = false;
    bool processing_ = false;
    std::vector<ClapPoint> output_;
    size_t malformed_ = 0;
    std::string error_;
};

}  // namespace testhost
