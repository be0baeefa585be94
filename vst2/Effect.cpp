// The binding object's life, its host reports and the state chunk.
#include <atomic>

#include "framework/BlockRunner.h"
#include "framework/StateCodec.h"
#include "vst2/Binding.h"

namespace vst2binding {

namespace {

// Any host thread. Stores one normalised value (limited to 0..1).
void setParameterTrampoline(vst::AEffect* effect, int32_t index, float value) {
    if (index < 0) return;
    Effect* binding = Effect::of(effect);
    if (!binding) return;
    // parameterChanged is the plug-in's own code: nothing it throws may
    // reach the host.
    try {
        binding->plugin.setParameterNormalised(index, value);
    } catch (...) {
    }
}

// Any host thread. Reads one normalised value; 0 for a bad index.
float getParameterTrampoline(vst::AEffect* effect, int32_t index) {
    if (index < 0) return 0.0f;
    Effect* binding = Effect::of(effect);
    if (!binding) return 0.0f;
    return binding->plugin.getParameterNormalised(index);
}

// Audio thread. One block through the processing frame.
void processReplacingTrampoline(vst::AEffect* effect, float** inputs, float** outputs,
                                int32_t sampleFrames) {
    if (sampleFrames < 1) return;
    Effect* binding = Effect::of(effect);
    if (!binding) return;
    binding->processingFrame(inputs, outputs, sampleFrames);
}

}  // namespace

Effect::Effect(Plugin* owned, vst::HostCallback callback)
    : hostCallback(callback), plugin(*owned) {
    record.magic = vst::kEffectMagic;
    record.dispatcher = &dispatcher;
    record.setParameter = &setParameterTrampoline;
    record.getParameter = &getParameterTrampoline;
    record.processReplacing = &processReplacingTrampoline;
    record.numPrograms = plugin.programs.empty() ? 1 : static_cast<int32_t>(plugin.programs.size());
    record.numParams = plugin.parameterCount();
    record.numInputs = plugin.numInputs;
    record.numOutputs = plugin.numOutputs;
    record.flags = vst::effFlagsCanReplacing | vst::effFlagsProgramChunks |
                   (static_cast<int32_t>(isSynth) << 8);
    record.initialDelay = plugin.latency;
    record.ioRatio = 1.0f;
    record.object = this;
    record.uniqueID = uniqueId;
    record.version = version;
    plugin.reports = this;
}

Effect::~Effect() { delete &plugin; }

void Effect::resume() {
    plugin.activate();
    inputEventCount = 0;
}

void Effect::buildStateChunk() { statecodec::save(plugin, chunkBuffer); }

bool Effect::loadStateChunk(const void* data, size_t length) {
    return statecodec::load(plugin, data, length);
}

void Effect::readOutChanged(int32_t index, float normalised) { automate(index, normalised); }

void Effect::valueAnnounced(int32_t index, float normalised) { automate(index, normalised); }

void Effect::automate(int32_t index, float normalised) {
    if (hostCallback != nullptr)
        hostCallback(&record, vst::audioMasterAutomate, index, 0, nullptr, normalised);
}

}  // namespace vst2binding
