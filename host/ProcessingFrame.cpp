// The processing frame: one processReplacing call becomes one Plugin::process.
#include "framework/Plugin.h"

void Plugin::processingFrame(float** inputs, float** outputs, int32_t frames) {
    if (!prepared) {
        // With no maximum block set, the first call's length stands in: 0 and 512 frames prepare
        // for 512.
        prepare(sampleRate, maxBlockSize > 0 ? maxBlockSize : frames);
        prepared = true;
    }
    // Exchange reads and clears the flag in one step, so a request arriving during reset() stays
    // set for the next call.
    if (resetRequested.exchange(false, std::memory_order_acq_rel)) reset();
    if (frames > maxBlockSize) maxBlockSize = frames;
    ProcessContext context{};
    context.inputs = inputs;
    context.outputs = outputs;
    context.numInputs = numInputs;
    context.numOutputs = numOutputs;
    context.numFrames = frames;
    context.events = inputEvents;
    context.numEvents = inputEventCount;
    context.sampleRate = sampleRate;
    context.tempo = 120.0;
    context.timeSigNumerator = 4;
    context.timeSigDenominator = 4;
    outputEventCount = 0;
    process(context);
    // Cleared only after process(), which reads the count through the context; otherwise the next
    // block would get the same events again.
    inputEventCount = 0;
}
