// The processing frame: one processReplacing call becomes one Plugin::process,
// with flush-to-zero in force, lazy preparation, the reset hand-over, the
// sorted MIDI queue, the host's time information, cleared outputs and the
// hand-over of MIDI the plug-in produced. Also the MIDI intake of
// effProcessEvents.
#include <cstddef>
#include <cstring>

#include "framework/Plugin.h"
#include "framework/FloatMode.h"

namespace {

// Time-info fields requested from the host with audioMasterGetTime.
constexpr intptr_t kRequestedTimeFields = vst::kVstPpqPosValid | vst::kVstTempoValid |
                                          vst::kVstBarsValid | vst::kVstCyclePosValid |
                                          vst::kVstTimeSigValid;

// Meaningful bytes of a MIDI message with this status byte.
uint8_t messageLength(uint8_t status) {
    if (status >= 0xC0 && status <= 0xDF) return 2;  // program change, channel pressure
    if (status < 0xF0) return 3;                       // other channel messages, running data
    if (status == 0xF1 || status == 0xF3) return 2;    // time code quarter frame, song select
    if (status == 0xF2) return 3;                      // song position
    return 1;                                          // sysex start, real-time, undefined
}

// Entry j of a host event list. The list's pointer array runs past the two
// slots its declaration shows, so the entry is read from its byte address.
const vst::VstEvent* eventAt(const vst::VstEvents* list, int32_t j) {
    const auto* slots =
        reinterpret_cast<const unsigned char*>(list) + offsetof(vst::VstEvents, events);
    const vst::VstEvent* event;
    std::memcpy(&event, slots + static_cast<size_t>(j) * sizeof event, sizeof event);
    return event;
}

// Stable insertion sort by deltaFrames: an event moves in front of another
// only when the other's offset is strictly greater. One pass when in order.
void sortByOffset(MidiEvent* events, int32_t count) {
    for (int32_t i = 1; i < count; ++i) {
        const MidiEvent moving = events[i];
        int32_t j = i;
        for (; j > 0 && events[j - 1].deltaFrames > moving.deltaFrames; --j)
            events[j] = events[j - 1];
        events[j] = moving;
    }
}

// Fills the time fields of the context from the host's answer, or with the
// defaults when there is none.
void fillTime(ProcessContext& context, const vst::VstTimeInfo* time) {
    setTimeDefaults(context);
    context.hasTimeInfo = time != nullptr;
    if (!time) return;
    const int32_t flags = time->flags;
    context.isPlaying = (flags & vst::kVstTransportPlaying) != 0;
    context.isRecording = (flags & vst::kVstTransportRecording) != 0;
    context.isCycleActive = (flags & vst::kVstTransportCycleActive) != 0;
    context.tempoValid = (flags & vst::kVstTempoValid) != 0;
    context.ppqValid = (flags & vst::kVstPpqPosValid) != 0;
    if (context.tempoValid) context.tempo = time->tempo;
    if (context.ppqValid) context.ppqPosition = time->ppqPos;
    if (flags & vst::kVstBarsValid) context.barStartPosition = time->barStartPos;
    if (flags & vst::kVstCyclePosValid) {
        context.cycleStart = time->cycleStartPos;
        context.cycleEnd = time->cycleEndPos;
    }
    if (flags & vst::kVstTimeSigValid) {
        context.timeSigNumerator = time->timeSigNumerator;
        context.timeSigDenominator = time->timeSigDenominator;
    }
    context.samplePosition = time->samplePos;
}

bool isInput(const float* channel, float* const* inputs, int32_t numInputs) {
    if (!inputs) return false;
    for (int32_t i = 0; i < numInputs; ++i)
        if (inputs[i] == channel) return true;
    return false;
}

void clearChannel(float* channel, int32_t frames) {
    std::memset(channel, 0, static_cast<size_t>(frames) * sizeof(float));
}

// Gives the events queued by process to the host through the preallocated
// hand-over records.
void sendOutputEvents(Plugin& plugin) {
    int32_t count = plugin.outputEventCount;
    if (count > Plugin::kMaxEvents) count = Plugin::kMaxEvents;
    for (int32_t i = 0; i < count; ++i) {
        const MidiEvent& source = plugin.outputEvents[i];
        vst::VstMidiEvent& record = plugin.outputMidiEvents[i];
        std::memset(&record, 0, sizeof record);
        record.type = vst::kVstMidiType;
        record.byteSize = static_cast<int32_t>(sizeof record);
        record.deltaFrames = source.deltaFrames;
        record.midiData[0] = static_cast<char>(source.status);
        record.midiData[1] = static_cast<char>(source.data1);
        record.midiData[2] = static_cast<char>(source.data2);
        plugin.outputEventList.events[i] = reinterpret_cast<vst::VstEvent*>(&record);
    }
    plugin.outputEventList.numEvents = count;
    plugin.outputEventList.reserved = 0;
    plugin.hostCallback(plugin.effect, vst::audioMasterProcessEvents, 0, 0,
                        &plugin.outputEventList, 0.0f);
    plugin.outputEventCount = 0;
}

void runBlock(Plugin& plugin, float** inputs, float** outputs, int32_t frames) {
    if (!plugin.prepared) {
        plugin.prepare(plugin.sampleRate, plugin.maxBlockSize > 0 ? plugin.maxBlockSize : frames);
        plugin.prepared = true;
    }
    // Acquire-release exchange: the values a program change or chunk load
    // stored before its release store of the flag are visible to reset. The
    // plain load in front keeps the locked exchange off the common path; a
    // request that arrives just after it is taken at the next block, as it
    // would be had the exchange run a moment earlier.
    if (plugin.resetRequested.load(std::memory_order_relaxed) &&
        plugin.resetRequested.exchange(false, std::memory_order_acq_rel))
        plugin.reset();
    if (frames > plugin.maxBlockSize) plugin.maxBlockSize = frames;

    const int32_t eventCount = plugin.inputEventCount;
    if (eventCount > 1) sortByOffset(plugin.inputEvents, eventCount);
    for (int32_t i = 0; i < eventCount; ++i)
        if (plugin.inputEvents[i].deltaFrames >= frames)
            plugin.inputEvents[i].deltaFrames = frames - 1;

    // Every field is set below: fillTime writes the time fields, the rest
    // follow it, so the context is not zeroed first.
    ProcessContext context;
    const vst::VstTimeInfo* time = nullptr;
    if (plugin.hostCallback && plugin.effect)
        time = reinterpret_cast<const vst::VstTimeInfo*>(
            plugin.hostCallback(plugin.effect, vst::audioMasterGetTime, 0, kRequestedTimeFields,
                                nullptr, 0.0f));
    fillTime(context, time);
    context.inputs = inputs;
    context.outputs = outputs;
    context.numInputs = plugin.numInputs;
    context.numOutputs = plugin.numOutputs;
    context.numFrames = frames;
    context.events = plugin.inputEvents;
    context.numEvents = eventCount;
    context.sampleRate = plugin.sampleRate;

    // Outputs that are not also inputs start the block silent; an in-place
    // buffer keeps the input samples for process to read.
    for (int32_t c = 0; c < plugin.numOutputs; ++c) {
        float* channel = outputs[c];
        if (!channel || isInput(channel, inputs, plugin.numInputs)) continue;
        clearChannel(channel, frames);
    }

    plugin.outputEventCount = 0;
    plugin.process(context);
    plugin.inputEventCount = 0;

    if (plugin.outputEventCount != 0 && plugin.hostCallback && plugin.effect && plugin.sendsMidi)
        sendOutputEvents(plugin);
}

}  // namespace

void Plugin::processingFrame(float** inputs, float** outputs, int32_t frames) {
    // Without an output array (or frames) there is nothing to process: the
    // block is ignored as a whole, nothing is read or written.
    if (!outputs || frames < 1) return;
    floatmode::FlushToZeroScope flushToZero;
    try {
        runBlock(*this, inputs, outputs, frames);
    } catch (...) {
        // No exception may reach the host. The block's output is silence,
        // its events are dropped, and the signal state, which the failure may
        // have left half-updated, is reset before the next block.
        for (int32_t c = 0; c < numOutputs; ++c)
            if (outputs[c]) clearChannel(outputs[c], frames);
        inputEventCount = 0;
        outputEventCount = 0;
        resetRequested.store(true, std::memory_order_release);
    }
}

int32_t Plugin::queueEvents(const vst::VstEvents* events) {
    if (!events || events->numEvents < 1) return 1;
    const int32_t count = events->numEvents;
    for (int32_t j = 0; j < count; ++j) {
        const vst::VstEvent* event = eventAt(events, j);
        if (!event || event->type != vst::kVstMidiType) continue;
        if (inputEventCount >= kMaxEvents) break;  // queue full: the rest is dropped
        const auto* midi = reinterpret_cast<const vst::VstMidiEvent*>(event);
        MidiEvent& queued = inputEvents[inputEventCount++];
        queued.deltaFrames = midi->deltaFrames < 0 ? 0 : midi->deltaFrames;
        queued.status = static_cast<uint8_t>(midi->midiData[0]);
        queued.data1 = static_cast<uint8_t>(midi->midiData[1]);
        queued.data2 = static_cast<uint8_t>(midi->midiData[2]);
        queued.length = messageLength(queued.status);
    }
    return 1;
}
