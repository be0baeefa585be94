// Shared pieces of the libFuzzer targets: a plug-in instance made through the
// real entry point (the core is linked in, instrumented) and shared by the
// inputs of a run, a reader over the fuzz input, and host buffers with guard
// zones that prove the plug-in wrote nothing outside what it was given.
//
// One instance serves every input: making one (parameters, texts, rings) and
// preparing it cost more than most inputs. Before each input, Vst2Effect::restore
// brings it back to the state of a new instance through the effect record
// alone (the VST 3 and CLAP targets do the same through their own formats).
// Setting VELLUMCREST_FUZZ_CHECK_RESTORE=1 in the environment runs every
// input on a new instance as well and requires both runs to show the host
// exactly the same (see runInput and runChecked).
#pragma once

#include <sanitizer/asan_interface.h>

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "dsp/DryCrossfade.h"
#include "vst2/VstAbi.h"

extern "C" vst::AEffect* VSTPluginMain(vst::HostCallback hostCallback);

namespace fuzzhost {

// Sample values that bad audio brings: NaN, both infinities, a denormal, the
// smallest normal, the engines' input limit, full scale and zero.
inline constexpr float kSpecialSamples[8] = {std::numeric_limits<float>::quiet_NaN(),
                                             std::numeric_limits<float>::infinity(),
                                             -std::numeric_limits<float>::infinity(),
                                             1e-40f,
                                             -FLT_MIN,
                                             1e30f,
                                             -1.0f,
                                             0.0f};
// Frames of clean input after which no history holds anything of earlier
// bad input, so that the output must be finite. Only the power switch's dry
// path keeps the input as it came: the crossfade reads it DryCrossfade::
// kLatency (127) frames later, and nothing older. Everything else (engines
// and their filters, make-up look-ahead, loudness, meters) never sees a bad
// sample: the plug-in limits each input sample before them
// (blockops::copyForEngines: NaN and infinities become 0, finite samples
// beyond +-1e30 become +-1e30, the clean samples nearest them), so their state
// after any input is one that clean input could leave as well.
inline constexpr int64_t kFlushFrames = DryCrossfade::kLatency;

// A run's length from a u16 of the input: up to kLongestRunLength as it is;
// above, the low 12 bits shifted right by the top 4 (1..15), so 0..2047.
// Random input then gives short runs far more often than long ones: a
// typical input makes many calls cheaply, and any length up to the longest
// is one u16 away.
inline constexpr uint32_t kLongestRunLength = 4096;
inline uint32_t runLength(uint16_t v) { return v <= kLongestRunLength ? v : (v & 0x0FFFu) >> (v >> 12); }

// A sample the plug-in takes as it is: finite and within +-1e30.
inline bool clean(float x) { return std::isfinite(x) && std::fabs(x) <= 1e30f; }

// The harnesses' per-sample checks carry no coverage instrumentation: they
// compare with constants that no input byte maps to, and they ran for every
// sample, costing about a tenth of each input's time.
__attribute__((no_sanitize("coverage"))) inline bool allClean(const float* l, const float* r, int32_t n) {
    bool ok = true;
    for (int32_t j = 0; j < n; ++j) ok = ok && clean(l[j]) && clean(r[j]);
    return ok;
}
__attribute__((no_sanitize("coverage"))) inline bool allFinite(const float* l, const float* r, int32_t n) {
    bool ok = true;
    for (int32_t j = 0; j < n; ++j) ok = ok && std::isfinite(l[j]) && std::isfinite(r[j]);
    return ok;
}

// Stops the run with a crash report: libFuzzer saves the input.
[[noreturn]] inline void fail() { __builtin_trap(); }

// FNV-1a digest of everything the plug-in showed the host during one input:
// return values, texts, parameter values, output samples and the calls it
// made to the host. Recorded only while a restore check runs.
class Transcript {
public:
    static constexpr uint64_t kOffsetBasis = 0xcbf29ce484222325ull;
    static constexpr uint64_t kPrime = 0x100000001b3ull;

    bool on() const { return on_; }
    void start() {
        on_ = true;
        hash_ = kOffsetBasis;
    }
    uint64_t stop() {
        on_ = false;
        return hash_;
    }
    void add(const void* data, size_t length) {
        if (!on_) return;
        const auto* bytes = static_cast<const uint8_t*>(data);
        for (size_t i = 0; i < length; ++i) hash_ = (hash_ ^ bytes[i]) * kPrime;
    }
    template <class T>
    void value(T v) {
        add(&v, sizeof v);
    }
    // Off while a harness brings an instance back or makes one, which the
    // runs of a restore check do differently; returns whether it was on.
    bool suspend() {
        const bool was = on_;
        on_ = false;
        return was;
    }
    void resume(bool was) { on_ = was; }

private:
    bool on_ = false;
    uint64_t hash_ = kOffsetBasis;
};

inline Transcript& transcript() {
    static Transcript t;
    return t;
}

// The transcript suspended for the lifetime of this object.
class Unrecorded {
public:
    Unrecorded() : was_(transcript().suspend()) {}
    ~Unrecorded() { transcript().resume(was_); }
    Unrecorded(const Unrecorded&) = delete;
    Unrecorded& operator=(const Unrecorded&) = delete;

private:
    bool was_;
};

// VELLUMCREST_FUZZ_CHECK_RESTORE=1 in the environment: every target runs
// each input on a new instance as well and compares the transcripts.
inline bool checkRestore() {
    static const bool check = [] {
        const char* v = std::getenv("VELLUMCREST_FUZZ_CHECK_RESTORE");
        return v != nullptr && v[0] != '\0' && v[0] != '0';
    }();
    return check;
}

// Runs one input's `body` on `shared`. With VELLUMCREST_FUZZ_CHECK_RESTORE=1
// the input first runs on an instance from makeFresh() (made before the
// transcript starts), then on `shared`, which was brought back to a new
// one's state; both transcripts must be equal.
template <class Shared, class MakeFresh, class Body>
void runChecked(Shared& shared, MakeFresh&& makeFresh, Body&& body) {
    if (!checkRestore()) {
        body(shared);
        return;
    }
    Transcript& t = transcript();
    {
        auto fresh = makeFresh();
        t.start();
        body(fresh);
    }
    const uint64_t expected = t.stop();
    t.start();
    body(shared);
    if (t.stop() != expected) fail();
}

// Time information the host answers with; targets may fill it from input.
inline vst::VstTimeInfo& timeInfo() {
    static vst::VstTimeInfo info{};
    return info;
}
inline bool& answerTime() {
    static bool answer = false;
    return answer;
}

inline intptr_t hostCallback(vst::AEffect*, int32_t opcode, int32_t index, intptr_t, void*, float opt) {
    if (opcode == vst::audioMasterVersion) return 2400;
    Transcript& t = transcript();
    t.value(opcode);
    t.value(index);
    t.value(opt);
    if (opcode == vst::audioMasterGetTime && answerTime()) return reinterpret_cast<intptr_t>(&timeInfo());
    return 0;
}

// The audio settings a host announces to an instance right after making it
// (effSetSampleRate, effSetBlockSize, effMainsChanged on). A rate of 0: none;
// the instance stays unprepared, as made.
struct Startup {
    float rate = 0.0f;
    int32_t blockSize = 0;
};

// One instance of the VST 2 edition, opened through its entry point. Calls
// go through the wrappers below, which keep track of what an input may leave
// behind for restore to undo.
class Vst2Effect {
public:
    // A new instance through the entry point, started up; its parameter
    // values are the defaults.
    explicit Vst2Effect(Startup startup = {}) : effect_(VSTPluginMain(&hostCallback)), startup_(startup) {
        if (!effect_) fail();
        defaults_.resize(static_cast<size_t>(effect_->numParams));
        for (int32_t i = 0; i < effect_->numParams; ++i)
            defaults_[static_cast<size_t>(i)] = effect_->getParameter(effect_, i);
        start();
    }
    ~Vst2Effect() { close(); }
    Vst2Effect(const Vst2Effect&) = delete;
    Vst2Effect& operator=(const Vst2Effect&) = delete;

    vst::AEffect* effect() const { return effect_; }
    intptr_t dispatch(int32_t opcode, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr,
                      float opt = 0.0f) {
        note(opcode, value);
        const intptr_t result = effect_->dispatcher(effect_, opcode, index, value, ptr, opt);
        Transcript& t = transcript();
        if (t.on()) {
            t.value(opcode);
            t.value(index);
            t.value(result);
        }
        return result;
    }
    void setParameter(int32_t index, float value) { effect_->setParameter(effect_, index, value); }
    // One processReplacing call; outputs[0] and outputs[1] hold `frames` (>= 1) samples.
    void process(float** inputs, float** outputs, int32_t frames) {
        effect_->processReplacing(effect_, inputs, outputs, frames);
        // The block took what was pending and prepared an unprepared
        // instance; a block longer than announced raised the block size.
        blockPending_ = false;
        prepared_ = true;
        if (frames > announcedBlock_) {
            announcedBlock_ = frames;
            settingsChanged_ = true;
        }
        if (frames > largestBlock_) largestBlock_ = frames;
        Transcript& t = transcript();
        if (t.on()) {
            t.add(outputs[0], sizeof(float) * static_cast<size_t>(frames));
            t.add(outputs[1], sizeof(float) * static_cast<size_t>(frames));
        }
    }
    void close() {
        if (effect_) effect_->dispatcher(effect_, vst::effClose, 0, 0, nullptr, 0.0f);
        effect_ = nullptr;
    }
    // Every parameter must read as a number within 0..1.
    void checkParameters() {
        Transcript& t = transcript();
        for (int32_t i = 0; i < effect_->numParams; ++i) {
            const float v = effect_->getParameter(effect_, i);
            if (!(v >= 0.0f && v <= 1.0f)) fail();
            t.value(v);
        }
    }

    // Storage a new instance would size exactly: the plug-in sizes its dry
    // rings for blocks of max(block size, 8192) frames, so an instance that
    // saw no longer block holds what a new one would; beyond that its rings
    // would keep room past their end that a new one does not have.
    bool reusable() const { return largestBlock_ <= kLargestKeptBlock; }

    // Between inputs (fuzzing thread). Brings the instance back to the state
    // of a new one after its start-up: nothing pending for the next block,
    // default parameter values, the same audio settings, and either prepared
    // and reset, or not prepared (the next block or effMainsChanged on
    // prepares and resets everything).
    void restore() {
        answerTime() = false;
        if (blockPending_) {
            // One silent frame takes the pending reset and empties the MIDI queue.
            float silence[2] = {0.0f, 0.0f}, scrap[2];
            float* inputs[2] = {&silence[0], &silence[1]};
            float* outputs[2] = {&scrap[0], &scrap[1]};
            process(inputs, outputs, 1);
        }
        // Compared bit for bit: -0 and +0 are equal but save differently.
        for (int32_t i = 0; i < effect_->numParams; ++i) {
            const float d = defaults_[static_cast<size_t>(i)];
            const float v = effect_->getParameter(effect_, i);
            if (std::memcmp(&v, &d, sizeof v) != 0) setParameter(i, d);
        }
        if (settingsChanged_ || prepared_ != preparedAfterStart_) {
            // A new instance's settings (unprepared), then the start-up again.
            dispatch(vst::effSetSampleRate, 0, 0, nullptr, kNewRate);
            dispatch(vst::effSetBlockSize, 0, kNewBlockSize);
            start();
        } else if (prepared_) {
            // Same settings: suspend and resume, which resets the signal state.
            dispatch(vst::effMainsChanged, 0, 0);
            dispatch(vst::effMainsChanged, 0, 1);
        }
    }

private:
    // A new instance's audio settings (it has not been prepared).
    static constexpr float kNewRate = 44100.0f;
    static constexpr int32_t kNewBlockSize = 128;
    static constexpr intptr_t kLargestKeptBlock = 8192;

    void start() {
        if (startup_.rate > 0.0f) {
            dispatch(vst::effSetSampleRate, 0, 0, nullptr, startup_.rate);
            dispatch(vst::effSetBlockSize, 0, startup_.blockSize);
            dispatch(vst::effMainsChanged, 0, 1);
        }
        settingsChanged_ = false;
        preparedAfterStart_ = prepared_;
    }

    // What a call leaves for the next block (a reset after a chunk or
    // program load, queued MIDI) and how it changes the audio settings.
    void note(int32_t opcode, intptr_t value) {
        switch (opcode) {
        case vst::effSetChunk:
        case vst::effSetProgram:
        case vst::effProcessEvents:
            blockPending_ = true;
            break;
        case vst::effSetSampleRate:
            prepared_ = false;
            settingsChanged_ = true;
            break;
        case vst::effSetBlockSize:
            prepared_ = false;
            settingsChanged_ = true;
            announcedBlock_ = static_cast<int32_t>(value);
            if (value > largestBlock_) largestBlock_ = value;
            break;
        case vst::effMainsChanged:
            if (value != 0) prepared_ = true;
            break;
        default:
            break;
        }
    }

    vst::AEffect* effect_;
    Startup startup_;
    std::vector<float> defaults_;
    bool blockPending_ = false;
    bool prepared_ = false;
    bool preparedAfterStart_ = false;
    bool settingsChanged_ = false;
    int32_t announcedBlock_ = kNewBlockSize;
    intptr_t largestBlock_ = 0;
};

// Runs one input: body(std::unique_ptr<Vst2Effect>&) on the run's shared
// instance (made with `startup`), restored first, or replaced when it is not
// reusable; a body may replace the instance itself, as after effClose. With
// VELLUMCREST_FUZZ_CHECK_RESTORE=1 the input first runs on a new instance,
// and both runs must leave the same transcript: proof that restore leaves
// nothing of earlier inputs behind.
template <class Body>
int runInput(Startup startup, Body&& body) {
    static std::unique_ptr<Vst2Effect> shared;
    if (shared && shared->reusable()) {
        shared->restore();
    } else {
        shared.reset();
        shared = std::make_unique<Vst2Effect>(startup);
    }
    runChecked(shared, [&] { return std::make_unique<Vst2Effect>(startup); }, body);
    return 0;
}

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
    // Up to n bytes (fewer at the end of the input), copied.
    std::vector<uint8_t> bytes(size_t n) {
        n = n < left() ? n : left();
        std::vector<uint8_t> v(data_ + at_, data_ + at_ + n);
        at_ += n;
        return v;
    }
    // Up to n bytes (fewer at the end of the input) in place: `length` of
    // them from the returned pointer.
    const uint8_t* view(size_t n, size_t& length) {
        length = n < left() ? n : left();
        const uint8_t* p = data_ + at_;
        at_ += length;
        return p;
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

// An audio channel between guard zones, like a Guarded buffer, but made once
// for blocks of up to `capacity` frames: each block lays the channel out from
// the start of the heap block (front guard, samples, back guard) and poisons
// the rest for AddressSanitizer, so an access beyond either guard faults
// exactly as it would beyond an exact heap block.
class GuardedChannel {
public:
    static constexpr size_t kGuard = Guarded::kGuard;
    static constexpr uint8_t kPattern = Guarded::kPattern;
    // ASan tracks poison in 8-byte granules from the start of the heap block.
    static constexpr size_t kGranule = 8;

    explicit GuardedChannel(int32_t capacity)
        : bytes_(sizeof(float) * static_cast<size_t>(capacity) + 2 * kGuard + kGranule),
          block_(new uint8_t[bytes_]) {}
    ~GuardedChannel() { __asan_unpoison_memory_region(block_.get(), bytes_); }
    GuardedChannel(const GuardedChannel&) = delete;
    GuardedChannel& operator=(const GuardedChannel&) = delete;

    // Fuzzing thread, between blocks. `frames` samples of zero (frames <= capacity).
    void layout(int32_t frames) {
        size_ = sizeof(float) * static_cast<size_t>(frames);
        // The back guard runs to a granule boundary, where the poison starts.
        const size_t end = (2 * kGuard + size_ + kGranule - 1) / kGranule * kGranule;
        back_ = end - kGuard - size_;
        __asan_unpoison_memory_region(block_.get(), end);
        std::memset(block_.get(), kPattern, kGuard);
        std::memset(block_.get() + kGuard, 0, size_);
        std::memset(block_.get() + kGuard + size_, kPattern, back_);
        __asan_poison_memory_region(block_.get() + end, bytes_ - end);
    }
    float* samples() { return reinterpret_cast<float*>(block_.get() + kGuard); }
    // Both guard zones untouched, or the run stops.
    void check() const {
        const uint8_t* b = block_.get();
        if (!isPattern(b, kGuard) || !isPattern(b + kGuard + size_, back_)) fail();
    }

private:
    // n bytes of kPattern, compared eight at a time.
    static bool isPattern(const uint8_t* p, size_t n) {
        constexpr uint64_t kWord = 0x0101010101010101ull * kPattern;
        uint64_t differ = 0;
        size_t k = 0;
        for (; k + 8 <= n; k += 8) {
            uint64_t w;
            std::memcpy(&w, p + k, sizeof w);
            differ |= w ^ kWord;
        }
        for (; k < n; ++k) differ |= p[k] ^ kPattern;
        return differ == 0;
    }

    size_t bytes_;
    std::unique_ptr<uint8_t[]> block_;
    size_t size_ = 0;
    size_t back_ = kGuard;
};

// Stereo audio with guarded channels, for blocks of up to `capacity` frames.
struct GuardedStereo {
    explicit GuardedStereo(int32_t capacity) : left(capacity), right(capacity) {}
    void layout(int32_t frames) {
        left.layout(frames);
        right.layout(frames);
    }
    float* l() { return left.samples(); }
    float* r() { return right.samples(); }
    void check() const {
        left.check();
        right.check();
    }
    GuardedChannel left, right;
};

// The per-sample loops of fillBlock, without coverage instrumentation (see
// allClean): which source a block takes is decided, and counted, once per
// block in fillBlock itself.
namespace fill {

// Raw float pairs, repeated when there are fewer than `frames`.
__attribute__((no_sanitize("coverage"))) inline void raw(const uint8_t* bytes, size_t pairs, float* l, float* r,
                                                        uint32_t frames) {
    for (uint32_t j = 0; j < frames; ++j) {
        const size_t at = 8u * (j % pairs);
        std::memcpy(&l[j], bytes + at, 4);
        std::memcpy(&r[j], bytes + at + 4, 4);
    }
}

// The sine source of phase k / 16 at frame k (k >= 1), as floats: computed
// once for the first kFrames frames of an instance's input, which is all
// most inputs use.
struct Sines {
    static constexpr uint32_t kFrames = 32768;
    std::vector<float> left, right;
    static const Sines& table() {
        static const Sines sines = [] {
            Sines s;
            s.left.resize(kFrames + 1);
            s.right.resize(kFrames + 1);
            for (uint32_t k = 1; k <= kFrames; ++k) {
                const double phase = 0.0625 * static_cast<double>(k);
                s.left[k] = static_cast<float>(std::sin(phase));
                s.right[k] = static_cast<float>(std::cos(phase * 1.01));
            }
            return s;
        }();
        return sines;
    }
};

// `phase` advances by 1/16 per frame, a sum that stays exact: frame k of the
// source is phase k / 16, whether it comes from the table or not.
__attribute__((no_sanitize("coverage"))) inline void sine(double& phase, float amplitude, float* l, float* r,
                                                         uint32_t frames) {
    const Sines& sines = Sines::table();
    for (uint32_t j = 0; j < frames; ++j) {
        phase += 0.0625;
        const double k = phase * 16.0;
        if (k <= static_cast<double>(Sines::kFrames)) {
            const auto at = static_cast<uint32_t>(k);
            l[j] = amplitude * sines.left[at];
            r[j] = amplitude * sines.right[at];
        } else {
            l[j] = amplitude * static_cast<float>(std::sin(phase));
            r[j] = amplitude * static_cast<float>(std::cos(phase * 1.01));
        }
    }
}

__attribute__((no_sanitize("coverage"))) inline void zeros(float* l, float* r, uint32_t frames) {
    std::memset(l, 0, sizeof(float) * frames);
    std::memset(r, 0, sizeof(float) * frames);
}

__attribute__((no_sanitize("coverage"))) inline void special(uint8_t source, float* l, float* r, uint32_t frames) {
    for (uint32_t j = 0; j < frames; ++j) {
        l[j] = kSpecialSamples[(j + source) % 8];
        r[j] = kSpecialSamples[(j * 3 + source) % 8];
    }
}

}  // namespace fill

// One block's input for the harnesses of the other formats, by the low two
// bits of `source`: raw float pairs read from the input (repeated when it
// runs short), a tone of the running `phase` at the amplitude in bits 2..5,
// silence, or the special samples.
inline void fillBlock(Reader& in, uint8_t source, double& phase, float* l, float* r, uint32_t frames) {
    switch (source & 3) {
    case 0: {
        size_t length = 0;
        const uint8_t* raw = in.view(8u * static_cast<size_t>(frames), length);
        if (length >= 8) {
            fill::raw(raw, length / 8, l, r, frames);
        } else {
            fill::zeros(l, r, frames);
        }
        break;
    }
    case 1:
        fill::sine(phase, static_cast<float>(source >> 2 & 0x0F) / 4.0f, l, r, frames);
        break;
    case 2:
        fill::zeros(l, r, frames);
        break;
    default:
        fill::special(source, l, r, frames);
        break;
    }
}

}  // namespace fuzzhost
