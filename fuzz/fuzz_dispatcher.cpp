// Fuzz target: the dispatcher, driven by a sequence of calls with any opcode
// (also outside the table), index and value, any float, and host buffers of
// the sizes a host must provide for the opcode, each between guard zones.
// Blocks of audio are processed in between, so set-up opcodes meet a running
// plug-in (8192 frames per input in all; later blocks have one frame).
// Nothing may crash, trip a sanitizer, write outside a buffer, leave a
// parameter outside 0..1 or leave a text without its NUL.
//
// Input: records of
//   op (1 byte)      0..0xEF: opcode op % 84 - 2 (so -2..81); 0xF0..0xFF: a block
//   index (1 byte)   signed
//   value (4 bytes)  little-endian int32
//   opt (4 bytes)    raw float bits
//   then, for opcodes that read from the host, a length byte and that many
//   bytes (texts, chunks, events); a block reads a u16 length instead.
#include <cmath>
#include <memory>
#include <vector>

#include "fuzz/FuzzHost.h"

namespace {

// Bytes a host must provide for an opcode's output buffer (0: none read).
size_t outputSize(int32_t opcode) {
    switch (opcode) {
    case vst::effGetProgramName:
    case vst::effGetProgramNameIndexed:
        return 25;
    case vst::effGetParamLabel:
    case vst::effGetParamDisplay:
    case vst::effGetParamName:
        return 32;
    case vst::effGetEffectName:
        return 33;
    case vst::effGetVendorString:
    case vst::effGetProductString:
        return 65;
    case vst::effGetInputProperties:
    case vst::effGetOutputProperties:
        return sizeof(vst::VstPinProperties);
    case vst::effGetParameterProperties:
        return sizeof(vst::VstParameterProperties);
    case vst::effGetChunk:
        return sizeof(void*);
    default:
        return 0;
    }
}

bool writesText(int32_t opcode) {
    return opcode == vst::effGetProgramName || opcode == vst::effGetProgramNameIndexed ||
           opcode == vst::effGetParamLabel || opcode == vst::effGetParamDisplay ||
           opcode == vst::effGetParamName || opcode == vst::effGetEffectName ||
           opcode == vst::effGetVendorString || opcode == vst::effGetProductString;
}

// Frames of audio per input. Later block records still run a block, of one
// frame, so that set-up opcodes keep meeting a running plug-in.
constexpr int64_t kMostFrames = 8192;
constexpr int32_t kLongestBlock = 512;

void processBlock(fuzzhost::Vst2Effect& plugin, fuzzhost::Reader& in, int64_t& budget) {
    // Two sines, made once.
    static const std::vector<float> sines = [] {
        std::vector<float> v(2 * kLongestBlock);
        for (int32_t j = 0; j < kLongestBlock; ++j) {
            v[static_cast<size_t>(j)] = 0.3f * std::sin(0.031f * static_cast<float>(j));
            v[static_cast<size_t>(kLongestBlock + j)] = 0.3f * std::sin(0.017f * static_cast<float>(j));
        }
        return v;
    }();
    static fuzzhost::GuardedStereo audio(kLongestBlock), out(kLongestBlock);
    int32_t n = 1 + in.u16() % kLongestBlock;
    if (n > budget) n = budget > 1 ? static_cast<int32_t>(budget) : 1;
    budget -= n;
    audio.layout(n);
    out.layout(n);
    std::memcpy(audio.l(), sines.data(), sizeof(float) * static_cast<size_t>(n));
    std::memcpy(audio.r(), sines.data() + kLongestBlock, sizeof(float) * static_cast<size_t>(n));
    float* inputs[2] = {audio.l(), audio.r()};
    float* outputs[2] = {out.l(), out.r()};
    plugin.process(inputs, outputs, n);
    audio.check();
    out.check();
}

void run(std::unique_ptr<fuzzhost::Vst2Effect>& plugin, const uint8_t* data, size_t size) {
    fuzzhost::Reader in(data, size);
    int64_t budget = kMostFrames;
    for (int calls = 0; !in.empty() && calls < 256; ++calls) {
        const uint8_t op = in.byte();
        if (op >= 0xF0) {
            processBlock(*plugin, in, budget);
            continue;
        }
        const int32_t opcode = op % 84 - 2;
        const int32_t index = static_cast<int8_t>(in.byte());
        const auto value = static_cast<int32_t>(in.u32());
        const float opt = in.rawFloat();

        if (opcode == vst::effClose) {  // the record is gone: start a new instance
            plugin->close();
            plugin = std::make_unique<fuzzhost::Vst2Effect>();
            continue;
        }
        if (opcode == vst::effSetChunk) {
            std::vector<uint8_t> chunk = in.bytes(in.byte() * 2u);
            plugin->dispatch(opcode, index, static_cast<intptr_t>(chunk.size()),
                             chunk.empty() ? nullptr : chunk.data(), opt);
        } else if (opcode == vst::effProcessEvents) {
            const int count = in.byte() % 8;
            std::vector<vst::VstMidiEvent> events(static_cast<size_t>(count));
            vst::VstEventsN<8> list{};
            list.numEvents = count;
            for (int k = 0; k < count; ++k) {
                vst::VstMidiEvent& ev = events[static_cast<size_t>(k)];
                ev = {};
                ev.type = in.byte() % 3;  // 1 is MIDI; others must be skipped
                ev.byteSize = sizeof ev;
                ev.deltaFrames = static_cast<int32_t>(in.u32() % 8192) - 2048;
                ev.midiData[0] = static_cast<char>(in.byte());
                ev.midiData[1] = static_cast<char>(in.byte());
                ev.midiData[2] = static_cast<char>(in.byte());
                list.events[k] = in.byte() % 16 == 0 ? nullptr : reinterpret_cast<vst::VstEvent*>(&ev);
            }
            plugin->dispatch(opcode, index, value, &list, opt);
        } else if (opcode == vst::effCanDo || opcode == vst::effString2Parameter ||
                   opcode == vst::effSetProgramName) {
            std::vector<uint8_t> bytes = in.bytes(in.byte() % 64);
            std::vector<char> text(bytes.begin(), bytes.end());
            text.push_back('\0');
            plugin->dispatch(opcode, index, value, text.data(), opt);
        } else if (const size_t n = outputSize(opcode); n > 0) {
            fuzzhost::Guarded buffer(n, 0x5A);
            // A null pointer now and then: answered without writing.
            void* ptr = (value & 0xF) == 0xF ? nullptr : buffer.data();
            const intptr_t result = plugin->dispatch(opcode, index, value, ptr, opt);
            if (ptr && writesText(opcode) && buffer.data()[0] != 0x5A) buffer.checkText();
            buffer.check();
            // The transcript takes what the buffer shows; for a chunk, the
            // bytes its address points to.
            if (ptr && opcode == vst::effGetChunk) {
                void* saved = nullptr;
                std::memcpy(&saved, buffer.data(), sizeof saved);
                if (saved && result > 0) fuzzhost::transcript().add(saved, static_cast<size_t>(result));
            } else if (ptr) {
                fuzzhost::transcript().add(buffer.data(), n);
            }
        } else if (opcode == vst::effSetBlockSize) {
            // Hosts announce real block sizes; keep them within what a host
            // could send so that a run stays fast.
            plugin->dispatch(opcode, index, value % 65536, nullptr, opt);
        } else {
            // Opcodes that read no buffer get a guarded scrap buffer anyway.
            fuzzhost::Guarded scrap(256);
            plugin->dispatch(opcode, index, value, scrap.data(), opt);
            scrap.check();
        }
        plugin->checkParameters();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return fuzzhost::runInput({}, [&](std::unique_ptr<fuzzhost::Vst2Effect>& plugin) { run(plugin, data, size); });
}
