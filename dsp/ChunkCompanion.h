// The per-frame work that follows a chunk through the engine: the make-up
// stage and the reduction meter, frame by frame. The signal flow runs it as
// the companion of the next chunk's detector loop (dsp/DetectorSteps.h): the
// two recursions are independent, so the processor overlaps them, and each
// still runs its own operations in frame order, with the same results as
// when they run one after the other. Measured on the development machine
// (x86_64, 512-frame blocks, three runs each against LSP Compressor Stereo
// in the same run): interleaved, Native / LSP 0.64-0.70 and 2x / LSP
// 1.33-1.34; the same work run after the detector, 0.74-0.83 and 1.46-1.51,
// although it executes about 11 fewer instructions per frame.
//
// Protocol of a companion: frame(done++) while done < count, then the
// owner calls makeup.finish() and reduction.finish(). Audio thread.
#pragma once

#include <cstdint>

#include "dsp/MakeupStage.h"
#include "dsp/Meters.h"

struct ChunkCompanion {
    static constexpr bool kActive = true;
    MakeupStage::Run makeup;
    Meters::ReductionRun reduction;
    int done = 0;
    int count;

    // x: the chunk's engine input, y: the engine output, gr: its reduction
    // (dB), out: where the make-up output goes; m frames.
    ChunkCompanion(MakeupStage& stage, Meters& meters, const float* xL, const float* xR,
                   const float* yL, const float* yR, const float* gr, float* outL, float* outR,
                   int32_t m, MakeupMode mode, double sumIn, double sumOut)
        : makeup(stage, xL, xR, yL, yR, outL, outR, m, mode, sumIn, sumOut),
          reduction(meters, gr),
          count(m) {}

    void frame(int32_t j) {
        makeup.frame(j);
        reduction.frame(j);
    }
};
