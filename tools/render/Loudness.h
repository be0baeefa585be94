// Sample peak and K-weighted integrated loudness (ITU-R BS.1770: pre-filter and
// high-pass, 400 ms blocks with 75 % overlap, absolute gate at -70 and
// relative gate at -10) of a stereo signal, for the renderer's summary.
#pragma once

#include <cstdint>
#include <vector>

namespace render {

// One biquad section in direct form I, double precision.
struct Biquad {
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    double run(double x) {
        const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

// The two K-weighting stages for one channel at `sampleRate`.
struct KWeighting {
    explicit KWeighting(double sampleRate);
    double run(double x) { return highPass.run(preFilter.run(x)); }
    Biquad preFilter, highPass;
};

class LevelMeter {
public:
    explicit LevelMeter(double sampleRate);
    void add(const float* left, const float* right, int64_t frames);

    // Largest absolute sample value (linear).
    double peak() const { return peak_; }
    // Integrated loudness in LUFS; -infinity for silence. Signals shorter than
    // one 400 ms block are measured ungated over their whole length.
    double integratedLoudness() const;

private:
    KWeighting left_, right_;
    int64_t subBlockLength_;
    int64_t inSubBlock_ = 0;
    double subBlockSum_ = 0;
    std::vector<double> subBlocks_;  // weighted sum of squares per 100 ms
    double totalSum_ = 0;
    int64_t totalFrames_ = 0;
    double peak_ = 0;
};

// 20 log10 of a linear value; -infinity for 0.
double toDb(double linear);

}  // namespace render
