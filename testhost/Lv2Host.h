// The LV2 side of the test host kit: loads an LV2 plug-in binary with dlopen,
// takes its descriptor from lv2_descriptor, and instantiates, connects, runs
// and cleans up instances as an LV2 host does. A host can offer the options
// feature (with urid:map) stating the maximum block length.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

struct LV2_Descriptor;

namespace testhost {

// One loaded LV2 binary. Instances keep the library they came from open.
class Lv2Library {
public:
    // Loads `path` and looks up descriptor 0 whose URI is `uri`; check ok().
    Lv2Library(const std::string& path, const std::string& uri);
    ~Lv2Library();
    Lv2Library(const Lv2Library&) = delete;
    Lv2Library& operator=(const Lv2Library&) = delete;

    bool ok() const { return descriptor_ != nullptr; }
    const std::string& error() const { return error_; }
    const LV2_Descriptor* descriptor() const { return descriptor_; }
    // lv2_descriptor(index) of the library (null when it has no such plug-in).
    const LV2_Descriptor* descriptorAt(uint32_t index) const;

private:
    void* handle_ = nullptr;
    const LV2_Descriptor* (*entry_)(uint32_t) = nullptr;
    const LV2_Descriptor* descriptor_ = nullptr;
    std::string error_;
};

// One instance. Not thread-safe: the test calls it from one thread.
class Lv2Instance {
public:
    // How the host instantiates: the maximum block length it states through
    // options + urid:map (0: it offers no features at all).
    struct Setup {
        double sampleRate = 48000.0;
        int32_t maxBlockLength = 0;
    };

    Lv2Instance(const Lv2Library& library, const Setup& setup);
    ~Lv2Instance();  // cleanup
    Lv2Instance(const Lv2Instance&) = delete;
    Lv2Instance& operator=(const Lv2Instance&) = delete;

    // False when instantiate returned null.
    bool ok() const { return handle_ != nullptr; }
    void connect(uint32_t port, void* data);
    void activate();
    void run(uint32_t frames);
    void deactivate();

private:
    struct Features;
    const Lv2Library& library_;
    std::unique_ptr<Features> features_;
    void* handle_ = nullptr;
};

}  // namespace testhost
