// Engine configuration: the user-derived settings of a compressor engine, the
// choice tables they are filled from, the constant model table that fixes the
// compressor's character, and the coefficients derived from both.
#pragma once

#include <cstdint>

// Per-user-setting inputs of CompressorEngine::configure.
struct EngineSettings {
    double ratio = 0.0;                 // 2, 4 or 10
    double attackTime = 0.0;            // kAttackChoices value (model units, not seconds)
    double releaseTime = 0.0;           // kReleaseChoices value; 0 with "Auto"
    uint32_t autoRelease = 0;           // 1 with "Auto" release
    double autoFastScale = 0.0;         // kAutoFastScale with "Auto", else 0
    double autoSlowAttackScale = 0.0;   // kAutoSlowAttackScale with "Auto", else 0
    double autoSlowReleaseScale = 0.0;  // kAutoSlowReleaseScale with "Auto", else 0
    double levelOffsetDb = 0.0;         // -24 - threshold (dB, as currently applied)
};

// Choice tables, indexed by the parameter's step counted from 0.
inline constexpr int32_t kRatioChoiceCount = 3;
inline constexpr const char* kRatioLabels[kRatioChoiceCount] = {"2", "4", "10"};
inline constexpr double kRatioChoices[kRatioChoiceCount] = {2.0, 4.0, 10.0};

inline constexpr int32_t kAttackChoiceCount = 6;
inline constexpr const char* kAttackLabels[kAttackChoiceCount] = {
    "0.1 ms", "0.3 ms", "1 ms", "3 ms", "10 ms", "30 ms"};
// Multiplied by kEngineModel[9] these are the attack time constants in seconds.
inline constexpr double kAttackChoices[kAttackChoiceCount] = {
    0.0003854, 0.001269, 0.003854, 0.01269, 0.03854, 0.1269};

// Five release steps: four fixed values, then "Auto" (kAutoReleaseStep).
inline constexpr int32_t kReleaseChoiceCount = 5;
inline constexpr int32_t kAutoReleaseStep = 4;
inline constexpr const char* kReleaseLabels[kReleaseChoiceCount] = {
    "0.1 s", "0.3 s", "0.6 s", "1.2 s", "Auto"};
// Fixed release steps only; multiplied by kEngineModel[10] they are seconds.
inline constexpr double kReleaseChoices[kAutoReleaseStep] = {0.0846, 0.1269, 0.2632, 0.564};
// The three scales "Auto" puts into EngineSettings (times kEngineModel[11..13]: seconds).
inline constexpr double kAutoFastScale = 0.04277;
inline constexpr double kAutoSlowAttackScale = 0.6188;
inline constexpr double kAutoSlowReleaseScale = 5.1;

inline constexpr int32_t kSidechainChoiceCount = 5;
inline constexpr const char* kSidechainLabels[kSidechainChoiceCount] = {
    "Off", "60 Hz", "90 Hz", "150 Hz", "250 Hz"};
// Corner frequency in Hz; 0 switches the side-chain high-pass off.
inline constexpr double kSidechainChoices[kSidechainChoiceCount] = {0.0, 60.0, 90.0, 150.0, 250.0};

// dB to nepers (ln 10 / 20): a gain of x dB is the factor exp(x * kDbToNepers).
inline constexpr double kDbToNepers = 0.11512925464970228;

// The compressor model: 32 constants passed to every configure call.
// Entries 14, 16, 17 and 19 name the detector and gain-computer variants the
// engine implements (louder-channel link, linear overshoot, one detector step
// per sample, full-wave rectification); nothing is derived from them.
// Entries 20..31 are unused.
inline constexpr double kEngineModel[32] = {
    32.39281337895404,     // 0  detector offset, dB, ratio 2
    22.7971624906366,      // 1  detector offset, dB, ratio 4
    18.899302440611837,    // 2  detector offset, dB, ratio 10
    1.1653965342019594,    // 3  feedback factor, ratio 2
    1.162689555715825,     // 4  feedback factor, ratio 4
    1.0420331399241398,    // 5  feedback factor, ratio 10
    0.6229021228640407,    // 6  log10 target gain, ratio 2
    1.5558554893254837,    // 7  log10 target gain, ratio 4
    2.1331556712494644,    // 8  log10 target gain, ratio 10
    2.468355206443126,     // 9  attack scale
    1.0733233326248133,    // 10 release scale
    1.3116557140028624,    // 11 auto fast-release scale
    1.2050886762185185,    // 12 auto slow-attack scale
    0.847119619549853,     // 13 auto slow-release scale
    0.0,                   // 14 stereo link: louder channel
    0.004767637585656286,  // 15 knee width (softplus scale)
    0.0,                   // 16 overshoot in linear form
    1.0,                   // 17 detector steps per sample
    60.0,                  // 18 largest gain reduction searched, dB
    0.0,                   // 19 full-wave rectification
    0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0,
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
EngineCoefficients deriveEngineCoefficients(const EngineSettings& s, const double model[32],
                                            double processRate);
