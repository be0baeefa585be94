/*
 * Loads a VST 2 library, opens an effect from it and wraps the function pointers of the effect
 * record in C++ calls. The plug-in calls back through one static function, which finds its
 * Instance from the record's user field, or from a thread-local pointer while the entry point is
 * still running, and answers from the public fields. open() has to succeed before anything is
 * dispatched, and the library has to outlive the instance. The mutex guards the call log alone, so
 * set the answer fields and onCall while the plug-in is not calling.
 */
#include "testhost/TestHost.h"

#include <dlfcn.h>

#include <cstring>

namespace testhost {

namespace {
// The instance whose entry-point call is in progress on this thread: the
// plug-in may call back before its record reaches us.
thread_local Instance* constructing = nullptr;
}  // namespace

Library::Library(const std::string& path) {
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char* e = dlerror();
        error_ = e ? e : "dlopen failed";
        return;
    }
    void* symbol = dlsym(handle_, "VSTPluginMain");
    if (!symbol) symbol = dlsym(handle_, "main");  // legacy entry name
    if (!symbol) {
        error_ = "no VSTPluginMain or main entry point in " + path;
        return;
    }
    entry_ = reinterpret_cast<vst::EntryProc>(symbol);
}

Library::~Library() {
    if (handle_) dlclose(handle_);
}

Instance::Instance(const Library& library) : library_(library) {}

Instance::~Instance() { close(); }

vst::AEffect* Instance::open() {
    // A repeated open() returns the existing record instead of creating a second effect.
    if (!library_.ok() || effect_) return effect_;
    constructing = this;
    effect_ = library_.entry()(passNullCallback ? nullptr : &Instance::callback);
    // Cleared as soon as the entry point returns, so a later callback without a user field is not
    // credited to this instance.
    constructing = nullptr;
    if (effect_) effect_->user = this;
    return effect_;
}

void Instance::close() {
    if (!effect_) return;
    vst::AEffect* e = effect_;
    // Forgotten before effClose goes out, because the plug-in frees the record during that call; a
    // second close(), such as the destructor's, then does nothing.
    effect_ = nullptr;
    e->dispatcher(e, vst::effClose, 0, 0, nullptr, 0.0f);
}

intptr_t Instance::dispatch(int32_t opcode, int32_t index, intptr_t value, void* ptr,
                            float opt) {
    return effect_->dispatcher(effect_, opcode, index, value, ptr, opt);
}

void Instance::setParameter(int32_t index, float value) {
    effect_->setParameter(effect_, index, value);
}

float Instance::getParameter(int32_t index) { return effect_->getParameter(effect_, index); }

void Instance::processReplacing(float** inputs, float** outputs, int32_t frames) {
    effect_->processReplacing(effect_, inputs, outputs, frames);
}

void Instance::setSampleRate(float rate) { dispatch(vst::effSetSampleRate, 0, 0, nullptr, rate); }
void Instance::setBlockSize(int32_t size) { dispatch(vst::effSetBlockSize, 0, size); }
void Instance::resume() { dispatch(vst::effMainsChanged, 0, 1); }
void Instance::suspend() { dispatch(vst::effMainsChanged, 0, 0); }

namespace {
// Generous buffers with a guard tail: a plug-in writing past its limit shows.
std::string textOf(Instance& instance, int32_t opcode, int32_t index) {
    char buffer[256];
    std::memset(buffer, 0, sizeof buffer);
    instance.dispatch(opcode, index, 0, buffer);
    // Ends the text even if the plug-in filled the whole buffer: 256 bytes without a zero come
    // back as 255 characters.
    buffer[sizeof buffer - 1] = '\0';
    return buffer;
}
}  // namespace

std::string Instance::parameterName(int32_t index) {
    return textOf(*this, vst::effGetParamName, index);
}
std::string Instance::parameterLabel(int32_t index) {
    return textOf(*this, vst::effGetParamLabel, index);
}
std::string Instance::parameterDisplay(int32_t index) {
    return textOf(*this, vst::effGetParamDisplay, index);
}

bool Instance::setParameterText(int32_t index, const std::string& text) {
    // The dispatcher takes a non-const pointer, so the plug-in gets a private copy to work on.
    std::string copy = text;
    return dispatch(vst::effString2Parameter, index, 0, copy.data()) != 0;
}

std::vector<uint8_t> Instance::getChunk() {
    void* data = nullptr;
    const intptr_t length = dispatch(vst::effGetChunk, 0, 0, &data);
    if (length <= 0 || !data) return {};
    const auto* bytes = static_cast<const uint8_t*>(data);
    // The plug-in owns the memory behind data, so the bytes are copied before another call can
    // change or free them.
    return std::vector<uint8_t>(bytes, bytes + length);
}

bool Instance::setChunk(const std::vector<uint8_t>& chunk) {
    std::vector<uint8_t> copy = chunk;
    return dispatch(vst::effSetChunk, 0, static_cast<intptr_t>(copy.size()),
                    copy.empty() ? nullptr : copy.data()) != 0;
}

void Instance::processStereo(float* inL, float* inR, float* outL, float* outR,
                             int32_t frames) {
    float* inputs[2] = {inL, inR};
    float* outputs[2] = {outL, outR};
    processReplacing(inputs, outputs, frames);
}

std::vector<HostCall> Instance::calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
}

void Instance::clearCalls() {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.clear();
}

size_t Instance::callCount(int32_t opcode) const {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t n = 0;
    for (const HostCall& c : calls_)
        if (c.opcode == opcode) ++n;
    return n;
}

intptr_t Instance::callback(vst::AEffect* effect, int32_t opcode, int32_t index,
                            intptr_t value, void* ptr, float opt) {
    Instance* self = effect && effect->user ? static_cast<Instance*>(effect->user) : constructing;
    if (!self) return 0;
    return self->answer(opcode, index, value, ptr, opt);
}

intptr_t Instance::answer(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) {
    (void)ptr;
    // Runs before the mutex is taken, so the hook may call calls() or callCount() without
    // deadlock; the current callback is not yet in the log then.
    if (onCall) onCall(opcode);
    if (recordCalls) {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back(HostCall{opcode, index, value, opt});
    }
    switch (opcode) {
    case vst::audioMasterVersion:
        return versionAnswer;
    case vst::audioMasterGetTime:
        // Points at the member itself, so the plug-in sees whatever the caller last stored in
        // timeInfo.
        return answerTime ? reinterpret_cast<intptr_t>(&timeInfo) : 0;
    default:
        return 0;
    }
}

}  // namespace testhost
