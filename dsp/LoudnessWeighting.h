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
    // The rate the coefficients above were designed for; 0 before the first
    // design. A host re-activates at the same rate far more often than it
    // changes it, and the coefficients depend on the rate alone.
    double designedRate = 0.0;

    // Any thread, never while filter runs on the same object. Designs both
    // sections for `rate` Hz (> 1000; kept as they are when already designed
    // for it) and clears the states. Where the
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

    // The coefficients of both sections, for one channel (T = double) or for
    // both channels side by side (T = Pair, both lanes equal).
    template <class T>
    struct Sections {
        T b0, b1, b2, a1, a2;  // shelf
        T c1, c2;              // high-pass A1, A2
        // One frame v through both sections (the equations above filter), on
        // the shelf states s1, s2 and the high-pass states h1, h2; returns w.
        T run(T v, T& s1, T& s2, T& h1, T& h2) const {
            const T two = T{} + 2.0;  // 2 in every lane, a constant
            const T u = b0 * v + s1;
            s1 = s2 + b1 * v - a1 * u;
            s2 = b2 * v - a2 * u;
            const T w = u + h1;
            h1 = h2 - two * u - c1 * w;
            h2 = u - c2 * w;
            return w;
        }
    };
    Sections<double> sections() const {
        return {shelfB0, shelfB1, shelfB2, shelfA1, shelfA2, highpassA1, highpassA2};
    }

    // Both channels of one weighting side by side in one register pair: each
    // lane does exactly the scalar operations of filter, so n steps give the
    // results of n filter calls. Copies the states in; store writes them back.
    typedef double Pair __attribute__((vector_size(16)));
    struct Lanes {
        Sections<Pair> k;      // coefficients
        Pair s1, s2, h1, h2;   // states: left lane, right lane

        explicit Lanes(const LoudnessWeighting& w)
            : k{{w.shelfB0, w.shelfB0}, {w.shelfB1, w.shelfB1}, {w.shelfB2, w.shelfB2},
                {w.shelfA1, w.shelfA1}, {w.shelfA2, w.shelfA2},
                {w.highpassA1, w.highpassA1}, {w.highpassA2, w.highpassA2}},
              s1{w.shelfState[0], w.shelfState[2]}, s2{w.shelfState[1], w.shelfState[3]},
              h1{w.highpassState[0], w.highpassState[2]},
              h2{w.highpassState[1], w.highpassState[3]} {}

        void store(LoudnessWeighting& w) const {
            w.shelfState[0] = s1[0];
            w.shelfState[1] = s2[0];
            w.shelfState[2] = s1[1];
            w.shelfState[3] = s2[1];
            w.highpassState[0] = h1[0];
            w.highpassState[1] = h2[0];
            w.highpassState[2] = h1[1];
            w.highpassState[3] = h2[1];
        }

        // One frame {left, right}; returns {wl^2, wr^2}.
        Pair squared(Pair v) {
            const Pair w = k.run(v, s1, s2, h1, h2);
            return w * w;
        }
    };

private:
    double section(double v, int32_t c) {
        double* s = shelfState + c;
        double* h = highpassState + c;
        return sections().run(v, s[0], s[1], h[0], h[1]);
    }
};
