// Opcode routing of the effect record's dispatcher.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "vst2/Binding.h"
#include "vst2/HostText.h"
#include "vst2/Programs.h"

namespace {

constexpr intptr_t kMidiChannels = 16;

// effCanDo answers: 1 yes, -1 an explicit no, 0 unknown.
intptr_t canDo(const vst2binding::Effect& effect, const char* text) {
    const intptr_t receives = effect.isSynth || effect.receivesMidi ? 1 : -1;
    const intptr_t sends = effect.sendsMidi ? 1 : -1;
    struct Capability {
        const char* text;
        intptr_t answer;
    };
    const Capability table[] = {
        {"receiveVstEvents", receives}, {"receiveVstMidiEvent", receives},
        {"sendVstEvents", sends},       {"sendVstMidiEvent", sends},
        {"receiveVstTimeInfo", 1},      {"bypass", -1},
        {"offline", -1},
    };
    for (const Capability& c : table)
        if (std::strcmp(text, c.text) == 0) return c.answer;
    return 0;
}

bool validParameter(const Plugin& plugin, int32_t index) {
    return index >= 0 && index < plugin.parameterCount();
}

// float to int32 by truncation toward zero, saturating instead of leaving
// the range (a NaN gives 0).
int32_t truncateToInt32(float x) {
    constexpr float kLimit = 2147483648.0f;  // 2^31
    if (std::isnan(x)) return 0;
    if (x >= kLimit) return std::numeric_limits<int32_t>::max();
    if (x < -kLimit) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(x);
}

// Pin p of a side with `channels` pins; "In"/"Out" and the pin number from 1.
intptr_t pinProperties(int32_t pin, int32_t channels, const char* side, void* ptr) {
    if (pin < 0 || pin >= channels || !ptr) return 0;
    vst::VstPinProperties properties;
    std::memset(&properties, 0, sizeof properties);
    // Printed in full, then cut to the field (64 and 8 bytes with the NUL),
    // as snprintf into the field itself would cut it.
    char text[32];
    std::snprintf(text, sizeof text, "%s %d", side, pin + 1);
    vst2binding::copyBounded(properties.label, text, sizeof properties.label - 1);
    std::snprintf(text, sizeof text, "%s%d", side, pin + 1);
    vst2binding::copyBounded(properties.shortLabel, text, sizeof properties.shortLabel - 1);
    // An even pin with a partner forms a stereo pair with it.
    const bool stereo = pin % 2 == 0 && pin + 1 < channels;
    properties.flags = vst::kVstPinIsActive | (stereo ? vst::kVstPinIsStereo : 0);
    std::memcpy(ptr, &properties, sizeof properties);
    return 1;
}

intptr_t parameterProperties(const Plugin& plugin, int32_t index, void* ptr) {
    if (!validParameter(plugin, index) || !ptr) return 0;
    const Parameter& parameter = plugin.parameters[static_cast<size_t>(index)];
    vst::VstParameterProperties properties;
    std::memset(&properties, 0, sizeof properties);
    vst2binding::copyBounded(properties.label, parameter.name.c_str(), vst2binding::kPropertyLabelLimit);
    vst2binding::copyBounded(properties.shortLabel, parameter.name.c_str(),
                         vst2binding::kPropertyShortLimit);
    switch (parameter.kind) {
    case ParameterKind::Integer:
    case ParameterKind::Choice:
        properties.flags = vst::kVstParameterUsesIntegerMinMax | vst::kVstParameterUsesIntStep;
        properties.minInteger = truncateToInt32(parameter.minValue);
        properties.maxInteger = truncateToInt32(parameter.maxValue);
        properties.stepInteger = 1;
        properties.largeStepInteger = 1;
        break;
    case ParameterKind::Switch:
        properties.flags = vst::kVstParameterIsSwitch;
        break;
    case ParameterKind::Continuous:
    default:
        break;
    }
    std::memcpy(ptr, &properties, sizeof properties);
    return 1;
}

// One parameter text (label, display or name) into the host's buffer.
void parameterText(Plugin& plugin, int32_t opcode, int32_t index, void* ptr) {
    if (!validParameter(plugin, index) || !ptr) return;
    const Parameter& parameter = plugin.parameters[static_cast<size_t>(index)];
    char* text = static_cast<char*>(ptr);
    switch (opcode) {
    case vst::effGetParamLabel:
        vst2binding::copyBounded(text, parameter.label.c_str(), vst2binding::kParameterTextLimit);
        break;
    case vst::effGetParamDisplay:
        vst2binding::copyBounded(text, plugin.displayText(index).c_str(),
                             vst2binding::kParameterTextLimit);
        break;
    default:
        vst2binding::copyBounded(text, parameter.name.c_str(), vst2binding::kParameterTextLimit);
        break;
    }
}

intptr_t route(vst2binding::Effect& effect, int32_t opcode, int32_t index, intptr_t value, void* ptr,
               float opt) {
    Plugin& plugin = effect.plugin;
    switch (opcode) {
    case vst::effClose:  // host main thread; the record is gone afterwards
        delete &effect;
        return 0;
    case vst::effSetProgram:  // host main thread
        plugin.applyProgram(static_cast<int32_t>(value));
        return 0;
    case vst::effGetProgram:  // host main thread
        return plugin.currentProgram;
    case vst::effGetProgramName:  // host main thread
        vst2binding::currentProgramName(plugin, static_cast<char*>(ptr));
        return 0;
    case vst::effGetParamLabel:    // host main thread
    case vst::effGetParamDisplay:  // host main or user-interface thread
    case vst::effGetParamName:     // host main thread
        parameterText(plugin, opcode, index, ptr);
        return 0;
    case vst::effSetSampleRate:  // host main thread, never during a block; prepares later
        plugin.setAudioSettings(static_cast<double>(opt), plugin.maxBlockSize());
        return 0;
    case vst::effSetBlockSize:  // host main thread, never during a block; prepares later
        plugin.setAudioSettings(plugin.sampleRate(), static_cast<int32_t>(value));
        return 0;
    case vst::effMainsChanged:  // host main thread, never during a block; 0 = suspend
        if (value != 0)
            effect.resume();
        else
            plugin.deactivate();
        return 0;
    case vst::effGetChunk: {  // host main thread; the chunk stays valid until the next call
        if (!ptr) return 0;
        effect.buildStateChunk();
        void* start = effect.chunkBuffer.data();
        std::memcpy(ptr, &start, sizeof start);
        return static_cast<intptr_t>(effect.chunkBuffer.size());
    }
    case vst::effSetChunk:  // host main thread; a negative length is no chunk
        if (value < 0) return 0;
        return effect.loadStateChunk(ptr, static_cast<size_t>(value)) ? 1 : 0;
    case vst::effProcessEvents:  // audio thread, just before processReplacing
        return effect.queueEvents(static_cast<const vst::VstEvents*>(ptr));
    case vst::effCanBeAutomated:  // host main thread
        if (!validParameter(plugin, index)) return 0;
        return plugin.parameters[static_cast<size_t>(index)].automatable ? 1 : 0;
    case vst::effString2Parameter:  // host main thread
        if (!validParameter(plugin, index) || !ptr) return 0;
        return plugin.parse(index, static_cast<const char*>(ptr)) ? 1 : 0;
    case vst::effGetProgramNameIndexed:  // host main thread
        return vst2binding::indexedProgramName(plugin, index, static_cast<char*>(ptr));
    case vst::effGetInputProperties:  // host main thread
        return pinProperties(index, plugin.numInputs, "In", ptr);
    case vst::effGetOutputProperties:  // host main thread
        return pinProperties(index, plugin.numOutputs, "Out", ptr);
    case vst::effGetPlugCategory:  // host main thread
        return effect.isSynth ? vst::kPlugCategSynth : vst::kPlugCategEffect;
    case vst::effGetEffectName:  // host main thread
        vst2binding::copyBounded(static_cast<char*>(ptr), plugin.name, vst2binding::kEffectNameLimit);
        return 1;
    case vst::effGetVendorString:  // host main thread
        vst2binding::copyBounded(static_cast<char*>(ptr), plugin.vendor, vst2binding::kVendorTextLimit);
        return 1;
    case vst::effGetProductString:  // host main thread; the product is the effect
        vst2binding::copyBounded(static_cast<char*>(ptr), plugin.name, vst2binding::kVendorTextLimit);
        return 1;
    case vst::effGetVendorVersion:  // any thread
        return effect.version;
    case vst::effCanDo:  // host main thread
        return ptr ? canDo(effect, static_cast<const char*>(ptr)) : 0;
    case vst::effGetTailSize:  // any thread
        return plugin.tail;
    case vst::effGetParameterProperties:  // host main thread
        return parameterProperties(plugin, index, ptr);
    case vst::effGetVstVersion:  // any thread
        return vst::kVstVersion;
    case vst::effSetProcessPrecision:  // host main thread; only 32-bit processing
        return value == vst::kVstProcessPrecision32 ? 1 : 0;
    case vst::effGetNumMidiInputChannels:  // host main thread
        return effect.isSynth || effect.receivesMidi ? kMidiChannels : 0;
    case vst::effGetNumMidiOutputChannels:  // host main thread
        return effect.sendsMidi ? kMidiChannels : 0;
    default:  // effOpen, effSetProgramName, editor opcodes and all others
        return 0;
    }
}

}  // namespace

namespace vst2binding {

intptr_t dispatcher(vst::AEffect* effect, int32_t opcode, int32_t index, intptr_t value,
                    void* ptr, float opt) {
    Effect* object = Effect::of(effect);
    if (!object) return 0;
    // No exception may reach the host: storage exhaustion while a text or
    // the chunk is built, or inside prepare, answers 0 ("not done").
    try {
        return route(*object, opcode, index, value, ptr, opt);
    } catch (...) {
        return 0;
    }
}

}  // namespace vst2binding
