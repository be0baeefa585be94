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
