// Engine configuration: the choice tables, the model and configure's
// derived coefficients.
#include <gtest/gtest.h>

#include <cmath>

#include "compressor/ParameterTable.h"
#include "dsp/CompressorEngine.h"
#include "dsp/EngineConfig.h"
#include "tests/support/CaseNames.h"

namespace {

// Takes the ratio as a value but attack and release as indexes into the step tables, so both must
// be valid steps. The threshold enters negated: 0 dB gives a level offset of -24, and -12.5 dB
// gives -11.5. The automatic-release fields keep their EngineSettings defaults.
EngineSettings fixedRelease(double ratio, int attack = 2, int release = 1, double threshold = 0.0) {
    EngineSettings s;
    s.ratio = ratio;
    s.attackTime = vellumcrest::kAttackSteps[attack].setting;
    s.releaseTime = vellumcrest::kReleaseSteps[release].setting;
    s.levelOffsetDb = -24.0 - threshold;
    return s;
}

// Starts from fixedRelease and clears the release time, which sends releaseTau to its 1e-6 floor;
// the three scales then supply the automatic time constants.
EngineSettings autoRelease(double ratio) {
    EngineSettings s = fixedRelease(ratio);
    s.releaseTime = 0.0;
    s.autoRelease = 1;
    s.autoFastScale = kAutoFastScale;
    s.autoSlowAttackScale = kAutoSlowAttackScale;
    s.autoSlowReleaseScale = kAutoSlowReleaseScale;
    return s;
}

struct RatioCase {
    int step;
    double activityFloor;  // nepers
};

// "2to1", "4to1", "10to1" for ratio steps 0, 1, 2.
std::string ratioName(int step) { return step == 0 ? "2to1" : step == 1 ? "4to1" : "10to1"; }

class RatioChoice : public ::testing::TestWithParam<RatioCase> {};

// At a table step the interpolation must return the entry itself, so these checks are exact rather
// than near.
TEST_P(RatioChoice, LandsOnItsTableEntriesAndFloor) {
    const RatioCase rc = GetParam();
    const double levelOffset = -24.0 - (-12.5);
    EngineSettings s = fixedRelease(vellumcrest::kRatioSteps[rc.step].setting, 2, 1, -12.5);
    const EngineCoefficients c = deriveEngineCoefficients(s, kEngineModel, 48000.0);
    EXPECT_EQ(c.detectorOffsetDb, levelOffset + kEngineModel.detectorOffsetDb[rc.step]);
    EXPECT_EQ(c.feedbackFactor, kEngineModel.feedbackFactor[rc.step]);
    EXPECT_EQ(c.targetGain, std::pow(10.0, kEngineModel.log10TargetGain[rc.step]));
    EXPECT_EQ(c.feedbackSlope, -kEngineModel.feedbackFactor[rc.step] * kDbToNepers);
    // The expected floors are given to six decimals, so the tolerance is half a unit of the last
    // one.
    EXPECT_NEAR(c.activityFloor, rc.activityFloor, 5e-7);
    EXPECT_EQ(c.kneeWidth, kEngineModel.kneeWidth);
    EXPECT_EQ(c.maxReductionDb, 60.0);
}

// gtest accepts only letters, digits and underscores in case names, hence "Ratio2to1" instead of
// "2:1".
INSTANTIATE_TEST_SUITE_P(Ratios, RatioChoice,
                         ::testing::Values(RatioCase{0, -0.059958}, RatioCase{1, -0.070892},
                                           RatioCase{2, -0.077719}),
    [](const auto& info) { return "Ratio" + ratioName(info.param.step); });

TEST(EngineConfig, TargetGainsOfTheThreeRatios) {
    // Four significant digits each. The relative tolerance of 5e-4 allows about 0.002 on 4.196 and
    // 0.068 on 135.9, which covers the rounding of the literals.
    const double expected[3] = {4.196, 35.96, 135.9};
    for (int r = 0; r < 3; ++r) {
        const EngineCoefficients c =
            deriveEngineCoefficients(fixedRelease(vellumcrest::kRatioSteps[r].setting), kEngineModel, 48000.0);
        EXPECT_NEAR(c.targetGain, expected[r], expected[r] * 5e-4) << "ratio " << vellumcrest::kRatioSteps[r].setting;
    }
}

TEST(EngineConfig, RatiosBetweenAndBeyondTheTableInterpolateInLogRatio) {
    // Ratio 3 lies on the first segment at t = ln 1.5 / ln 2.
    const EngineCoefficients three = deriveEngineCoefficients(fixedRelease(3.0), kEngineModel, 48000.0);
    // Position within the segment from 2 to 4, measured in log ratio: ln(3/2) / ln(4/2).
    const double t = std::log(1.5) / std::log(2.0);
    EXPECT_NEAR(t, 0.585, 1e-3);
    EXPECT_NEAR(three.feedbackFactor, kEngineModel.feedbackFactor[0] + t * (kEngineModel.feedbackFactor[1] - kEngineModel.feedbackFactor[0]), 1e-15);
    EXPECT_NEAR(three.detectorOffsetDb, -24.0 + kEngineModel.detectorOffsetDb[0] + t * (kEngineModel.detectorOffsetDb[1] - kEngineModel.detectorOffsetDb[0]),
                1e-12);
    // The gain is interpolated through its logarithm, so it moves geometrically: ratio 3 gives
    // about 14.7, where a straight line between 4.196 and 35.96 would give about 22.8.
    EXPECT_NEAR(std::log10(three.targetGain),
                kEngineModel.log10TargetGain[0] + t * (kEngineModel.log10TargetGain[1] - kEngineModel.log10TargetGain[0]), 1e-14);

    // Ratio 6 lies on the second segment at t = ln 1.5 / ln 2.5.
    const EngineCoefficients six = deriveEngineCoefficients(fixedRelease(6.0), kEngineModel, 48000.0);
    // The segment from 4 to 10 gives ln(6/4) / ln(10/4), about 0.443.
    const double u = std::log(1.5) / std::log(2.5);
    EXPECT_NEAR(six.feedbackFactor, kEngineModel.feedbackFactor[1] + u * (kEngineModel.feedbackFactor[2] - kEngineModel.feedbackFactor[1]), 1e-15);

    // Below 2 behaves as 2, above 10 as 10; ratio 1 and below as 2 as well.
    const EngineCoefficients two = deriveEngineCoefficients(fixedRelease(2.0), kEngineModel, 48000.0);
    const EngineCoefficients ten = deriveEngineCoefficients(fixedRelease(10.0), kEngineModel, 48000.0);
    // Zero is the hardest of these, because its logarithm is minus infinity and must not reach the
    // interpolated values.
    for (double low : {1.5, 1.0, 0.0}) {
        const EngineCoefficients c = deriveEngineCoefficients(fixedRelease(low), kEngineModel, 48000.0);
        EXPECT_EQ(c.detectorOffsetDb, two.detectorOffsetDb) << low;
        EXPECT_EQ(c.feedbackFactor, two.feedbackFactor) << low;
        EXPECT_EQ(c.targetGain, two.targetGain) << low;
    }
    const EngineCoefficients twenty = deriveEngineCoefficients(fixedRelease(20.0), kEngineModel, 48000.0);
    EXPECT_EQ(twenty.feedbackFactor, ten.feedbackFactor);
    EXPECT_EQ(twenty.targetGain, ten.targetGain);
}

TEST(EngineConfig, AttackAndFixedReleaseTimeConstants) {
    for (int a = 0; a < vellumcrest::countOf(vellumcrest::kAttackSteps); ++a) {
        // Steps 0 to 3 are used as fixed times; automatic release is selected by its own flag,
        // which fixedRelease leaves alone.
        for (int r = 0; r < 4; ++r) {
            const EngineCoefficients c =
                deriveEngineCoefficients(fixedRelease(4.0, a, r), kEngineModel, 48000.0);
            EXPECT_EQ(c.attackTau, kEngineModel.attackScale * vellumcrest::kAttackSteps[a].setting);
            EXPECT_EQ(c.releaseTau, kEngineModel.releaseScale * vellumcrest::kReleaseSteps[r].setting);
            // A step is the sample period over the time constant: at 48 kHz an attack of 9.513 ms
            // gives about 0.00219.
            EXPECT_EQ(c.attackStep, c.timeStep / c.attackTau);
            EXPECT_EQ(c.releaseStep, c.timeStep / c.releaseTau);
            EXPECT_FALSE(c.autoReleaseOn);
            // The automatic time constants sit at their floor.
            EXPECT_EQ(c.fastReleaseTau, 1e-6);
            EXPECT_EQ(c.slowAttackTau, 1e-6);
            EXPECT_EQ(c.slowReleaseTau, 1e-6);
        }
    }
    // "1 ms" is an attack time constant of about 9.51 ms.
    const EngineCoefficients c = deriveEngineCoefficients(fixedRelease(4.0, 2), kEngineModel, 48000.0);
    EXPECT_NEAR(c.attackTau, 9.513e-3, 1e-6);
}

TEST(EngineConfig, AutoReleaseTimeConstantsAndSlowState) {
    const EngineCoefficients c = deriveEngineCoefficients(autoRelease(2.0), kEngineModel, 48000.0);
    EXPECT_TRUE(c.autoReleaseOn);
    EXPECT_EQ(c.releaseTau, 1e-6);
    // Literals rather than named constants, so a change to a scale or a base time fails here. The
    // products are about 56 ms, 746 ms and 4.32 s.
    EXPECT_EQ(c.fastReleaseTau, 1.3116557140028624 * 0.04277);
    EXPECT_EQ(c.slowAttackTau, 1.2050886762185185 * 0.6188);
    EXPECT_EQ(c.slowReleaseTau, 0.847119619549853 * 5.1);
    EXPECT_EQ(c.fastReleaseStep, c.timeStep / c.fastReleaseTau);

    const double rise = c.timeStep / c.slowAttackTau;
    const double fall = c.timeStep / c.slowReleaseTau;
    // Keep this order of addition: floating-point sums depend on it, and the comparison is exact.
    EXPECT_EQ(c.slowDenominator, rise + 1.0 + fall);
    EXPECT_EQ(c.slowFollow, rise / c.slowDenominator);
    EXPECT_EQ(c.slowTotal, c.slowFollow + fall / c.slowDenominator);
    EXPECT_LT(c.slowFollow, c.slowTotal);
    // The total is (rise + fall) / (1 + rise + fall), which stays below one for positive time
    // constants.
    EXPECT_LT(c.slowTotal, 1.0);
}

TEST(EngineConfig, AttackFloorKeepsAZeroAttackFinite) {
    EngineSettings s = fixedRelease(4.0);
    // Without the floor the attack step would divide by zero; with 1e-7 it is about 208 at 48 kHz.
    s.attackTime = 0.0;
    const EngineCoefficients c = deriveEngineCoefficients(s, kEngineModel, 48000.0);
    EXPECT_EQ(c.attackTau, 1e-7);
    EXPECT_TRUE(std::isfinite(c.attackStep));
}

class ProcessRate : public ::testing::TestWithParam<double> {};

TEST_P(ProcessRate, TimeStepFollowsThePreparedRateAndFactor) {
    const double rate = GetParam();
    for (int factor : {1, 2}) {
        // A fresh engine for each factor, so nothing from factor 1 carries into factor 2.
        CompressorEngine engine;
        engine.prepare(factor, rate);
        engine.configure(fixedRelease(4.0));
        EXPECT_EQ(engine.processRate, rate * factor);
        // The time step uses the oversampled rate: 44100 Hz at factor 2 gives 1/88200 s.
        EXPECT_EQ(engine.coefficients.timeStep, 1.0 / (rate * factor));
        EXPECT_EQ(engine.oversampling, factor);
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, ProcessRate, ::testing::Values(44100.0, 48000.0, 96000.0),
    [](const auto& info) { return casenames::hz(info.param); });

TEST(EngineConfig, ConfigureCopiesTheSettingsAndLeavesTheDetectorStateAlone) {
    CompressorEngine engine;
    engine.prepare(1, 48000.0);
    // Set after prepare, with distinct non-zero values that float holds exactly, so a reset or a
    // swap of the two would show.
    engine.reduction = 7.5f;
    engine.slowReduction = 2.5f;
    const EngineSettings s = autoRelease(10.0);
    engine.configure(s);
    EXPECT_EQ(engine.reductionDb(), 7.5f);
    EXPECT_EQ(engine.slowReductionDb(), 2.5f);
    EXPECT_EQ(engine.settings.ratio, 10.0);
    EXPECT_EQ(engine.settings.autoRelease, 1u);
    EXPECT_EQ(engine.coefficients.targetGain, std::pow(10.0, kEngineModel.log10TargetGain[2]));
    // The gain computer holds the gain as a float, so the double must be narrowed before an exact
    // comparison.
    EXPECT_EQ(engine.gainComputer.targetGain, static_cast<float>(engine.coefficients.targetGain));
}

}  // namespace

namespace {

TEST(EngineConfig, ConfigureUsesTheModelKeptByPrepare) {
    EngineModel voicing = kEngineModel;
    // Doubling the scale separates the two models clearly: about 19.0 ms of attack against 9.51
    // ms.
    voicing.attackScale = 2.0 * kEngineModel.attackScale;
    CompressorEngine engine;
    engine.prepare(1, 48000.0, voicing);
    // configure receives only the settings, so the altered scale can reach the coefficients only
    // through prepare.
    engine.configure(fixedRelease(4.0, 2));
    EXPECT_EQ(engine.coefficients.attackTau, voicing.attackScale * vellumcrest::kAttackSteps[2].setting);
    // A later prepare with the default model returns to it.
    engine.prepare(1, 48000.0);
    // The coefficients are checked after a new configure, which derives them from the model now in
    // place.
    engine.configure(fixedRelease(4.0, 2));
    EXPECT_EQ(engine.coefficients.attackTau, kEngineModel.attackScale * vellumcrest::kAttackSteps[2].setting);
}

}  // namespace
