// The click-free quality switch between the native-rate engine (0) and the
// oversampled one (1). On a change the incoming engine, its filter histories
// cleared, runs on the same input for kWarmUp frames; it then takes over the
// active engine's detector state and is faded in linearly over kFade frames:
//   y = a + w (b - a),  w = (counter - kWarmUp + j) / kFade within [0, 1],
// where a is the active engine's output, b the incoming one's and j the
// frame in the chunk. Then it becomes the active engine.
//
// Life cycle: reset -> per block request, per chunk runIncoming and advance.
// Audio thread (reset also outside processing); no operation allocates,
// locks or throws.
#pragma once

#include <cstdint>

#include "dsp/CompressorEngine.h"

class QualitySwitch {
public:
    static constexpr int32_t kWarmUp = 96;   // frames the incoming engine runs unheard
    static constexpr int32_t kFade = 512;    // frames of the crossfade
    static constexpr int32_t kLength = kWarmUp + kFade;

    enum State : int32_t { Idle = 0, WarmingUp = 1, Fading = 2 };

    // `quality` (0 native, 1 twice the rate) is active; no switch runs.
    void reset(int32_t quality) {
        activeEngine = quality;
        state = Idle;
        counter = 0;
    }
    bool running() const { return state != Idle; }

    // Start of a block: starts a switch when `quality` differs from the active
    // engine and none is running.
    void request(int32_t quality, CompressorEngine (&engines)[2]) {
        if (state == Idle && activeEngine != quality) {
            state = WarmingUp;
            counter = 0;
            engines[1 - activeEngine].clearHistory();
        }
    }

    // After the active engine wrote a chunk of m frames into aL/aR: while a
    // switch runs, the incoming engine processes the same input xL/xR and,
    // once fading, the outputs are crossfaded toward it in place.
    void runIncoming(CompressorEngine (&engines)[2], const float* xL, const float* xR, float* aL,
                     float* aR, int32_t m) {
        if (state == Idle) return;
        alignas(16) float bL[CompressorEngine::kMaxFrames];
        alignas(16) float bR[CompressorEngine::kMaxFrames];
        engines[1 - activeEngine].process(xL, xR, bL, bR, m, nullptr);
        if (state != Fading) return;
        for (int32_t j = 0; j < m; ++j) {
            float w = static_cast<float>(counter - kWarmUp + j) / static_cast<float>(kFade);
            w = w < 0.0f ? 0.0f : (w > 1.0f ? 1.0f : w);
            aL[j] = aL[j] + w * (bL[j] - aL[j]);
            aR[j] = aR[j] + w * (bR[j] - aR[j]);
        }
    }

    // End of a chunk of m frames: at the end of the warm-up the incoming
    // engine takes over the detector state; at the end of the fade it
    // becomes the active engine.
    void advance(int32_t m, CompressorEngine (&engines)[2]) {
        if (state == Idle) return;
        counter += m;
        if (state == WarmingUp && counter >= kWarmUp) {
            engines[1 - activeEngine].copyDetectorState(engines[activeEngine]);
            state = Fading;
        } else if (state == Fading && counter >= kLength) {
            state = Idle;
            counter = 0;
            activeEngine = 1 - activeEngine;
        }
    }

    // State, readable for inspection; changed only by the operations above.
    int32_t activeEngine = 0;  // 0 "Native", 1 "2x"
    State state = Idle;
    int32_t counter = 0;       // frames since the switch started
};
