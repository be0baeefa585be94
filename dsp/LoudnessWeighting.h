// K-weighting of a stereo signal for loudness measurement (ITU-R BS.1770):
// a high-shelf pre-filter followed by the RLB high-pass, both second-order
// sections in transposed direct form II, computed in double.
#pragma once

#include <cstdint>

struct LoudnessWeighting {
    // High-shelf section, a0 normalised to 1.
    double shelfB0 = 1.0;
    double shelfB1 = 0.0;
    double shelfB2 = 0.0;
    double shelfA1 = 0.0;
    double shelfA2 = 0.0;
    // High-pass section; its numerator is fixed at 1, -2, 1.
    double highpassA1 = 0.0;
    double highpassA2 = 0.0;
    // Per channel: left s1, left s2, right s1, right s2.
    double shelfState[4] = {};
    double highpassState[4] = {};

    // Any thread, never while filter runs on the same object. Designs both
    // sections for `rate` Hz (> 1000) and clears the states. Where the
    // shelf's pre-warped corner reaches Nyquist its design would be unstable;
    // the shelf then passes the signal unchanged (b0 = 1, all else 0).
    void design(double rate);

    // Audio thread or reset. Clears every state.
    void clear();

    // Audio thread. Clears the states of a channel whose history is no
    // longer finite (a NaN or infinity went through), so it recovers.
    void clearNonFinite();

    // Audio thread. One frame of both channels.
    //   shelf:     u = b0 v + s1;  s1 = s2 + b1 v - a1 u;  s2 = b2 v - a2 u
    //   high-pass: w = u + h1;     h1 = h2 - 2 u - A1 w;   h2 = u - A2 w
    void filter(double left, double right, double& wl, double& wr) {
        wl = section(left, 0);
        wr = section(right, 2);
    }

    // Audio thread. n frames of both channels through the weighting, the
    // states held in registers over the run; returns `sum` with the squares of
    // the weighted frames added in frame order, left before right:
    //   sum = sum + wl^2 + wr^2   per frame
    // The results are those of n filter calls.
    double addSquares(const float* left, const float* right, int32_t n, double sum);

    // Both channels of one weighting side by side in one register pair: each
    // lane does exactly the scalar operations of filter, so n steps give the
    // results of n filter calls. Copies the states in; store writes them back.
    typedef double Pair __attribute__((vector_size(16)));
    struct Lanes {
        Pair b0, b1, b2, a1, a2, c1, c2;  // coefficients, both lanes equal
        Pair s1, s2, h1, h2;              // states: left lane, right lane

        explicit Lanes(const LoudnessWeighting& k)
            : b0{k.shelfB0, k.shelfB0}, b1{k.shelfB1, k.shelfB1}, b2{k.shelfB2, k.shelfB2},
              a1{k.shelfA1, k.shelfA1}, a2{k.shelfA2, k.shelfA2},
              c1{k.highpassA1, k.highpassA1}, c2{k.highpassA2, k.highpassA2},
              s1{k.shelfState[0], k.shelfState[2]}, s2{k.shelfState[1], k.shelfState[3]},
              h1{k.highpassState[0], k.highpassState[2]},
              h2{k.highpassState[1], k.highpassState[3]} {}

        void store(LoudnessWeighting& k) const {
            k.shelfState[0] = s1[0];
            k.shelfState[1] = s2[0];
            k.shelfState[2] = s1[1];
            k.shelfState[3] = s2[1];
            k.highpassState[0] = h1[0];
            k.highpassState[1] = h2[0];
            k.highpassState[2] = h1[1];
            k.highpassState[3] = h2[1];
        }

        // One frame {left, right}; returns {wl^2, wr^2}.
        Pair squared(Pair v) {
            const Pair two = {2.0, 2.0};
            const Pair u = b0 * v + s1;
            s1 = s2 + b1 * v - a1 * u;
            s2 = b2 * v - a2 * u;
            const Pair w = u + h1;
            h1 = h2 - two * u - c1 * w;
            h2 = u - c2 * w;
            return w * w;
        }
    };

private:
    double section(double v, int32_t c) {
        double* s = shelfState + c;
        double* h = highpassState + c;
        const double u = shelfB0 * v + s[0];
        s[0] = s[1] + shelfB1 * v - shelfA1 * u;
        s[1] = shelfB2 * v - shelfA2 * u;
        const double w = u + h[0];
        h[0] = h[1] - 2.0 * u - highpassA1 * w;
        h[1] = u - highpassA2 * w;
        return w;
    }
};
