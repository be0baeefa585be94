// Soak: an hour of audio at 48 kHz (or --seconds S) through one instance with
// the parameters moving all the time: the threshold sweeps, the choices, the
// make-up mode, the quality and the power switch change, the level swells and
// silences let the plug-in fall asleep. Every output sample must be finite and
// bounded, every meter within 0..1. At the end the instance is brought to a
// fixed setting and, after a silence, must compress a reference passage as a
// freshly opened instance does: no state has drifted. The one difference
// allowed is a constant gain within 0.001 dB: the make-up gain's 20 ms glide
// runs in single precision and comes to rest where a step falls below half
// a unit in the last place, up to about 6e-5 from its target at 48 kHz.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/robustness/TestSignal.h"
#include "testhost/TestHost.h"
#include "tests/support/Parameters.h"

namespace {

using namespace testparams;
constexpr double kRate = 48000.0;
// Output bound: +24 dBFS, far above anything the make-up stages can reach
// from a -6 dBFS peak input; beyond it the processing has gone unstable.
constexpr float kBound = 16.0f;

struct Checks {
    long long frames = 0, blocks = 0, nonFinite = 0, outOfBound = 0, badMeters = 0;
    float peak = 0.0f;
};

void configure(testhost::Instance& in) {
    in.setParameter(kGainMode, 0.0f);
    in.setParameter(kThreshold, thresholdValue(-24.0f));
    in.setParameter(kRatio, stepValue(kRatio, 1));
    in.setParameter(kAttack, stepValue(kAttack, 3));
    in.setParameter(kRelease, stepValue(kRelease, 1));
    in.setParameter(kQuality, 0.0f);
    in.setParameter(kScFilter, 0.0f);
    in.setParameter(kPower, 1.0f);
}

// Settles the instance in silence, then renders the reference passage.
std::vector<float> reference(testhost::Instance& in, const testsignal::Stereo& passage) {
    std::vector<float> silence(512, 0.0f), l(512), r(512), out;
    for (int k = 0; k < 20 * 94; ++k)  // 20 s of silence: asleep, tails at rest
        in.processStereo(silence.data(), silence.data(), l.data(), r.data(), 512);
    for (int32_t s = 0; s < passage.frames(); s += 512) {
        const int32_t n = std::min(512, passage.frames() - s);
        in.processStereo(const_cast<float*>(passage.left.data() + s),
                         const_cast<float*>(passage.right.data() + s), l.data(), r.data(), n);
        out.insert(out.end(), l.begin(), l.begin() + n);
        out.insert(out.end(), r.begin(), r.begin() + n);
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 3600.0;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atof(argv[i + 1]);
    testhost::Library library(VELLUMCREST_PLUGIN_PATH);
    if (!library.ok()) {
        std::printf("cannot load the plug-in: %s\n", library.error().c_str());
        return 1;
    }
    testhost::Instance in(library);
    in.recordCalls = false;
    if (!in.open()) return 1;
    in.setSampleRate(static_cast<float>(kRate));
    in.setBlockSize(1024);
    in.resume();

    const testsignal::Stereo music = testsignal::music(kRate, 8.0);
    const int32_t sizes[] = {512, 480, 64, 1024, 32, 7, 256, 1000, 128, 1};
    std::vector<float> inL(1024), inR(1024), outL(1024), outR(1024);
    Checks c;
    const auto total = static_cast<long long>(seconds * kRate);
    int32_t position = 0;
    long long t = 0;
    while (t < total) {
        const int32_t n = sizes[c.blocks % 10];
        const double now = static_cast<double>(t) / kRate;
        // Moving parameters: a threshold sweep, choices every few seconds,
        // quality and power now and then.
        in.setParameter(kThreshold, static_cast<float>(0.45 + 0.35 * std::sin(now * 0.37)));
        const auto epoch = static_cast<long long>(now / 3.0);
        if (c.blocks % 200 == 0) {
            in.setParameter(kRatio, stepValue(kRatio, epoch % 3));
            in.setParameter(kAttack, stepValue(kAttack, (epoch / 2) % 6));
            in.setParameter(kRelease, stepValue(kRelease, (epoch / 3) % 5));
            in.setParameter(kScFilter, stepValue(kScFilter, (epoch / 5) % 5));
            in.setParameter(kGainMode, stepValue(kGainMode, (epoch / 7) % 3));
            in.setParameter(kQuality, stepValue(kQuality, (epoch / 11) % 2));
            in.setParameter(kPower, (epoch % 37) == 36 ? 0.0f : 1.0f);
        }
        // Level swells of +-12 dB over minutes; ten seconds of silence every
        // two and a half minutes.
        const bool silent = std::fmod(now, 150.0) >= 140.0;
        const auto gain = static_cast<float>(std::pow(10.0, 0.6 * std::sin(now * 0.05)));
        for (int32_t j = 0; j < n; ++j) {
            const auto k = static_cast<size_t>(position);
            inL[static_cast<size_t>(j)] = silent ? 0.0f : gain * music.left[k];
            inR[static_cast<size_t>(j)] = silent ? 0.0f : gain * music.right[k];
            if (++position == music.frames()) position = 0;
        }
        in.processStereo(inL.data(), inR.data(), outL.data(), outR.data(), n);
        for (int32_t j = 0; j < n; ++j) {
            for (const float y : {outL[static_cast<size_t>(j)], outR[static_cast<size_t>(j)]}) {
                if (!std::isfinite(y)) {
                    ++c.nonFinite;
                } else {
                    c.peak = std::max(c.peak, std::fabs(y));
                    if (std::fabs(y) > kBound) ++c.outOfBound;
                }
            }
        }
        for (const int32_t m : {kInLevel, kOutLevel, kGainRed}) {
            const float v = in.getParameter(m);
            if (!(v >= 0.0f && v <= 1.0f)) ++c.badMeters;
        }
        t += n;
        c.frames += n;
        ++c.blocks;
    }

    // Drift: the soaked instance against a fresh one on the same passage.
    configure(in);
    testhost::Instance fresh(library);
    fresh.recordCalls = false;
    if (!fresh.open()) return 1;
    fresh.setSampleRate(static_cast<float>(kRate));
    fresh.setBlockSize(1024);
    configure(fresh);
    fresh.resume();
    const testsignal::Stereo passage = testsignal::music(kRate, 4.0);
    const std::vector<float> a = reference(in, passage);
    const std::vector<float> b = reference(fresh, passage);
    double diff = 0.0, energy = 0.0, worst = 0.0;
    long long offGain = 0;  // samples off by more than 0.001 dB (relative 1.2e-4)
    for (size_t k = 0; k < a.size(); ++k) {
        const double d = double(a[k]) - b[k];
        diff += d * d;
        energy += double(b[k]) * b[k];
        worst = std::max(worst, std::fabs(d));
        if (std::fabs(d) > 1.2e-4 * std::fabs(double(b[k])) + 1e-9) ++offGain;
    }
    const double driftDb = diff > 0.0 ? 10.0 * std::log10(diff / energy) : -400.0;

    std::printf("soak: %.0f s of audio at %.0f Hz, %lld blocks\n", double(c.frames) / kRate, kRate, c.blocks);
    std::printf("  non-finite output samples   %lld\n", c.nonFinite);
    std::printf("  samples beyond +24 dBFS     %lld (peak %.3f)\n", c.outOfBound, double(c.peak));
    std::printf("  meter readings outside 0..1 %lld\n", c.badMeters);
    std::printf("  drift against a fresh instance: difference %.1f dB below the signal, largest %.3g,\n"
                "    samples off by more than 0.001 dB: %lld\n",
                -driftDb, worst, offGain);
    const bool ok = c.nonFinite == 0 && c.outOfBound == 0 && c.badMeters == 0 && offGain == 0;
    std::printf("%s\n", ok ? "soak passed" : "SOAK FAILED");
    return ok ? 0 : 1;
}
