# Installation where Linux VST 2 hosts look for plug-ins, and one Debian
# package per target holding the plug-in in /usr/lib/vst.
#
#   system-wide:  cmake --install build/native                (prefix /usr/local: /usr/local/lib/vst)
#                 cmake --install build/native --prefix /usr  (/usr/lib/vst)
#   per user:     cmake -B build/native -DVELLUMCREST_VST_DIR=$HOME/.vst
#                 cmake --install build/native --prefix ~/.local
#
# Hosts that search LXVST_PATH (Ardour, Carla, ...) find a plug-in in any other
# folder once it is listed there, e.g. LXVST_PATH=$HOME/.local/lib/vst.

# Installing copies what was built; it does not build everything first (CPack
# would otherwise build every test and benchmark before packaging the plug-in).
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)

set(VELLUMCREST_VST_DIR "lib/vst" CACHE STRING
  "Folder for the plug-in: relative to the install prefix (default lib/vst) or absolute (e.g. $HOME/.vst)")

install(TARGETS vellumcrest
  LIBRARY DESTINATION "${VELLUMCREST_VST_DIR}" COMPONENT plugin)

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

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vellumcrest)
set(CPACK_PACKAGE_VENDOR Corvallin)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Vellumcrest stereo bus compressor (VST 2 plug-in)")
set(CPACK_PACKAGE_DESCRIPTION
  "A stereo bus compressor for Linux VST 2 hosts: a feedback compressor solved per\nsample, optional 2x oversampling, loudness-matched Auto Gain and a look-ahead\nMaximize stage, side-chain high-pass filter and a latency-matched power switch.\nInstalls vellumcrest.so in /usr/lib/vst, where hosts look for VST 2 plug-ins.")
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
