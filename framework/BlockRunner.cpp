#include "framework/BlockRunner.h"

#include <cstring>

#include "framework/FloatMode.h"

namespace {

// Channels per side that a block cut into pieces passes on; a plug-in with
// more gets null for the rest.
constexpr int32_t kMaxChannels = 8;

bool isInput(const float* channel, float* const* inputs, int32_t numInputs) {
    if (!inputs) return false;
    for (int32_t i = 0; i < numInputs; ++i)
        if (inputs[i] == channel) return true;
    return false;
}

void clearChannel(float* channel, uint32_t frames) {
    std::memset(channel, 0, static_cast<size_t>(frames) * sizeof(float));
}

void runPieces(Plugin& plugin, float** inputs, float** outputs, uint32_t frames,
               ProcessContext& context, ContextFiller fill, void* binding) {
    if (fill) fill(binding, context, frames);

    // Outputs that are not also inputs start the block silent.
    for (int32_t c = 0; c < plugin.numOutputs; ++c) {
        float* channel = outputs[c];
        if (!channel || isInput(channel, inputs, plugin.numInputs)) continue;
        clearChannel(channel, frames);
    }

    context.numInputs = plugin.numInputs;
    context.numOutputs = plugin.numOutputs;
    context.sampleRate = plugin.sampleRate();
    if (frames <= kLongestPiece) {
        context.inputs = inputs;
        context.outputs = outputs;
        context.numFrames = static_cast<int32_t>(frames);
        plugin.process(context);
        return;
    }
    // Longer than a piece: the channels offset piece by piece (the first
    // kMaxChannels of each side; a plug-in with more gets null for the rest).
    float* in[kMaxChannels] = {};
    float* out[kMaxChannels] = {};
    const int32_t ins = plugin.numInputs < kMaxChannels ? plugin.numInputs : kMaxChannels;
    const int32_t outs = plugin.numOutputs < kMaxChannels ? plugin.numOutputs : kMaxChannels;
    ProcessContext piece = context;
    piece.inputs = inputs ? in : nullptr;
    piece.outputs = out;
    for (uint32_t done = 0; done < frames;) {
        const uint32_t left = frames - done;
        const uint32_t length = left < kLongestPiece ? left : kLongestPiece;
        for (int32_t c = 0; c < ins; ++c) in[c] = inputs[c] ? inputs[c] + done : nullptr;
        for (int32_t c = 0; c < outs; ++c) out[c] = outputs[c] ? outputs[c] + done : nullptr;
        piece.numFrames = static_cast<int32_t>(length);
        if (done > 0) piece.numEvents = 0;
        plugin.process(piece);
        done += length;
    }
}

}  // namespace

bool runBlock(Plugin& plugin, float** inputs, float** outputs, uint32_t frames,
              ProcessContext& context, ContextFiller fill, void* binding) {
    if (!outputs || frames < 1) return true;
    floatmode::FlushToZeroScope flushToZero;
    try {
        // Lazy preparation for a host that never activated: with the block
        // size it gave, or without one this block's first piece.
        const int32_t first = frames < kLongestPiece ? static_cast<int32_t>(frames)
                                                     : static_cast<int32_t>(kLongestPiece);
        plugin.prepareIfNeeded(first);
        plugin.takeResetRequest();
        // A longer block than announced raises the size without preparing
        // again: the plug-in handles any block length.
        if (frames <= kLongestPiece && static_cast<int32_t>(frames) > plugin.maxBlockSize_)
            plugin.maxBlockSize_ = static_cast<int32_t>(frames);
        runPieces(plugin, inputs, outputs, frames, context, fill, binding);
        return true;
    } catch (...) {
        // No exception may reach the host. The block's output is silence,
        // and the signal state, which the failure may have left half-updated,
        // is reset before the next block.
        for (int32_t c = 0; c < plugin.numOutputs; ++c)
            if (outputs[c]) clearChannel(outputs[c], frames);
        plugin.requestReset();
        return false;
    }
}

bool runSplitBlock(Plugin& plugin, float** inputs, float** outputs, uint32_t frames,
                   TimedChanges& changes) {
    // The pieces' channels: the first kMaxChannels of each side.
    float* in[kMaxChannels] = {};
    float* out[kMaxChannels] = {};
    const int32_t ins = plugin.numInputs < kMaxChannels ? plugin.numInputs : kMaxChannels;
    const int32_t outs = plugin.numOutputs < kMaxChannels ? plugin.numOutputs : kMaxChannels;
    bool ok = true;
    uint32_t position = 0;
    for (;;) {
        const uint32_t pieceEnd = changes.applyDue(position, frames);
        if (position >= frames) break;
        if (outputs) {
            for (int32_t c = 0; c < ins; ++c)
                in[c] = inputs && inputs[c] ? inputs[c] + position : nullptr;
            for (int32_t c = 0; c < outs; ++c) out[c] = outputs[c] ? outputs[c] + position : nullptr;
            // The hosts' time information is not passed on: nothing reads it.
            ProcessContext context;
            setTimeDefaults(context);
            context.events = nullptr;
            context.numEvents = 0;
            changes.pieceStarts(position);
            ok = runBlock(plugin, inputs ? in : nullptr, out, pieceEnd - position, context) && ok;
        }
        position = pieceEnd;
    }
    return ok;
}

void Plugin::prepareIfNeeded(int32_t blockWhenUnset) {
    if (prepared_) return;
    prepare(sampleRate_, maxBlockSize_ > 0 ? maxBlockSize_ : blockWhenUnset);
    prepared_ = true;
}

void Plugin::takeResetRequest() {
    // Acquire-release exchange: the values a program change or state load
    // stored before its release store of the flag are visible to reset. The
    // plain load in front keeps the locked exchange off the common path; a
    // request that arrives just after it is taken at the next block, as it
    // would be had the exchange run a moment earlier.
    if (resetRequested_.load(std::memory_order_relaxed) &&
        resetRequested_.exchange(false, std::memory_order_acq_rel))
        reset();
}

void Plugin::activate() {
    // prepare and reset run with the same floating-point mode as in the block
    // runner, so their results do not depend on which path ran them. The
    // block size goes to prepare as it stands (even when not positive).
    floatmode::FlushToZeroScope flushToZero;
    prepareIfNeeded(maxBlockSize_);
    reset();
}
