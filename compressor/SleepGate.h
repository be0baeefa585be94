// The sleep gate: after sleepAfter quiet frames with nothing left in flight,
// the plug-in sleeps; a sleeping block only writes zeros and lets the meters,
// the release tail and the Maximize gain come to rest. Any sound, or a change
// of a watched parameter, wakes it.
//
// While asleep, the watched parameter values are compared with those seen
// when it fell asleep only after a value cell was written (the plug-in's
// valueWrites count moved), so a sleeping block rarely reads the cells.
//
// Life cycle: reset -> per awake block wake and observe (fallAsleep when it
// says so), per sleeping block moved. Audio thread (reset also outside
// processing); no operation allocates, locks or throws.
#pragma once

#include <cstdint>

#include "compressor/ParameterTable.h"

class SleepGate {
public:
    // Quiet frames after which the plug-in sleeps.
    static constexpr int32_t kQuietFramesBeforeSleep = 8192;

    void reset() {
        asleep = false;
        quietFrames = 0;
        tailPending = false;
        maximizePending = false;
    }
    // Start of an awake block.
    void wake() { asleep = false; }
    // End of an awake block of n frames that was (or was not) restful;
    // true when the quiet frames now reach sleepAfter.
    bool observe(bool restful, int32_t n) {
        quietFrames = restful ? quietFrames + n : 0;
        return quietFrames >= sleepAfter;
    }
    // Falls asleep. `writes` is the value-write count read before the cells;
    // value(i) reads parameter i's cell. The release tail and the Maximize
    // gain still to settle are remembered.
    template <class Value>
    void fallAsleep(uint32_t writes, const Value& value, float restFloor, bool tail, bool maximize) {
        asleep = true;
        sleepWrites = writes;
        for (int32_t k = 0; k < vellumcrest::kWatchedCount; ++k)
            watched[k] = value(vellumcrest::kWatchedParameters.index[k]);
        tailFloor = restFloor;
        tailPending = tail;
        maximizePending = maximize;
    }
    // A sleeping block: true when a watched value differs from the one seen
    // when falling asleep. Compares only when `writes` moved since the last
    // look (a meter's own store counts too, and then finds nothing changed).
    template <class Value>
    bool moved(uint32_t writes, const Value& value) {
        if (writes == sleepWrites) return false;
        for (int32_t k = 0; k < vellumcrest::kWatchedCount; ++k)
            if (value(vellumcrest::kWatchedParameters.index[k]) != watched[k]) return true;
        sleepWrites = writes;
        return false;
    }

    // A sleeping block: the release tail has fallen below tailFloor.
    void tailEnded() { tailPending = false; }
    // A sleeping block: the Maximize gain no longer moves.
    void maximizeSettled() { maximizePending = false; }

    // State, readable for inspection; changed only by the operations above.
    bool asleep = false;
    int64_t quietFrames = 0;
    int32_t sleepAfter = kQuietFramesBeforeSleep;
    uint32_t sleepWrites = 0;              // valueWrites when the values were last found equal
    float watched[vellumcrest::kWatchedCount] = {};  // watched values when falling asleep
    bool tailPending = false;              // the engine's release still has to fall below tailFloor
    float tailFloor = 1e-7f;
    bool maximizePending = false;          // the Maximize gain still moves
};
