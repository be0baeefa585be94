// The one way a host block reaches Plugin::process, whatever the format: the
// binding translates its host's call into runBlock (or runSplitBlock, for a
// block with timed parameter changes) and adds only what its host has
// (time information, events) to the context. Set-up and activation are
// Plugin's life-cycle operations (framework/Plugin.h).
#pragma once

#include <cstdint>

#include "framework/Plugin.h"

// Longest piece handed to Plugin::process at once; longer blocks go through
// as consecutive pieces. ProcessContext::numFrames is an int32_t.
inline constexpr uint32_t kLongestPiece = 1u << 30;

// Audio thread. One host block of `frames` frames:
//   - nothing at all without an output array or without frames;
//   - flush-to-zero in force throughout, the caller's mode restored after;
//   - prepare when the plug-in is not prepared (lazy preparation), then the
//     reset a program change, state load or failed block asked for;
//   - output channels that are not also inputs cleared (an in-place buffer
//     keeps its input samples for process to read);
//   - `fill` (when given) adds what the binding's host has to `context`
//     (time information, events), after prepare and reset, inside the
//     block's floating-point mode; the runner sets the buffer fields;
//   - process once per piece of at most kLongestPiece frames (events go with
//     the first piece);
//   - an exception from the plug-in ends the block as silence and asks for a
//     reset before the next one. No exception leaves.
// Returns false when the block failed.
bool runBlock(Plugin& plugin, float** inputs, float** outputs, uint32_t frames,
              ProcessContext& context, ContextFiller fill = nullptr, void* binding = nullptr);

// A host block's timed parameter changes, as a format binding reads them
// from its host (VST 3's queues, CLAP's event list).
class TimedChanges {
public:
    // Audio thread, inside runSplitBlock: applies every change due at
    // `position` (time at or before it; every change left once `position`
    // has reached `frames`, so that late ones hold from the next block on)
    // and returns the time of the first change still to come, at most
    // `frames`: where the piece from `position` ends.
    virtual uint32_t applyDue(uint32_t position, uint32_t frames) = 0;
    // Audio thread, inside runSplitBlock: the piece at `offset` runs next
    // (read-outs it reports happen at that offset).
    virtual void pieceStarts(uint32_t offset) = 0;

protected:
    ~TimedChanges() = default;
};

// Audio thread. One host block of `frames` frames cut at its parameter
// changes: each piece goes through runBlock with the channels (the first
// numInputs / numOutputs entries; either array may be null, as may an
// entry) offset to it, no host time and no events, so that it reads the
// values at its start as a host block of that length would. The changes
// are applied even when there is no output to run. No allocation; false
// when a piece failed.
bool runSplitBlock(Plugin& plugin, float** inputs, float** outputs, uint32_t frames,
                   TimedChanges& changes);
