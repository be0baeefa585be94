// ThreadSanitizer hammer test: while an audio thread processes music in
// blocks of changing length (MIDI intake included), other threads do what
// hosts do from theirs:
//   - two automation threads call setParameter and getParameter on every
//     index as fast as they can (hosts call these from any thread);
//   - one user-interface thread asks for display texts (effGetParamDisplay),
//     enters texts (effString2Parameter), saves and restores the state
//     (effGetChunk / effSetChunk, which make the next block reset) and reads
//     names, labels and properties.
// The dispatcher's opcodes come from a single thread, as the VST 2 threading
// model has it: a host runs them on its main or user-interface thread, except
// effProcessEvents, which arrives on the audio thread. Built with
// -fsanitize=thread, the run must end without a report (halt_on_error=1 turns
// any report into a failing exit status).
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "vst2/VstAbi.h"
#include "tests/robustness/TestSignal.h"

extern "C" vst::AEffect* VSTPluginMain(vst::HostCallback hostCallback);

namespace {

std::atomic<long> gAutomateCalls{0};

intptr_t hostCallback(vst::AEffect*, int32_t opcode, int32_t, intptr_t, void*, float) {
    switch (opcode) {
    case vst::audioMasterVersion:
        return 2400;
    case vst::audioMasterAutomate:
        gAutomateCalls.fetch_add(1, std::memory_order_relaxed);
        return 0;
    default:
        return 0;
    }
}

intptr_t dispatch(vst::AEffect* e, int32_t opcode, int32_t index = 0, intptr_t value = 0,
                  void* ptr = nullptr, float opt = 0.0f) {
    return e->dispatcher(e, opcode, index, value, ptr, opt);
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 20.0;  // of audio; the threads hammer for as long as it runs
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atof(argv[i + 1]);

    vst::AEffect* e = VSTPluginMain(&hostCallback);
    if (!e) {
        std::printf("the plug-in refused to instantiate\n");
        return 1;
    }
    dispatch(e, vst::effSetSampleRate, 0, 0, nullptr, 48000.0f);
    dispatch(e, vst::effSetBlockSize, 0, 1024);
    dispatch(e, vst::effMainsChanged, 0, 1);
    const int32_t params = e->numParams;

    std::atomic<bool> stop{false};
    std::atomic<long> blocks{0}, automation{0}, ui{0};

    std::thread audio([&] {
        const testsignal::Stereo music = testsignal::music(48000.0, 4.0);
        std::vector<float> outL(1024), outR(1024);
        vst::VstMidiEvent note{};
        note.type = vst::kVstMidiType;
        note.byteSize = sizeof note;
        note.midiData[0] = static_cast<char>(0x90);
        vst::VstEventsN<1> list{};
        list.numEvents = 1;
        list.events[0] = reinterpret_cast<vst::VstEvent*>(&note);
        const int32_t sizes[] = {512, 64, 1000, 7, 256, 1024, 33};
        const auto total = static_cast<long long>(seconds * 48000.0);
        int32_t position = 0;
        for (long long done = 0; done < total;) {
            const int32_t n = sizes[blocks.load(std::memory_order_relaxed) % 7];
            if (position + n > music.frames()) position = 0;
            float* in[2] = {const_cast<float*>(music.left.data() + position),
                            const_cast<float*>(music.right.data() + position)};
            float* out[2] = {outL.data(), outR.data()};
            dispatch(e, vst::effProcessEvents, 0, 0, &list);
            e->processReplacing(e, in, out, n);
            position += n;
            done += n;
            blocks.fetch_add(1, std::memory_order_relaxed);
        }
        stop.store(true);
    });

    auto automate = [&](unsigned seed) {
        uint32_t x = seed;
        while (!stop.load(std::memory_order_relaxed)) {
            x = x * 1664525u + 1013904223u;
            const auto index = static_cast<int32_t>((x >> 8) % static_cast<uint32_t>(params));
            // Keep "quality" and "power" mostly still so that whole switches
            // and fades run; everything else moves freely.
            float v = static_cast<float>(x >> 8) / 16777216.0f;
            if ((index == 5 || index == 10) && (x & 0xF00000u) != 0) v = e->getParameter(e, index);
            e->setParameter(e, index, v);
            volatile float readBack = e->getParameter(e, (index + 3) % params);
            (void)readBack;
            automation.fetch_add(1, std::memory_order_relaxed);
        }
    };
    std::thread automation1(automate, 1u), automation2(automate, 2u);

    std::thread userInterface([&] {
        char text[256];
        vst::VstParameterProperties properties;
        std::vector<uint8_t> saved;
        const char* entries[][2] = {{"1", "-12.5"}, {"2", "10"}, {"0", "Maximize"}, {"5", "2x"},
                                    {"5", "Native"}, {"10", "0"}, {"10", "1"}, {"4", "Auto"},
                                    {"9", "90 Hz"}, {"1", "nonsense"}};
        long k = 0;
        while (!stop.load(std::memory_order_relaxed)) {
            for (int32_t i = 0; i < params; ++i) {
                dispatch(e, vst::effGetParamDisplay, i, 0, text);
                dispatch(e, vst::effGetParamName, i, 0, text);
                dispatch(e, vst::effGetParamLabel, i, 0, text);
                dispatch(e, vst::effGetParameterProperties, i, 0, &properties);
            }
            const auto& entry = entries[k % 10];
            std::snprintf(text, sizeof text, "%s", entry[1]);
            dispatch(e, vst::effString2Parameter, std::atoi(entry[0]), 0, text);
            if (k % 4 == 0) {
                void* chunk = nullptr;
                const intptr_t length = dispatch(e, vst::effGetChunk, 0, 0, &chunk);
                if (length > 0 && chunk)
                    saved.assign(static_cast<uint8_t*>(chunk), static_cast<uint8_t*>(chunk) + length);
            }
            if (k % 4 == 2 && !saved.empty()) {
                std::vector<uint8_t> copy = saved;
                dispatch(e, vst::effSetChunk, 0, static_cast<intptr_t>(copy.size()), copy.data());
            }
            if (k % 16 == 5) dispatch(e, vst::effSetProgram, 0, 0);
            ++k;
            ui.fetch_add(1, std::memory_order_relaxed);
        }
    });

    audio.join();
    automation1.join();
    automation2.join();
    userInterface.join();
    dispatch(e, vst::effMainsChanged, 0, 0);
    dispatch(e, vst::effClose);
    std::printf("tsan hammer: %ld blocks, %ld automation calls, %ld user-interface rounds, "
                "%ld host notifications\n",
                blocks.load(), automation.load(), ui.load(), gAutomateCalls.load());
    // Each side must have run while the others did, or nothing was tested.
    const bool overlapped = blocks.load() > 100 && automation.load() > 1000 && ui.load() > 10;
    if (!overlapped) std::printf("the threads did not overlap enough\n");
    return overlapped ? 0 : 1;
}
