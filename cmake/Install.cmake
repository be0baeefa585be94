# Installation where Linux hosts look for plug-ins (VST 2: lib/vst, LV2:
# lib/lv2, VST 3: lib/vst3, CLAP: lib/clap; each format's file in cmake/
# installs its module), and the Debian packages: per target "vellumcrest"
# with every format's plug-in and, from a native build, "vellumcrest-render"
# with the renderer (tools/ builds it only for the build machine, so ARM
# builds package the plug-ins alone).
#
#   system-wide:  cmake --install build/native                (prefix /usr/local: /usr/local/lib/vst, /usr/local/lib/lv2)
#                 cmake --install build/native --prefix /usr  (/usr/lib/vst, /usr/lib/lv2)
#   per user:     cmake -B build/native -DVELLUMCREST_VST_DIR=$HOME/.vst -DVELLUMCREST_LV2_DIR=$HOME/.lv2
#                 cmake --install build/native --prefix ~/.local
#
# Hosts that search LXVST_PATH or LV2_PATH (Ardour, Carla, ...) find a plug-in
# in any other folder once it is listed there, e.g. LXVST_PATH=$HOME/.local/lib/vst.

# Installing copies what was built; it does not build everything first (CPack
# would otherwise build every test and benchmark before packaging the plug-in).
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)

# PipeWire filter-chain example: the LV2 edition as a bus compressor on the
# system's output (README, "LV2 hosts").
install(FILES ${CMAKE_SOURCE_DIR}/examples/pipewire-vellumcrest-bus.conf
  DESTINATION share/doc/vellumcrest/examples COMPONENT plugin)

# Debian package: the plug-in only, for the architecture it was built for.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  set(VELLUMCREST_DEB_ARCH amd64)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  set(VELLUMCREST_DEB_ARCH arm64)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^arm")
  set(VELLUMCREST_DEB_ARCH armhf)
else()
  set(VELLUMCREST_DEB_ARCH ${CMAKE_SYSTEM_PROCESSOR})
endif()

# ---- Debian packages ---------------------------------------------------------
# Each package carries /usr/share/doc/<package>/copyright and
# changelog.Debian.gz (a Debian revision makes the package non-native), its
# binaries are stripped, and lintian reports nothing on it
# (tests/host/package_test.sh checks that).
set(VELLUMCREST_DEB_MAINTAINER "Corvallin <packages@corvallin.example>" CACHE STRING
  "Maintainer field (name and e-mail address) of the Debian packages")
set(VELLUMCREST_DEB_REVISION 1)
set(VELLUMCREST_DEB_VERSION ${PROJECT_VERSION}-${VELLUMCREST_DEB_REVISION})

set(VELLUMCREST_DEB_PACKAGES vellumcrest)
if(NOT CMAKE_CROSSCOMPILING)
  list(APPEND VELLUMCREST_DEB_PACKAGES vellumcrest-render)
endif()
# The Debian changelog, compressed as Debian policy wants it (gzip -9n: no
# name or time stamp inside, so rebuilding gives the same bytes).
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in
  ${CMAKE_BINARY_DIR}/debian/changelog.Debian @ONLY)
execute_process(COMMAND gzip -9n -c ${CMAKE_BINARY_DIR}/debian/changelog.Debian
  OUTPUT_FILE ${CMAKE_BINARY_DIR}/debian/changelog.Debian.gz COMMAND_ERROR_IS_FATAL ANY)
# Documents of each package go into packages only (EXCLUDE_FROM_ALL keeps
# them out of a plain cmake --install; CPack installs component by component).
foreach(package IN LISTS VELLUMCREST_DEB_PACKAGES)
  set(component plugin)
  if(package STREQUAL "vellumcrest-render")
    set(component renderer)
  endif()
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/copyright
                ${CMAKE_BINARY_DIR}/debian/changelog.Debian.gz
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component} EXCLUDE_FROM_ALL)
  # The one lintian override, for both packages (reason in the file).
  configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/lintian-overrides.in
    ${CMAKE_BINARY_DIR}/debian/overrides/${package} @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/debian/overrides/${package}
    DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides COMPONENT ${component} EXCLUDE_FROM_ALL)
endforeach()
if(NOT CMAKE_CROSSCOMPILING)
  execute_process(COMMAND gzip -9n -c ${CMAKE_SOURCE_DIR}/tools/render/vellumcrest-render.1
    OUTPUT_FILE ${CMAKE_BINARY_DIR}/debian/vellumcrest-render.1.gz COMMAND_ERROR_IS_FATAL ANY)
  install(FILES ${CMAKE_BINARY_DIR}/debian/vellumcrest-render.1.gz
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT renderer)
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in ${CMAKE_SOURCE_DIR}/tools/render/vellumcrest-render.1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vellumcrest)
set(CPACK_PACKAGE_VENDOR Corvallin)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${VELLUMCREST_DEB_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ONE_PER_GROUP)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${VELLUMCREST_DEB_REVISION})
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${VELLUMCREST_DEB_ARCH})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VELLUMCREST_DEB_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

# The plug-in: it links the C++ runtime statically, the C library is its only
# need, from the floor every target's binaries are held to (cmake/GlibcFloor.cmake;
# tests/host/package_test.sh compares it with what dpkg-shlibdeps finds).
set(CPACK_DEBIAN_PLUGINS_PACKAGE_NAME vellumcrest)
set(CPACK_DEBIAN_PLUGINS_PACKAGE_DEPENDS "libc6 (>= ${VELLUMCREST_GLIBC_FLOOR})")
set(CPACK_COMPONENT_PLUGINS_DESCRIPTION
  "stereo bus compressor (VST 2, VST 3 and LV2 plug-in)\nA stereo bus compressor for Linux VST 2, VST 3 and LV2 hosts: a feedback\ncompressor solved per sample, optional 2x oversampling, loudness-matched Auto\nGain and a look-ahead Maximize stage, side-chain high-pass filter and a\nlatency-matched power switch. Installs vellumcrest.so in /usr/lib/vst, the\nbundle vellumcrest.lv2 in /usr/lib/lv2 and the bundle Vellumcrest.vst3 in\n/usr/lib/vst3, where hosts look for plug-ins.")
# The renderer: its libraries found by dpkg-shlibdeps, and the plug-in it loads.
set(CPACK_DEBIAN_RENDERER_PACKAGE_NAME vellumcrest-render)
set(CPACK_DEBIAN_RENDERER_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_RENDERER_PACKAGE_DEPENDS "vellumcrest (= ${VELLUMCREST_DEB_VERSION})")
set(CPACK_COMPONENT_RENDERER_DESCRIPTION
  "command-line renderer for the Vellumcrest compressor\nRuns WAV, FLAC or AIFF files through the Vellumcrest VST 2 plug-in as a host\ndoes, aligned and of the same length, and reports peaks and loudness (EBU\nR128) of input and output; can plot levels and gain reduction.")

set(CPACK_COMPONENTS_ALL plugin)
if(NOT CMAKE_CROSSCOMPILING)
  list(APPEND CPACK_COMPONENTS_ALL renderer)
endif()
include(CPack)
cpack_add_component_group(plugins)
cpack_add_component(plugin GROUP plugins)
if(NOT CMAKE_CROSSCOMPILING)
  cpack_add_component_group(renderer)
  cpack_add_component(renderer GROUP renderer)
endif()
