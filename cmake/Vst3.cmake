# The VST 3 plug-in: the bundle Vellumcrest.vst3/ in the build folder,
#   Vellumcrest.vst3/Contents/<arch>-linux/Vellumcrest.so
# (x86_64-linux, aarch64-linux; armhf: armv7l-linux and the same binary again
# in armv8l-linux, the folder a 32-bit system on a 64-bit ARM processor
# reports), exporting only GetPluginFactory, ModuleEntry and ModuleExit,
# needing only libc and libm, linked like every plug-in module, with its
# moduleinfo.json. Its installation (lib/vst3).
#
# What others link:
#   vellumcrest_vst3_headers   INTERFACE: the VST 3 interface declarations,
#                              included as <travesty/...> (the binding, the
#                              test host kit, tests, fuzzer);
#   vellumcrest_vst3_location  INTERFACE: VELLUMCREST_VST3_BUNDLE, the built
#                              bundle's folder, and the dependency that
#                              builds it first.

# The VST 3 interface declarations in C that Debian's dpf-source installs
# (ISC licence). Architecture-independent; a cross build must not see the
# rest of the build machine's /usr/share: a folder in the build tree links
# to them alone, included as <travesty/...>.
find_path(VELLUMCREST_TRAVESTY_HEADERS travesty/audio_processor.h
  PATHS /usr/share/dpf/distrho/src NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT VELLUMCREST_TRAVESTY_HEADERS)
  message(FATAL_ERROR "VST 3 interface headers not found: install dpf-source (bash scripts/setup.sh)")
endif()
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/vst3-headers)
file(CREATE_LINK ${VELLUMCREST_TRAVESTY_HEADERS}/travesty ${CMAKE_BINARY_DIR}/vst3-headers/travesty SYMBOLIC)
add_library(vellumcrest_vst3_headers INTERFACE)
target_include_directories(vellumcrest_vst3_headers SYSTEM INTERFACE ${CMAKE_BINARY_DIR}/vst3-headers)

if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  set(VELLUMCREST_VST3_ARCHES x86_64-linux)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  set(VELLUMCREST_VST3_ARCHES aarch64-linux)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^arm")
  set(VELLUMCREST_VST3_ARCHES armv7l-linux armv8l-linux)
else()
  set(VELLUMCREST_VST3_ARCHES ${CMAKE_SYSTEM_PROCESSOR}-linux)
endif()
list(GET VELLUMCREST_VST3_ARCHES 0 VELLUMCREST_VST3_ARCH)
set(VELLUMCREST_VST3_BUNDLE ${CMAKE_BINARY_DIR}/Vellumcrest.vst3)

# Contents/Resources/moduleinfo.json, which hosts read in place of loading
# the module: written by a generator for the build machine (compiled by its
# own C++ compiler, as the LV2 Turtle generator is) from the constants the
# factory answers with (vst3/Identity.h, over compressor/Identity.h).
set(VELLUMCREST_VST3_GENERATOR ${CMAKE_BINARY_DIR}/vst3-generator/generate_moduleinfo)
set(VELLUMCREST_VST3_MODULEINFO ${VELLUMCREST_VST3_BUNDLE}/Contents/Resources/moduleinfo.json)
add_custom_command(
  OUTPUT ${VELLUMCREST_VST3_GENERATOR}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/vst3-generator
  COMMAND ${VELLUMCREST_BUILD_CXX} -std=c++20 -O1 -Wall -Wextra -I${CMAKE_SOURCE_DIR}
          ${CMAKE_SOURCE_DIR}/vst3/generate_moduleinfo.cpp -o ${VELLUMCREST_VST3_GENERATOR}
  DEPENDS ${CMAKE_SOURCE_DIR}/vst3/generate_moduleinfo.cpp ${CMAKE_SOURCE_DIR}/vst3/Identity.h
          ${CMAKE_SOURCE_DIR}/compressor/Identity.h
  COMMENT "Building the VST 3 moduleinfo.json generator for the build machine"
  VERBATIM)
add_custom_command(
  OUTPUT ${VELLUMCREST_VST3_MODULEINFO}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${VELLUMCREST_VST3_BUNDLE}/Contents/Resources
  COMMAND ${VELLUMCREST_VST3_GENERATOR} ${VELLUMCREST_VST3_MODULEINFO}
  DEPENDS ${VELLUMCREST_VST3_GENERATOR}
  COMMENT "Generating the VST 3 moduleinfo.json"
  VERBATIM)

file(GLOB VELLUMCREST_VST3_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/vst3/*.cpp)
list(REMOVE_ITEM VELLUMCREST_VST3_SOURCES ${CMAKE_SOURCE_DIR}/vst3/generate_moduleinfo.cpp)
add_library(vellumcrest-vst3 MODULE ${VELLUMCREST_VST3_SOURCES} ${VELLUMCREST_VST3_MODULEINFO})
set_target_properties(vellumcrest-vst3 PROPERTIES PREFIX "" OUTPUT_NAME Vellumcrest SUFFIX ".so"
  LIBRARY_OUTPUT_DIRECTORY ${VELLUMCREST_VST3_BUNDLE}/Contents/${VELLUMCREST_VST3_ARCH})
target_link_libraries(vellumcrest-vst3 PRIVATE vellumcrest_compressor vellumcrest_vst3_headers)
vellumcrest_plugin_module(vellumcrest-vst3 ${CMAKE_SOURCE_DIR}/vst3/exports.map)
# armhf: the same binary in the second architecture folder.
foreach(arch IN LISTS VELLUMCREST_VST3_ARCHES)
  if(NOT arch STREQUAL VELLUMCREST_VST3_ARCH)
    add_custom_command(TARGET vellumcrest-vst3 POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E make_directory ${VELLUMCREST_VST3_BUNDLE}/Contents/${arch}
      COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:vellumcrest-vst3>
              ${VELLUMCREST_VST3_BUNDLE}/Contents/${arch}/Vellumcrest.so
      VERBATIM)
  endif()
endforeach()

add_library(vellumcrest_vst3_location INTERFACE)
target_compile_definitions(vellumcrest_vst3_location INTERFACE
  VELLUMCREST_VST3_BUNDLE="${VELLUMCREST_VST3_BUNDLE}")
add_dependencies(vellumcrest_vst3_location vellumcrest-vst3)

# Installation: <prefix>/lib/vst3/Vellumcrest.vst3 (per user: ~/.vst3).
set(VELLUMCREST_VST3_DIR "lib/vst3" CACHE STRING
  "Folder for the VST 3 bundle Vellumcrest.vst3: relative to the install prefix (default lib/vst3) or absolute (e.g. $HOME/.vst3)")
# Installed as a target (so that packages strip it), once per folder.
foreach(arch IN LISTS VELLUMCREST_VST3_ARCHES)
  install(TARGETS vellumcrest-vst3
    LIBRARY DESTINATION "${VELLUMCREST_VST3_DIR}/Vellumcrest.vst3/Contents/${arch}" COMPONENT plugin)
endforeach()
install(FILES ${VELLUMCREST_VST3_MODULEINFO}
  DESTINATION "${VELLUMCREST_VST3_DIR}/Vellumcrest.vst3/Contents/Resources" COMPONENT plugin)
