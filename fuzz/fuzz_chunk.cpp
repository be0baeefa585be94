// Fuzz target: state loading through effSetChunk into a running plug-in
// (48 kHz, 64-frame blocks), with any bytes of any length. Whatever the
// chunk, every parameter stays within 0..1, the state the plug-in then saves
// loads back to the very same bytes, and the plug-in still processes audio
// into finite output.
#include <cmath>
#include <vector>

#include "fuzz/FuzzHost.h"

namespace {

// Audio after the load: kBlocks blocks of kFrames frames, 256 frames in all,
// past the plug-in's 127 frames of latency.
constexpr int32_t kFrames = 64;
constexpr int32_t kBlocks = 4;

void run(fuzzhost::Vst2Effect& plugin, const uint8_t* data, size_t size) {
    // An exact heap copy: a read past the announced length is an overflow.
    std::vector<uint8_t> chunk(data, data + size);
    plugin.dispatch(vst::effSetChunk, 0, static_cast<intptr_t>(size), size ? chunk.data() : nullptr);
    plugin.checkParameters();

    fuzzhost::Guarded slot(sizeof(void*));
    const intptr_t length = plugin.dispatch(vst::effGetChunk, 0, 0, slot.data());
    slot.check();
    void* saved = nullptr;
    std::memcpy(&saved, slot.data(), sizeof saved);
    if (length < 12 || saved == nullptr) fuzzhost::fail();
    const std::vector<uint8_t> first(static_cast<uint8_t*>(saved), static_cast<uint8_t*>(saved) + length);
    fuzzhost::transcript().add(first.data(), first.size());

    std::vector<uint8_t> again = first;
    if (plugin.dispatch(vst::effSetChunk, 0, static_cast<intptr_t>(again.size()), again.data()) != 1)
        fuzzhost::fail();
    const intptr_t length2 = plugin.dispatch(vst::effGetChunk, 0, 0, slot.data());
    std::memcpy(&saved, slot.data(), sizeof saved);
    if (length2 != length || std::memcmp(saved, first.data(), first.size()) != 0) fuzzhost::fail();

    // A -12 dBFS sine through whatever settings were loaded.
    static fuzzhost::GuardedStereo in(kFrames), out(kFrames);
    static const std::vector<float> sine = [] {
        std::vector<float> v(kBlocks * kFrames);
        for (size_t j = 0; j < v.size(); ++j) v[j] = 0.25f * std::sin(0.05f * static_cast<float>(j));
        return v;
    }();
    float* inputs[2] = {in.l(), in.r()};
    float* outputs[2] = {out.l(), out.r()};
    for (int k = 0; k < kBlocks; ++k) {
        in.layout(kFrames);
        out.layout(kFrames);
        std::memcpy(in.l(), sine.data() + k * kFrames, sizeof(float) * kFrames);
        std::memcpy(in.r(), sine.data() + k * kFrames, sizeof(float) * kFrames);
        plugin.process(inputs, outputs, kFrames);
        in.check();
        out.check();
        for (int32_t j = 0; j < kFrames; ++j)
            if (!std::isfinite(out.l()[j]) || !std::isfinite(out.r()[j])) fuzzhost::fail();
    }
    plugin.checkParameters();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A running plug-in: state loads reach it between blocks.
    const fuzzhost::Startup running{48000.0f, kFrames};
    return fuzzhost::runInput(running, [&](std::unique_ptr<fuzzhost::Vst2Effect>& plugin) { run(*plugin, data, size); });
}
