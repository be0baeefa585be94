// The feedback gain computer: advances a compressor's gain reduction y (dB)
// by one backward-Euler step per detector sample, and with "Auto" release the
// slow state s that y releases toward.
//
// The model: the target reduction T(y) is a soft-knee function of the detector
// level already lowered by feedbackFactor * y dB; y rises toward T(y) with
// attackTau while T(y) > y and falls with releaseTau (or toward s with
// fastReleaseTau). Each step solves the implicit step equation F(y) = 0 with
// a safeguarded Newton iteration, or takes the closed-form release-only root
// when the attack term cannot be active.
//
// All arithmetic is single precision: every double coefficient is rounded to
// float once, in load(), exactly as it would be where it is used. Levels are
// natural logarithms (nepers).
#pragma once

#include "dsp/EngineConfig.h"

struct GainComputer {
    // Coefficients rounded to float.
    float offsetNepers = 0.0f;    // float(detectorOffsetDb * kDbToNepers)
    float feedbackSlope = 0.0f;   // nepers of level per dB of reduction (negative)
    float targetGain = 0.0f;
    float kneeWidth = 1.0f;
    float kneeGain = 0.0f;        // kneeWidth * targetGain
    float activityFloor = 0.0f;
    float maxReductionDb = 0.0f;
    float attackStep = 0.0f;
    float releaseStep = 0.0f;
    float fastReleaseStep = 0.0f;
    float slowFollow = 0.0f;
    float slowTotal = 0.0f;
    bool autoReleaseOn = false;

    // Float sub-expressions of the step, formed once with the same operations.
    float releaseDenominator = 1.0f;  // releaseStep + 1
    float fastSlope = 0.0f;           // fastReleaseStep * (1 - slowFollow)
    float autoDenominator = 1.0f;     // fastSlope + 1
    float slowKeep = 1.0f;            // 1 - slowTotal
    float slowDecay = 0.0f;           // slowTotal - slowFollow

    // Shortcut thresholds. Each is placed with a margin so that it only skips
    // work whose outcome is already certain; results are the same as without.
    // boundLevel: at a fed-back level at or below it the target is under
    // 0.999 * maxReductionDb. expOffset, expFloor: exp(offsetNepers) and
    // exp(activityFloor); ceilingUsable: releaseCeiling may give a non-zero level.
    float boundLevel = 0.0f;
    double expOffset = 0.0;
    double expFloor = 0.0;
    bool ceilingUsable = false;

    // Any thread; not while advance runs on the same object. Takes the float
    // view of freshly derived coefficients; touches no state.
    void load(const EngineCoefficients& c);

    // Pure. Detector log-level: ln(max(level, 1e-12)) + offsetNepers.
    float logLevel(float level) const;

    // Pure. Step equation F at candidate reduction y (dB) for log-level
    // logLevel, previous reduction yPrevious and slow state slow; writes
    // dF/dy to slope.
    float residual(float logLevel, float y, float yPrevious, float slow, float& slope) const;

    // Audio thread. One step for a detector level (linear, >= 0): updates
    // reduction and, with "Auto" release, slowReduction.
    void advance(float level, float& reduction, float& slowReduction) const;

    // Audio thread. The same step from a precomputed logLevel(level).
    void advanceLog(float logLevel, float& reduction, float& slowReduction) const;

    // Pure. Release-only root of the step equation (no attack term). A state
    // at rest stays at rest: the division would return the same zero, so the
    // idle path skips its latency.
    float releaseOnly(float yPrevious, float slow) const {
        if (autoReleaseOn) {
            if (yPrevious == 0.0f && slow == 0.0f) return 0.0f;
            return (yPrevious + fastReleaseStep * (slow - slowTotal * slow)) / autoDenominator;
        }
        return yPrevious == 0.0f ? yPrevious : yPrevious / releaseDenominator;
    }

    // Pure. A detector level below which a step whose release-only root is g
    // or more (and the slow state as it is) certainly ends at that root, found
    // without logarithm or exponential of the level; 0 when none is known.
    // Rising in g: the value at g holds for every larger root as well.
    float releaseCeiling(float g) const;

    // Pure. The slow state after a step that ended at reduction y.
    float nextSlow(float y, float slow) const {
        return slow + slowFollow * (y - slow) - slowDecay * slow;
    }

private:
    // Soft-knee target T at fed-back level u; also exp(u) and the logistic
    // weight sigma that the derivative needs.
    float target(float u, float& expU, float& sigma) const;
    // F(y) when T(y) <= y is known: no attack term.
    float releaseResidual(float y, float yPrevious, float slow) const;
    // Attack: the bracketed Newton solve between g and the search bound.
    float solve(float logLevel, float g, float yPrevious, float slow) const;
};
