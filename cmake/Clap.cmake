# The CLAP plug-in: vellumcrest.clap in the build folder, exporting only
# clap_entry, needing only libc and libm, linked like the VST 2, LV2 and
# VST 3 modules. Also its installation (lib/clap), shape check and tests,
# and the CLAP side of the test host.

# The CLAP 1.1.1 headers that Debian's dpf-source installs (MIT licence).
# Architecture-independent; a cross build must not see the rest of the build
# machine's /usr/share: a folder in the build tree links to them alone,
# included as <clap/...>.
find_path(VELLUMCREST_CLAP_HEADERS clap/entry.h
  PATHS /usr/share/dpf/distrho/src NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT VELLUMCREST_CLAP_HEADERS)
  message(FATAL_ERROR "CLAP headers not found: install dpf-source (bash scripts/setup.sh)")
endif()
set(VELLUMCREST_CLAP_INCLUDE ${CMAKE_BINARY_DIR}/clap-headers)
file(MAKE_DIRECTORY ${VELLUMCREST_CLAP_INCLUDE})
file(CREATE_LINK ${VELLUMCREST_CLAP_HEADERS}/clap ${VELLUMCREST_CLAP_INCLUDE}/clap SYMBOLIC)

file(GLOB VELLUMCREST_CLAP_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/clap/*.cpp)
add_library(vellumcrest-clap MODULE ${VELLUMCREST_CLAP_SOURCES})
set_target_properties(vellumcrest-clap PROPERTIES PREFIX "" OUTPUT_NAME vellumcrest SUFFIX ".clap")
target_include_directories(vellumcrest-clap SYSTEM PRIVATE ${VELLUMCREST_CLAP_INCLUDE})
target_link_libraries(vellumcrest-clap PRIVATE vellumcrest_compressor)
vellumcrest_plugin_module(vellumcrest-clap ${CMAKE_SOURCE_DIR}/clap/exports.map)

# Installation: <prefix>/lib/clap/vellumcrest.clap (per user: ~/.clap).
set(VELLUMCREST_CLAP_DIR "lib/clap" CACHE STRING
  "Folder for vellumcrest.clap: relative to the install prefix (default lib/clap) or absolute (e.g. $HOME/.clap)")
# Installed as a target, so that packages strip it.
install(TARGETS vellumcrest-clap LIBRARY DESTINATION "${VELLUMCREST_CLAP_DIR}" COMPONENT plugin)

# The test host kit's CLAP side (testhost/ClapHost.cpp) includes the same headers.
target_include_directories(testhost SYSTEM PRIVATE ${VELLUMCREST_CLAP_INCLUDE})

if(VELLUMCREST_TESTS)
  # The integration tests drive vellumcrest.clap next to the VST 2 binary and the VST 3 bundle.
  target_include_directories(integration_tests SYSTEM PRIVATE ${VELLUMCREST_CLAP_INCLUDE})
  target_compile_definitions(integration_tests PRIVATE
    VELLUMCREST_CLAP_PATH="$<TARGET_FILE:vellumcrest-clap>")
  add_dependencies(integration_tests vellumcrest-clap)
  if(NOT VELLUMCREST_SANITIZE)
    add_test(NAME plugin_shape_clap COMMAND bash ${CMAKE_SOURCE_DIR}/tests/shape/check_shape.sh $<TARGET_FILE:vellumcrest-clap> clap_entry)
  endif()
endif()

# Heap audit of process (replaces the allocator: not where a sanitizer owns it).
if(VELLUMCREST_TESTS AND NOT VELLUMCREST_SANITIZE)
  add_executable(realtime_clap_tests ${CMAKE_SOURCE_DIR}/tests/robustness/realtime_clap_test.cpp
    ${CMAKE_SOURCE_DIR}/tests/robustness/AllocCounter.cpp)
  target_link_libraries(realtime_clap_tests PRIVATE testhost GTest::gtest_main)
  target_compile_definitions(realtime_clap_tests PRIVATE
    VELLUMCREST_CLAP_PATH="$<TARGET_FILE:vellumcrest-clap>")
  add_dependencies(realtime_clap_tests vellumcrest-clap)
  gtest_discover_tests(realtime_clap_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)
endif()

# The libFuzzer target over the binding (fuzz/CMakeLists.txt, made before
# this file is read) includes the same headers.
if(TARGET fuzz_clap)
  target_include_directories(fuzz_clap SYSTEM PRIVATE ${VELLUMCREST_CLAP_INCLUDE})
endif()

# The render host of the check under glibc 2.31 drives vellumcrest.clap too.
if(TARGET old_glibc_render)
  target_include_directories(old_glibc_render SYSTEM PRIVATE ${VELLUMCREST_CLAP_INCLUDE})
endif()

# plugin-bench (bench/CMakeLists.txt) runs vellumcrest.clap beside ZamCompX2's.
if(TARGET plugin-bench)
  target_compile_definitions(plugin-bench PRIVATE VELLUMCREST_CLAP_PATH="$<TARGET_FILE:vellumcrest-clap>")
  add_dependencies(plugin-bench vellumcrest-clap)
endif()
