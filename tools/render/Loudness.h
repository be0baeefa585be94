// Peaks and loudness of a mono or stereo signal for the renderer's summary,
// measured by libebur128 (ITU-R BS.1770-4 / EBU R128): sample peak, true peak
// (the library's oversampled peak), integrated loudness with its gates, and
// loudness range. A mono signal is measured as one channel, as a mono file is.
#pragma once

#include <cstdint>
#include <vector>

namespace render {

class LevelMeter {
public:
    // `channels` is 1 or 2. Main thread, like every member.
    LevelMeter(double sampleRate, int channels);
    ~LevelMeter();
    LevelMeter(const LevelMeter&) = delete;
    LevelMeter& operator=(const LevelMeter&) = delete;

    // Adds `frames` frames; `right` is not read for a mono meter.
    void add(const float* left, const float* right, int64_t frames);

    // Largest absolute sample value over the channels (linear).
    double samplePeak() const;
    // Largest absolute value of the signal between the samples too (linear).
    double truePeak() const;
    // Integrated loudness in LUFS; -infinity for silence or for a signal
    // shorter than one 400 ms measurement block.
    double integratedLoudness() const;
    // Loudness range in LU (0 for signals shorter than a few seconds).
    double loudnessRange() const;
    int64_t frames() const { return frames_; }

private:
    void* state_ = nullptr;  // ebur128_state*
    int channels_;
    int64_t frames_ = 0;
    std::vector<float> interleaved_;
};

// 20 log10 of a linear value; -infinity for 0.
double toDb(double linear);

}  // namespace render
