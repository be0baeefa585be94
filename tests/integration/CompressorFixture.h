// Fixture for driving the compressor end to end through the real plug-in
// binary: set-up, parameters, block-wise rendering and test signals.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "PluginFixture.h"
#include "tests/support/Parameters.h"

namespace compressor_test {

// Host parameter indices, step values and thresholds from the parameter table.
using namespace testparams;
constexpr float kOff = kPowerOff, kOn = kPowerOn;
constexpr int32_t kLatency = 127;

struct Stereo {
    std::vector<float> left, right;
    explicit Stereo(size_t n = 0) : left(n, 0.0f), right(n, 0.0f) {}
    size_t size() const { return left.size(); }
};

// Sine of `amplitude` at `hz`; the right channel is a quarter period later.
inline Stereo sine(size_t n, double hz, double rate, float amplitude) {
    Stereo s(n);
    for (size_t i = 0; i < n; ++i) {
        const double phase = 6.283185307179586 * hz * static_cast<double>(i) / rate;
        s.left[i] = amplitude * static_cast<float>(std::sin(phase));
        s.right[i] = amplitude * static_cast<float>(std::cos(phase));
    }
    return s;
}

// Deterministic white noise in [-amplitude, amplitude).
inline Stereo noise(size_t n, float amplitude, uint32_t seed = 12345u) {
    Stereo s(n);
    uint32_t x = seed;
    auto next = [&x, amplitude] {
        x = x * 1664525u + 1013904223u;
        return amplitude * (static_cast<float>(x >> 8) / 8388608.0f - 1.0f);
    };
    for (size_t i = 0; i < n; ++i) {
        s.left[i] = next();
        s.right[i] = next();
    }
    return s;
}

inline float peakOf(const std::vector<float>& x, size_t from = 0, size_t to = SIZE_MAX) {
    float p = 0.0f;
    for (size_t i = from; i < x.size() && i < to; ++i) p = std::max(p, std::fabs(x[i]));
    return p;
}

inline double rmsOf(const std::vector<float>& x, size_t from, size_t to) {
    double s = 0.0;
    for (size_t i = from; i < to; ++i) s += static_cast<double>(x[i]) * x[i];
    return std::sqrt(s / static_cast<double>(to - from));
}

// Bit-for-bit equality of two renders, with the first differing frame.
inline ::testing::AssertionResult sameBits(const Stereo& a, const Stereo& b) {
    if (a.size() != b.size()) return ::testing::AssertionFailure() << "lengths differ";
    for (size_t i = 0; i < a.size(); ++i)
        if (std::memcmp(&a.left[i], &b.left[i], sizeof(float)) != 0 ||
            std::memcmp(&a.right[i], &b.right[i], sizeof(float)) != 0)
            return ::testing::AssertionFailure()
                   << "frame " << i << ": " << a.left[i] << "/" << a.right[i] << " vs " << b.left[i]
                   << "/" << b.right[i];
    return ::testing::AssertionSuccess();
}

// What the twin tests of the other formats feed both editions: a 220 Hz tone
// with noise, quiet on the left for the first 12,000 frames.
inline Stereo twinInput(float rate) {
    Stereo in = sine(30000, 220.0, rate, 0.7f);
    const Stereo hiss = noise(in.size(), 0.2f);
    for (size_t i = 0; i < in.size(); ++i) {
        in.left[i] += hiss.left[i] * (i > 12000 ? 1.0f : 0.1f);
        in.right[i] += hiss.right[i];
    }
    return in;
}

// A 1 kHz tone that swells and fades, so that every read-out moves.
inline Stereo swellingTone(size_t n, float rate) {
    Stereo in = sine(n, 1000.0, rate, 1.0f);
    for (size_t i = 0; i < n; ++i) {
        const float gain = 0.05f + 0.9f * static_cast<float>(std::fabs(std::sin(3.0 * i / n)));
        in.left[i] *= gain;
        in.right[i] *= gain;
    }
    return in;
}

// One parameter at a normalised value.
struct NormalisedSetting {
    int32_t index;
    float normalised;
};

// A stretch of frames [from, to) processed in one call, after its settings.
struct Piece {
    int32_t from, to;
    std::vector<NormalisedSetting> before;
};

class CompressorTest : public PluginTest {
protected:
    // Sample rate and announced block size, then resume (prepare + reset).
    void start(float rate = 44100.0f, int32_t block = 512) {
        instance->setSampleRate(rate);
        instance->setBlockSize(block);
        instance->resume();
    }
    void set(int32_t index, float normalised) { instance->setParameter(index, normalised); }

    // Processes `in` block by block, block lengths taken in turn from
    // `blocks`, into a new output (separate buffers, not in place).
    Stereo render(const Stereo& in, const std::vector<int32_t>& blocks) {
        Stereo out(in.size());
        size_t at = 0, k = 0;
        while (at < in.size()) {
            const size_t want = static_cast<size_t>(blocks[k++ % blocks.size()]);
            const int32_t n = static_cast<int32_t>(std::min(want, in.size() - at));
            instance->processStereo(const_cast<float*>(in.left.data() + at),
                                    const_cast<float*>(in.right.data() + at),
                                    out.left.data() + at, out.right.data() + at, n);
            at += static_cast<size_t>(n);
        }
        return out;
    }
    Stereo render(const Stereo& in, int32_t block = 512) {
        return render(in, std::vector<int32_t>{block});
    }

    // The VST 2 edition over `in` in the given pieces, each after its
    // settings: what another format's changes inside a block must equal.
    Stereo renderPieces(const Stereo& in, const std::vector<Piece>& pieces) {
        Stereo out(in.size());
        for (const Piece& p : pieces) {
            for (const NormalisedSetting& s : p.before) set(s.index, s.normalised);
            instance->processStereo(const_cast<float*>(in.left.data() + p.from),
                                    const_cast<float*>(in.right.data() + p.from), out.left.data() + p.from,
                                    out.right.data() + p.from, p.to - p.from);
        }
        return out;
    }

    // `blocks` blocks of `block` frames, block `changed` split at `offset`
    // with `change` between its pieces.
    Stereo renderChangeInBlock(const Stereo& in, int32_t block, int32_t blocks, int32_t changed,
                               int32_t offset, NormalisedSetting change) {
        std::vector<Piece> pieces;
        for (int32_t b = 0; b < blocks; ++b) {
            const int32_t at = b * block;
            if (b != changed) {
                pieces.push_back({at, at + block, {}});
                continue;
            }
            if (offset > 0) pieces.push_back({at, at + offset, {}});
            pieces.push_back({at + offset, at + block, {change}});
        }
        return renderPieces(in, pieces);
    }

    // Host notifications of parameter `index` since the log was cleared.
    std::vector<float> published(int32_t index) const {
        std::vector<float> values;
        for (const testhost::HostCall& c : instance->calls())
            if (c.opcode == vst::audioMasterAutomate && c.index == index) values.push_back(c.opt);
        return values;
    }
};

}  // namespace compressor_test
