// The make-up stage and the reduction meter as the signal flow runs them -
// a chunk at a time, the states held in registers, alone or as the
// companion of an engine's detector loop, in both make-up schedules
// (interleaved into the detector loop, as x86_64 ships it, and in passes of
// their own, as ARM does; both on every target) - against a plain,
// sequential reference written here from the rules: every output sample, the
// loudness sums, the reduction meter and the stage's state must be
// identical, bit for bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "compressor/ParameterTable.h"
#include "dsp/ChunkCompanion.h"
#include "dsp/CompressorEngine.h"
#include "dsp/DetectorSteps.h"

namespace {

constexpr int32_t kChunks = 24;
constexpr int32_t kMaxChunk = CompressorEngine::kMaxFrames;

// The reference: one frame at a time, in the order the rules state them,
// on a copy of the stage's state.
struct Reference {
    MakeupStage s;  // state and coefficients only; none of its frame operations is used
    double reduction;
    double reductionCoeff;
    double sumIn = 0.0;
    double sumOut = 0.0;

    void frame(float xL, float xR, float yL, float yR, float gr, MakeupMode mode, float target,
               float& outL, float& outR) {
        // Peak follower: hold a new peak, then let it fall above -80 dBFS.
        const float peak = std::max(std::fabs(yL), std::fabs(yR));
        if (s.peakHold <= peak) {
            s.peakHold = peak;
            s.peakHoldCounter = s.peakHoldLength;
        } else if (s.peakHoldCounter >= 1) {
            --s.peakHoldCounter;
        } else if (peak > makeup::kDecayFloor) {
            s.peakHold = std::max(s.peakHold * s.peakDecay, static_cast<double>(peak));
        }
        // Maximize gain: one-pole rise, straight-line fall of growing step.
        if (s.peakHold != s.lastPeak) {
            s.lastPeak = s.peakHold;
            s.maximizeTarget = makeup::targetFor(s.peakHold);
        }
        if (s.maximizeTarget >= s.maximizeGain) {
            s.maximizeStep = 0.0;
            s.maximizeGain = s.maximizeGain + (s.maximizeTarget - s.maximizeGain) * s.maximizeRiseCoeff;
        } else {
            s.maximizeStep = std::max(s.maximizeStep, (s.maximizeGain - s.maximizeTarget) * makeup::kFallFraction);
            s.maximizeGain = std::max(s.maximizeGain - s.maximizeStep, s.maximizeTarget);
        }
        // Make-up gain: 20 ms one-pole toward the mode's target; a Maximize drop is immediate.
        const float m = static_cast<float>(s.maximizeGain);
        const float g = s.makeupGain;
        if (mode == MakeupMode::Maximize)
            s.makeupGain = g > m ? m : g + (m - g) * s.makeupCoeff;
        else
            s.makeupGain = g + (target - g) * s.makeupCoeff;
        // 64-frame look-ahead.
        for (int c = 0; c < 2; ++c) {
            LookaheadDelay& d = s.lookahead[c];
            d.slots[d.index] = c == 0 ? yL : yR;
            (c == 0 ? outL : outR) = d.slots[d.index ^ LookaheadDelay::kDelay] * s.makeupGain;
            d.index = (d.index + 1) & (LookaheadDelay::kSlots - 1);
        }
        // Loudness sums and the reduction meter.
        double wL, wR, zL, zR;
        s.inputWeighting.filter(xL, xR, wL, wR);
        s.outputWeighting.filter(yL, yR, zL, zR);
        sumIn = sumIn + wL * wL + wR * wR;
        sumOut = sumOut + zL * zL + zR * zR;
        reduction = reduction + (gr - reduction) * reductionCoeff;
    }
};

enum class Runner { Alone, NativeDetector, TwiceDetector };

struct CompanionCase {
    makeup::Schedule schedule;
    MakeupMode mode;
    float autoGain;
    int32_t chunk;
    Runner runner;
};

std::string nameOf(const CompanionCase& c) {
    static const char* const schedules[] = {"ByFrame", "InPasses"};
    static const char* const modes[] = {"NoGain", "AutoGain", "Maximize"};
    static const char* const runners[] = {"Alone", "NativeDetector", "TwiceDetector"};
    return std::string(schedules[static_cast<int>(c.schedule)]) + "_" + modes[static_cast<int>(c.mode)] +
           "_Auto" + (c.autoGain == 1.0f ? "1" : "1p7") + "_Chunk" + std::to_string(c.chunk) + "_" +
           runners[static_cast<int>(c.runner)];
}
std::string caseName(const ::testing::TestParamInfo<CompanionCase>& info) { return nameOf(info.param); }
void PrintTo(const CompanionCase& c, std::ostream* os) { *os << nameOf(c); }

// A deterministic signal with bursts (new peaks, Maximize falls), quiet
// stretches (hold, decay, rises) and a changing reduction.
float signal(int32_t i, int channel) {
    const double t = static_cast<double>(i);
    const double burst = (i / 97) % 3 == 0 ? 0.9 : 0.05;
    return static_cast<float>(burst * std::sin(0.031 * t + channel) * std::cos(0.0017 * t));
}

// One case in schedule S (c.schedule).
template <makeup::Schedule S>
void expectReference(const CompanionCase& c) {
    MakeupStage stage;
    stage.prepare(48000.0);
    stage.peakHoldLength = 40;  // short holds, so that the fall runs within the test
    stage.autoGain = c.autoGain;
    Meters meters;
    meters.prepare(48000.0);
    meters.reductionMeterDb = 3.0;

    Reference ref{stage, meters.reductionMeterDb, meters.reductionMeterCoeff};
    const float target = stage.autoTarget(c.mode);

    CompressorEngine engine;
    engine.prepare(c.runner == Runner::TwiceDetector ? 2 : 1, 48000.0);
    EngineSettings settings;
    settings.ratio = 4.0;
    settings.attackTime = vellumcrest::kAttackSteps[1].setting;
    settings.releaseTime = vellumcrest::kReleaseSteps[0].setting;
    settings.levelOffsetDb = -24.0 + 30.0;
    engine.configure(settings);
    CompressorEngine plainEngine = engine;  // the same detector without a companion

    double sumIn = 0.0, sumOut = 0.0;
    for (int32_t k = 0; k < kChunks; ++k) {
        const int32_t m = c.chunk;
        float xL[kMaxChunk], xR[kMaxChunk], yL[kMaxChunk], yR[kMaxChunk], gr[kMaxChunk];
        float outL[kMaxChunk], outR[kMaxChunk];
        for (int32_t j = 0; j < m; ++j) {
            const int32_t i = k * m + j;
            xL[j] = signal(i, 0);
            xR[j] = signal(i, 1);
            yL[j] = 0.5f * signal(i + 7, 0);
            yR[j] = 0.5f * signal(i + 7, 1);
            gr[j] = 6.0f * std::fabs(signal(i + 3, 0));
        }

        ChunkCompanion<S> run(stage, meters, xL, xR, yL, yR, gr, outL, outR, m, c.mode, sumIn, sumOut);
        if (c.runner == Runner::Alone) {
            // Frame by frame, then the rest as the schedule completes a run.
            while (run.done < run.count / 2) run.frame(run.done++);
            run.complete();
            ASSERT_EQ(run.done, m);
        } else {
            float detectorIn[kMaxChunk];
            for (int32_t j = 0; j < m; ++j) detectorIn[j] = 4.0f * signal(k * m + j + 11, 0);
            engine.beginChunk(detectorIn, detectorIn, m);
            engine.runDetectorWith(run);
            plainEngine.beginChunk(detectorIn, detectorIn, m);
            detector::NoCompanion none;
            plainEngine.runDetectorWith(none);
            // The companion changes nothing in the detector.
            ASSERT_EQ(0, std::memcmp(engine.gainDb, plainEngine.gainDb,
                                     sizeof(float) * static_cast<size_t>(m * engine.oversampling)))
                << "chunk " << k;
            ASSERT_EQ(run.done, m);
        }
        run.makeup.finish();
        run.reduction.finish();
        sumIn = run.makeup.sumIn;
        sumOut = run.makeup.sumOut;

        for (int32_t j = 0; j < m; ++j) {
            float rL, rR;
            ref.frame(xL[j], xR[j], yL[j], yR[j], gr[j], c.mode, target, rL, rR);
            ASSERT_EQ(std::memcmp(&rL, &outL[j], sizeof rL), 0) << "chunk " << k << " frame " << j;
            ASSERT_EQ(std::memcmp(&rR, &outR[j], sizeof rR), 0) << "chunk " << k << " frame " << j;
        }
        ASSERT_EQ(sumIn, ref.sumIn) << "chunk " << k;
        ASSERT_EQ(sumOut, ref.sumOut) << "chunk " << k;
        ASSERT_EQ(meters.reductionMeterDb, ref.reduction) << "chunk " << k;
    }
    EXPECT_EQ(stage.peakHold, ref.s.peakHold);
    EXPECT_EQ(stage.peakHoldCounter, ref.s.peakHoldCounter);
    EXPECT_EQ(stage.maximizeGain, ref.s.maximizeGain);
    EXPECT_EQ(stage.maximizeStep, ref.s.maximizeStep);
    EXPECT_EQ(stage.makeupGain, ref.s.makeupGain);
    EXPECT_EQ(0, std::memcmp(stage.inputWeighting.shelfState, ref.s.inputWeighting.shelfState,
                             sizeof stage.inputWeighting.shelfState));
    EXPECT_EQ(0, std::memcmp(stage.outputWeighting.highpassState, ref.s.outputWeighting.highpassState,
                             sizeof stage.outputWeighting.highpassState));
}

class CompanionMatchesReference : public ::testing::TestWithParam<CompanionCase> {};

TEST_P(CompanionMatchesReference, BitForBit) {
    const CompanionCase& c = GetParam();
    if (c.schedule == makeup::Schedule::ByFrame)
        expectReference<makeup::Schedule::ByFrame>(c);
    else
        expectReference<makeup::Schedule::InPasses>(c);
}

std::vector<CompanionCase> allCases() {
    std::vector<CompanionCase> cases;
    for (makeup::Schedule schedule : {makeup::Schedule::ByFrame, makeup::Schedule::InPasses})
        for (MakeupMode mode : {MakeupMode::NoGain, MakeupMode::AutoGain, MakeupMode::Maximize})
            for (float autoGain : {1.0f, 1.7f})
                for (int32_t chunk : {1, 7, 32})
                    for (Runner runner : {Runner::Alone, Runner::NativeDetector, Runner::TwiceDetector})
                        cases.push_back({schedule, mode, autoGain, chunk, runner});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(SchedulesModesTargetsChunks, CompanionMatchesReference,
                         ::testing::ValuesIn(allCases()), caseName);

// The weighting's one-pass sums (the InPasses schedule's) against filter() a frame at a time: the same sum and the
// same states, bit for bit, over runs that carry state from one to the next.
class AddSquares : public ::testing::TestWithParam<double> {};

TEST_P(AddSquares, IsTheFilterCallsInOrder) {
    LoudnessWeighting pass, plain;
    pass.design(GetParam());
    plain.design(GetParam());
    double passSum = 0.25, plainSum = 0.25;
    int32_t at = 0;
    for (int32_t n : {0, 1, 5, 32, 33, 2}) {
        std::vector<float> left(static_cast<size_t>(n) + 1), right(static_cast<size_t>(n) + 1);
        for (int32_t j = 0; j < n; ++j, ++at) {
            left[static_cast<size_t>(j)] = signal(at, 0);
            right[static_cast<size_t>(j)] = 0.5f * signal(at + 3, 1);
        }
        passSum = pass.addSquares(left.data(), right.data(), n, passSum);
        for (int32_t j = 0; j < n; ++j) {
            double wl, wr;
            plain.filter(left[static_cast<size_t>(j)], right[static_cast<size_t>(j)], wl, wr);
            plainSum = plainSum + wl * wl + wr * wr;
        }
        ASSERT_EQ(0, std::memcmp(&passSum, &plainSum, sizeof passSum)) << "run of " << n;
        ASSERT_EQ(0, std::memcmp(pass.shelfState, plain.shelfState, sizeof pass.shelfState));
        ASSERT_EQ(0, std::memcmp(pass.highpassState, plain.highpassState, sizeof pass.highpassState));
    }
    EXPECT_NE(plainSum, 0.25);  // the signal reached the sums
}

// Common rates, and 2 kHz, where the shelf's corner lies past Nyquist and it
// passes the signal unchanged.
INSTANTIATE_TEST_SUITE_P(Rates, AddSquares, ::testing::Values(48000.0, 768000.0, 2000.0));

}  // namespace
