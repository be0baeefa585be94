// The library's only export, VSTPluginMain, and the parameter and processing
// trampolines of the effect record.
#include <cstdlib>
#include <new>

#include "framework/Plugin.h"
#include "vst2/Binding.h"

namespace {

Plugin* pluginOf(vst::AEffect* effect) {
    return effect ? static_cast<Plugin*>(effect->object) : nullptr;
}

// Any host thread. Stores one normalised value (limited to 0..1).
void setParameterTrampoline(vst::AEffect* effect, int32_t index, float value) {
    if (index < 0) return;
    Plugin* plugin = pluginOf(effect);
    if (!plugin) return;
    // parameterChanged is the plug-in's own code: nothing it throws may
    // reach the host.
    try {
        plugin->setParameterNormalised(index, value);
    } catch (...) {
    }
}

// Any host thread. Reads one normalised value; 0 for a bad index.
float getParameterTrampoline(vst::AEffect* effect, int32_t index) {
    if (index < 0) return 0.0f;
    Plugin* plugin = pluginOf(effect);
    if (!plugin) return 0.0f;
    return plugin->getParameterNormalised(index);
}

// Audio thread. One block through the processing frame.
void processReplacingTrampoline(vst::AEffect* effect, float** inputs, float** outputs,
                                int32_t sampleFrames) {
    if (sampleFrames < 1) return;
    Plugin* plugin = pluginOf(effect);
    if (!plugin) return;
    plugin->processingFrame(inputs, outputs, sampleFrames);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) vst::AEffect* VSTPluginMain(
    vst::HostCallback hostCallback) {
    if (hostCallback &&
        hostCallback(nullptr, vst::audioMasterVersion, 0, 0, nullptr, 0.0f) == 0)
        return nullptr;

    // No exception may reach the host: a plug-in that cannot be built is
    // reported as a null record.
    Plugin* plugin = nullptr;
    try {
        plugin = createPlugin();
    } catch (...) {
        return nullptr;
    }
    if (!plugin) return nullptr;

    auto* effect = static_cast<vst::AEffect*>(std::calloc(1, sizeof(vst::AEffect)));
    if (!effect) {
        delete plugin;
        return nullptr;
    }
    effect->magic = vst::kEffectMagic;
    effect->dispatcher = &binding::dispatcher;
    effect->setParameter = &setParameterTrampoline;
    effect->getParameter = &getParameterTrampoline;
    effect->numPrograms = plugin->programs.empty() ? 1 : static_cast<int32_t>(plugin->programs.size());
    effect->numParams = plugin->parameterCount();
    effect->numInputs = plugin->numInputs;
    effect->numOutputs = plugin->numOutputs;
    effect->flags = vst::effFlagsCanReplacing | vst::effFlagsProgramChunks |
                    (static_cast<int32_t>(plugin->isSynth) << 8);
    effect->initialDelay = plugin->initialDelay;
    effect->ioRatio = 1.0f;
    effect->object = plugin;
    effect->uniqueID = plugin->uniqueId;
    effect->version = plugin->version;
    effect->processReplacing = &processReplacingTrampoline;

    plugin->effect = effect;
    plugin->hostCallback = hostCallback;
    return effect;
}
