// The signal flow end to end: sleeping on silence and waking on a single
// sample, the quality switch seen from outside, null channels, and a fixed
// render that every build must reproduce.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "CompressorFixture.h"

using namespace compressor_test;

// After long silence the plug-in sleeps; a lone sample wakes it and comes
// out 127 frames later, unchanged, and so does one after a parameter change.
TEST_F(CompressorTest, WakesOnASingleSampleWithItsLatency) {
    set(kThreshold, 1.0f);
    start(44100.0f, 512);
    render(Stereo(40 * 512), 512);
    Stereo in(4 * 512);
    in.left[700] = 0.25f;
    in.right[1900] = -0.125f;
    Stereo out = render(in, 512);
    for (size_t j = 0; j < in.size(); ++j) {
        const float l = j >= kLatency ? in.left[j - kLatency] : 0.0f;
        const float r = j >= kLatency ? in.right[j - kLatency] : 0.0f;
        ASSERT_EQ(out.left[j], l) << j;
        ASSERT_EQ(out.right[j], r) << j;
    }
    // Asleep again, then a threshold change: still exact, nothing lost.
    render(Stereo(40 * 512), 512);
    set(kThreshold, 0.99f);
    out = render(in, 512);
    EXPECT_EQ(out.left[827], 0.25f);
    EXPECT_EQ(out.right[2027], -0.125f);
}

// Native to 2x with 32-frame blocks: three blocks of warm-up in which only
// the native engine is heard, then a crossfade that leaves the native
// output, and after the switch a different (oversampled) signal path.
TEST_F(CompressorTest, QualitySwitchStartsWithTheNativeEngineAlone) {
    const Stereo in = noise(32 * 40, 0.5f);
    set(kThreshold, thresholdValue(-20.0f));
    start(44100.0f, 32);
    const Stereo warm = noise(4096, 0.5f, 99u);
    render(warm, 32);
    const Stereo native = render(in, 32);

    SetUp();
    set(kThreshold, thresholdValue(-20.0f));
    start(44100.0f, 32);
    render(warm, 32);
    set(kQuality, kTwice);
    const Stereo switched = render(in, 32);

    // The make-up stage delays by 64 frames: frames 0..63 precede the switch.
    for (size_t j = 0; j < 64 + 96 + 1; ++j) ASSERT_EQ(switched.left[j], native.left[j]) << j;
    size_t differing = 0;
    for (size_t j = 64 + 96 + 1; j < in.size(); ++j) differing += switched.left[j] != native.left[j];
    EXPECT_GT(differing, in.size() - 200);
}

// A null channel inside the arrays: the input reads as silence, the output
// is not written; the other channel is processed as usual.
TEST_F(CompressorTest, NullChannelsReadAsSilenceAndAreNotWritten) {
    set(kThreshold, 1.0f);
    start(44100.0f, 256);
    const Stereo in = noise(2048, 0.01f);
    std::vector<float> outL(in.size(), 7.0f);
    for (size_t at = 0; at < in.size(); at += 256) {
        float* inputs[2] = {const_cast<float*>(in.left.data() + at), nullptr};
        float* outputs[2] = {outL.data() + at, nullptr};
        instance->processReplacing(inputs, outputs, 256);
    }
    for (size_t j = kLatency; j < in.size(); ++j) ASSERT_EQ(outL[j], in.left[j - kLatency]) << j;
}

namespace {

// Every 997th frame of the render below, left and right, made by the x86_64
// build. The ARM builds' maths libraries differ in the last bit here and
// there, so their renders are compared within 1e-6.
#include "compressor_render_fingerprint.inc"

// The render: 1.5 s at 44100 Hz in alternating 512- and 97-frame blocks of
// a noise-modulated chord, through 2x quality, automatic release, the 90 Hz
// side-chain filter, Maximize, threshold -24 dB and ratio 4; "quality" goes
// back to "Native" after 0.5 s and the threshold moves after 1 s.
Stereo fingerprintRender(testhost::Instance& instance) {
    const size_t n = 66150;
    Stereo in(n);
    const Stereo hiss = noise(n, 0.05f, 7u);
    for (size_t j = 0; j < n; ++j) {
        const double t = static_cast<double>(j) / 44100.0;
        const double swell = 0.5 + 0.45 * std::sin(6.283185307179586 * 1.3 * t);
        in.left[j] = static_cast<float>(swell * (0.5 * std::sin(6.283185307179586 * 220.0 * t) +
                                                 0.3 * std::sin(6.283185307179586 * 331.0 * t))) +
                     hiss.left[j];
        in.right[j] = static_cast<float>(swell * 0.6 * std::sin(6.283185307179586 * 277.0 * t)) +
                      hiss.right[j];
    }
    instance.setParameter(kQuality, kTwice);
    instance.setParameter(kRelease, 1.0f);
    instance.setParameter(kScFilter, 0.5f);
    instance.setParameter(kGainMode, kMaximize);
    instance.setParameter(kRatio, 0.5f);
    instance.setParameter(kAttack, 0.4f);
    instance.setParameter(kThreshold, thresholdValue(-24.0f));
    instance.setSampleRate(44100.0f);
    instance.setBlockSize(512);
    instance.resume();
    Stereo out(n);
    size_t at = 0;
    for (int32_t k = 0; at < n; ++k) {
        if (at >= 22050 && at < 22050 + 600) instance.setParameter(kQuality, kNative);
        if (at >= 44100 && at < 44100 + 600) instance.setParameter(kThreshold, thresholdValue(-30.0f));
        const int32_t block = static_cast<int32_t>(std::min<size_t>(k % 2 ? 97 : 512, n - at));
        instance.processStereo(in.left.data() + at, in.right.data() + at, out.left.data() + at,
                               out.right.data() + at, block);
        at += static_cast<size_t>(block);
    }
    return out;
}

}  // namespace

TEST_F(CompressorTest, RenderMatchesTheReferenceFingerprint) {
    const Stereo out = fingerprintRender(*instance);
    // The whole render goes next to the plug-in, for comparing builds.
    const std::string dir = std::string(pluginPath()).substr(0, std::string(pluginPath()).rfind('/'));
    {
        // Left channel, then right channel, raw 32-bit floats.
        std::ofstream file(dir + "/compressor_render.f32", std::ios::binary);
        const auto bytes = static_cast<std::streamsize>(out.size() * sizeof(float));
        file.write(reinterpret_cast<const char*>(out.left.data()), bytes);
        file.write(reinterpret_cast<const char*>(out.right.data()), bytes);
    }

    const size_t count = sizeof kFingerprint / sizeof kFingerprint[0] / 2;
    if (std::getenv("VELLUMCREST_PRINT_FINGERPRINT")) {
        for (size_t i = 0; i * 997 < out.size(); ++i)
            std::printf("    %.9g, %.9g,\n", out.left[i * 997], out.right[i * 997]);
    }
    ASSERT_EQ(count, (out.size() + 996) / 997);
    double largest = 0.0;
    for (size_t i = 0; i < count; ++i) {
        largest = std::max(largest, std::fabs(static_cast<double>(out.left[i * 997]) - kFingerprint[2 * i]));
        largest = std::max(largest, std::fabs(static_cast<double>(out.right[i * 997]) - kFingerprint[2 * i + 1]));
    }
    EXPECT_LE(largest, 1e-6);
    std::printf("largest difference from the reference: %.3g\n", largest);
    EXPECT_GT(peakOf(out.left), 0.1f);  // the render is not silence
}
