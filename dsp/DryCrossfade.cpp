#include "dsp/DryCrossfade.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

namespace {

// Moves w by delta toward target without passing it.
inline float stepToward(float w, float delta, float target) {
    w += delta;
    return delta > 0.0f ? std::min(w, target) : std::max(w, target);
}

// x, or a zero of x's sign when x is subnormal (its exponent bits all zero),
// as flush-to-zero arithmetic would give it.
inline float flushSubnormal(float x) {
    constexpr uint32_t kExponentBits = 0x7f800000u;
    constexpr uint32_t kSignBit = 0x80000000u;
    const auto bits = std::bit_cast<uint32_t>(x);
    return (bits & kExponentBits) == 0 ? std::bit_cast<float>(bits & kSignBit) : x;
}

}  // namespace

void DryCrossfade::prepare(double sampleRate, int32_t maxBlockSize) {
    const int64_t span = maxBlockSize <= kMinimumSpan
                             ? int64_t{kMinimumSpan} + kLatency
                             : int64_t{maxBlockSize} + kLatency;
    int32_t n = 1;
    while (n <= span && n < kMaxRingSize) n <<= 1;
    size = n;
    mask = n - 1;
    for (std::vector<float>& ring : rings) {
        // Only the slots written since the last clear can be non-zero, so
        // clearing them zeroes the whole storage. Storage at least n long is
        // kept as it is (a shorter ring uses its start); only a ring longer
        // than any before allocates, which may throw.
        clearWritten(ring);
        if (ring.size() < static_cast<size_t>(n)) ring.assign(static_cast<size_t>(n), 0.0f);
    }
    dirty = 0;
    writeIndex = 0;
    latency = kLatency;
    // 1 / max(rate * 10 ms, 1) frames: a NaN rate also lands on 1.
    const float fadeFrames = static_cast<float>(sampleRate) * kFadeSeconds;
    step = 1.0f / (fadeFrames > 1.0f ? fadeFrames : 1.0f);
}

// Zeroes the slots written since the last clear, [0, dirty): writing starts
// at slot 0 after a clear, so before the first wrap that is all that holds
// input. One memset (all-zero bytes are +0.0f) rather than a per-sample loop.
void DryCrossfade::clearWritten(std::vector<float>& ring) const {
    const size_t count = std::min(static_cast<size_t>(dirty), ring.size());
    if (count > 0) std::memset(ring.data(), 0, sizeof(float) * count);
}

void DryCrossfade::reset(bool powerOn) {
    for (std::vector<float>& ring : rings) clearWritten(ring);
    dirty = 0;
    writeIndex = 0;
    blockStart = 0;
    position = powerOn ? 1.0f : 0.0f;
}

void DryCrossfade::push(const float* left, const float* right, int32_t frames) {
    if (size == 0) return;
    blockStart = writeIndex;
    if (frames <= 0) return;
    // Frame j goes to slot (writeIndex + j) & mask: at most two runs, the
    // second one after the wrap. A block longer than the ring keeps only what
    // the slot-by-slot order would leave: its last `size` frames.
    const float* inputs[2] = {left, right};
    const int32_t skip = frames > size ? frames - size : 0;
    const int32_t start = (writeIndex + skip) & mask;
    const int32_t count = frames - skip;
    const int32_t first = std::min(count, size - start);
    // The written slots stay a prefix of the ring until a run wraps.
    dirty = count - first > 0 || start + first >= size ? size : std::max(dirty, start + first);
    for (int c = 0; c < 2; ++c) {
        float* ring = rings[c].data();
        const float* in = inputs[c];
        if (in) {
            std::memcpy(ring + start, in + skip, sizeof(float) * static_cast<size_t>(first));
            std::memcpy(ring, in + skip + first, sizeof(float) * static_cast<size_t>(count - first));
        } else {
            std::fill(ring + start, ring + start + first, 0.0f);
            std::fill(ring, ring + (count - first), 0.0f);
        }
    }
    writeIndex = (writeIndex + frames) & mask;
}

// out = dry + w * (out - dry), w stepping by +-step per frame toward the
// switch's target (1 on, 0 off); dry is the input `latency` frames earlier.
void DryCrossfade::apply(float** outputs, int32_t channels, int32_t frames, bool powerOn) {
    if (outputs == nullptr || size == 0) return;
    const float target = powerOn ? 1.0f : 0.0f;
    if (powerOn && position == 1.0f) return;
    const float delta = target > position ? step : -step;
    const int32_t used = std::min(channels, int32_t{2});
    for (int32_t c = 0; c < used; ++c) {
        float* out = outputs[c];
        if (out == nullptr) continue;
        const float* ring = rings[c].data();
        const int32_t dryStart = blockStart - latency;
        if (position == target) {
            // Dry only: the one place input reaches the output by copying
            // rather than by arithmetic, which runs with flush-to-zero. A
            // subnormal input sample is flushed here by hand, so none leaves.
            for (int32_t j = 0; j < frames; ++j) out[j] = flushSubnormal(ring[(dryStart + j) & mask]);
            continue;
        }
        float w = position;
        for (int32_t j = 0; j < frames; ++j) {
            const float dry = ring[(dryStart + j) & mask];
            w = stepToward(w, delta, target);
            out[j] = dry + w * (out[j] - dry);
        }
    }
    if (position != target && frames > 0)
        position = stepToward(position, delta * static_cast<float>(frames), target);
}
