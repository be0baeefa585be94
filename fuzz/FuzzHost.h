// Shared pieces of the libFuzzer targets: a plug-in instance made through the
// real entry point (the core is linked in, instrumented), a reader over the
// fuzz input, and host buffers with guard zones that prove the plug-in wrote
// nothing outside what it was given.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "vst2/VstAbi.h"

extern "C" vst::AEffect* VSTPluginMain(vst::HostCallback hostCallback);

namespace fuzzhost {

// Stops the run with a crash report: libFuzzer saves the input.
[[noreturn]] inline void fail() { __builtin_trap(); }

// Time information the host answers with; targets may fill it from input.
inline vst::VstTimeInfo& timeInfo() {
    static vst::VstTimeInfo info{};
    return info;
}
inline bool& answerTime() {
    static bool answer = false;
    return answer;
}

inline intptr_t hostCallback(vst::AEffect*, int32_t opcode, int32_t, intptr_t, void*, float) {
    if (opcode == vst::audioMasterVersion) return 2400;
    if (opcode == vst::audioMasterGetTime && answerTime()) return reinterpret_cast<intptr_t>(&timeInfo());
    return 0;
}

// One instance for one fuzz input.
class Plugin {
public:
    Plugin() : effect_(VSTPluginMain(&hostCallback)) {
        if (!effect_) fail();
    }
    ~Plugin() { close(); }
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    vst::AEffect* effect() const { return effect_; }
    intptr_t dispatch(int32_t opcode, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr,
                      float opt = 0.0f) {
        return effect_->dispatcher(effect_, opcode, index, value, ptr, opt);
    }
    void close() {
        if (effect_) effect_->dispatcher(effect_, vst::effClose, 0, 0, nullptr, 0.0f);
        effect_ = nullptr;
    }
    // Every parameter must read as a number within 0..1.
    void checkParameters() {
        for (int32_t i = 0; i < effect_->numParams; ++i) {
            const float v = effect_->getParameter(effect_, i);
            if (!(v >= 0.0f && v <= 1.0f)) fail();
        }
    }

private:
    vst::AEffect* effect_;
};

// Consumes the fuzz input front to back; past the end it yields zeros.
class Reader {
public:
    Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool empty() const { return at_ >= size_; }
    size_t left() const { return at_ < size_ ? size_ - at_ : 0; }
    uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    uint16_t u16() { return static_cast<uint16_t>(byte() | (byte() << 8)); }
    uint32_t u32() {
        uint32_t v = 0;
        for (int k = 0; k < 4; ++k) v |= static_cast<uint32_t>(byte()) << (8 * k);
        return v;
    }
    float rawFloat() {
        const uint32_t bits = u32();
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return f;
    }
    double rawDouble() {
        const uint64_t bits = static_cast<uint64_t>(u32()) | (static_cast<uint64_t>(u32()) << 32);
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return d;
    }
    // Up to n bytes (fewer at the end of the input).
    std::vector<uint8_t> bytes(size_t n) {
        n = n < left() ? n : left();
        std::vector<uint8_t> v(data_ + at_, data_ + at_ + n);
        at_ += n;
        return v;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

// A host buffer of exactly `size` bytes between two guard zones. The heap
// block itself is exact as well, so AddressSanitizer also sees overruns of
// the guards.
class Guarded {
public:
    static constexpr size_t kGuard = 64;
    static constexpr uint8_t kPattern = 0xA5;

    explicit Guarded(size_t size, uint8_t fill = 0) : size_(size), block_(size + 2 * kGuard) {
        std::memset(block_.data(), kPattern, block_.size());
        std::memset(block_.data() + kGuard, fill, size);
    }
    uint8_t* data() { return block_.data() + kGuard; }
    char* text() { return reinterpret_cast<char*>(data()); }
    size_t size() const { return size_; }
    // Both guard zones untouched, or the run stops.
    void check() const {
        for (size_t k = 0; k < kGuard; ++k)
            if (block_[k] != kPattern || block_[kGuard + size_ + k] != kPattern) fail();
    }
    // A text written into the buffer ends with a NUL inside it.
    void checkText() const {
        check();
        if (std::memchr(block_.data() + kGuard, 0, size_) == nullptr) fail();
    }

private:
    size_t size_;
    std::vector<uint8_t> block_;
};

// Stereo audio with guarded channels.
struct GuardedStereo {
    explicit GuardedStereo(int32_t frames)
        : left(sizeof(float) * static_cast<size_t>(frames)), right(sizeof(float) * static_cast<size_t>(frames)) {}
    float* l() { return reinterpret_cast<float*>(left.data()); }
    float* r() { return reinterpret_cast<float*>(right.data()); }
    void check() const {
        left.check();
        right.check();
    }
    Guarded left, right;
};

}  // namespace fuzzhost
