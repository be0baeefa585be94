# The VST 2 plug-in: library vellumcrest_vst2 (the binding around any Plugin,
# which the unit tests link directly) and the module vellumcrest.so in the
# build folder, exporting only VSTPluginMain and needing only libc and libm.
# Its installation (lib/vst). The binding's own declarations of the VST 2
# interface live in vst2/VstAbi.h: the format needs no headers from outside.
#
# What others link:
#   vellumcrest_vst2_location  INTERFACE: VELLUMCREST_PLUGIN_PATH, the built
#                              module's path, and the dependency that builds
#                              it first (programs and tests that load it).

add_library(vellumcrest_vst2 STATIC ${VELLUMCREST_VST2_SOURCES})
target_link_libraries(vellumcrest_vst2 PUBLIC vellumcrest_compressor)
target_compile_options(vellumcrest_vst2 PRIVATE ${VELLUMCREST_LIBRARY_FLAGS})

add_library(vellumcrest MODULE ${CMAKE_SOURCE_DIR}/vst2/Export.cpp)
set_target_properties(vellumcrest PROPERTIES PREFIX "" OUTPUT_NAME vellumcrest SUFFIX ".so")
target_link_libraries(vellumcrest PRIVATE vellumcrest_vst2)
vellumcrest_plugin_module(vellumcrest ${CMAKE_SOURCE_DIR}/vst2/exports.map)

add_library(vellumcrest_vst2_location INTERFACE)
target_compile_definitions(vellumcrest_vst2_location INTERFACE
  VELLUMCREST_PLUGIN_PATH="$<TARGET_FILE:vellumcrest>")
add_dependencies(vellumcrest_vst2_location vellumcrest)

# Installation: <prefix>/lib/vst/vellumcrest.so, where Linux VST 2 hosts look.
set(VELLUMCREST_VST_DIR "lib/vst" CACHE STRING
  "Folder for the plug-in: relative to the install prefix (default lib/vst) or absolute (e.g. $HOME/.vst)")
install(TARGETS vellumcrest
  LIBRARY DESTINATION "${VELLUMCREST_VST_DIR}" COMPONENT plugin)
if(IS_ABSOLUTE "${VELLUMCREST_VST_DIR}")
  message(STATUS "VELLUMCREST_VST_DIR is absolute: packages built from this tree would not use /usr/lib/vst")
endif()
