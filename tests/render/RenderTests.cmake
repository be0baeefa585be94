# Tests of vellumcrest-render: its parts directly, and the program as a user
# runs it (arguments, error paths, alignment, state files, plots).
add_executable(render_parts_tests ${CMAKE_SOURCE_DIR}/tests/render/render_parts_test.cpp)
target_link_libraries(render_parts_tests PRIVATE render_parts GTest::gtest_main)
gtest_discover_tests(render_parts_tests TEST_PREFIX "render." DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)

add_executable(render_cli_tests ${CMAKE_SOURCE_DIR}/tests/render/render_cli_test.cpp)
target_link_libraries(render_cli_tests PRIVATE PkgConfig::SNDFILE GTest::gtest_main)
target_include_directories(render_cli_tests PRIVATE ${CMAKE_SOURCE_DIR})
target_compile_definitions(render_cli_tests PRIVATE
  RENDER_PROGRAM="$<TARGET_FILE:vellumcrest-render>"
  PLUGIN_PATH="$<TARGET_FILE:vellumcrest>")
add_dependencies(render_cli_tests vellumcrest-render vellumcrest)
gtest_discover_tests(render_cli_tests TEST_PREFIX "render." DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)

# State files of the renderer in the VST 3 edition and back.
add_executable(render_vst3_state_tests ${CMAKE_SOURCE_DIR}/tests/render/render_vst3_state_test.cpp)
target_link_libraries(render_vst3_state_tests PRIVATE testhost GTest::gtest_main vellumcrest_vst3_location)
target_compile_definitions(render_vst3_state_tests PRIVATE
  RENDER_PROGRAM="$<TARGET_FILE:vellumcrest-render>" PLUGIN_PATH="$<TARGET_FILE:vellumcrest>")
add_dependencies(render_vst3_state_tests vellumcrest-render vellumcrest)
gtest_discover_tests(render_vst3_state_tests TEST_PREFIX "render." DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)

# Helper of the real-host test (tests/host/ardour_test.sh).
add_executable(host_audio_tool ${CMAKE_SOURCE_DIR}/tests/host/host_audio_tool.cpp)
target_link_libraries(host_audio_tool PRIVATE render_parts)

# The renderer through each edition (--plugin with each format's module).
add_executable(render_editions_tests ${CMAKE_SOURCE_DIR}/tests/render/render_editions_test.cpp)
target_link_libraries(render_editions_tests PRIVATE PkgConfig::SNDFILE GTest::gtest_main)
target_include_directories(render_editions_tests PRIVATE ${CMAKE_SOURCE_DIR})
target_compile_definitions(render_editions_tests PRIVATE
  RENDER_PROGRAM="$<TARGET_FILE:vellumcrest-render>"
  PLUGIN_PATH="$<TARGET_FILE:vellumcrest>"
  LV2_BUNDLE="${VELLUMCREST_LV2_BUNDLE}"
  VST3_BUNDLE="${VELLUMCREST_VST3_BUNDLE}"
  CLAP_PATH="$<TARGET_FILE:vellumcrest-clap>")
add_dependencies(render_editions_tests vellumcrest-render vellumcrest vellumcrest-lv2 vellumcrest-vst3
  vellumcrest-clap)
gtest_discover_tests(render_editions_tests TEST_PREFIX "render." DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)
