// Flush-to-zero for the calling thread, switched on for the lifetime of a
// FlushToZeroScope and restored to the caller's exact control state on every
// way out of the scope (normal return or unwinding).
//
// Control registers and bits:
//   x86_64   MXCSR  FTZ bit 15 (denormal results become zero)
//                   DAZ bit 6  (denormal operands are read as zero)
//   armhf    FPSCR  FZ  bit 24 (flush-to-zero, results and operands)
//   aarch64  FPCR   FZ  bit 24 (flush-to-zero, results and operands)
// Any other processor: the scope does nothing.
#pragma once

#include <cstdint>

namespace floatmode {

#if defined(__x86_64__) || defined(__i386__)
using ControlWord = uint32_t;
constexpr ControlWord kFlushBits = (1u << 15) | (1u << 6);

inline ControlWord readControl() {
    ControlWord word;
    __asm__ volatile("stmxcsr %0" : "=m"(word) : : "memory");
    return word;
}
inline void writeControl(ControlWord word) {
    __asm__ volatile("ldmxcsr %0" : : "m"(word) : "memory");
}
#elif defined(__aarch64__)
using ControlWord = uint64_t;
constexpr ControlWord kFlushBits = ControlWord{1} << 24;

inline ControlWord readControl() {
    ControlWord word;
    __asm__ volatile("mrs %0, fpcr" : "=r"(word) : : "memory");
    return word;
}
inline void writeControl(ControlWord word) {
    __asm__ volatile("msr fpcr, %0" : : "r"(word) : "memory");
}
#elif defined(__arm__) && defined(__ARM_PCS_VFP)
using ControlWord = uint32_t;
constexpr ControlWord kFlushBits = 1u << 24;

inline ControlWord readControl() {
    ControlWord word;
    __asm__ volatile("vmrs %0, fpscr" : "=r"(word) : : "memory");
    return word;
}
inline void writeControl(ControlWord word) {
    __asm__ volatile("vmsr fpscr, %0" : : "r"(word) : "memory");
}
#else
using ControlWord = uint32_t;
constexpr ControlWord kFlushBits = 0;

inline ControlWord readControl() { return 0; }
inline void writeControl(ControlWord) {}
#endif

// Any thread; true when every flush bit of this processor is set.
inline bool flushToZeroActive() {
    return kFlushBits != 0 && (readControl() & kFlushBits) == kFlushBits;
}

// Any thread, no allocation, no system call. Saves the control word, sets
// the flush bits, and writes the saved word back when the scope ends.
class FlushToZeroScope {
public:
    FlushToZeroScope() : saved_(readControl()) {
        if ((saved_ & kFlushBits) != kFlushBits) writeControl(saved_ | kFlushBits);
    }
    ~FlushToZeroScope() { writeControl(saved_); }
    FlushToZeroScope(const FlushToZeroScope&) = delete;
    FlushToZeroScope& operator=(const FlushToZeroScope&) = delete;

private:
    ControlWord saved_;
};

}  // namespace floatmode
