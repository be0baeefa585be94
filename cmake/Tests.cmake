# GoogleTest: Debian's package on this machine; built from source for the
# cross targets (Debian ships libgtest for the build architecture only).
if(CMAKE_CROSSCOMPILING)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  # The sources are third-party: their warnings are not ours to fix.
  target_compile_options(gtest PRIVATE -w)
  target_compile_options(gtest_main PRIVATE -w)
  if(NOT TARGET GTest::gtest_main)
    add_library(GTest::gtest ALIAS gtest)
    add_library(GTest::gtest_main ALIAS gtest_main)
  endif()
else()
  find_package(GTest REQUIRED)
endif()
include(GoogleTest)

# armhf: a test binary run twice more, whole, on the emulated processors
# without NEON (the toolchain's VELLUMCREST_EMULATOR_WITHOUT_NEON and
# VELLUMCREST_EMULATOR_VFP_D16); its discovered tests run on the one with
# NEON. Does nothing on the other targets.
function(vellumcrest_test_without_neon target)
  if(DEFINED VELLUMCREST_EMULATOR_WITHOUT_NEON)
    add_test(NAME ${target}_without_neon
      COMMAND ${VELLUMCREST_EMULATOR_WITHOUT_NEON} $<TARGET_FILE:${target}> ${ARGN})
  endif()
  if(DEFINED VELLUMCREST_EMULATOR_VFP_D16)
    add_test(NAME ${target}_vfp_d16
      COMMAND ${VELLUMCREST_EMULATOR_VFP_D16} $<TARGET_FILE:${target}> ${ARGN})
  endif()
endfunction()

# DSP tests: the format-free library alone, no framework or plug-in binding.
file(GLOB DSP_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/dsp/*.cpp)
add_executable(dsp_tests ${DSP_TEST_SOURCES})
target_link_libraries(dsp_tests PRIVATE vellumcrest_dsp GTest::gtest_main)
gtest_discover_tests(dsp_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)
vellumcrest_test_without_neon(dsp_tests)

# The float logarithms (dsp/ExactLog.h) against wider references
# (tests/exhaustive/log_exhaustive.cpp). On x86_64 (optimised, without the
# sanitizers) every float pattern, on two threads: about 85 and 75 s of
# processor time for log10f and log1pf, so about 45 and 40 s on two cores.
# Everywhere a sample (every 1021st pattern; about 2 s each under qemu) whose
# checksum must be the one recorded from the x86_64 run, which compares
# every result: so the ARM builds give the same floats.
find_package(Threads REQUIRED)
add_executable(log_exhaustive ${CMAKE_SOURCE_DIR}/tests/exhaustive/log_exhaustive.cpp)
target_link_libraries(log_exhaustive PRIVATE vellumcrest_dsp Threads::Threads)
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64")
  target_link_libraries(log_exhaustive PRIVATE quadmath)
endif()
set(VELLUMCREST_LOG_SAMPLE_STRIDE 1021)
set(VELLUMCREST_LOG_SAMPLE_CHECKSUM_log10f fe14bc49ffe76172)
set(VELLUMCREST_LOG_SAMPLE_CHECKSUM_log1pf cb2b40daaee852fe)
foreach(function log10f log1pf)
  add_test(NAME log_exhaustive_${function}_sample
    COMMAND log_exhaustive ${function} --stride ${VELLUMCREST_LOG_SAMPLE_STRIDE}
            --checksum ${VELLUMCREST_LOG_SAMPLE_CHECKSUM_${function}})
  if(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64" AND NOT CMAKE_CROSSCOMPILING
     AND CMAKE_BUILD_TYPE STREQUAL "Release" AND NOT VELLUMCREST_SANITIZE)
    add_test(NAME log_exhaustive_${function} COMMAND log_exhaustive ${function})
    set_tests_properties(log_exhaustive_${function} PROPERTIES
      PROCESSORS 2 TIMEOUT 900 LABELS exhaustive)
  endif()
endforeach()

# x86_64 (GCC): a function marked VELLUMCREST_WIDE_CLONES (dsp/TargetClones.h)
# has a baseline copy and an x86-64-v3 (AVX2) copy, and a processor runs only
# one of them; the build machine may have AVX2 or not. So the DSP tests run
# once more on each of two processors that qemu-x86_64 emulates, whatever the
# build machine: qemu64 (no AVX) takes the baseline copies, max (AVX2, FMA)
# the x86-64-v3 ones. qemu-x86_64's own default model is max, so the model is
# always named. VELLUMCREST_WIDE_CLONE tells the tests which copy the run is
# for (tests/dsp/target_clones_test.cpp checks the choice). Not under the
# sanitizers, whose shadow memory qemu-user does not map. The sweeps of the
# own sine, cosine and tangent against the C library are left to the native
# run: that code has one copy only, and on the emulated AVX2/FMA processor the
# library's FMA paths make them take minutes instead of seconds.
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64" AND NOT CMAKE_CROSSCOMPILING
   AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND NOT VELLUMCREST_SANITIZE)
  find_program(VELLUMCREST_QEMU_X86_64 qemu-x86_64 REQUIRED)
  foreach(copy_and_cpu default:qemu64 x86-64-v3:max)
    string(REPLACE ":" ";" copy_and_cpu ${copy_and_cpu})
    list(GET copy_and_cpu 0 copy)
    list(GET copy_and_cpu 1 cpu)
    add_test(NAME dsp_tests_${copy}_clones
      COMMAND ${VELLUMCREST_QEMU_X86_64} -cpu ${cpu} $<TARGET_FILE:dsp_tests>
              --gtest_filter=-Sweeps/AgainstLibrary.*)
    set_tests_properties(dsp_tests_${copy}_clones PROPERTIES
      ENVIRONMENT VELLUMCREST_WIDE_CLONE=${copy} LABELS wide_clones)
  endforeach()
endif()

# Unit tests of the framework, the compressor plug-in and the VST 2 binding,
# linked directly.
file(GLOB UNIT_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/unit/*.cpp)
add_executable(unit_tests ${UNIT_TEST_SOURCES})
target_link_libraries(unit_tests PRIVATE vellumcrest_vst2 GTest::gtest_main)
gtest_discover_tests(unit_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)

# Integration tests: drive the real plug-in binaries of every format (VST 2,
# LV2, VST 3, CLAP) through the test host kit.
file(GLOB INTEGRATION_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/integration/*.cpp)
add_executable(integration_tests ${INTEGRATION_TEST_SOURCES})
target_link_libraries(integration_tests PRIVATE testhost vellumcrest_compressor GTest::gtest_main
  vellumcrest_vst2_location
  vellumcrest_lv2_location vellumcrest_lv2_headers
  vellumcrest_vst3_location vellumcrest_vst3_headers
  vellumcrest_clap_location vellumcrest_clap_headers)
gtest_discover_tests(integration_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)

# The bundle's moduleinfo.json is well-formed JSON.
add_test(NAME vst3_moduleinfo_json COMMAND python3 -m json.tool
  $<TARGET_FILE_DIR:vellumcrest-vst3>/../Resources/moduleinfo.json)

# The deliverable's shape: exports, dependencies, stack and relocations.
if(NOT VELLUMCREST_SANITIZE)
add_test(NAME plugin_shape
  COMMAND bash ${CMAKE_SOURCE_DIR}/tests/shape/check_shape.sh $<TARGET_FILE:vellumcrest>)
add_test(NAME plugin_shape_lv2
  COMMAND bash ${CMAKE_SOURCE_DIR}/tests/shape/check_shape.sh $<TARGET_FILE:vellumcrest-lv2>
          lv2_descriptor)
add_test(NAME plugin_shape_vst3 COMMAND bash ${CMAKE_SOURCE_DIR}/tests/shape/check_shape.sh $<TARGET_FILE:vellumcrest-vst3> "GetPluginFactory ModuleEntry ModuleExit")
add_test(NAME plugin_shape_clap COMMAND bash ${CMAKE_SOURCE_DIR}/tests/shape/check_shape.sh $<TARGET_FILE:vellumcrest-clap> clap_entry)

# The render host of the check under each C library (tests/host/old_glibc_test.sh):
# linked like the plug-ins, so that Debian 11's loader starts it too; its
# malloc, exported, serves the plug-in as well. It drives every format's
# binary, named on its command line.
add_executable(old_glibc_render ${CMAKE_SOURCE_DIR}/tests/host/old_glibc_render.cpp)
target_link_libraries(old_glibc_render PRIVATE testhost vellumcrest_lv2_headers
  vellumcrest_vst3_headers vellumcrest_clap_headers)
target_link_options(old_glibc_render PRIVATE "LINKER:--export-dynamic-symbol=malloc")
vellumcrest_glibc_floor(old_glibc_render PROGRAM)
# Its companion there: the maths library functions over every argument the
# plug-in can give them (tests/host/libm_identity.cpp), built from the
# plug-in's own code and started by each C library's loader the same way.
add_executable(libm_identity ${CMAKE_SOURCE_DIR}/tests/host/libm_identity.cpp)
target_link_libraries(libm_identity PRIVATE vellumcrest_compressor)
vellumcrest_glibc_floor(libm_identity PROGRAM)
# The script runs both: building the render host builds the checker too.
add_dependencies(old_glibc_render libm_identity)
endif()

# Robustness: real-time safety, bad audio, soak; TSan and fuzzing on request.
include(${CMAKE_SOURCE_DIR}/cmake/Robustness.cmake)
