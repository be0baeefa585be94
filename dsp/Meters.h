// The meters: input and output peak levels and the gain reduction, read out
// every 40 ms in the host's units.
//
// Glossary: inputPeak/outputPeak - largest magnitudes since the last read-out;
// inputMeterDb/outputMeterDb - the level meters, the peak in dB within
// -60..0, falling at most 20 dB/s; reductionMeterDb - the engine's reduction
// through a 65 ms one-pole, r += (gr - r) * coeff per frame (double);
// sent* - the values last read out, so that only moves are published.
//
// Life cycle: prepare -> reset -> per chunk chunkPeaks and the reduction
// one-pole, per block endBlock and due/readOut. Audio thread after prepare;
// no operation allocates, locks or throws.
#pragma once

#include <cmath>
#include <cstdint>

#include "dsp/ArmNeon.h"
#include "dsp/MetersNeon.h"

namespace meters {

// The larger of a and b; a NaN candidate b is ignored.
inline float larger(float a, float b) { return a < b ? b : a; }

}  // namespace meters

class Meters {
public:
    static constexpr int32_t kCount = 3;  // input level, output level, gain reduction

    // The meter values to publish after a read-out: publish[k] says whether
    // meter k moved enough; normalised[k] is its value in 0..1 (levels over
    // -60..0 dB, reduction over 0..20 dB).
    struct Readings {
        bool publish[kCount];
        float normalised[kCount];
    };

    // Outside processing. Read-out period and reduction one-pole for `rate`
    // Hz, then reset.
    void prepare(double rate);
    // Outside processing or between blocks. Meters at their floor, nothing
    // counted as sent, a read-out due at the next block.
    void reset();

    // Audio thread. The peaks of m frames of input and output: inputPeak
    // and the block's output peak `blockPeak` follow them.
    inline void chunkPeaks(const float* xL, const float* xR, const float* outL, const float* outR,
                           int32_t m, float& blockPeak);
    // Audio thread, end of an awake block: the block's output peak joins outputPeak.
    void endBlock(float blockPeak) { outputPeak = meters::larger(outputPeak, blockPeak); }

    // The reduction meter's one-pole over a chunk, held in a register and
    // written back by finish: frame(j) runs one frame, rest(from, to) the
    // frames from .. to - 1 in one pass. Used inside ChunkCompanion. Audio
    // thread.
    struct ReductionRun {
        Meters& meters;
        const float* gr;  // the engine's reduction per frame, dB
        double r;
        double coeff;
        ReductionRun(Meters& m, const float* gr_)
            : meters(m), gr(gr_), r(m.reductionMeterDb), coeff(m.reductionMeterCoeff) {}
        void frame(int32_t j) { r = r + (gr[j] - r) * coeff; }
        void rest(int32_t from, int32_t to) {
            double v = r;
            for (int32_t j = from; j < to; ++j) v = v + (gr[j] - v) * coeff;
            r = v;
        }
        void finish() { meters.reductionMeterDb = r; }
    };
    // Audio thread, while asleep: one frame of the reduction one-pole toward
    // `reduction` (dB).
    void followReduction(float reduction) {
        reductionMeterDb = reductionMeterDb + reductionMeterCoeff * (reduction - reductionMeterDb);
    }
    // Audio thread, while asleep: what `frames` frames of zero reduction do
    // to the one-pole; a meter already at exactly 0 stays there.
    void decayReduction(int32_t frames) {
        if (reductionMeterDb != 0.0)
            reductionMeterDb = reductionMeterDb * std::pow(1.0 - reductionMeterCoeff, frames);
    }

    // Audio thread, end of every block: counts `frames` down; true when a
    // read-out is due.
    bool due(int32_t frames) {
        meterCountdown -= frames;
        return meterCountdown <= 0;
    }
    // Audio thread, when due: turns the peaks into meter values, restarts the
    // period and says which values moved.
    Readings readOut();

    // State, readable for inspection; changed only by the operations above.
    double rate = 44100.0;                // Hz
    int32_t meterPeriod = 1764;           // frames, 40 ms
    int32_t meterCountdown = 0;
    float inputPeak = 0.0f;
    float outputPeak = 0.0f;
    float inputMeterDb = -60.0f;
    float outputMeterDb = -60.0f;
    float sentInputMeterDb = -1000.0f;
    float sentOutputMeterDb = -1000.0f;
    float sentReductionDb = -1000.0f;
    double reductionMeterCoeff = 3e-4;    // per frame, 65 ms
    double reductionMeterDb = 0.0;
};

// The peaks are maxima that ignore NaN candidates, the same in any order, so
// they run in four independent lanes (frames j, j+1, j+2, j+3) that are
// folded together at the end. Armhf processors with NEON run the lanes in
// NEON (dsp/MetersNeon.cpp).
inline void Meters::chunkPeaks(const float* xL, const float* xR, const float* outL,
                               const float* outR, int32_t m, float& blockPeak) {
#if VELLUMCREST_NEON_AT_RUN_TIME
    if (neon::available()) return metersneon::chunkPeaks(xL, xR, outL, outR, m, inputPeak, blockPeak);
#endif
    constexpr int32_t kLanes = 4;
    float in[kLanes] = {inputPeak, inputPeak, inputPeak, inputPeak};
    float out[kLanes] = {blockPeak, blockPeak, blockPeak, blockPeak};
    int32_t j = 0;
    for (; j + kLanes <= m; j += kLanes)
        for (int32_t k = 0; k < kLanes; ++k) {
            in[k] = meters::larger(meters::larger(in[k], std::fabs(xL[j + k])), std::fabs(xR[j + k]));
            out[k] = meters::larger(meters::larger(out[k], std::fabs(outL[j + k])), std::fabs(outR[j + k]));
        }
    for (; j < m; ++j) {
        in[0] = meters::larger(meters::larger(in[0], std::fabs(xL[j])), std::fabs(xR[j]));
        out[0] = meters::larger(meters::larger(out[0], std::fabs(outL[j])), std::fabs(outR[j]));
    }
    inputPeak = meters::larger(meters::larger(in[0], in[1]), meters::larger(in[2], in[3]));
    blockPeak = meters::larger(meters::larger(out[0], out[1]), meters::larger(out[2], out[3]));
}
