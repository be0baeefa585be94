# 32-bit ARM hard-float (Debian armhf: ARMv7-A, VFPv3-D16, Thumb-2).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabihf)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# GCC notes an ABI change of 2017 for every vector of doubles passed by
# value; nothing here links against code built before it.
set(CMAKE_CXX_FLAGS_INIT "-Wno-psabi")
# No binfmt on the build machine: tests run under qemu-user on the oldest
# CPU the build targets, so newer instructions would fault.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -L /usr/arm-linux-gnueabihf -cpu cortex-a8)
# The same processor without NEON: the library chooses its NEON paths at run
# time (dsp/ArmNeon.h), so the signal-processing tests run on both models.
set(VELLUMCREST_EMULATOR_WITHOUT_NEON qemu-arm -L /usr/arm-linux-gnueabihf -cpu cortex-a8,neon=off)
# qemu's Cortex-A8 without NEON keeps 32 double registers; the Cortex-R5F has
# the baseline's 16 (VFPv3-D16) and no NEON, so there any NEON or d16-d31
# instruction outside the paths chosen at run time faults.
set(VELLUMCREST_EMULATOR_VFP_D16 qemu-arm -L /usr/arm-linux-gnueabihf -cpu cortex-r5f)
