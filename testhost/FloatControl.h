// The calling thread's floating-point control word as a host sees it, read
// and written with the compiler's own builtins, and whether flush-to-zero is
// in force: x86_64 MXCSR FTZ (bit 15) and DAZ (bit 6), armhf FPSCR FZ
// (bit 24), aarch64 FPCR FZ (bit 24).
#pragma once

#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

namespace testhost {

#if defined(__x86_64__) || defined(__i386__)
constexpr uint64_t kFlushToZeroBits = (1u << 15) | (1u << 6);
inline uint64_t floatControl() { return _mm_getcsr(); }
inline void setFloatControl(uint64_t word) { _mm_setcsr(static_cast<unsigned>(word)); }
#elif defined(__aarch64__)
constexpr uint64_t kFlushToZeroBits = uint64_t{1} << 24;
inline uint64_t floatControl() { return __builtin_aarch64_get_fpcr64(); }
inline void setFloatControl(uint64_t word) { __builtin_aarch64_set_fpcr64(word); }
#elif defined(__arm__)
constexpr uint64_t kFlushToZeroBits = uint64_t{1} << 24;
inline uint64_t floatControl() { return __builtin_arm_get_fpscr(); }
inline void setFloatControl(uint64_t word) {
    __builtin_arm_set_fpscr(static_cast<unsigned>(word));
}
#else
constexpr uint64_t kFlushToZeroBits = 0;
inline uint64_t floatControl() { return 0; }
inline void setFloatControl(uint64_t) {}
#endif

// True when every flush-to-zero bit of this processor is set.
inline bool flushToZeroActive() {
    return kFlushToZeroBits != 0 && (floatControl() & kFlushToZeroBits) == kFlushToZeroBits;
}

}  // namespace testhost
