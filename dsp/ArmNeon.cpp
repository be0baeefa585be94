#include "dsp/ArmNeon.h"

#if defined(__arm__) && !defined(__aarch64__)
#include <sys/auxv.h>

// getauxval reads the auxiliary vector the kernel left in memory: no system call.
const bool neon::kPresent = (getauxval(AT_HWCAP) & HWCAP_ARM_NEON) != 0;
#endif
