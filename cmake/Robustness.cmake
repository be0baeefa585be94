# Robustness tests: real-time safety (heap calls on the audio path, every
# format), bad audio and the long soak, all driving the real plug-in binaries
# through the test host kit; plus, in builds that ask for them, the
# ThreadSanitizer hammer test and the libFuzzer targets, each with its own
# instrumented copy of the core.

# Heap-call audit: replaces the allocator, so not where a sanitizer owns it.
if(NOT VELLUMCREST_SANITIZE)
  add_executable(realtime_tests
    ${CMAKE_SOURCE_DIR}/tests/robustness/realtime_test.cpp
    ${CMAKE_SOURCE_DIR}/tests/robustness/realtime_lv2_test.cpp
    ${CMAKE_SOURCE_DIR}/tests/robustness/AllocCounter.cpp)
  target_link_libraries(realtime_tests PRIVATE testhost GTest::gtest_main
    vellumcrest_vst2_location vellumcrest_lv2_location)
  gtest_discover_tests(realtime_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)

  # The process audit of every edition through the edition driver.
  add_executable(realtime_edition_tests ${CMAKE_SOURCE_DIR}/tests/robustness/realtime_edition_test.cpp
    ${CMAKE_SOURCE_DIR}/tests/robustness/AllocCounter.cpp)
  target_link_libraries(realtime_edition_tests PRIVATE testhost GTest::gtest_main
    vellumcrest_vst2_location vellumcrest_lv2_location vellumcrest_vst3_location vellumcrest_clap_location)
  gtest_discover_tests(realtime_edition_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)

  add_executable(realtime_vst3_tests ${CMAKE_SOURCE_DIR}/tests/robustness/realtime_vst3_test.cpp
    ${CMAKE_SOURCE_DIR}/tests/robustness/AllocCounter.cpp)
  target_link_libraries(realtime_vst3_tests PRIVATE testhost GTest::gtest_main vellumcrest_vst3_location)
  gtest_discover_tests(realtime_vst3_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)

  add_executable(realtime_clap_tests ${CMAKE_SOURCE_DIR}/tests/robustness/realtime_clap_test.cpp
    ${CMAKE_SOURCE_DIR}/tests/robustness/AllocCounter.cpp)
  target_link_libraries(realtime_clap_tests PRIVATE testhost GTest::gtest_main vellumcrest_clap_location)
  gtest_discover_tests(realtime_clap_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)
endif()

# Bad audio: non-finite bursts, extreme and denormal input, every mode.
add_executable(bad_audio_tests ${CMAKE_SOURCE_DIR}/tests/robustness/bad_audio_test.cpp)
target_link_libraries(bad_audio_tests PRIVATE testhost GTest::gtest_main vellumcrest_vst2_location)
if(CMAKE_CROSSCOMPILING)
  # Under emulation each case costs seconds: two modes that between them take
  # both engines and both make-up paths that keep state.
  gtest_discover_tests(bad_audio_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    TEST_FILTER "*NoGain_Native*:*Maximize_2x*")
  vellumcrest_test_without_neon(bad_audio_tests --gtest_filter=*NoGain_Native*:*Maximize_2x*)
else()
  gtest_discover_tests(bad_audio_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)
endif()

# Soak: one hour of audio at 48 kHz with moving parameters. Under emulation
# (cross builds) the same run over five minutes of audio.
add_executable(soak ${CMAKE_SOURCE_DIR}/tests/robustness/soak.cpp)
target_link_libraries(soak PRIVATE testhost vellumcrest_vst2_location)
if(CMAKE_CROSSCOMPILING)
  add_test(NAME soak COMMAND soak --seconds 300)
else()
  add_test(NAME soak COMMAND soak --seconds 3600)
endif()
set_tests_properties(soak PROPERTIES TIMEOUT 900 LABELS soak)

# ThreadSanitizer hammer test: -DVELLUMCREST_TSAN=ON (clang or gcc).
option(VELLUMCREST_TSAN "Build the ThreadSanitizer hammer test" OFF)
# libFuzzer targets: -DVELLUMCREST_FUZZ=ON with clang.
option(VELLUMCREST_FUZZ "Build the libFuzzer targets" OFF)

if(VELLUMCREST_TSAN)
  add_library(vellumcrest_core_tsan STATIC ${VELLUMCREST_CORE_SOURCES})
  target_include_directories(vellumcrest_core_tsan PUBLIC ${CMAKE_SOURCE_DIR})
  target_compile_options(vellumcrest_core_tsan PUBLIC -fsanitize=thread -g -fno-omit-frame-pointer)
  target_link_options(vellumcrest_core_tsan PUBLIC -fsanitize=thread)
  add_executable(tsan_hammer ${CMAKE_SOURCE_DIR}/tests/robustness/tsan_hammer.cpp)
  target_link_libraries(tsan_hammer PRIVATE vellumcrest_core_tsan)
  add_test(NAME tsan_hammer COMMAND tsan_hammer)
  set_tests_properties(tsan_hammer PROPERTIES
    ENVIRONMENT "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1" LABELS tsan)
endif()

if(VELLUMCREST_FUZZ)
  add_subdirectory(${CMAKE_SOURCE_DIR}/fuzz ${CMAKE_BINARY_DIR}/fuzz)
endif()

# Bit-exact reference renders (hashes recorded per platform).
add_executable(render_hash_tests ${CMAKE_SOURCE_DIR}/tests/robustness/render_hash_test.cpp)
target_link_libraries(render_hash_tests PRIVATE testhost GTest::gtest_main vellumcrest_vst2_location)
gtest_discover_tests(render_hash_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)
vellumcrest_test_without_neon(render_hash_tests)
