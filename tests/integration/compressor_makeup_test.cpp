// The make-up stage end to end: Maximize brings a quiet signal to -1 dBFS
// without overshoot and its look-ahead catches a sudden peak; Auto Gain
// matches the output's loudness to the input's, and keeps working after a
// burst of non-finite samples.
#include "CompressorFixture.h"

using namespace compressor_test;

namespace {

constexpr float kMinusOneDbfs = 0.8912509381337456f;
// Float rounding of the gain times the sample.
constexpr float kCeiling = kMinusOneDbfs * (1.0f + 1e-6f);

}  // namespace

// After a reset the held peak starts at -1 dBFS and falls by 3 dB/s to the
// sine's -20 dBFS (about 6.3 s); the gain follows with its 0.5 s rise. The
// output approaches -1 dBFS from below. 11025 Hz keeps the test short.
TEST_F(CompressorTest, MaximizeBringsAQuietSineToMinusOneDbfsFromBelow) {
    set(kGainMode, kMaximize);
    set(kThreshold, 1.0f);  // no compression
    start(11025.0f, 512);
    const Stereo in = sine(12 * 11025, 441.0, 11025.0, 0.1f);  // -20 dBFS
    const Stereo out = render(in, 512);
    EXPECT_LE(peakOf(out.left), kCeiling);
    EXPECT_LE(peakOf(out.right), kCeiling);
    const auto peak = [&out](size_t from, size_t to) {
        return std::max(peakOf(out.left, from, to), peakOf(out.right, from, to));
    };
    EXPECT_NEAR(peak(out.size() - 1102, out.size()), kMinusOneDbfs, 2e-4f);
    // The approach is from below: second by second the peak only grows.
    float previous = 0.0f;
    for (size_t second = 1; second < 12; ++second) {
        const float p = peak(second * 11025, (second + 1) * 11025);
        EXPECT_GE(p, previous) << "second " << second;
        previous = p;
    }
    EXPECT_LT(peak(3 * 11025, 4 * 11025), 0.5f);  // still far from -1 dBFS at 3 s
}

// Once the held peak has come down to a -26 dBFS signal the gain is near
// +24 dB; a sudden 0.5 peak is caught by the 64-frame look-ahead and comes
// out at -1 dBFS, never above.
TEST_F(CompressorTest, MaximizeLookAheadCatchesASuddenPeak) {
    set(kGainMode, kMaximize);
    set(kThreshold, 1.0f);
    start(11025.0f, 512);
    Stereo in = sine(11 * 11025, 441.0, 11025.0, 0.05f);
    const size_t spike = 10 * 11025 + 100;
    in.left[spike] = 0.5f;
    const Stereo out = render(in, 512);
    EXPECT_GT(peakOf(out.left, spike - 1102, spike), 0.05f * 12.0f);
    EXPECT_LE(peakOf(out.left), kCeiling);
    EXPECT_NEAR(std::fabs(out.left[spike + kLatency]), kMinusOneDbfs, 1e-4f);
}

// Compressed by about 10 dB, Auto Gain brings the output back to the
// input's loudness within a few of its 2 s time constants.
TEST_F(CompressorTest, AutoGainMatchesLoudness) {
    set(kGainMode, kAutoGain);
    set(kThreshold, thresholdValue(-35.0f));
    start(11025.0f, 512);
    const Stereo in = sine(10 * 11025, 1000.0, 11025.0, 0.5f);
    const Stereo out = render(in, 512);
    const size_t from = out.size() - 11025, to = out.size();
    const double ratio = rmsOf(out.left, from, to) / rmsOf(in.left, from - kLatency, to - kLatency);
    EXPECT_NEAR(ratio, 1.0, 0.02);
    EXPECT_GT(instance->getParameter(kGainRed) * 20.0f, 3.0f);  // it really compresses

    // "No Gain" on the same material stays quieter by the reduction.
    SetUp();
    set(kThreshold, thresholdValue(-35.0f));
    start(11025.0f, 512);
    const Stereo shortIn = sine(2 * 11025, 1000.0, 11025.0, 0.5f);
    const Stereo plain = render(shortIn, 512);
    EXPECT_LT(rmsOf(plain.left, 11025, 2 * 11025) / rmsOf(shortIn.left, 11025 - kLatency, 2 * 11025 - kLatency), 0.7);
}

// A block of NaNs and infinities: the output is finite again once the
// delays have refilled, and Auto Gain still matches loudness afterwards.
TEST_F(CompressorTest, RecoversFromANonFiniteBurst) {
    set(kGainMode, kAutoGain);
    set(kThreshold, thresholdValue(-35.0f));
    set(kScFilter, 0.25f);  // side-chain filter on: its state must recover too
    for (float quality : {kNative, kTwice}) {
        set(kQuality, quality);
        start(11025.0f, 512);
        Stereo in = sine(8 * 11025, 1000.0, 11025.0, 0.5f);
        for (size_t j = 11025; j < 11025 + 512; ++j) {
            in.left[j] = std::nanf("");
            in.right[j] = (j % 2) ? INFINITY : -INFINITY;
        }
        const Stereo out = render(in, 512);
        for (size_t j = 11025 + 512 + 512; j < out.size(); ++j) {
            ASSERT_TRUE(std::isfinite(out.left[j]) && std::isfinite(out.right[j]))
                << "frame " << j << " quality " << quality;
        }
        const size_t from = out.size() - 11025, to = out.size();
        const double ratio = rmsOf(out.left, from, to) / rmsOf(in.left, from - kLatency, to - kLatency);
        EXPECT_NEAR(ratio, 1.0, 0.03) << "quality " << quality;
        EXPECT_TRUE(std::isfinite(instance->getParameter(kGainRed)));
    }
}
