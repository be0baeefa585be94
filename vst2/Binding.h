// The VST 2 binding's object: one per effect record. It owns the plug-in
// core object and holds everything that only VST 2 has: the effect record
// itself, the host callback, the plug-in's VST 2 identity, the MIDI input
// queue of effProcessEvents and the state chunk handed to the host. It
// translates the host's calls into the core's operations and reports
// read-outs and announcements with audioMasterAutomate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "compressor/Identity.h"
#include "framework/BlockRunner.h"
#include "framework/Plugin.h"
#include "vst2/VstAbi.h"

namespace vst2binding {

// The plug-in's identity as VST 2 hosts know it (compressor/Identity.h):
// the unique ID and the vendor version, the version's digits as one number.
inline constexpr int32_t kUniqueId = vellumcrest::kIdentity.vst2UniqueId;
inline constexpr int32_t kVendorVersion = vellumcrest::vst2Version();

class Effect final : public HostReports {
public:
    static constexpr int32_t kMaxEvents = 1024;

    // Entry point only. Takes ownership of `plugin` (non-null), fills the
    // effect record from it and becomes the plug-in's host reports.
    Effect(Plugin* plugin, vst::HostCallback hostCallback);
    // Host main thread at effClose (or the entry point on failure); deletes the plug-in.
    ~Effect();
    Effect(const Effect&) = delete;
    Effect& operator=(const Effect&) = delete;

    // Any thread. The binding object behind a record; null for a null record.
    static Effect* of(vst::AEffect* effect) {
        return effect ? static_cast<Effect*>(effect->object) : nullptr;
    }

    // Audio thread (processReplacing). One block through the core's block
    // runner with the host's time and the queued MIDI events.
    void processingFrame(float** inputs, float** outputs, int32_t frames);
    // Audio thread (effProcessEvents), just before processReplacing. Returns 1.
    int32_t queueEvents(const vst::VstEvents* events);
    // Host main thread (effMainsChanged on), never during a block.
    void resume();
    // Host main thread (effGetChunk). Rebuilds chunkBuffer.
    void buildStateChunk();
    // Host main thread (effSetChunk). True when the chunk was accepted.
    bool loadStateChunk(const void* data, size_t length);

    // HostReports: both become audioMasterAutomate, when the host can be called.
    void readOutChanged(int32_t index, float normalised) override;
    void valueAnnounced(int32_t index, float normalised) override;

    vst::AEffect record{};
    vst::HostCallback hostCallback = nullptr;
    Plugin& plugin;
    int32_t uniqueId = kUniqueId;
    int32_t version = kVendorVersion;
    bool isSynth = false;
    bool receivesMidi = false;
    bool sendsMidi = false;
    // The chunk last handed to the host: valid until the next effGetChunk or effClose.
    std::vector<uint8_t> chunkBuffer;
    // MIDI queued by effProcessEvents for the next block, in arrival order.
    MidiEvent inputEvents[kMaxEvents] = {};
    int32_t inputEventCount = 0;

private:
    void automate(int32_t index, float normalised);
    // Audio thread, inside the block runner: the queued events, sorted and
    // limited to the block, and the host's time information.
    static void fillContext(void* binding, ProcessContext& context, uint32_t frames);
};

// Host main thread (or audio thread for effProcessEvents). Routes an opcode.
intptr_t dispatcher(vst::AEffect* effect, int32_t opcode, int32_t index, intptr_t value,
                    void* ptr, float opt);

}  // namespace vst2binding
