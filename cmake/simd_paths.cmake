# Vector paths. The codec kernels (the PATH_SOURCES of a layer) are compiled
# once per path, each with its own flags, and src/simd/isa.h puts each
# compilation in the namespace of its instruction set, so code compiled with
# -mavx2 never stands in for baseline code. The shipped program keeps the
# SSE2 baseline everywhere else and picks the fastest path the processor runs
# at start-up (src/simd/simd_path.h).
#
#   scalar  plain C++ lanes (the definition the others must match bit for bit)
#   sse2    the x86-64 baseline
#   avx2    -mavx2, never -mfma: fused multiply-add would change the bits
#
# TAVROLE_SIMD_MAX caps the paths compiled in (and so the fastest one a run
# can take); TAVROLE_SIMD_SCALAR=ON, or a processor other than x86, builds
# the scalar path alone and the rest of the program on the scalar backend.
# The sanitizer and fuzzer builds hold the baseline path alone: they look
# for memory and thread faults, which every path shares, and the scalar
# path under AddressSanitizer takes many minutes to compile and to run.

set(TAVROLE_SIMD_MAX avx2 CACHE STRING "Fastest vector path compiled in and picked at run time: avx2, sse2 or scalar")
set_property(CACHE TAVROLE_SIMD_MAX PROPERTY STRINGS avx2 sse2 scalar)

string(TOLOWER "${CMAKE_SYSTEM_PROCESSOR}" tavrole_processor)
if(NOT tavrole_processor MATCHES "^(x86_64|amd64|x64|i[3-6]86|x86)$")
  set(TAVROLE_SIMD_BASELINE_SCALAR ON)
elseif(TAVROLE_SIMD_SCALAR OR TAVROLE_SIMD_MAX STREQUAL "scalar")
  set(TAVROLE_SIMD_BASELINE_SCALAR ON)
elseif(TAVROLE_SIMD_MAX STREQUAL "sse2")
  set(TAVROLE_SIMD_PATHS scalar sse2)
elseif(TAVROLE_SIMD_MAX STREQUAL "avx2")
  set(TAVROLE_SIMD_PATHS scalar sse2 avx2)
else()
  message(FATAL_ERROR "TAVROLE_SIMD_MAX must be avx2, sse2 or scalar, not ${TAVROLE_SIMD_MAX}")
endif()
if(TAVROLE_SIMD_BASELINE_SCALAR)
  set(TAVROLE_SIMD_PATHS scalar)
elseif(TAVROLE_SANITIZE OR TAVROLE_TSAN OR TAVROLE_FUZZ)
  set(TAVROLE_SIMD_PATHS sse2)
endif()

set(TAVROLE_SIMD_FLAGS_scalar -DTAVROLE_SIMD_SCALAR=1)
set(TAVROLE_SIMD_FLAGS_sse2 "")
set(TAVROLE_SIMD_FLAGS_avx2 -mavx2)
if(WIN32)
  # GCC for Windows cannot align the stack to 32 bytes, so a spilled 256-bit
  # register must be moved with the unaligned instructions.
  list(APPEND TAVROLE_SIMD_FLAGS_avx2 -Wa,-muse-unaligned-vector-move)
endif()

# tavrole_path_objects(TARGET VIEW folder SOURCES a.cpp ... LINK lib ...)
# Compiles SOURCES once per path in TAVROLE_SIMD_PATHS (object libraries
# TARGET_scalar, TARGET_sse2, ...) against the include folder VIEW and the
# usage requirements of LINK, and adds the objects to TARGET.
function(tavrole_path_objects target)
  cmake_parse_arguments(PATHS "" "VIEW" "SOURCES;LINK" ${ARGN})
  foreach(path ${TAVROLE_SIMD_PATHS})
    set(objects ${target}_${path})
    add_library(${objects} OBJECT ${PATHS_SOURCES})
    target_include_directories(${objects} PRIVATE ${PATHS_VIEW})
    target_link_libraries(${objects} PRIVATE ${PATHS_LINK})
    tavrole_target_options(${objects})
    target_compile_options(${objects} PRIVATE ${TAVROLE_SIMD_FLAGS_${path}})
    target_sources(${target} PRIVATE $<TARGET_OBJECTS:${objects}>)
  endforeach()
endfunction()
