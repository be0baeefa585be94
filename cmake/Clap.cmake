# The CLAP plug-in: vellumcrest.clap in the build folder, exporting only
# clap_entry, needing only libc and libm, linked like every plug-in module.
# Its installation (lib/clap).
#
# What others link:
#   vellumcrest_clap_headers   INTERFACE: the CLAP headers, included as
#                              <clap/...> (the binding, the test host kit,
#                              tests, fuzzer);
#   vellumcrest_clap_location  INTERFACE: VELLUMCREST_CLAP_PATH, the built
#                              module's path, and the dependency that builds
#                              it first.

# The CLAP 1.1.1 headers that Debian's dpf-source installs (MIT licence).
# Architecture-independent; a cross build must not see the rest of the build
# machine's /usr/share: a folder in the build tree links to them alone,
# included as <clap/...>.
find_path(VELLUMCREST_CLAP_HEADERS clap/entry.h
  PATHS /usr/share/dpf/distrho/src NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT VELLUMCREST_CLAP_HEADERS)
  message(FATAL_ERROR "CLAP headers not found: install dpf-source (bash scripts/setup.sh)")
endif()
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/clap-headers)
file(CREATE_LINK ${VELLUMCREST_CLAP_HEADERS}/clap ${CMAKE_BINARY_DIR}/clap-headers/clap SYMBOLIC)
add_library(vellumcrest_clap_headers INTERFACE)
target_include_directories(vellumcrest_clap_headers SYSTEM INTERFACE ${CMAKE_BINARY_DIR}/clap-headers)

file(GLOB VELLUMCREST_CLAP_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/clap/*.cpp)
add_library(vellumcrest-clap MODULE ${VELLUMCREST_CLAP_SOURCES})
set_target_properties(vellumcrest-clap PROPERTIES PREFIX "" OUTPUT_NAME vellumcrest SUFFIX ".clap")
target_link_libraries(vellumcrest-clap PRIVATE vellumcrest_compressor vellumcrest_clap_headers)
vellumcrest_plugin_module(vellumcrest-clap ${CMAKE_SOURCE_DIR}/clap/exports.map)

add_library(vellumcrest_clap_location INTERFACE)
target_compile_definitions(vellumcrest_clap_location INTERFACE
  VELLUMCREST_CLAP_PATH="$<TARGET_FILE:vellumcrest-clap>")
add_dependencies(vellumcrest_clap_location vellumcrest-clap)

# Installation: <prefix>/lib/clap/vellumcrest.clap (per user: ~/.clap).
set(VELLUMCREST_CLAP_DIR "lib/clap" CACHE STRING
  "Folder for vellumcrest.clap: relative to the install prefix (default lib/clap) or absolute (e.g. $HOME/.clap)")
# Installed as a target, so that packages strip it.
install(TARGETS vellumcrest-clap LIBRARY DESTINATION "${VELLUMCREST_CLAP_DIR}" COMPONENT plugin)
