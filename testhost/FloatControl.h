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
// Without the sticky exception flags (bits 0-5), which arithmetic sets.
constexpr uint64_t kModeBits = 0xFFC0;
inline uint64_t floatControl() { return _mm_getcsr(); }
inline void setFloatControl(uint64_t word) { _mm_setcsr(static_cast<unsigned>(word)); }
#elif defined(__aarch64__)
constexpr uint64_t kFlushToZeroBits = uint64_t{1} << 24;
// FPCR holds only modes; the flags live in FPSR.
constexpr uint64_t kModeBits = ~uint64_t{0};
inline uint64_t floatControl() { return __builtin_aarch64_get_fpcr64(); }
inline void setFloatControl(uint64_t word) { __builtin_aarch64_set_fpcr64(word); }
#elif defined(__arm__)
constexpr uint64_t kFlushToZeroBits = uint64_t{1} << 24;
// Without the comparison flags NZCV and QC (bits 27-31) and the cumulative
// exception flags (bits 0-4 and 7), which arithmetic and comparisons set.
constexpr uint64_t kModeBits = 0x07FFFF60;
inline uint64_t floatControl() { return __builtin_arm_get_fpscr(); }
inline void setFloatControl(uint64_t word) {
    __builtin_arm_set_fpscr(static_cast<unsigned>(word));
}
#else
constexpr uint64_t kFlushToZeroBits = 0;
constexpr uint64_t kModeBits = 0;
inline uint64_t floatControl() { return 0; }
inline void setFloatControl(uint64_t) {}
#endif

// The mode part of the control word: what a block must leave as it found it.
inline uint64_t floatMode() { return floatControl() & kModeBits; }

// True when every flush-to-zero bit of this processor is set.
inline bool flushToZeroActive() {
    return kFlushToZeroBits != 0 && (floatControl() & kFlushToZeroBits) == kFlushToZeroBits;
}

}  // namespace testhost
