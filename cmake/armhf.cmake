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
# qemu spells that model two ways: newer releases (qemu 10 in Debian 13) refuse
# "cortex-a8,neon=off" (a Cortex-A8 keeps NEON and the 32 double registers
# together) and take "cortex-a8,neon=off,vfp-d32=off"; qemu 7.2 (Debian 12)
# has no vfp-d32 property and takes only the shorter form. The first form the
# installed qemu-arm starts is used: it must run the sysroot's own dynamic
# loader (built for the VFPv3-D16 baseline) with --version.
set(_vellumcrest_armhf_loader /usr/arm-linux-gnueabihf/lib/ld-linux-armhf.so.3)
unset(VELLUMCREST_EMULATOR_WITHOUT_NEON)
unset(_vellumcrest_errors)
foreach(_vellumcrest_cpu "cortex-a8,neon=off,vfp-d32=off" "cortex-a8,neon=off")
  execute_process(
    COMMAND qemu-arm -L /usr/arm-linux-gnueabihf -cpu ${_vellumcrest_cpu} ${_vellumcrest_armhf_loader} --version
    RESULT_VARIABLE _vellumcrest_status OUTPUT_QUIET ERROR_VARIABLE _vellumcrest_error)
  if(_vellumcrest_status EQUAL 0)
    set(VELLUMCREST_EMULATOR_WITHOUT_NEON qemu-arm -L /usr/arm-linux-gnueabihf -cpu ${_vellumcrest_cpu})
    break()
  endif()
  string(STRIP "${_vellumcrest_error}" _vellumcrest_error)
  string(APPEND _vellumcrest_errors "\n  -cpu ${_vellumcrest_cpu}: ${_vellumcrest_status} ${_vellumcrest_error}")
endforeach()
if(NOT DEFINED VELLUMCREST_EMULATOR_WITHOUT_NEON)
  # Building needs no emulator; the *_without_neon tests then fail with
  # qemu's own message instead of disappearing.
  message(WARNING "qemu-arm runs no Cortex-A8 without NEON:${_vellumcrest_errors}")
  set(VELLUMCREST_EMULATOR_WITHOUT_NEON qemu-arm -L /usr/arm-linux-gnueabihf -cpu cortex-a8,neon=off,vfp-d32=off)
endif()
# qemu 7.2's Cortex-A8 without NEON keeps 32 double registers; the Cortex-R5F
# has the baseline's 16 (VFPv3-D16) and no NEON on every qemu, so there any
# NEON or d16-d31 instruction outside the paths chosen at run time faults.
set(VELLUMCREST_EMULATOR_VFP_D16 qemu-arm -L /usr/arm-linux-gnueabihf -cpu cortex-r5f)
