// The library's only export, VSTPluginMain: one binding object around a new
// plug-in, whose effect record goes to the host.
#include <new>

#include "vst2/Binding.h"

extern "C" __attribute__((visibility("default"))) vst::AEffect* VSTPluginMain(
    vst::HostCallback hostCallback) {
    if (hostCallback &&
        hostCallback(nullptr, vst::audioMasterVersion, 0, 0, nullptr, 0.0f) == 0)
        return nullptr;

    // No exception may reach the host: a plug-in that cannot be built is
    // reported as a null record.
    Plugin* plugin = nullptr;
    try {
        plugin = createPlugin();
    } catch (...) {
        return nullptr;
    }
    if (!plugin) return nullptr;
    vst2binding::Effect* effect = new (std::nothrow) vst2binding::Effect(plugin, hostCallback);
    if (!effect) {
        delete plugin;
        return nullptr;
    }
    return &effect->record;
}
