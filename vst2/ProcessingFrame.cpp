// The VST 2 processing frame: one processReplacing call becomes one run of
// the core's block runner, with the sorted MIDI queue and the host's time
// information in the context. Also the MIDI intake of effProcessEvents.
#include <cstddef>
#include <cstring>

#include "framework/BlockRunner.h"
#include "vst2/Binding.h"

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

}  // namespace

namespace vst2binding {

void Effect::processingFrame(float** inputs, float** outputs, int32_t frames) {
    // Without an output array (or frames) there is nothing to process: the
    // block is ignored as a whole, nothing is read or written.
    if (!outputs || frames < 1) return;
    ProcessContext context;
    runBlock(plugin, inputs, outputs, static_cast<uint32_t>(frames), context, &fillContext, this);
    // The events were for this block, whether it ran or failed.
    inputEventCount = 0;
}

void Effect::fillContext(void* binding, ProcessContext& context, uint32_t blockFrames) {
    Effect& effect = *static_cast<Effect*>(binding);
    const auto frames = static_cast<int32_t>(blockFrames);
    const int32_t eventCount = effect.inputEventCount;
    if (eventCount > 1) sortByOffset(effect.inputEvents, eventCount);
    for (int32_t i = 0; i < eventCount; ++i)
        if (effect.inputEvents[i].deltaFrames >= frames) effect.inputEvents[i].deltaFrames = frames - 1;

    // fillTime writes every time field, the block runner the buffer fields.
    const vst::VstTimeInfo* time = nullptr;
    if (effect.hostCallback)
        time = reinterpret_cast<const vst::VstTimeInfo*>(effect.hostCallback(
            &effect.record, vst::audioMasterGetTime, 0, kRequestedTimeFields, nullptr, 0.0f));
    fillTime(context, time);
    context.events = effect.inputEvents;
    context.numEvents = eventCount;
}

int32_t Effect::queueEvents(const vst::VstEvents* events) {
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

}  // namespace vst2binding
