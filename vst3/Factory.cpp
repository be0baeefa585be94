// The module's entry points and its factory: two classes, the audio
// processor and its edit controller, each created around a new core Plugin.
#include <atomic>
#include <cstring>
#include <new>

#include "vst3/Binding.h"
#include "vst3/Values.h"

namespace vst3 {

namespace {

using FactorySlot = Slot<v3_plugin_factory_cpp, void>;

std::atomic<uint32_t> factoryRefs{0};

// Any thread. The factory answers the three factory interfaces and FUnknown.
v3_result factoryQuery(void* self, const v3_tuid iid, void** out) {
    if (!out) return V3_INVALID_ARG;
    if (sameId(iid, v3_funknown_iid) || sameId(iid, v3_plugin_factory_iid) ||
        sameId(iid, v3_plugin_factory_2_iid) || sameId(iid, v3_plugin_factory_3_iid)) {
        factoryRefs.fetch_add(1, std::memory_order_relaxed);
        *out = self;
        return V3_OK;
    }
    *out = nullptr;
    return V3_NO_INTERFACE;
}

// Any thread. A static object: the count is kept, nothing is deleted.
uint32_t factoryRef(void*) { return factoryRefs.fetch_add(1, std::memory_order_relaxed) + 1; }
uint32_t factoryUnref(void*) { return factoryRefs.fetch_sub(1, std::memory_order_relaxed) - 1; }

// Any thread.
v3_result factoryInfo(void*, v3_factory_info* info) {
    if (!info) return V3_INVALID_ARG;
    std::memset(info, 0, sizeof *info);
    copyText(info->vendor, sizeof info->vendor, kVendor);
    copyText(info->url, sizeof info->url, kUrl);
    copyText(info->email, sizeof info->email, kEmail);
    info->flags = kFactoryUnicode;
    return V3_OK;
}

// Any thread.
int32_t classCount(void*) { return 2; }

struct ClassFacts {
    const uint8_t* id;
    const char* category;
    const char* name;
    const char* subCategories;
};

bool classFacts(int32_t index, ClassFacts& facts) {
    if (index == 0) {
        facts = {kProcessorClassId, kAudioModuleClass, kName, kSubCategories};
        return true;
    }
    if (index == 1) {
        facts = {kControllerClassId, kControllerClass, kControllerName, ""};
        return true;
    }
    return false;
}

// Any thread.
v3_result classInfo(void*, int32_t index, v3_class_info* info) {
    ClassFacts facts;
    if (!info || !classFacts(index, facts)) return V3_INVALID_ARG;
    std::memset(info, 0, sizeof *info);
    std::memcpy(info->class_id, facts.id, sizeof(v3_tuid));
    info->cardinality = kManyInstances;
    copyText(info->category, sizeof info->category, facts.category);
    copyText(info->name, sizeof info->name, facts.name);
    return V3_OK;
}

// Any thread.
v3_result classInfo2(void*, int32_t index, v3_class_info_2* info) {
    ClassFacts facts;
    if (!info || !classFacts(index, facts)) return V3_INVALID_ARG;
    std::memset(info, 0, sizeof *info);
    std::memcpy(info->class_id, facts.id, sizeof(v3_tuid));
    info->cardinality = kManyInstances;
    copyText(info->category, sizeof info->category, facts.category);
    copyText(info->name, sizeof info->name, facts.name);
    copyText(info->sub_categories, sizeof info->sub_categories, facts.subCategories);
    copyText(info->vendor, sizeof info->vendor, kVendor);
    copyText(info->version, sizeof info->version, kVersion);
    copyText(info->sdk_version, sizeof info->sdk_version, kSdkVersion);
    return V3_OK;
}

// Any thread.
v3_result classInfoUtf16(void*, int32_t index, v3_class_info_3* info) {
    ClassFacts facts;
    if (!info || !classFacts(index, facts)) return V3_INVALID_ARG;
    std::memset(info, 0, sizeof *info);
    std::memcpy(info->class_id, facts.id, sizeof(v3_tuid));
    info->cardinality = kManyInstances;
    copyText(info->category, sizeof info->category, facts.category);
    toUtf16(info->name, 64, facts.name);
    copyText(info->sub_categories, sizeof info->sub_categories, facts.subCategories);
    toUtf16(info->vendor, 64, kVendor);
    toUtf16(info->version, 64, kVersion);
    toUtf16(info->sdk_version, 64, kSdkVersion);
    return V3_OK;
}

// Host main thread. The factory keeps no host context.
v3_result setHostContext(void*, v3_funknown**) { return V3_OK; }

// Host main thread. A new object of class `cid` answering `iid`, with one
// reference for the caller.
template <class Object>
v3_result handOut(Object* object, const uint8_t* iid, void** out) {
    const v3_result result = object->query(iid, out);
    object->unref();  // the creation reference; a refused interface deletes it
    return result;
}

v3_result createInstance(void*, const v3_tuid cid, const v3_tuid iid, void** out) {
    if (!out) return V3_INVALID_ARG;
    *out = nullptr;
    try {
        const bool processor = sameId(cid, kProcessorClassId);
        if (!processor && !sameId(cid, kControllerClassId)) return V3_NO_INTERFACE;
        if (!processor) return handOut(new Controller(productParameters()), iid, out);
        Plugin* plugin = createPlugin();
        if (!plugin) return V3_NOMEM;
        Component* component;
        try {
            component = new Component(plugin);
        } catch (...) {
            delete plugin;
            throw;
        }
        return handOut(component, iid, out);
    } catch (...) {
        return V3_NOMEM;
    }
}

const v3_plugin_factory_cpp kFactoryTable = {
    {factoryQuery, factoryRef, factoryUnref},
    {factoryInfo, classCount, classInfo, createInstance},
    {classInfo2},
    {classInfoUtf16, setHostContext},
};

FactorySlot factorySlot{&kFactoryTable, nullptr};

}  // namespace

v3_plugin_factory_cpp** factory() {
    return reinterpret_cast<v3_plugin_factory_cpp**>(&factorySlot);
}

}  // namespace vst3

// Any thread: the factory with one reference for the caller.
extern "C" __attribute__((visibility("default"))) void* GetPluginFactory() {
    vst3::factoryRef(nullptr);
    return vst3::factory();
}

// Host main thread, once after loading the module: nothing to set up.
extern "C" __attribute__((visibility("default"))) bool ModuleEntry(void*) { return true; }

// Host main thread, once before unloading the module: nothing to tear down.
extern "C" __attribute__((visibility("default"))) bool ModuleExit() { return true; }
