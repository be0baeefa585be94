# The LV2 plug-in: the bundle folder lv2/vellumcrest.lv2/ in the build folder,
# holding the binary (exporting only lv2_descriptor, needing only libc and
# libm, linked like every plug-in module) and its Turtle description,
# generated from the identity record and the parameter table by a small
# program built for and run on the build machine, also when cross-compiling.
# Its installation (lib/lv2).
#
# What others link:
#   vellumcrest_lv2_headers   INTERFACE: the LV2 headers, included as <lv2/...>
#                             (the binding, the test host kit, tests, fuzzer);
#   vellumcrest_lv2_location  INTERFACE: VELLUMCREST_LV2_PATH (the binary)
#                             and VELLUMCREST_LV2_BUNDLE (its bundle folder),
#                             and the dependency that builds the bundle first.

# LV2 headers as Debian's lv2-dev installs them (/usr/include/lv2). They are
# architecture-independent, but a cross build must not see the rest of the
# build machine's /usr/include: a folder in the build tree links to them alone.
find_path(VELLUMCREST_LV2_HEADERS lv2/core/lv2.h PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH)
if(NOT VELLUMCREST_LV2_HEADERS)
  message(FATAL_ERROR "LV2 headers not found: install lv2-dev (bash scripts/setup.sh)")
endif()
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/lv2-headers)
file(CREATE_LINK ${VELLUMCREST_LV2_HEADERS}/lv2 ${CMAKE_BINARY_DIR}/lv2-headers/lv2 SYMBOLIC)
add_library(vellumcrest_lv2_headers INTERFACE)
target_include_directories(vellumcrest_lv2_headers SYSTEM INTERFACE ${CMAKE_BINARY_DIR}/lv2-headers)

# In a folder of its own, so that LV2_PATH can name that folder: lilv
# reports every file there that is not a bundle.
set(VELLUMCREST_LV2_BUNDLE ${CMAKE_BINARY_DIR}/lv2/vellumcrest.lv2)

# The generator: compiled by the build machine's own C++ compiler
# (VELLUMCREST_BUILD_CXX), whatever the target compiler is.
set(VELLUMCREST_TTL_GENERATOR ${CMAKE_BINARY_DIR}/lv2-generator/generate_ttl)
add_custom_command(
  OUTPUT ${VELLUMCREST_TTL_GENERATOR}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/lv2-generator
  COMMAND ${VELLUMCREST_BUILD_CXX} -std=c++20 -O1 -Wall -Wextra -I${CMAKE_SOURCE_DIR}
          ${CMAKE_SOURCE_DIR}/lv2/generate_ttl.cpp -o ${VELLUMCREST_TTL_GENERATOR}
  DEPENDS ${CMAKE_SOURCE_DIR}/lv2/generate_ttl.cpp ${CMAKE_SOURCE_DIR}/lv2/Ports.h
          ${CMAKE_SOURCE_DIR}/compressor/Identity.h
          ${CMAKE_SOURCE_DIR}/compressor/ParameterTable.h ${CMAKE_SOURCE_DIR}/framework/Parameter.h
  COMMENT "Building the LV2 Turtle generator for the build machine"
  VERBATIM)
add_custom_command(
  OUTPUT ${VELLUMCREST_LV2_BUNDLE}/manifest.ttl ${VELLUMCREST_LV2_BUNDLE}/vellumcrest.ttl
  COMMAND ${CMAKE_COMMAND} -E make_directory ${VELLUMCREST_LV2_BUNDLE}
  COMMAND ${VELLUMCREST_TTL_GENERATOR} ${VELLUMCREST_LV2_BUNDLE} vellumcrest.so
  DEPENDS ${VELLUMCREST_TTL_GENERATOR}
  COMMENT "Generating the LV2 Turtle description from the identity record and the parameter table"
  VERBATIM)

add_library(vellumcrest-lv2 MODULE ${CMAKE_SOURCE_DIR}/lv2/Binding.cpp
  ${VELLUMCREST_LV2_BUNDLE}/manifest.ttl ${VELLUMCREST_LV2_BUNDLE}/vellumcrest.ttl)
set_target_properties(vellumcrest-lv2 PROPERTIES PREFIX "" OUTPUT_NAME vellumcrest SUFFIX ".so"
  LIBRARY_OUTPUT_DIRECTORY ${VELLUMCREST_LV2_BUNDLE})
target_link_libraries(vellumcrest-lv2 PRIVATE vellumcrest_compressor vellumcrest_lv2_headers)
vellumcrest_plugin_module(vellumcrest-lv2 ${CMAKE_SOURCE_DIR}/lv2/exports.map)

add_library(vellumcrest_lv2_location INTERFACE)
target_compile_definitions(vellumcrest_lv2_location INTERFACE
  VELLUMCREST_LV2_PATH="$<TARGET_FILE:vellumcrest-lv2>" VELLUMCREST_LV2_BUNDLE="${VELLUMCREST_LV2_BUNDLE}")
add_dependencies(vellumcrest_lv2_location vellumcrest-lv2)

# Installation: <prefix>/lib/lv2/vellumcrest.lv2 (per user: ~/.lv2).
set(VELLUMCREST_LV2_DIR "lib/lv2" CACHE STRING
  "Folder for the LV2 bundle vellumcrest.lv2: relative to the install prefix (default lib/lv2) or absolute (e.g. $HOME/.lv2)")
install(TARGETS vellumcrest-lv2
  LIBRARY DESTINATION "${VELLUMCREST_LV2_DIR}/vellumcrest.lv2" COMPONENT plugin)
install(FILES ${VELLUMCREST_LV2_BUNDLE}/manifest.ttl ${VELLUMCREST_LV2_BUNDLE}/vellumcrest.ttl
  DESTINATION "${VELLUMCREST_LV2_DIR}/vellumcrest.lv2" COMPONENT plugin)
if(IS_ABSOLUTE "${VELLUMCREST_LV2_DIR}")
  message(STATUS "VELLUMCREST_LV2_DIR is absolute: packages built from this tree would not use /usr/lib/lv2")
endif()
