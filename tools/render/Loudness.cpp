#include "tools/render/Loudness.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace render {

namespace {
constexpr double kPi = 3.14159265358979323846;
constexpr double kNegInf = -std::numeric_limits<double>::infinity();

double loudnessOf(double meanSquare) {
    return meanSquare > 0 ? -0.691 + 10.0 * std::log10(meanSquare) : kNegInf;
}
}  // namespace

double toDb(double linear) { return linear > 0 ? 20.0 * std::log10(linear) : kNegInf; }

// The stage parameters are those of the 48 kHz filters in BS.1770, redesigned
// for the actual rate through the bilinear transform.
KWeighting::KWeighting(double sampleRate) {
    {
        const double f0 = 1681.974450955533, gainDb = 3.999843853973347,
                     q = 0.7071752369554196;
        const double k = std::tan(kPi * f0 / sampleRate);
        const double vh = std::pow(10.0, gainDb / 20.0);
        const double vb = std::pow(vh, 0.4996667741545416);
        const double a0 = 1.0 + k / q + k * k;
        preFilter.b0 = (vh + vb * k / q + k * k) / a0;
        preFilter.b1 = 2.0 * (k * k - vh) / a0;
        preFilter.b2 = (vh - vb * k / q + k * k) / a0;
        preFilter.a1 = 2.0 * (k * k - 1.0) / a0;
        preFilter.a2 = (1.0 - k / q + k * k) / a0;
    }
    {
        const double f0 = 38.13547087602444, q = 0.5003270373238773;
        const double k = std::tan(kPi * f0 / sampleRate);
        const double a0 = 1.0 + k / q + k * k;
        highPass.b0 = 1.0;
        highPass.b1 = -2.0;
        highPass.b2 = 1.0;
        highPass.a1 = 2.0 * (k * k - 1.0) / a0;
        highPass.a2 = (1.0 - k / q + k * k) / a0;
    }
}

LevelMeter::LevelMeter(double sampleRate)
    : left_(sampleRate),
      right_(sampleRate),
      subBlockLength_(std::max<int64_t>(1, std::llround(sampleRate * 0.1))) {}

void LevelMeter::add(const float* left, const float* right, int64_t frames) {
    for (int64_t i = 0; i < frames; ++i) {
        const double l = left[i], r = right[i];
        peak_ = std::max({peak_, std::fabs(l), std::fabs(r)});
        const double wl = left_.run(l), wr = right_.run(r);
        const double s = wl * wl + wr * wr;
        subBlockSum_ += s;
        totalSum_ += s;
        ++totalFrames_;
        if (++inSubBlock_ == subBlockLength_) {
            subBlocks_.push_back(subBlockSum_);
            subBlockSum_ = 0;
            inSubBlock_ = 0;
        }
    }
}

double LevelMeter::integratedLoudness() const {
    if (subBlocks_.size() < 4) {
        return totalFrames_ > 0 ? loudnessOf(totalSum_ / static_cast<double>(totalFrames_))
                                : kNegInf;
    }
    // Mean squares of the 400 ms blocks, one every 100 ms.
    std::vector<double> blocks;
    const double blockFrames = 4.0 * static_cast<double>(subBlockLength_);
    for (size_t i = 0; i + 4 <= subBlocks_.size(); ++i)
        blocks.push_back((subBlocks_[i] + subBlocks_[i + 1] + subBlocks_[i + 2] + subBlocks_[i + 3]) /
                         blockFrames);
    auto gatedMean = [&](double gate) {
        double sum = 0;
        size_t n = 0;
        for (double z : blocks)
            if (loudnessOf(z) > gate) {
                sum += z;
                ++n;
            }
        return n ? sum / static_cast<double>(n) : 0.0;
    };
    const double absoluteMean = gatedMean(-70.0);
    if (absoluteMean <= 0) return kNegInf;
    return loudnessOf(gatedMean(loudnessOf(absoluteMean) - 10.0));
}

}  // namespace render
