# The many-series kernels of quorvane-core/src/panel/, added to quorvane_core.
#
# The row kernels (*_rows.cpp) are compiled once per instruction set, each
# time with QUORVANE_ISA naming the variant (its functions land in
# quorvane::panel::<name>): baseline (the target's own flags: SSE2 on x86,
# which is also the 32-bit target's floor), and on x86 avx2 (-mavx2) and
# avx512 (-mavx512f) when the compiler takes the flag. Never -mfma: results
# are defined without fused multiply-adds (and -ffp-contract=off stays).
# Each variant's table of its kernels is one of them (variant_rows.cpp);
# dispatch.cpp picks one at run time; it and the other sources (each
# indicator's entry points) are built once, like the rest of the core.

set(QUORVANE_PANEL_DIR "${CMAKE_CURRENT_SOURCE_DIR}/quorvane-core/src/panel")
file(GLOB QUORVANE_PANEL_ROW_SOURCES CONFIGURE_DEPENDS "${QUORVANE_PANEL_DIR}/*_rows.cpp")
file(GLOB QUORVANE_PANEL_SOURCES CONFIGURE_DEPENDS "${QUORVANE_PANEL_DIR}/*.cpp")
list(REMOVE_ITEM QUORVANE_PANEL_SOURCES ${QUORVANE_PANEL_ROW_SOURCES})
if(NOT QUORVANE_PANEL_ROW_SOURCES)
  message(FATAL_ERROR "no row kernels in quorvane-core/src/panel/")
endif()

target_sources(quorvane_core PRIVATE ${QUORVANE_PANEL_SOURCES})

set(QUORVANE_PANEL_VARIANTS baseline)
set(QUORVANE_PANEL_FLAGS_baseline "")
include(CheckCXXSourceCompiles)
check_cxx_source_compiles("
#if !defined(__x86_64__) && !defined(__i386__)
#error not x86
#endif
int main() { return 0; }" QUORVANE_TARGET_X86)
if(QUORVANE_TARGET_X86)
  include(CheckCXXCompilerFlag)
  check_cxx_compiler_flag(-mavx2 QUORVANE_HAS_MAVX2)
  check_cxx_compiler_flag(-mavx512f QUORVANE_HAS_MAVX512F)
  if(QUORVANE_HAS_MAVX2)
    list(APPEND QUORVANE_PANEL_VARIANTS avx2)
    set(QUORVANE_PANEL_FLAGS_avx2 -mavx2)
  endif()
  if(QUORVANE_HAS_MAVX512F)
    list(APPEND QUORVANE_PANEL_VARIANTS avx512)
    set(QUORVANE_PANEL_FLAGS_avx512 -mavx512f)
  endif()
endif()

foreach(variant IN LISTS QUORVANE_PANEL_VARIANTS)
  set(objects quorvane_panel_${variant})
  add_library(${objects} OBJECT ${QUORVANE_PANEL_ROW_SOURCES})
  # The core's include directories, the generated headers' among them (the
  # list of the four, quorvane/four_rows.hpp, and their headers).
  target_include_directories(${objects} PRIVATE
    $<TARGET_PROPERTY:quorvane_core,INCLUDE_DIRECTORIES>)
  target_compile_definitions(${objects} PRIVATE QUORVANE_ISA=${variant})
  # -Wno-psabi: GCC notes that vectors of eight doubles are passed in memory
  # without AVX-512; they never cross a function boundary left uninlined
  # (rows.hpp).
  target_compile_options(${objects} PRIVATE ${QUORVANE_CXX_FLAGS} -Wno-psabi
    ${QUORVANE_PANEL_FLAGS_${variant}})
  target_sources(quorvane_core PRIVATE $<TARGET_OBJECTS:${objects}>)
  if(NOT variant STREQUAL "baseline")
    string(TOUPPER "${variant}" name)
    set_property(SOURCE "${QUORVANE_PANEL_DIR}/dispatch.cpp" APPEND PROPERTY
      COMPILE_DEFINITIONS QUORVANE_PANEL_${name})
  endif()
endforeach()
message(STATUS "quorvane: row kernel variants ${QUORVANE_PANEL_VARIANTS}")
