// Exhaustive comparison of dsp/ExactExp.h with the C maths library:
//   expf   exactExpf(x) against std::exp(x) for every float bit pattern x
//   gain   exactExpToFloat(d * ln10/20) and exactExpToFloatBlock (in blocks
//          of 32 patterns) against float(std::exp(d * ln10/20)) for every
//          float bit pattern d (the engine's dB-to-factor step)
// Bit patterns are compared (NaNs included). With "ftz" the comparison runs
// with flush-to-zero in force, as on the audio thread. An optional stride
// visits every stride-th pattern only (for runs under emulation).
//
// It also reports, for the arguments where our double before rounding would
// NOT have given the library's float, the closest that double came to a float
// midpoint, in units of its last place: the guard must stay above that.
//
// Not part of the test suite (minutes per run). Build and run, for example:
//   g++ -std=c++20 -O2 -ffp-contract=off -I. -o /tmp/exp_exhaustive
//       tests/exhaustive/exp_exhaustive.cpp dsp/ExactExp.cpp
//   /tmp/exp_exhaustive expf; /tmp/exp_exhaustive expf ftz; /tmp/exp_exhaustive gain
//   GLIBC_TUNABLES=glibc.cpu.hwcaps=-AVX2,-FMA,-FMA4 /tmp/exp_exhaustive expf
//     (x86_64: the library's code paths without fused multiply-adds: __expf_sse2,
//     __ieee754_exp_avx instead of the _fma ones; check with valgrind --tool=callgrind)
//   aarch64-linux-gnu-g++ ... -static; qemu-aarch64 -cpu cortex-a53 ./exp_exhaustive expf
//   arm-linux-gnueabihf-g++ ... -static; qemu-arm -cpu cortex-a8 ./exp_exhaustive expf
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dsp/ExactExp.h"
#include "framework/FloatMode.h"
#include "tests/support/FloatBits.h"

namespace {

constexpr double kDbToNepers = 0.11512925464970228;

// |dropped bits - midpoint| of y, in units of its last place.
uint32_t midpointDistance(double y) {
    uint64_t bits;
    std::memcpy(&bits, &y, sizeof bits);
    const int64_t dropped = static_cast<int64_t>(bits & exactexp::kDroppedBits);
    return static_cast<uint32_t>(std::llabs(dropped - exactexp::kMidpoint));
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    bool ftz = false;
    uint64_t stride = 1;
    for (int a = 2; a < argc; ++a) {
        if (std::strcmp(argv[a], "ftz") == 0)
            ftz = true;
        else
            stride = std::strtoull(argv[a], nullptr, 10);
    }
    if ((mode != "expf" && mode != "gain") || stride == 0) {
        std::fprintf(stderr, "usage: exp_exhaustive expf|gain [ftz] [stride]\n");
        return 2;
    }
    // Flush-to-zero for the rest of the run, as the processing frame sets it.
    if (ftz) floatmode::writeControl(floatmode::readControl() | floatmode::kFlushBits);

    uint64_t compared = 0, mismatches = 0, fastPath = 0, wouldDiffer = 0;
    uint32_t closest = 0;  // largest midpoint distance among would-differ cases
    constexpr int kBlock = 32;
    float blockIn[kBlock], blockOut[kBlock];
    int filled = 0;
    for (uint64_t pattern = 0; pattern <= 0xFFFFFFFFull; pattern += stride) {
        const float f = floatOf(static_cast<uint32_t>(pattern));
        float ours, library;
        double x;
        if (mode == "expf") {
            x = f;
            ours = exactexp::exactExpf(f);
            library = std::exp(f);
        } else {
            x = f * kDbToNepers;
            ours = exactexp::exactExpToFloat(x);
            library = static_cast<float>(std::exp(x));
            // The block form, checked once its block is full.
            blockIn[filled++] = f;
            if (filled == kBlock || pattern + stride > 0xFFFFFFFFull) {
                exactexp::exactExpToFloatBlock(blockIn, kDbToNepers, filled, blockOut);
                for (int m = 0; m < filled; ++m) {
                    const float expected = static_cast<float>(std::exp(blockIn[m] * kDbToNepers));
                    if (bitsOf(blockOut[m]) != bitsOf(expected)) {
                        if (mismatches < 10)
                            std::printf("MISMATCH block(%a): ours %a, library %a\n",
                                        static_cast<double>(blockIn[m]),
                                        static_cast<double>(blockOut[m]),
                                        static_cast<double>(expected));
                        ++mismatches;
                    }
                }
                filled = 0;
            }
        }
        ++compared;
        if (bitsOf(ours) != bitsOf(library)) {
            if (mismatches < 10)
                std::printf("MISMATCH %s(%a): ours %a, library %a\n", mode.c_str(), x,
                            static_cast<double>(ours), static_cast<double>(library));
            ++mismatches;
        }
        if (x >= exactexp::kLowestArgument && x <= exactexp::kHighestArgument) {
            const double y = exactexp::expNear(x);
            const uint32_t guard = mode == "expf" ? exactexp::kExpfGuard : exactexp::kExpGuard;
            if (!exactexp::nearFloatMidpoint(y, guard)) ++fastPath;
            if (bitsOf(static_cast<float>(y)) != bitsOf(library)) {
                ++wouldDiffer;
                const uint32_t d = midpointDistance(y);
                if (d > closest) closest = d;
            }
        }
    }
    std::printf("%s%s stride %" PRIu64 ": %" PRIu64 " compared, %" PRIu64
                " mismatches; fast path %.4f%%; unguarded double would differ %" PRIu64
                " times, at most %u units from a midpoint (guard %u)\n",
                mode.c_str(), ftz ? " ftz" : "", stride, compared, mismatches,
                100.0 * static_cast<double>(fastPath) / static_cast<double>(compared), wouldDiffer,
                closest, mode == "expf" ? exactexp::kExpfGuard : exactexp::kExpGuard);
    return mismatches == 0 ? 0 : 1;
}
