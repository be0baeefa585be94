// The entry point clap_entry and its plug-in factory with one descriptor.
// Nothing here holds state: every instance owns its core objects.
#include <cstring>
#include <memory>
#include <new>

#include "clap/Binding.h"

namespace clapbinding {

namespace {

// The descriptor: the plug-in's identity record (compressor/Identity.h).
using vellumcrest::kIdentity;
const char* kFeatures[] = {kIdentity.clapFeatures[0], kIdentity.clapFeatures[1],
                           kIdentity.clapFeatures[2], nullptr};

const clap_plugin_descriptor_t kDescriptor = {
    CLAP_VERSION_INIT,
    kPluginId,
    kIdentity.name,
    kIdentity.vendor,
    kIdentity.url,
    kIdentity.manualUrl,
    kIdentity.supportUrl,
    kIdentity.version,
    kIdentity.description,
    kFeatures,
};

// ---- factory (any thread for the count and descriptor; create on the main thread) ----
uint32_t factoryCount(const clap_plugin_factory_t*) { return 1; }

const clap_plugin_descriptor_t* factoryDescriptor(const clap_plugin_factory_t*, uint32_t index) {
    return index == 0 ? &kDescriptor : nullptr;
}

const clap_plugin_t* factoryCreate(const clap_plugin_factory_t*, const clap_host_t* host,
                                   const char* pluginId) {
    if (!host || !pluginId || !clap_version_is_compatible(host->clap_version) ||
        std::strcmp(pluginId, kPluginId) != 0)
        return nullptr;
    try {
        std::unique_ptr<Plugin> core(createPlugin());
        auto* plugin = new ClapPlugin(host, core.get());
        core.release();
        return &plugin->clap;
    } catch (...) {
        return nullptr;
    }
}

const clap_plugin_factory_t kFactory = {factoryCount, factoryDescriptor, factoryCreate};

// ---- entry (main thread) ----
bool entryInit(const char*) { return true; }
void entryDeinit() {}
const void* entryFactory(const char* id) {
    return id && std::strcmp(id, CLAP_PLUGIN_FACTORY_ID) == 0 ? &kFactory : nullptr;
}

}  // namespace

const clap_plugin_descriptor_t* descriptor() { return &kDescriptor; }

}  // namespace clapbinding

extern "C" CLAP_EXPORT const clap_plugin_entry_t clap_entry = {
    CLAP_VERSION_INIT, clapbinding::entryInit, clapbinding::entryDeinit, clapbinding::entryFactory};
