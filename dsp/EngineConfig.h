// Engine configuration: the user-derived settings of a compressor engine, the
// constant model that fixes the compressor's character, and the coefficients
// derived from both.
#pragma once

#include <cstdint>

// Per-user-setting inputs of CompressorEngine::configure.
struct EngineSettings {
    double ratio = 0.0;                 // 2, 4 or 10
    double attackTime = 0.0;            // the attack step's setting (times attackScale: seconds)
    double releaseTime = 0.0;           // the release step's setting; 0 with "Auto"
    uint32_t autoRelease = 0;           // 1 with "Auto" release
    double autoFastScale = 0.0;         // kAutoFastScale with "Auto", else 0
    double autoSlowAttackScale = 0.0;   // kAutoSlowAttackScale with "Auto", else 0
    double autoSlowReleaseScale = 0.0;  // kAutoSlowReleaseScale with "Auto", else 0
    double levelOffsetDb = 0.0;         // -24 - threshold (dB, as currently applied)
};

// The settings each step of ratio, attack and release gives (ratio, attackTime,
// releaseTime) live with the parameters' steps, in compressor/ParameterTable.h.

// The three scales "Auto" puts into EngineSettings (times the model's auto scales: seconds).
inline constexpr double kAutoFastScale = 0.04277;
inline constexpr double kAutoSlowAttackScale = 0.6188;
inline constexpr double kAutoSlowReleaseScale = 5.1;

// dB to nepers (ln 10 / 20): a gain of x dB is the factor exp(x * kDbToNepers).
inline constexpr double kDbToNepers = 0.11512925464970228;

// The compressor model: the constants that fix the compressor's character.
// They are the product's voicing, given as they are rather than derived from
// anything here; each group says what it sets. The detector and gain computer
// variants the model was voiced with (louder-channel stereo link, full-wave
// rectification, overshoot in linear form, one detector step per sample) are
// what CompressorEngine and GainComputer implement; no number selects them.
struct EngineModel {
    // Per ratio 2, 4 and 10 (interpolated in ln ratio between them): how the
    // detector level sits against the threshold, how much of the reduction is
    // fed back into the detector, and how steeply the reduction follows the
    // overshoot (as log10 of the gain).
    double detectorOffsetDb[3];
    double feedbackFactor[3];
    double log10TargetGain[3];
    // Time scales that turn the attack, release and "Auto" settings (the
    // steps' settings, kAuto*Scale) into seconds.
    double attackScale;
    double releaseScale;
    double autoFastScale;
    double autoSlowAttackScale;
    double autoSlowReleaseScale;
    // The gain computer's knee (softplus scale) and the top of its search, dB.
    double kneeWidth;
    double maxReductionDb;
};

inline constexpr EngineModel kEngineModel = {
    {32.39281337895404, 22.7971624906366, 18.899302440611837},
    {1.1653965342019594, 1.162689555715825, 1.0420331399241398},
    {0.6229021228640407, 1.5558554893254837, 2.1331556712494644},
    2.468355206443126,
    1.0733233326248133,
    1.3116557140028624,
    1.2050886762185185,
    0.847119619549853,
    0.004767637585656286,
    60.0,
};

// Coefficients derived by configure, in double precision.
struct EngineCoefficients {
    double detectorOffsetDb = 0.0;  // dB added to the detector level
    double feedbackFactor = 0.0;    // share of the reduction fed back into the detector
    double targetGain = 0.0;        // dB of reduction per unit of linear overshoot
    double timeStep = 0.0;          // seconds per detector step
    double attackTau = 0.0;         // s
    double releaseTau = 0.0;        // s, fixed release
    double fastReleaseTau = 0.0;    // s, "Auto"
    double slowAttackTau = 0.0;     // s, rise of the slow state ("Auto")
    double slowReleaseTau = 0.0;    // s, decay of the slow state ("Auto")
    double kneeWidth = 0.0;         // softplus scale
    double maxReductionDb = 0.0;    // upper end of the solver's search, dB
    double releaseStep = 0.0;       // timeStep / releaseTau
    double fastReleaseStep = 0.0;   // timeStep / fastReleaseTau
    double slowDenominator = 0.0;   // 1 + timeStep/slowAttackTau + timeStep/slowReleaseTau
    double slowFollow = 0.0;        // (timeStep/slowAttackTau) / slowDenominator
    double slowTotal = 0.0;         // slowFollow + (timeStep/slowReleaseTau) / slowDenominator
    double attackStep = 0.0;        // timeStep / attackTau
    double feedbackSlope = 0.0;     // -feedbackFactor * kDbToNepers
    double activityFloor = 0.0;     // fed-back level (nepers) where the target falls to 1e-7 dB
    bool autoReleaseOn = false;     // settings.autoRelease != 0
};

// Any thread; pure. Derives every coefficient from the settings, the model
// table and the processing rate (Hz).
EngineCoefficients deriveEngineCoefficients(const EngineSettings& s, const EngineModel& model,
                                            double processRate);
