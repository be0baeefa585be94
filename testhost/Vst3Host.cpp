/*
 * Runs a VST 3 plug-in from its binary or bundle: a module opens the library and lists the
 * factory's classes, and an instance creates a component, its processor and its controller, then
 * drives them. The host-side objects handed to the plug-in are plain structs whose first member
 * points to a function table, the layout that travesty's C interface expects. The order is
 * construct, start(), process() per block, stop(); process() reuses buffers that start() sized,
 * and the destructor calls stop() as well. A module has to outlive its instances, because their
 * code lives in the library it closes.
 */
#include "testhost/Vst3Host.h"

#include <dirent.h>
#include <dlfcn.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <travesty/audio_processor.h>
#include <travesty/base.h>
#include <travesty/bstream.h>
#include <travesty/component.h>
#include <travesty/edit_controller.h>
#include <travesty/factory.h>
#include <travesty/host.h>

#include <algorithm>
#include <cstring>

namespace testhost {

namespace {

// Converts up to limit UTF-16 units and stops at the first zero, so a full array without a
// terminator is not read past its end. The size of a unit's value decides its byte count: 0x41
// stays 41, 0xE9 gives C3 A9, and 0x20AC gives E2 82 AC.
std::string utf8(const int16_t* text, size_t limit) {
    std::string out;
    for (size_t i = 0; i < limit && text[i] != 0; ++i) {
        // Without the unsigned cast, units from 0x8000 up would be negative and pass the test for
        // one-byte characters.
        const auto c = static_cast<uint16_t>(text[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// ASCII only: what the tests type.
void utf16(int16_t* out, size_t capacity, const std::string& text) {
    size_t n = 0;
    // One place is kept for the terminator, so a capacity of 128 takes at most 127 characters and
    // cuts the rest. The cast to unsigned char prevents sign extension of bytes above 0x7F.
    for (; n < text.size() && n + 1 < capacity; ++n) out[n] = static_cast<unsigned char>(text[n]);
    out[n] = 0;
}

// Factory strings sit in fixed arrays that may be filled to the last byte, so the length is
// bounded by the array and not by a terminator alone.
std::string field(const char* text, size_t capacity) { return std::string(text, strnlen(text, capacity)); }

// opendir and access rather than stat: a program built on glibc 2.36 binds
// stat to GLIBC_2.33, and the render host of the glibc 2.31 check
// (tests/host/old_glibc_render.cpp) must start under the older library.
bool isDirectory(const std::string& path) {
    DIR* d = opendir(path.c_str());
    if (!d) return false;
    closedir(d);
    return true;
}

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// The binary of a bundle: Contents/<machine>-linux/<name>.so, the machine
// from uname (armv8l also tried as armv7l and the other way round).
std::string bundleBinary(const std::string& bundle) {
    // Trailing slashes are dropped first, since otherwise the part after the last slash would be
    // empty: "/p/Foo.vst3/" becomes "/p/Foo.vst3", and the name without its suffix is "Foo".
    std::string path = bundle;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.size() > 5 && name.compare(name.size() - 5, 5, ".vst3") == 0)
        name.resize(name.size() - 5);
    struct utsname u {};
    std::vector<std::string> machines;
    if (uname(&u) == 0) machines.push_back(u.machine);
    // On either 32-bit ARM name both are appended after the machine's own, which keeps the own
    // name first in the search. The duplicate this leaves merely repeats one lookup.
    for (const char* m : {"armv7l", "armv8l"})
        if (!machines.empty() && (machines[0] == "armv7l" || machines[0] == "armv8l")) machines.push_back(m);
    for (const std::string& m : machines) {
        const std::string candidate = path + "/Contents/" + m + "-linux/" + name + ".so";
        if (exists(candidate)) return candidate;
    }
    // With no candidate present, the path for the machine's own name is returned anyway, so that
    // the dlopen error tells the user which file was expected.
    return path + "/Contents/" + (machines.empty() ? std::string("unknown") : machines[0]) +
           "-linux/" + name + ".so";
}

template <class T>
T** as(void* p) {
    return static_cast<T**>(p);
}

// ---- host-side objects: static lifetime within their owner, so their
// reference counts only count ----

v3_result noInterface(void** out) {
    // A failed query must leave a null pointer behind, so a plug-in that tests the pointer and not
    // the result code also sees the refusal.
    if (out) *out = nullptr;
    return V3_NO_INTERFACE;
}
// The count is constant and nothing is freed on unref: the owning Host or the calling function
// decides the lifetime, whatever the plug-in does with its references.
uint32_t hostRef(void*) { return 1; }
uint32_t hostUnref(void*) { return 1; }

// One parameter's changes within a block, stored in fixed arrays so that adding a point does not
// allocate. The table pointer has to stay the first member: the address of a Queue is handed out
// as the interface pointer, and the plug-in reads the table through it.
struct Queue {
    const v3_param_value_queue_cpp* table;
    v3_param_id id;
    int32_t count;
    int32_t offsets[Vst3Instance::kMaxPoints];
    double values[Vst3Instance::kMaxPoints];
};

v3_result queueQuery(void* self, const v3_tuid iid, void** out) {
    if (v3_tuid_match(iid, v3_funknown_iid) || v3_tuid_match(iid, v3_param_value_queue_iid)) {
        *out = self;
        return V3_OK;
    }
    return noInterface(out);
}
v3_param_id queueId(void* self) { return static_cast<Queue*>(self)->id; }
int32_t queueCount(void* self) { return static_cast<Queue*>(self)->count; }
v3_result queuePoint(void* self, int32_t index, int32_t* offset, double* value) {
    const Queue& q = *static_cast<Queue*>(self);
    if (index < 0 || index >= q.count || !offset || !value) return V3_INVALID_ARG;
    *offset = q.offsets[index];
    *value = q.values[index];
    return V3_OK;
}
// As hosts do: points kept in offset order, a second point at the same
// offset replaces the first.
v3_result queueAdd(void* self, int32_t offset, double value, int32_t* index) {
    Queue& q = *static_cast<Queue*>(self);
    // Finds the first point at or after the offset. With points at 0 and 64, adding 32 stops at
    // position 1, moves 64 to position 2 and reports index 1; adding 64 again overwrites the value
    // at position 1 and leaves the count at 2.
    int32_t at = 0;
    while (at < q.count && q.offsets[at] < offset) ++at;
    if (at < q.count && q.offsets[at] == offset) {
        q.values[at] = value;
    } else {
        // A full queue refuses a new offset, but replacing the value at an existing one still
        // works, since that branch needs no room.
        if (q.count >= Vst3Instance::kMaxPoints) return V3_FALSE;
        // Shifts from the back, so that no point is overwritten before it has been moved.
        for (int32_t k = q.count; k > at; --k) {
            q.offsets[k] = q.offsets[k - 1];
            q.values[k] = q.values[k - 1];
        }
        q.offsets[at] = offset;
        q.values[at] = value;
        ++q.count;
    }
    if (index) *index = at;
    return V3_OK;
}
// The entries follow the interface's method order, with query, ref and unref first; the plug-in
// calls them by position, so reordering them would make it call the wrong function.
const v3_param_value_queue_cpp kQueueTable = {{queueQuery, hostRef, hostUnref},
                                              {queueId, queueCount, queuePoint, queueAdd}};

// The set of queues for one block, used in both directions. The vector gets its full size at
// construction and is not resized while processing, so queue pointers given to the plug-in stay
// valid and no allocation happens. Only the first count entries are in use, and clear() simply
// resets that number.
struct Changes {
    const v3_param_changes_cpp* table;
    int32_t count = 0;
    std::vector<Queue> queues;
    void clear() { count = 0; }
    Queue* find(v3_param_id id, int32_t* index, bool add) {
        for (int32_t k = 0; k < count; ++k)
            if (queues[static_cast<size_t>(k)].id == id) {
                if (index) *index = k;
                return &queues[static_cast<size_t>(k)];
            }
        // Null tells the caller either that the parameter has no queue and none was wanted, or
        // that the preallocated queues are used up.
        if (!add || count >= static_cast<int32_t>(queues.size())) return nullptr;
        Queue& q = queues[static_cast<size_t>(count)];
        q.table = &kQueueTable;
        q.id = id;
        // The slot may still hold points from an earlier block, because clear() does not touch the
        // queues; resetting its count discards them.
        q.count = 0;
        if (index) *index = count;
        ++count;
        return &q;
    }
};

v3_result changesQuery(void* self, const v3_tuid iid, void** out) {
    if (v3_tuid_match(iid, v3_funknown_iid) || v3_tuid_match(iid, v3_param_changes_iid)) {
        *out = self;
        return V3_OK;
    }
    return noInterface(out);
}
int32_t changesCount(void* self) { return static_cast<Changes*>(self)->count; }
v3_param_value_queue** changesData(void* self, int32_t index) {
    Changes& c = *static_cast<Changes*>(self);
    if (index < 0 || index >= c.count) return nullptr;
    // The address of the Queue serves as the interface pointer, since its first member is the
    // table pointer.
    return reinterpret_cast<v3_param_value_queue**>(&c.queues[static_cast<size_t>(index)]);
}
v3_param_value_queue** changesAdd(void* self, v3_param_id* id, int32_t* index) {
    if (!id) return nullptr;
    // Adding a parameter that already has a queue returns that queue, so an id appears at most
    // once in a block's list.
    Queue* q = static_cast<Changes*>(self)->find(*id, index, true);
    return reinterpret_cast<v3_param_value_queue**>(q);
}
const v3_param_changes_cpp kChangesTable = {{changesQuery, hostRef, hostUnref},
                                            {changesCount, changesData, changesAdd}};

// A memory stream (IBStream) over a byte vector.
struct StreamTable {
    v3_funknown unknown;
    v3_bstream stream;
};
// Reading and writing share one position, as in a file. The streams are locals of the state
// functions below, so a plug-in can use one only for the duration of that call.
struct Stream {
    const StreamTable* table;
    std::vector<uint8_t> bytes;
    int64_t position = 0;
};
v3_result streamQuery(void* self, const v3_tuid iid, void** out) {
    if (v3_tuid_match(iid, v3_funknown_iid) || v3_tuid_match(iid, v3_bstream_iid)) {
        *out = self;
        return V3_OK;
    }
    return noInterface(out);
}
v3_result streamRead(void* self, void* buffer, int32_t count, int32_t* done) {
    Stream& s = *static_cast<Stream*>(self);
    if (count < 0 || (!buffer && count > 0)) return V3_INVALID_ARG;
    // A seek may have moved the position beyond the end, which makes left negative; the clamp
    // turns that into a read of 0 bytes. With 10 bytes, position 8 and a request for 4, the read
    // copies 2, and a short read still returns V3_OK.
    const int64_t left = static_cast<int64_t>(s.bytes.size()) - s.position;
    const int32_t n = static_cast<int32_t>(std::max<int64_t>(0, std::min<int64_t>(left, count)));
    if (n > 0) std::memcpy(buffer, s.bytes.data() + s.position, static_cast<size_t>(n));
    s.position += n;
    if (done) *done = n;
    return V3_OK;
}
v3_result streamWrite(void* self, void* buffer, int32_t count, int32_t* done) {
    Stream& s = *static_cast<Stream*>(self);
    if (count < 0 || (!buffer && count > 0)) return V3_INVALID_ARG;
    // Writing overwrites in place and grows the vector only past its end: with 6 bytes, position 4
    // and a count of 4, end is 8 and two bytes are added. A gap left by an earlier seek is filled
    // with zeros by resize.
    const size_t end = static_cast<size_t>(s.position) + static_cast<size_t>(count);
    if (s.bytes.size() < end) s.bytes.resize(end);
    if (count > 0) std::memcpy(s.bytes.data() + s.position, buffer, static_cast<size_t>(count));
    s.position += count;
    if (done) *done = count;
    return V3_OK;
}
v3_result streamSeek(void* self, int64_t position, int32_t mode, int64_t* result) {
    Stream& s = *static_cast<Stream*>(self);
    // A mode other than current or end counts from the start. Targets before the start are refused
    // without moving; targets past the end are accepted.
    int64_t base = 0;
    if (mode == V3_SEEK_CUR) base = s.position;
    else if (mode == V3_SEEK_END) base = static_cast<int64_t>(s.bytes.size());
    if (base + position < 0) return V3_INVALID_ARG;
    s.position = base + position;
    if (result) *result = s.position;
    return V3_OK;
}
v3_result streamTell(void* self, int64_t* position) {
    if (!position) return V3_INVALID_ARG;
    *position = static_cast<Stream*>(self)->position;
    return V3_OK;
}
const StreamTable kStreamTable = {{streamQuery, hostRef, hostUnref},
                                  {streamRead, streamWrite, streamSeek, streamTell}};

// The host application: a name, no objects to create.
struct Application {
    const v3_host_application_cpp* table;
};
v3_result applicationQuery(void* self, const v3_tuid iid, void** out) {
    if (v3_tuid_match(iid, v3_funknown_iid) || v3_tuid_match(iid, v3_host_application_iid)) {
        *out = self;
        return V3_OK;
    }
    return noInterface(out);
}
v3_result applicationName(void*, v3_str_128 name) {
    utf16(name, 128, "Vellumcrest test host");
    return V3_OK;
}
v3_result applicationCreate(void*, v3_tuid, v3_tuid, void** out) {
    // The out pointer is cleared together with the refusal, so the plug-in does not go on with an
    // uninitialised object.
    if (out) *out = nullptr;
    return V3_NOT_IMPLEMENTED;
}
const v3_host_application_cpp kApplicationTable = {{applicationQuery, hostRef, hostUnref},
                                                   {applicationName, applicationCreate}};

// The component handler: edits accepted, restart requests accepted.
struct HandlerTable {
    v3_funknown unknown;
    v3_component_handler handler;
};
struct Handler {
    const HandlerTable* table;
};
v3_result handlerQuery(void* self, const v3_tuid iid, void** out) {
    if (v3_tuid_match(iid, v3_funknown_iid) || v3_tuid_match(iid, v3_component_handler_iid)) {
        *out = self;
        return V3_OK;
    }
    return noInterface(out);
}
// Ignores its arguments and fills two slots of the handler table, begin and end of an edit, as
// both have the same signature.
v3_result handlerEdit(void*, v3_param_id) { return V3_OK; }
// The new value is accepted but not stored, so an edit made by the controller reaches the
// processor only if the caller passes it to process().
v3_result handlerPerform(void*, v3_param_id, double) { return V3_OK; }
v3_result handlerRestart(void*, int32_t) { return V3_OK; }
const HandlerTable kHandlerTable = {{handlerQuery, hostRef, hostUnref},
                                    {handlerEdit, handlerPerform, handlerEdit, handlerRestart}};

// An interface pointer is the address of an object whose first word points to its function table,
// so one dereference yields the table. The object pointer itself still has to be passed as the
// first argument of each call.
v3_component_cpp* componentTable(void* p) { return *static_cast<v3_component_cpp**>(p); }
v3_audio_processor_cpp* processorTable(void* p) { return *static_cast<v3_audio_processor_cpp**>(p); }
v3_edit_controller_cpp* controllerTable(void* p) { return *static_cast<v3_edit_controller_cpp**>(p); }
v3_plugin_factory_cpp* factoryTable(void* p) { return *static_cast<v3_plugin_factory_cpp**>(p); }

}  // namespace

// ---- Vst3Module ----

Vst3Module::Vst3Module(const std::string& path) {
    binary_ = isDirectory(path) ? bundleBinary(path) : path;
    handle_ = dlopen(binary_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char* e = dlerror();
        error_ = e ? e : "dlopen failed";
        return;
    }
    auto entry = reinterpret_cast<bool (*)(void*)>(dlsym(handle_, "ModuleEntry"));
    auto getFactory = reinterpret_cast<void* (*)()>(dlsym(handle_, "GetPluginFactory"));
    // ModuleExit is looked up here although it is called only on destruction, so that a binary
    // lacking it is rejected at load time.
    if (!entry || !getFactory || !dlsym(handle_, "ModuleExit")) {
        error_ = "no GetPluginFactory, ModuleEntry or ModuleExit in " + binary_;
        return;
    }
    // ModuleEntry receives the dlopen handle and has to succeed before the factory is requested,
    // since the plug-in may do its global set-up there.
    if (!entry(handle_)) {
        error_ = "ModuleEntry refused";
        return;
    }
    readFactory(getFactory());
}

// For a plug-in linked into the program: no library is opened and ModuleEntry is not called, so
// handle_ is not set on this path, and the destructor's ModuleExit and dlclose depend on it.
Vst3Module::Vst3Module(void* (*getFactory)()) {
    binary_ = "(linked in)";
    readFactory(getFactory());
}

// Takes over the reference that the factory function returned and copies the class list out of the
// factory, so later lookups need no further factory calls. Newer factory interfaces are optional,
// and what they report is laid over the basic record.
void Vst3Module::readFactory(void* factory) {
    if (!factory) {
        error_ = "GetPluginFactory returned null";
        return;
    }
    v3_plugin_factory_cpp* f = factoryTable(factory);
    v3_factory_info info{};
    if (f->v1.get_factory_info(factory, &info) == V3_OK) vendor_ = field(info.vendor, sizeof info.vendor);
    void* f2 = nullptr;
    void* f3 = nullptr;
    // A successful query adds a reference, which is given back after the loop; a failed one is
    // forced to null, so the later tests do not depend on what the plug-in left in the pointer.
    if (f->query_interface(factory, v3_plugin_factory_2_iid, &f2) != V3_OK) f2 = nullptr;
    if (f->query_interface(factory, v3_plugin_factory_3_iid, &f3) != V3_OK) f3 = nullptr;
    const int32_t n = f->v1.num_classes(factory);
    for (int32_t i = 0; i < n; ++i) {
        Vst3ClassInfo c;
        v3_class_info i1{};
        // A class whose basic record is refused is left out, so positions in classes_ count the
        // readable classes and not the factory's own indices.
        if (f->v1.get_class_info(factory, i, &i1) != V3_OK) continue;
        std::memcpy(c.id.data(), i1.class_id, 16);
        c.cardinality = i1.cardinality;
        c.category = field(i1.category, sizeof i1.category);
        c.name = field(i1.name, sizeof i1.name);
        v3_class_info_2 i2{};
        if (f2 && factoryTable(f2)->v2.get_class_info_2(f2, i, &i2) == V3_OK) {
            c.subCategories = field(i2.sub_categories, sizeof i2.sub_categories);
            c.vendor = field(i2.vendor, sizeof i2.vendor);
            c.version = field(i2.version, sizeof i2.version);
            c.sdkVersion = field(i2.sdk_version, sizeof i2.sdk_version);
        }
        v3_class_info_3 i3{};
        // The UTF-16 record is read last so that its name, vendor and version win over the 8-bit
        // ones; subcategories and SDK version stay as the second record gave them.
        if (f3 && factoryTable(f3)->v3.get_class_info_utf16(f3, i, &i3) == V3_OK) {
            c.name = utf8(i3.name, 64);
            c.vendor = utf8(i3.vendor, 64);
            c.version = utf8(i3.version, 64);
        }
        classes_.push_back(c);
    }
    if (f2) factoryTable(f2)->unref(f2);
    if (f3) factoryTable(f3)->unref(f3);
    // Set once reading is complete; from here on the destructor is responsible for releasing the
    // factory.
    factory_ = factory;
}

Vst3Module::~Vst3Module() {
    // The factory goes before ModuleExit and dlclose, because its unref function is code inside
    // the library about to be unloaded.
    if (factory_) factoryTable(factory_)->unref(factory_);
    if (handle_) {
        if (auto exit = reinterpret_cast<bool (*)()>(dlsym(handle_, "ModuleExit"))) exit();
        dlclose(handle_);
    }
}

int32_t Vst3Module::firstAudioModule() const {
    for (size_t i = 0; i < classes_.size(); ++i)
        if (classes_[i].category == "Audio Module Class") return static_cast<int32_t>(i);
    // The constructor of Vst3Instance treats -1 as "no such class", so a module without an audio
    // class gives an error there and no instance.
    return -1;
}

uint32_t Vst3Module::factoryReferences() const {
    // The interface has no call that just reads the count, so a reference is added and removed
    // again; unref returns the count as it was before.
    factoryTable(factory_)->ref(factory_);
    return factoryTable(factory_)->unref(factory_);
}

// ---- Vst3Instance ----

struct Vst3Instance::Host {
    Application application{&kApplicationTable};
    Handler handler{&kHandlerTable};
    // Each list gets all its queues now, so that find() can hand them out during processing
    // without allocating.
    Changes input{&kChangesTable, 0, std::vector<Queue>(kMaxQueues)};
    Changes output{&kChangesTable, 0, std::vector<Queue>(kMaxQueues)};
    std::vector<Vst3BusInfo> inBuses, outBuses;
    std::vector<v3_audio_bus_buffers> inBuffers, outBuffers;
    std::vector<float*> inPointers, outPointers;  // all channels of all buses, bus after bus
    std::vector<std::vector<float>> scratch;       // the other buses' channels
    v3_process_context context{};
    int32_t maxBlock = 0;
    double sampleRate = 48000.0;
    int64_t position = 0;
};

// Builds the whole plug-in: component first, then processor and controller, then buses and state.
// A failure up to the component's initialisation sets error_ and returns, leaving later members
// for the destructor to test. A missing processor or controller is not an error here; it just
// leaves that pointer null, so callers must check before using functions that need it.
Vst3Instance::Vst3Instance(const Vst3Module& module, int32_t classIndex) : host_(new Host) {
    if (!module.ok()) {
        error_ = module.error();
        return;
    }
    // A negative index asks for the first audio class; if there is none, it stays negative and
    // fails the range check.
    if (classIndex < 0) classIndex = module.firstAudioModule();
    if (classIndex < 0 || classIndex >= static_cast<int32_t>(module.classes().size())) {
        error_ = "no such class";
        return;
    }
    void* factory = module.factory();
    auto* context = reinterpret_cast<v3_funknown**>(&host_->application);
    void* component = nullptr;
    if (factoryTable(factory)->v1.create_instance(
            factory, module.classes()[static_cast<size_t>(classIndex)].id.data(), v3_component_iid,
            &component) != V3_OK ||
        !component) {
        error_ = "createInstance refused the component";
        return;
    }
    component_ = component;
    if (componentTable(component_)->base.initialize(component_, context) != V3_OK) {
        error_ = "component initialize failed";
        return;
    }
    if (componentTable(component_)->query_interface(component_, v3_audio_processor_iid, &processor_) != V3_OK)
        processor_ = nullptr;
    // A plug-in may implement the controller on the component itself, in which case the query
    // succeeds. Otherwise the component names a controller class, and the factory creates that as
    // a second object.
    if (componentTable(component_)->query_interface(component_, v3_edit_controller_iid, &controller_) != V3_OK) {
        controller_ = nullptr;
        v3_tuid cid{};
        if (componentTable(component_)->comp.get_controller_class_id(component_, cid) == V3_OK &&
            factoryTable(factory)->v1.create_instance(factory, cid, v3_edit_controller_iid, &controller_) == V3_OK &&
            controller_) {
            // Records that the controller is an object of its own, which needs its own initialize
            // here and its own terminate in the destructor.
            controllerSeparate_ = true;
            if (controllerTable(controller_)->base.initialize(controller_, context) != V3_OK) {
                // A controller that failed to initialise is released at once, so the rest of the
                // class sees it as absent.
                controllerTable(controller_)->unref(controller_);
                controller_ = nullptr;
            }
        } else {
            controller_ = nullptr;
        }
    }
    if (controller_)
        controllerTable(controller_)->ctrl.set_component_handler(
            controller_, reinterpret_cast<v3_component_handler**>(&host_->handler));
    // Buses, every audio bus active, and the controller told the state.
    for (bool input : {true, false}) {
        const int32_t direction = input ? V3_INPUT : V3_OUTPUT;
        const int32_t n = componentTable(component_)->comp.get_bus_count(component_, V3_AUDIO, direction);
        for (int32_t b = 0; b < n; ++b) {
            v3_bus_info info{};
            if (componentTable(component_)->comp.get_bus_info(component_, V3_AUDIO, direction, b, &info) != V3_OK)
                continue;
            (input ? host_->inBuses : host_->outBuses)
                .push_back({info.channel_count, info.bus_type, info.flags, utf8(info.bus_name, 128)});
            // Buses are activated while the component is still inactive, as VST 3 expects; start()
            // activates the component itself later.
            componentTable(component_)->comp.activate_bus(component_, V3_AUDIO, direction, b, 1);
        }
    }
    // The controller starts from its own defaults, so it is given the component's state to make
    // both report the same values.
    if (controller_) setControllerState(getState());
}

Vst3Instance::~Vst3Instance() {
    // Processing has to end before any interface is released, and stop() does nothing if the
    // instance was never started.
    stop();
    if (controller_) {
        // Detaches the handler first, because it lives in the Host object that goes away with this
        // instance.
        controllerTable(controller_)->ctrl.set_component_handler(controller_, nullptr);
        // When the controller is the component itself, terminate is left to the component branch
        // below, so that the object receives it once.
        if (controllerSeparate_) controllerTable(controller_)->base.terminate(controller_);
        controllerTable(controller_)->unref(controller_);
    }
    if (processor_) processorTable(processor_)->unref(processor_);
    if (component_) {
        componentTable(component_)->base.terminate(component_);
        componentTable(component_)->unref(component_);
    }
}

std::vector<Vst3BusInfo> Vst3Instance::audioBuses(bool input) const {
    return input ? host_->inBuses : host_->outBuses;
}

int32_t Vst3Instance::eventBusCount(bool input) const {
    return componentTable(component_)->comp.get_bus_count(component_, V3_EVENT, input ? V3_INPUT : V3_OUTPUT);
}

int32_t Vst3Instance::setArrangements(const std::vector<uint64_t>& inputs,
                                      const std::vector<uint64_t>& outputs) {
    // The interface takes non-const arrays, so the plug-in works on copies and the caller's lists
    // stay unchanged.
    std::vector<uint64_t> in = inputs, out = outputs;
    return processorTable(processor_)->proc.set_bus_arrangements(
        processor_, in.data(), static_cast<int32_t>(in.size()), out.data(), static_cast<int32_t>(out.size()));
}

uint64_t Vst3Instance::arrangement(bool input, int32_t index) const {
    // Zero, the empty arrangement, is returned when the plug-in refuses the query and leaves the
    // variable alone.
    uint64_t a = 0;
    processorTable(processor_)->proc.get_bus_arrangement(processor_, input ? V3_INPUT : V3_OUTPUT, index, &a);
    return a;
}

bool Vst3Instance::canProcessSampleSize(int32_t size) const {
    return processorTable(processor_)->proc.can_process_sample_size(processor_, size) == V3_OK;
}

uint32_t Vst3Instance::latency() const { return processorTable(processor_)->proc.get_latency_samples(processor_); }
uint32_t Vst3Instance::tail() const { return processorTable(processor_)->proc.get_tail_samples(processor_); }

// Sizes the buffers for the known buses and then takes the processor through set-up, activation
// and processing, in that order, because VST 3 allows set-up only while inactive. Stop a running
// instance before starting it with new settings. On a refusal it returns false with active_ still
// unset, so stop() has nothing to undo.
bool Vst3Instance::start(double sampleRate, int32_t maxBlock) {
    Host& h = *host_;
    h.maxBlock = maxBlock;
    h.sampleRate = sampleRate;
    h.position = 0;
    // Buffers: one scratch channel per channel of every bus but the main ones.
    h.inBuffers.assign(h.inBuses.size(), v3_audio_bus_buffers{});
    h.outBuffers.assign(h.outBuses.size(), v3_audio_bus_buffers{});
    size_t channels = 0;
    // Input channels come first, then output channels, in one numbering. A stereo main input, a
    // mono side input and a stereo output make 2 + 1 + 2 = 5 entries, of which only entry 2 gets
    // memory.
    for (const auto& b : h.inBuses) channels += static_cast<size_t>(b.channels);
    for (const auto& b : h.outBuses) channels += static_cast<size_t>(b.channels);
    // Channels of the main buses (bus 0) come from the caller and need none.
    h.scratch.resize(channels);
    size_t at = 0;
    for (const std::vector<Vst3BusInfo>* buses : {&h.inBuses, &h.outBuses})
        for (size_t b = 0; b < buses->size(); ++b)
            for (int32_t c = 0; c < (*buses)[b].channels; ++c, ++at) {
                // Main channels keep an empty entry, so that the numbering in process() can simply
                // advance by each bus's channel count.
                if (b == 0)
                    h.scratch[at].clear();
                else
                    h.scratch[at].assign(static_cast<size_t>(std::max(maxBlock, 0)), 0.0f);
            }
    // Both arrays get room for the channels of both directions, more than either needs, so the
    // running index in process() stays in range.
    h.inPointers.assign(channels, nullptr);
    h.outPointers.assign(channels, nullptr);
    v3_process_setup setup{V3_REALTIME, V3_SAMPLE_32, maxBlock, sampleRate};
    if (processorTable(processor_)->proc.setup_processing(processor_, &setup) != V3_OK) return false;
    if (componentTable(component_)->comp.set_active(component_, 1) != V3_OK) return false;
    active_ = true;
    processorTable(processor_)->proc.set_processing(processor_, 1);
    return true;
}

void Vst3Instance::stop() {
    // Makes the call repeatable: the destructor can run it after the caller already did.
    if (!active_) return;
    // Reverses start(): processing ends before the component is deactivated.
    processorTable(processor_)->proc.set_processing(processor_, 0);
    componentTable(component_)->comp.set_active(component_, 0);
    active_ = false;
}

uint64_t Vst3Instance::outputSilenceFlags(int32_t bus) const {
    const Host& h = *host_;
    if (bus < 0 || static_cast<size_t>(bus) >= h.outBuffers.size()) return 0;
    // The bits are what the plug-in left in the last process() call, which clears them beforehand.
    return h.outBuffers[static_cast<size_t>(bus)].channel_silence_bitset;
}

// Runs one block: files the parameter changes into queues, points the bus buffers at the caller's
// channels or at scratch memory, and passes everything to the plug-in. Requires a successful
// start(), and frames no larger than the maxBlock given there, because scratch channels hold just
// that many samples. Returns the plug-in's own result code.
int32_t Vst3Instance::process(float* const* inputs, float* const* outputs, int32_t frames,
                              const std::vector<Vst3Point>& changes) {
    Host& h = *host_;
    h.input.clear();
    for (const Vst3Point& p : changes) {
        v3_param_id id = p.id;
        Queue* q = h.input.find(id, nullptr, true);
        // Changes beyond the queue or point limits are dropped silently, and the remaining ones
        // are still delivered.
        if (!q || q->count >= kMaxPoints) continue;
        // Points are appended in the caller's order, without the sorting that queueAdd does, so
        // changes to one parameter should arrive with ascending offsets.
        q->offsets[q->count] = p.offset;
        q->values[q->count] = p.value;
        ++q->count;
    }
    // Emptied before the call, so that outputChanges() and lastOutputValue() report this block
    // alone.
    h.output.clear();
    // Two running indices: scratchAt follows the numbering laid out by start(), while pointerAt
    // counts the entries used in the current direction's pointer array.
    size_t scratchAt = 0;
    size_t pointerAt = 0;
    auto wire = [&](std::vector<Vst3BusInfo>& buses, std::vector<v3_audio_bus_buffers>& buffers,
                    std::vector<float*>& pointers, float* const* mainChannels) {
        for (size_t b = 0; b < buses.size(); ++b) {
            const auto n = static_cast<size_t>(buses[b].channels);
            v3_audio_bus_buffers& buffer = buffers[b];
            buffer.num_channels = buses[b].channels;
            buffer.channel_silence_bitset = 0;
            // A caller may pass null for the main bus. The plug-in then sees the channel count
            // with no buffers, and scratchAt still advances to keep later buses on their own
            // channels.
            if (b == 0 && !mainChannels) {
                buffer.channel_buffers_32 = nullptr;
                scratchAt += n;
                continue;
            }
            float** list = pointers.data() + pointerAt;
            for (size_t c = 0; c < n; ++c) {
                if (b == 0) {
                    list[c] = mainChannels[c];
                } else {
                    // Cleared for each block, so side inputs are silent and nothing written to a
                    // side output earlier remains.
                    std::fill(h.scratch[scratchAt + c].begin(), h.scratch[scratchAt + c].end(), 0.0f);
                    list[c] = h.scratch[scratchAt + c].data();
                }
            }
            buffer.channel_buffers_32 = list;
            pointerAt += n;
            scratchAt += n;
        }
    };
    wire(h.inBuses, h.inBuffers, h.inPointers, inputs);
    // Outputs fill a pointer array of their own, so this index restarts; scratchAt continues,
    // because the output channels follow the input channels in scratch.
    pointerAt = 0;
    wire(h.outBuses, h.outBuffers, h.outPointers, outputs);

    v3_process_context& context = h.context;
    context = v3_process_context{};
    // Only tempo and time signature are flagged as valid, and the playing flag is not set: the
    // plug-in sees a stopped transport at 120 bpm in 4/4 while the sample position advances.
    context.state = V3_PROCESS_CTX_TEMPO_VALID | V3_PROCESS_CTX_TIME_SIG_VALID;
    context.sample_rate = h.sampleRate;
    context.project_time_in_samples = h.position;
    context.continuous_time_in_samples = h.position;
    context.bpm = 120.0;
    context.time_sig_numerator = 4;
    context.time_sig_denom = 4;

    v3_process_data data{};
    data.process_mode = V3_REALTIME;
    data.symbolic_sample_size = V3_SAMPLE_32;
    data.nframes = frames;
    data.num_input_buses = static_cast<int32_t>(h.inBuses.size());
    data.num_output_buses = static_cast<int32_t>(h.outBuses.size());
    data.inputs = h.inBuffers.empty() ? nullptr : h.inBuffers.data();
    data.outputs = h.outBuffers.empty() ? nullptr : h.outBuffers.data();
    data.input_params = reinterpret_cast<v3_param_changes**>(&h.input);
    data.output_params = reinterpret_cast<v3_param_changes**>(&h.output);
    data.ctx = &context;
    const int32_t result = processorTable(processor_)->proc.process(processor_, &data);
    // Advances even if the plug-in returned an error, so the time line follows the blocks sent:
    // after three blocks of 256 the next one starts at 768.
    h.position += frames;
    return result;
}

std::vector<Vst3Point> Vst3Instance::outputChanges() const {
    std::vector<Vst3Point> points;
    const Changes& c = host_->output;
    // Goes by c.count and not by the vector's size, since queues beyond it hold leftovers from
    // earlier blocks.
    for (int32_t k = 0; k < c.count; ++k) {
        const Queue& q = c.queues[static_cast<size_t>(k)];
        for (int32_t i = 0; i < q.count; ++i) points.push_back({q.id, q.offsets[i], q.values[i]});
    }
    return points;
}

bool Vst3Instance::lastOutputValue(uint32_t id, double& value) const {
    const Changes& c = host_->output;
    for (int32_t k = 0; k < c.count; ++k) {
        const Queue& q = c.queues[static_cast<size_t>(k)];
        // The plug-in may add a queue without adding a point to it; that counts as no value.
        if (q.id != id || q.count == 0) continue;
        // queueAdd keeps offsets ascending, so the last entry is the value in force at the end of
        // the block, whatever order the plug-in wrote in.
        value = q.values[q.count - 1];
        return true;
    }
    return false;
}

std::vector<uint8_t> Vst3Instance::getState() {
    Stream stream{&kStreamTable, {}, 0};
    // The plug-in writes into the local stream. A refusal gives an empty vector, which looks the
    // same to the caller as a state of no bytes.
    if (componentTable(component_)->comp.get_state(component_, reinterpret_cast<v3_bstream**>(&stream)) != V3_OK)
        return {};
    return stream.bytes;
}

bool Vst3Instance::setState(const std::vector<uint8_t>& bytes, bool tellController) {
    // The stream starts at position 0 with its own copy of the bytes, so reading it does not
    // disturb the caller's data.
    Stream stream{&kStreamTable, bytes, 0};
    if (componentTable(component_)->comp.set_state(component_, reinterpret_cast<v3_bstream**>(&stream)) != V3_OK)
        return false;
    // The component comes first; the controller is then told the same state unless the caller opts
    // out. Having no controller counts as success here, although setControllerState() alone
    // returns false in that case.
    return !tellController || !controller_ || setControllerState(bytes);
}

bool Vst3Instance::setControllerState(const std::vector<uint8_t>& bytes) {
    if (!controller_) return false;
    Stream stream{&kStreamTable, bytes, 0};
    return controllerTable(controller_)->ctrl.set_component_state(
               controller_, reinterpret_cast<v3_bstream**>(&stream)) == V3_OK;
}

int32_t Vst3Instance::parameterCount() const {
    return controller_ ? controllerTable(controller_)->ctrl.get_parameter_count(controller_) : 0;
}

Vst3ParameterInfo Vst3Instance::parameterInfo(int32_t index) const {
    v3_param_info info{};
    Vst3ParameterInfo out;
    if (!controller_ || controllerTable(controller_)->ctrl.get_parameter_info(controller_, index, &info) != V3_OK)
        return out;
    out.id = info.param_id;
    out.title = utf8(info.title, 128);
    out.shortTitle = utf8(info.short_title, 128);
    out.units = utf8(info.units, 128);
    out.stepCount = info.step_count;
    out.defaultValue = info.default_normalised_value;
    out.unitId = info.unit_id;
    out.flags = info.flags;
    return out;
}

std::string Vst3Instance::text(uint32_t id, double value) const {
    // Takes a normalised value and returns the plug-in's own display text; like the conversions
    // below, it needs a controller to be present.
    v3_str_128 text{};
    if (controllerTable(controller_)->ctrl.get_parameter_string_for_value(controller_, id, value, text) != V3_OK)
        return "<refused>";
    return utf8(text, 128);
}

bool Vst3Instance::valueForText(uint32_t id, const std::string& text, double& value) const {
    v3_str_128 typed{};
    utf16(typed, 128, text);
    return controllerTable(controller_)->ctrl.get_parameter_value_for_string(controller_, id, typed, &value) == V3_OK;
}

double Vst3Instance::toPlain(uint32_t id, double value) const {
    return controllerTable(controller_)->ctrl.normalised_parameter_to_plain(controller_, id, value);
}
double Vst3Instance::toNormalised(uint32_t id, double plain) const {
    return controllerTable(controller_)->ctrl.plain_parameter_to_normalised(controller_, id, plain);
}
double Vst3Instance::value(uint32_t id) const {
    return controllerTable(controller_)->ctrl.get_parameter_normalised(controller_, id);
}
int32_t Vst3Instance::setValue(uint32_t id, double value) {
    // Changes the controller's copy alone. For the sound to follow, the same id and value also
    // have to go into the changes given to process().
    return controllerTable(controller_)->ctrl.set_parameter_normalised(controller_, id, value);
}

}  // namespace testhost
