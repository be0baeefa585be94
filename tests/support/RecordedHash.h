// Shared pieces of the bit-exact reference tests: the 64-bit FNV-1a hash that
// reduces a render to one number, and the name of the platform whose recorded
// table applies. The C maths library's last bits differ between processors
// (x86_64 glibc takes FMA code paths when the CPU has FMA) and between the
// ARM builds, so each platform keeps its own recorded hashes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace recorded {

// 64-bit FNV-1a over the bytes given, in order.
struct Hash {
    uint64_t value = 1469598103934665603ull;  // FNV-1a 64-bit offset basis
    void add(const void* data, size_t n) {
        const auto* p = static_cast<const uint8_t*>(data);
        for (size_t k = 0; k < n; ++k) value = (value ^ p[k]) * 1099511628211ull;  // FNV prime
    }
    void addFloats(const float* v, int n) { add(v, sizeof(float) * static_cast<size_t>(n)); }
};

// Key of this platform's recorded table.
inline std::string platformKey() {
#if defined(__x86_64__)
    return __builtin_cpu_supports("fma") ? "x86_64-fma" : "x86_64";
#elif defined(__aarch64__)
    return "aarch64";
#elif defined(__arm__)
    return "armhf";
#else
    return "other";
#endif
}

}  // namespace recorded
