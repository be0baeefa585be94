/*
 * Loads an LV2 binary, finds one plug-in in it by URI and forwards the host's calls to that
 * plug-in's descriptor. The library object owns the dlopen handle; an instance keeps a reference
 * to the library and the opaque handle that instantiate returned, which goes into its later calls.
 * Features offered at instantiation live in a heap object owned by the instance, so pointers the
 * plug-in keeps stay valid. The expected order is connect, activate, run, deactivate, then
 * destruction of the instance before its library.
 */
#include "testhost/Lv2Host.h"

#include <dlfcn.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <cstring>
#include <vector>

namespace testhost {

Lv2Library::Lv2Library(const std::string& path, const std::string& uri) {
    // RTLD_NOW makes an unresolved symbol fail here, with a message, instead of during a later
    // run().
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char* e = dlerror();
        error_ = e ? e : "dlopen failed";
        return;
    }
    void* symbol = dlsym(handle_, "lv2_descriptor");
    if (!symbol) {
        error_ = "no lv2_descriptor in " + path;
        return;
    }
    entry_ = reinterpret_cast<const LV2_Descriptor* (*)(uint32_t)>(symbol);
    // LV2 ends the descriptor list with null, so the count need not be known beforehand.
    for (uint32_t i = 0;; ++i) {
        const LV2_Descriptor* d = entry_(i);
        if (!d) break;
        if (d->URI && uri == d->URI) {
            descriptor_ = d;
            return;
        }
    }
    error_ = "no plug-in " + uri + " in " + path;
}

Lv2Library::~Lv2Library() {
    if (handle_) dlclose(handle_);
}

const LV2_Descriptor* Lv2Library::descriptorAt(uint32_t index) const {
    return entry_ ? entry_(index) : nullptr;
}

// The host's features: a URID map over a growing list of URIs (URID = list
// position + 1) and the block-length options.
struct Lv2Instance::Features {
    std::vector<std::string> uris;
    LV2_URID_Map map{};
    int32_t maxBlock = 0;
    LV2_Options_Option options[2]{};
    LV2_Feature mapFeature{};
    LV2_Feature optionsFeature{};
    const LV2_Feature* list[3] = {nullptr, nullptr, nullptr};

    static LV2_URID mapUri(LV2_URID_Map_Handle handle, const char* uri) {
        auto* self = static_cast<Features*>(handle);
        // A URI seen before gets its earlier number; the + 1 keeps 0 free, which LV2 reserves for
        // "no URID".
        for (size_t i = 0; i < self->uris.size(); ++i)
            if (self->uris[i] == uri) return static_cast<LV2_URID>(i + 1);
        self->uris.emplace_back(uri);
        return static_cast<LV2_URID>(self->uris.size());
    }
};

Lv2Instance::Lv2Instance(const Lv2Library& library, const Setup& setup)
    : library_(library), features_(std::make_unique<Features>()) {
    if (!library_.ok()) return;
    Features& f = *features_;
    f.map.handle = &f;
    f.map.map = &Features::mapUri;
    if (setup.maxBlockLength > 0) {
        f.maxBlock = setup.maxBlockLength;
        LV2_Options_Option& o = f.options[0];
        o.context = LV2_OPTIONS_INSTANCE;
        o.subject = 0;
        o.key = Features::mapUri(&f, LV2_BUF_SIZE__maxBlockLength);
        o.size = sizeof(int32_t);
        o.type = Features::mapUri(&f, LV2_ATOM__Int);
        o.value = &f.maxBlock;
        // options[1] stays zeroed: the terminator.
        f.mapFeature = {LV2_URID__map, &f.map};
        f.optionsFeature = {LV2_OPTIONS__options, f.options};
        // list[2] stays null and ends the list; without a block length the list is empty but still
        // a valid pointer.
        f.list[0] = &f.mapFeature;
        f.list[1] = &f.optionsFeature;
    }
    const LV2_Descriptor* d = library_.descriptor();
    handle_ = d->instantiate(d, setup.sampleRate, "", f.list);
}

Lv2Instance::~Lv2Instance() {
    // Cleanup alone happens here: a caller that activated the instance deactivates it first.
    if (handle_) library_.descriptor()->cleanup(handle_);
}

void Lv2Instance::connect(uint32_t port, void* data) {
    library_.descriptor()->connect_port(handle_, port, data);
}

void Lv2Instance::activate() {
    if (library_.descriptor()->activate) library_.descriptor()->activate(handle_);
}

void Lv2Instance::run(uint32_t frames) { library_.descriptor()->run(handle_, frames); }

void Lv2Instance::deactivate() {
    if (library_.descriptor()->deactivate) library_.descriptor()->deactivate(handle_);
}

}  // namespace testhost
