// Fuzz target: processReplacing with any block lengths, any sample values
// (NaN, infinities, denormals, huge values straight from the input bytes),
// parameter changes between blocks (any float, also outside 0..1 and NaN),
// in-place processing, state loads, suspend and resume, rate changes and the
// host's time information. Nothing may crash, trip a sanitizer or write
// outside the output buffers; every parameter (the meters included) stays
// within 0..1; and once the input has been finite and within +-1e30 for long
// enough to flush every history, the output is finite. Each input does a
// bounded amount of work (kMostFrames).
//
// Input: a header (rate byte, announced block size u16), then operations:
//   0x00..0x5F  setParameter: index = op % 13 (two beyond the last), value
//               raw float when the next byte is odd, else byte / 255
//   0x60..0xBF  a block: length u16 (see blockLength: 1..4096), source byte
//               (raw floats from the input, a sine, silence, or a pattern of
//               special values), in-place when the source byte's top bit is set
//   0xC0..0xCF  effSetChunk with the chunk saved at the start
//   0xD0..0xDF  suspend and resume
//   0xE0..0xEF  a new sample rate (takes effect at the next block)
//   0xF0..0xFF  the host answers time information from the input, or stops
#include <cfloat>
#include <cmath>
#include <limits>
#include <vector>

#include "fuzz/FuzzHost.h"

namespace {

constexpr float kRates[8] = {44100.0f, 48000.0f, 96000.0f, 192000.0f, 22050.0f, 8000.0f, 0.0f, -1.0f};
constexpr int32_t kLongestBlock = 4096;
// Work per input, in frames processed, to keep every input cheap: enough for
// the 2 s peak hold to run out at 8 kHz (16000 frames) with two longest
// blocks after it, and for the finite-output check after
// fuzzhost::kFlushFrames to cover many blocks. A reset (suspend and resume,
// or the one a state load asks for) counts as kResetWork frames and a rate
// change, which prepares and resets, as twice that: each clears the
// 16384-frame dry rings, which takes about as long as processing that many
// frames.
constexpr int64_t kMostFrames = 16384 + 2 * kLongestBlock;
constexpr int64_t kResetWork = 256;

// Block length from its u16: the low 12 bits shifted right by the top 4,
// plus 1. Lengths 1..4096 (below 0x1000 the u16 is the length - 1), short
// blocks far more often than long ones, so that a typical input does many
// blocks cheaply and a long run still takes only a few long blocks.
int32_t blockLength(uint16_t v) { return 1 + ((v & 0x0FFF) >> (v >> 12)); }

// The sine source: left sin(phase), right cos(1.01 phase), phase advancing
// 1/16 per frame from the start of the input. Computed once for the most
// frames an input processes.
struct Sines {
    std::vector<float> left, right;
    static const Sines& table() {
        static const Sines sines = [] {
            Sines s;
            s.left.resize(kMostFrames + kLongestBlock);
            s.right.resize(kMostFrames + kLongestBlock);
            for (size_t k = 0; k < s.left.size(); ++k) {
                const double phase = 0.0625 * static_cast<double>(k + 1);
                s.left[k] = static_cast<float>(std::sin(phase));
                s.right[k] = static_cast<float>(std::cos(phase * 1.01));
            }
            return s;
        }();
        return sines;
    }
};

void run(fuzzhost::Vst2Effect& plugin, const uint8_t* data, size_t size) {
    static fuzzhost::GuardedStereo audio(kLongestBlock), out(kLongestBlock);
    fuzzhost::Reader in(data, size);
    plugin.dispatch(vst::effSetSampleRate, 0, 0, nullptr, kRates[in.byte() % 8]);
    plugin.dispatch(vst::effSetBlockSize, 0, in.u16() % 8193);
    plugin.dispatch(vst::effMainsChanged, 0, 1);

    fuzzhost::Guarded slot(sizeof(void*));
    const intptr_t length = plugin.dispatch(vst::effGetChunk, 0, 0, slot.data());
    void* saved = nullptr;
    std::memcpy(&saved, slot.data(), sizeof saved);
    const std::vector<uint8_t> chunk(static_cast<uint8_t*>(saved), static_cast<uint8_t*>(saved) + length);

    int64_t cleanFrames = 0, work = 0;
    size_t sineFrames = 0;
    while (!in.empty() && work < kMostFrames) {
        const uint8_t op = in.byte();
        if (op < 0x60) {
            const int32_t index = op % 13;
            const float v = (in.byte() & 1) ? in.rawFloat() : static_cast<float>(in.byte()) / 255.0f;
            plugin.setParameter(index, v);
        } else if (op < 0xC0) {
            const int32_t n = blockLength(in.u16());
            const uint8_t source = in.byte();
            audio.layout(n);
            out.layout(n);
            float* l = audio.l();
            float* r = audio.r();
            bool blockClean = true;
            switch (source & 3) {
            case 0: {  // raw floats, repeated when the input runs short
                size_t rawSize = 0;
                const uint8_t* raw = in.view(8u * static_cast<size_t>(n), rawSize);
                const int32_t pairs = static_cast<int32_t>(rawSize / 8);
                for (int32_t j = 0, k = 0; j < n && pairs > 0; ++j, k = k + 1 < pairs ? k + 1 : 0) {
                    std::memcpy(&l[j], raw + 8 * k, 4);
                    std::memcpy(&r[j], raw + 8 * k + 4, 4);
                }
                blockClean = fuzzhost::allClean(l, r, n);
                break;
            }
            case 1: {  // sines of the input's running phase
                const float amplitude = static_cast<float>(source >> 2 & 0x1F) / 8.0f;
                const Sines& sines = Sines::table();
                for (int32_t j = 0; j < n; ++j, ++sineFrames) {
                    l[j] = amplitude * sines.left[sineFrames];
                    r[j] = amplitude * sines.right[sineFrames];
                }
                break;
            }
            case 2:  // silence (laid out as zeros)
                break;
            default:
                for (int32_t j = 0; j < n; ++j) {
                    l[j] = fuzzhost::kSpecialSamples[(j + source) % 8];
                    r[j] = fuzzhost::kSpecialSamples[(j * 3 + source) % 8];
                }
                blockClean = fuzzhost::allClean(l, r, n);
                break;
            }
            const bool inPlace = (source & 0x80) != 0;
            float* inputs[2] = {audio.l(), audio.r()};
            float* outputs[2] = {inPlace ? audio.l() : out.l(), inPlace ? audio.r() : out.r()};
            plugin.process(inputs, outputs, n);
            audio.check();
            out.check();
            cleanFrames = blockClean ? cleanFrames + n : 0;
            if (blockClean && cleanFrames - n >= fuzzhost::kFlushFrames && !fuzzhost::allFinite(outputs[0], outputs[1], n))
                fuzzhost::fail();
            work += n;
        } else if (op < 0xD0) {
            std::vector<uint8_t> copy = chunk;
            plugin.dispatch(vst::effSetChunk, 0, static_cast<intptr_t>(copy.size()), copy.data());
            work += kResetWork;
        } else if (op < 0xE0) {
            plugin.dispatch(vst::effMainsChanged, 0, 0);
            plugin.dispatch(vst::effMainsChanged, 0, 1);
            work += kResetWork;
        } else if (op < 0xF0) {
            plugin.dispatch(vst::effSetSampleRate, 0, 0, nullptr, kRates[op % 8]);
            work += 2 * kResetWork;
        } else {
            fuzzhost::answerTime() = (op & 1) != 0;
            vst::VstTimeInfo& t = fuzzhost::timeInfo();
            t.samplePos = in.rawDouble();
            t.ppqPos = in.rawDouble();
            t.tempo = in.rawDouble();
            t.timeSigNumerator = static_cast<int32_t>(in.u32());
            t.flags = static_cast<int32_t>(in.u32());
        }
        plugin.checkParameters();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return fuzzhost::runInput({}, [&](std::unique_ptr<fuzzhost::Vst2Effect>& plugin) { run(*plugin, data, size); });
}
