// Audio file chores of the real-host test: the test signal, writing it into a
// recorded take's mono sources, and comparing the host's export with the
// renderer's output (alignment and largest difference, or exact equality
// after a shift), and the step values of the stepped parameters.
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "compressor/ParameterTable.h"
#include "tools/render/DemoSignal.h"

namespace {

struct Audio {
    SF_INFO info{};
    std::vector<float> samples;  // interleaved
    long frames() const { return info.channels ? static_cast<long>(samples.size()) / info.channels : 0; }
    float at(long frame, int channel) const {
        return samples[static_cast<size_t>(frame * info.channels + channel)];
    }
};

bool readAudio(const char* path, Audio& a) {
    SNDFILE* f = sf_open(path, SFM_READ, &a.info);
    if (!f) {
        std::fprintf(stderr, "cannot read %s: %s\n", path, sf_strerror(nullptr));
        return false;
    }
    a.samples.resize(static_cast<size_t>(a.info.frames * a.info.channels));
    sf_readf_float(f, a.samples.data(), a.info.frames);
    sf_close(f);
    return true;
}

bool writeAudio(const char* path, SF_INFO info, const std::vector<float>& samples) {
    info.frames = 0;
    SNDFILE* f = sf_open(path, SFM_WRITE, &info);
    if (!f) {
        std::fprintf(stderr, "cannot write %s: %s\n", path, sf_strerror(nullptr));
        return false;
    }
    const sf_count_t frames = static_cast<sf_count_t>(samples.size()) / info.channels;
    const bool ok = sf_writef_float(f, samples.data(), frames) == frames;
    sf_close(f);
    return ok;
}

// demo OUT SECONDS LEAD_IN: LEAD_IN seconds of silence, then the renderer's
// demonstration loop cut to SECONDS, as a 32-bit float stereo WAV. Hosts
// start a track's playback with declicking ramps; the lead-in keeps those
// on silence.
int demo(const char* out, double seconds, double leadIn) {
    const render::StereoSignal s = render::demoSignal();
    const size_t frames = std::min(s.left.size(), static_cast<size_t>(seconds * s.sampleRate));
    const size_t silent = static_cast<size_t>(leadIn * s.sampleRate);
    std::vector<float> interleaved(2 * (silent + frames), 0.0f);
    for (size_t i = 0; i < frames; ++i) {
        interleaved[2 * (silent + i)] = s.left[i];
        interleaved[2 * (silent + i) + 1] = s.right[i];
    }
    SF_INFO info{};
    info.samplerate = static_cast<int>(s.sampleRate);
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    return writeAudio(out, info, interleaved) ? 0 : 1;
}

// fill-sources IN LEFT RIGHT: rewrites the mono files LEFT and RIGHT with the
// channels of IN, keeping each file's format and length (silence after IN).
int fillSources(const char* in, const char* left, const char* right) {
    Audio input;
    if (!readAudio(in, input)) return 1;
    const char* targets[2] = {left, right};
    for (int c = 0; c < 2; ++c) {
        Audio target;
        if (!readAudio(targets[c], target)) return 1;
        if (target.info.channels != 1) {
            std::fprintf(stderr, "%s is not mono\n", targets[c]);
            return 1;
        }
        if (input.frames() > target.frames()) {
            std::fprintf(stderr, "%s holds %ld frames, fewer than the %ld of %s\n", targets[c],
                         target.frames(), input.frames(), in);
            return 1;
        }
        std::vector<float> mono(static_cast<size_t>(target.frames()), 0.0f);
        for (long i = 0; i < input.frames(); ++i)
            mono[static_cast<size_t>(i)] = input.at(i, std::min(c, input.info.channels - 1));
        if (!writeAudio(targets[c], target.info, mono)) return 1;
    }
    std::printf("sources hold %ld frames of %s\n", input.frames(), in);
    return 0;
}

double toDb(double v) { return v > 0 ? 20.0 * std::log10(v) : -INFINITY; }

// compare EXPECTED ACTUAL MAXDB: over the frames of EXPECTED, the largest
// difference must stay below MAXDB (dBFS) and the two must line up (the
// lag with the best correlation, searched within +-2048 frames, is 0).
int compare(const char* expectedPath, const char* actualPath, double maxDb) {
    Audio e, a;
    if (!readAudio(expectedPath, e) || !readAudio(actualPath, a)) return 1;
    if (e.info.channels != a.info.channels || e.info.samplerate != a.info.samplerate) {
        std::fprintf(stderr, "layouts differ: %d ch %d Hz against %d ch %d Hz\n", e.info.channels,
                     e.info.samplerate, a.info.channels, a.info.samplerate);
        return 1;
    }
    if (a.frames() < e.frames()) {
        std::fprintf(stderr, "%s has %ld frames, fewer than the %ld expected\n", actualPath,
                     a.frames(), e.frames());
        return 1;
    }
    const int channels = e.info.channels;
    const long n = e.frames();
    double peak = 0, largest = 0;
    long where = 0;
    for (long i = 0; i < n; ++i)
        for (int c = 0; c < channels; ++c) {
            peak = std::max(peak, static_cast<double>(std::fabs(e.at(i, c))));
            const double d = std::fabs(static_cast<double>(e.at(i, c)) - a.at(i, c));
            if (d > largest) {
                largest = d;
                where = i;
            }
        }
    long bestLag = 0;
    double best = -INFINITY;
    for (long lag = -2048; lag <= 2048; ++lag) {
        double sum = 0;
        for (long i = std::max(0L, -lag); i < n && i + lag < a.frames(); ++i)
            for (int c = 0; c < channels; ++c) sum += static_cast<double>(e.at(i, c)) * a.at(i + lag, c);
        if (sum > best) {
            best = sum;
            bestLag = lag;
        }
    }
    std::printf("compared %ld frames: expected peak %.1f dBFS, largest difference %.1f dBFS at "
                "frame %ld, best alignment at lag %ld\n",
                n, toDb(peak), toDb(largest), where, bestLag);
    if (peak <= 0) {
        std::fprintf(stderr, "the expected signal is silent: nothing to compare\n");
        return 1;
    }
    if (bestLag != 0 || toDb(largest) > maxDb) {
        // Where the two part: the largest difference per quarter second.
        const long segment = e.info.samplerate / 4;
        for (long s = 0; s < n; s += segment) {
            double d = 0;
            for (long i = s; i < std::min(n, s + segment); ++i)
                for (int c = 0; c < channels; ++c)
                    d = std::max(d, std::fabs(static_cast<double>(e.at(i, c)) - a.at(i, c)));
            std::fprintf(stderr, "  %6.2f s: largest difference %.1f dBFS\n",
                         static_cast<double>(s) / e.info.samplerate, toDb(d));
        }
        std::fprintf(stderr, "mismatch (allowed: lag 0, difference below %.1f dBFS)\n", maxDb);
        return 1;
    }
    return 0;
}

// compare-shifted EXPECTED ACTUAL SHIFT: frame i + SHIFT of ACTUAL holds
// exactly the bits of frame i of EXPECTED, for every frame of EXPECTED that
// ACTUAL reaches (a host that does not compensate the plug-in's latency
// against a render that does).
int compareShifted(const char* expectedPath, const char* actualPath, long shift) {
    Audio e, a;
    if (!readAudio(expectedPath, e) || !readAudio(actualPath, a)) return 1;
    if (e.info.channels != a.info.channels || e.info.samplerate != a.info.samplerate) {
        std::fprintf(stderr, "layouts differ: %d ch %d Hz against %d ch %d Hz\n", e.info.channels,
                     e.info.samplerate, a.info.channels, a.info.samplerate);
        return 1;
    }
    const long n = std::min(e.frames(), a.frames() - shift);
    if (shift < 0 || n < e.frames() - shift || n <= 0) {
        std::fprintf(stderr, "%s has %ld frames: too few for %ld frames shifted by %ld\n",
                     actualPath, a.frames(), e.frames(), shift);
        return 1;
    }
    long differing = 0, first = -1;
    double peak = 0;
    for (long i = 0; i < n; ++i)
        for (int c = 0; c < e.info.channels; ++c) {
            const float x = e.at(i, c), y = a.at(i + shift, c);
            peak = std::max(peak, static_cast<double>(std::fabs(x)));
            if (std::memcmp(&x, &y, sizeof x) != 0) {
                if (first < 0) first = i;
                ++differing;
            }
        }
    std::printf("compared %ld frames shifted by %ld: expected peak %.1f dBFS, %ld samples differ",
                n, shift, toDb(peak), differing);
    if (first >= 0)
        std::printf(" (first at frame %ld: %.9g against %.9g)", first, e.at(first, 0),
                    a.at(first + shift, 0));
    std::printf("\n");
    if (peak <= 0) {
        std::fprintf(stderr, "the expected signal is silent: nothing to compare\n");
        return 1;
    }
    return differing == 0 ? 0 : 1;
}

// One line per stepped parameter: its id and each step's value in its
// label's unit (what its LV2 control port holds), step 0 first.
int stepValues() {
    for (const vellumcrest::ParameterInfo& p : vellumcrest::kParameterTable) {
        if (p.steps == 0) continue;
        std::printf("%s", p.id);
        for (int32_t k = 0; k < p.steps; ++k) std::printf(" %.9g", static_cast<double>(p.stepValue(k)));
        std::printf("\n");
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "demo" && argc == 5) return demo(argv[2], std::atof(argv[3]), std::atof(argv[4]));
    if (command == "fill-sources" && argc == 5) return fillSources(argv[2], argv[3], argv[4]);
    if (command == "compare" && argc == 5) return compare(argv[2], argv[3], std::atof(argv[4]));
    if (command == "compare-shifted" && argc == 5)
        return compareShifted(argv[2], argv[3], std::atol(argv[4]));
    if (command == "step-values" && argc == 2) return stepValues();
    std::fprintf(stderr,
                 "usage: host_audio_tool demo OUT SECONDS LEAD_IN\n"
                 "       host_audio_tool fill-sources IN LEFT RIGHT\n"
                 "       host_audio_tool compare EXPECTED ACTUAL MAXDB\n"
                 "       host_audio_tool compare-shifted EXPECTED ACTUAL SHIFT\n"
                 "       host_audio_tool step-values\n");
    return 2;
}
