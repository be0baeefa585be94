// The VST 3 side of the test host kit: loads a VST 3 bundle (or its binary)
// with dlopen, calls ModuleEntry, reads the factory's classes, and creates,
// sets up, processes and closes instances as a VST 3 host does: the
// component and its controller (from the component itself or from the
// controller class it names), host-side parameter changes for input and
// output, memory streams for state, a host application and a component
// handler. Processing needs no allocation: every host-side buffer is
// sized when the instance is set up.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace testhost {

struct Vst3ClassInfo {
    std::array<uint8_t, 16> id{};
    std::string category, name, subCategories, vendor, version, sdkVersion;
    int32_t cardinality = 0;
};

struct Vst3ParameterInfo {
    uint32_t id = 0;
    std::string title, shortTitle, units;
    int32_t stepCount = 0;
    double defaultValue = 0.0;
    int32_t unitId = 0;
    int32_t flags = 0;
};

struct Vst3BusInfo {
    int32_t channels = 0;
    int32_t type = 0;  // 0 main, 1 aux
    uint32_t flags = 0;
    std::string name;
};

// One parameter value at a frame offset, as both directions carry them.
struct Vst3Point {
    uint32_t id;
    int32_t offset;
    double value;
    bool operator==(const Vst3Point&) const = default;
};

// One loaded module. Instances keep it loaded; destroy them first.
class Vst3Module {
public:
    // `path`: a bundle folder NAME.vst3 (binary Contents/<machine>-linux/NAME.so)
    // or a binary. Check ok() and error().
    explicit Vst3Module(const std::string& path);
    // A module linked into the calling program (the fuzz targets): its
    // GetPluginFactory. ModuleEntry and ModuleExit are the caller's to call.
    explicit Vst3Module(void* (*getFactory)());
    ~Vst3Module();  // ModuleExit, then dlclose (a loaded module)
    Vst3Module(const Vst3Module&) = delete;
    Vst3Module& operator=(const Vst3Module&) = delete;

    bool ok() const { return factory_ != nullptr; }
    const std::string& error() const { return error_; }
    const std::string& binary() const { return binary_; }
    const std::string& vendor() const { return vendor_; }
    // The factory's classes, with the third factory's texts where it has one.
    const std::vector<Vst3ClassInfo>& classes() const { return classes_; }
    // Index of the first "Audio Module Class", or -1.
    int32_t firstAudioModule() const;
    // The factory interface (v3_plugin_factory_cpp**), one reference held.
    void* factory() const { return factory_; }
    // References the factory holds now (one ref/unref pair; the module's own
    // reference included).
    uint32_t factoryReferences() const;

private:
    // Reads the classes of `factory` (one reference, which the module keeps).
    void readFactory(void* factory);

    void* handle_ = nullptr;
    void* factory_ = nullptr;
    std::string binary_, error_, vendor_;
    std::vector<Vst3ClassInfo> classes_;
};

class Vst3Instance {
public:
    // Host-side parameter changes with room for this many parameters and
    // points per parameter in one process call.
    static constexpr int32_t kMaxQueues = 64;
    static constexpr int32_t kMaxPoints = 1024;

    // Creates and initialises class `classIndex` (default: the first audio
    // module) and its controller, hands the controller the component's state.
    explicit Vst3Instance(const Vst3Module& module, int32_t classIndex = -1);
    ~Vst3Instance();  // inactive, terminate, release
    Vst3Instance(const Vst3Instance&) = delete;
    Vst3Instance& operator=(const Vst3Instance&) = delete;

    bool ok() const { return component_ != nullptr && processor_ != nullptr; }
    const std::string& error() const { return error_; }
    bool hasController() const { return controller_ != nullptr; }

    // Component and processor.
    std::vector<Vst3BusInfo> audioBuses(bool input) const;
    int32_t eventBusCount(bool input) const;
    // setBusArrangements' result (0 = accepted).
    int32_t setArrangements(const std::vector<uint64_t>& inputs, const std::vector<uint64_t>& outputs);
    uint64_t arrangement(bool input, int32_t index) const;
    bool canProcessSampleSize(int32_t size) const;
    uint32_t latency() const;
    uint32_t tail() const;
    // setupProcessing (32-bit samples, real-time), then setActive(true) and
    // setProcessing(true). Sizes every host-side buffer for `maxBlock`.
    bool start(double sampleRate, int32_t maxBlock);
    // setProcessing(false) and setActive(false).
    void stop();
    // One process call: the main buses' channels are the caller's (null
    // arrays: the bus has no buffers), other buses get silence. `changes`
    // become the input parameter changes, one queue per id in order of
    // first appearance. Returns process' result; the output parameter
    // changes are then in outputChanges().
    int32_t process(float* const* inputs, float* const* outputs, int32_t frames,
                    const std::vector<Vst3Point>& changes = {});
    // The output parameter changes of the last process call, queue by queue.
    std::vector<Vst3Point> outputChanges() const;
    // The last point for `id` among the last process call's output changes
    // into `value`; false when there was none. No allocation.
    bool lastOutputValue(uint32_t id, double& value) const;
    // The silence flags the plug-in left on output bus `bus` in the last
    // process call (the host clears them before each call).
    uint64_t outputSilenceFlags(int32_t bus = 0) const;
    // The component's state bytes, and loading them (setState, then the
    // controller's setComponentState when `tellController`).
    std::vector<uint8_t> getState();
    bool setState(const std::vector<uint8_t>& bytes, bool tellController = true);
    // The controller's setComponentState alone.
    bool setControllerState(const std::vector<uint8_t>& bytes);

    // Controller.
    int32_t parameterCount() const;
    Vst3ParameterInfo parameterInfo(int32_t index) const;
    std::string text(uint32_t id, double value) const;
    // getParamValueByString; false when refused.
    bool valueForText(uint32_t id, const std::string& text, double& value) const;
    double toPlain(uint32_t id, double value) const;
    double toNormalised(uint32_t id, double plain) const;
    double value(uint32_t id) const;
    int32_t setValue(uint32_t id, double value);

    // The raw interfaces (v3_component**, v3_audio_processor**, v3_edit_controller**).
    void* component() const { return component_; }
    void* processor() const { return processor_; }
    void* controller() const { return controller_; }

    struct Host;  // the host-side objects (testhost/Vst3Host.cpp)

private:
    std::unique_ptr<Host> host_;
    void* component_ = nullptr;
    void* processor_ = nullptr;
    void* controller_ = nullptr;
    bool controllerSeparate_ = false;
    bool active_ = false;
    std::string error_;
};

}  // namespace testhost
