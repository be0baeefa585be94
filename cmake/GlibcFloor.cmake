# The oldest C library the binaries load on: glibc 2.31 (Debian 11, Ubuntu
# 20.04, Raspberry Pi OS Bullseye), on every target, although they are built
# on Debian 12 (glibc 2.36).
#
#   vellumcrest_glibc_floor(TARGET)          a plug-in module (any format)
#   vellumcrest_glibc_floor(TARGET PROGRAM)  a test program that must start
#                                            under glibc 2.31 too
#
# A binary linked on glibc 2.36 asks for the newest version of each C library
# symbol it uses. Of those a module uses, only four are newer than 2.31 (six
# when built on glibc 2.38 or later, Debian 13), and each has an answer every
# glibc since 2.31 gives (compat/GlibcFloor.cpp says which and why): the link
# redirects them with --wrap to definitions linked into the binary. The call also links the C++ runtime and unwinder
# statically (the floor holds for their code, not for a host's libstdc++) and
# drops unreferenced sections, which takes out the runtime's unused code and
# its needs with it.
#
# tests/shape/check_shape.sh enforces the same ceiling on every module, and
# tests/host/old_glibc_test.sh loads and renders through each under Debian
# 11's own loader and maths library.
set(VELLUMCREST_GLIBC_FLOOR 2.31)

get_filename_component(VELLUMCREST_COMPAT_DIR ${CMAKE_CURRENT_LIST_DIR}/../compat ABSOLUTE)
if(NOT TARGET vellumcrest_glibc_floor)
  add_library(vellumcrest_glibc_floor OBJECT ${VELLUMCREST_COMPAT_DIR}/GlibcFloor.cpp)
  add_library(vellumcrest_glibc_floor_program OBJECT ${VELLUMCREST_COMPAT_DIR}/GlibcFloorProgram.cpp)
  foreach(objects vellumcrest_glibc_floor vellumcrest_glibc_floor_program)
    set_target_properties(${objects} PROPERTIES POSITION_INDEPENDENT_CODE ON)
    target_compile_options(${objects} PRIVATE -fvisibility=hidden -ffunction-sections -fdata-sections)
  endforeach()
endif()

function(vellumcrest_glibc_floor target)
  cmake_parse_arguments(PARSE_ARGV 1 FLOOR "PROGRAM" "" "")
  set(wrapped __libc_single_threaded pthread_once __pthread_key_create _dl_find_object
    __isoc23_strtoul __isoc23_strtoll)
  # The objects themselves, not an archive: the linker must see the
  # definitions before it settles the runtime's references.
  target_sources(${target} PRIVATE $<TARGET_OBJECTS:vellumcrest_glibc_floor>)
  if(FLOOR_PROGRAM)
    list(APPEND wrapped dlopen dlsym dlclose dlerror __libc_start_main)
    target_sources(${target} PRIVATE $<TARGET_OBJECTS:vellumcrest_glibc_floor_program>)
    # Before glibc 2.34 the dl functions live in libdl.so.2; every glibc has it.
    target_link_libraries(${target} PRIVATE
      "-Wl,--push-state,--no-as-needed" "-l:libdl.so.2" "-Wl,--pop-state")
  endif()
  list(TRANSFORM wrapped PREPEND "--wrap=")
  list(JOIN wrapped "," wraps)
  target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc
    "LINKER:--gc-sections" "LINKER:${wraps}")
endfunction()
