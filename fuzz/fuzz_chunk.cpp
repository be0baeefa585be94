// Fuzz target: state loading through effSetChunk, with any bytes of any
// length. Whatever the chunk, every parameter stays within 0..1, the state
// the plug-in then saves loads back to the very same bytes, and the plug-in
// still processes a block into finite output.
#include <cmath>
#include <vector>

#include "fuzz/FuzzHost.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzhost::Plugin plugin;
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

    std::vector<uint8_t> again = first;
    if (plugin.dispatch(vst::effSetChunk, 0, static_cast<intptr_t>(again.size()), again.data()) != 1)
        fuzzhost::fail();
    const intptr_t length2 = plugin.dispatch(vst::effGetChunk, 0, 0, slot.data());
    std::memcpy(&saved, slot.data(), sizeof saved);
    if (length2 != length || std::memcmp(saved, first.data(), first.size()) != 0) fuzzhost::fail();

    // One block of a -12 dBFS sine through whatever settings were loaded.
    plugin.dispatch(vst::effSetSampleRate, 0, 0, nullptr, 48000.0f);
    plugin.dispatch(vst::effSetBlockSize, 0, 256);
    plugin.dispatch(vst::effMainsChanged, 0, 1);
    fuzzhost::GuardedStereo in(256), out(256);
    for (int32_t j = 0; j < 256; ++j) in.l()[j] = in.r()[j] = 0.25f * std::sin(0.05f * static_cast<float>(j));
    float* inputs[2] = {in.l(), in.r()};
    float* outputs[2] = {out.l(), out.r()};
    for (int k = 0; k < 4; ++k) plugin.effect()->processReplacing(plugin.effect(), inputs, outputs, 256);
    out.check();
    for (int32_t j = 0; j < 256; ++j)
        if (!std::isfinite(out.l()[j]) || !std::isfinite(out.r()[j])) fuzzhost::fail();
    plugin.checkParameters();
    return 0;
}
