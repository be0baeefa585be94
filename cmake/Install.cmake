# Installation where Linux hosts look for plug-ins (VST 2: lib/vst, LV2:
# lib/lv2), and one Debian package per target holding /usr/lib/vst/vellumcrest.so
# and the bundle /usr/lib/lv2/vellumcrest.lv2/.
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

set(VELLUMCREST_VST_DIR "lib/vst" CACHE STRING
  "Folder for the plug-in: relative to the install prefix (default lib/vst) or absolute (e.g. $HOME/.vst)")

set(VELLUMCREST_LV2_DIR "lib/lv2" CACHE STRING
  "Folder for the LV2 bundle vellumcrest.lv2: relative to the install prefix (default lib/lv2) or absolute (e.g. $HOME/.lv2)")

install(TARGETS vellumcrest
  LIBRARY DESTINATION "${VELLUMCREST_VST_DIR}" COMPONENT plugin)
install(TARGETS vellumcrest-lv2
  LIBRARY DESTINATION "${VELLUMCREST_LV2_DIR}/vellumcrest.lv2" COMPONENT plugin)
install(FILES ${VELLUMCREST_LV2_BUNDLE}/manifest.ttl ${VELLUMCREST_LV2_BUNDLE}/vellumcrest.ttl
  DESTINATION "${VELLUMCREST_LV2_DIR}/vellumcrest.lv2" COMPONENT plugin)

# Debian package: the plug-in only, for the architecture it was built for.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  set(VELLUMCREST_DEB_ARCH amd64)
  set(VELLUMCREST_MIN_GLIBC 2.35)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  set(VELLUMCREST_DEB_ARCH arm64)
  set(VELLUMCREST_MIN_GLIBC 2.35)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^arm")
  set(VELLUMCREST_DEB_ARCH armhf)
  set(VELLUMCREST_MIN_GLIBC 2.32)
else()
  set(VELLUMCREST_DEB_ARCH ${CMAKE_SYSTEM_PROCESSOR})
  set(VELLUMCREST_MIN_GLIBC 2.35)
endif()

if(IS_ABSOLUTE "${VELLUMCREST_VST_DIR}")
  message(STATUS "VELLUMCREST_VST_DIR is absolute: packages built from this tree would not use /usr/lib/vst")
endif()
if(IS_ABSOLUTE "${VELLUMCREST_LV2_DIR}")
  message(STATUS "VELLUMCREST_LV2_DIR is absolute: packages built from this tree would not use /usr/lib/lv2")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vellumcrest)
set(CPACK_PACKAGE_VENDOR Corvallin)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Vellumcrest stereo bus compressor (VST 2 and LV2 plug-in)")
set(CPACK_PACKAGE_DESCRIPTION
  "A stereo bus compressor for Linux VST 2 and LV2 hosts: a feedback compressor\nsolved per sample, optional 2x oversampling, loudness-matched Auto Gain and a\nlook-ahead Maximize stage, side-chain high-pass filter and a latency-matched\npower switch. Installs vellumcrest.so in /usr/lib/vst and the bundle\nvellumcrest.lv2 in /usr/lib/lv2, where hosts look for plug-ins.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENTS_ALL plugin)
set(CPACK_DEBIAN_PACKAGE_NAME vellumcrest)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${VELLUMCREST_DEB_ARCH})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Corvallin")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The plug-in links the C++ runtime statically: the C library is its only need.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= ${VELLUMCREST_MIN_GLIBC})")
set(CPACK_PACKAGE_FILE_NAME vellumcrest_${PROJECT_VERSION}_${VELLUMCREST_DEB_ARCH})
include(CPack)
