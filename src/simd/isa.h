// The instruction set a file is compiled for, and the namespace that keeps
// its code apart from the same source compiled for another one. The codec
// kernels are compiled once per vector path (cmake/simd_paths.cmake): plain
// scalar (TAVROLE_SIMD_SCALAR defined), SSE2 (the baseline of x86-64) and
// AVX2 (-mavx2). Everything such a file defines, the vector types of
// simd/simd.h included, lives in the inline namespace TAVROLE_ISA
// (isa_scalar, isa_sse2 or isa_avx2), so an inline function or template
// compiled with -mavx2 has a name of its own and the linker can never hand
// it to baseline code. Callers write plain names; the inline namespace makes
// them visible as if declared around it.
//
//   #include "simd/isa.h"
//   inline namespace TAVROLE_ISA {
//   ... the file's declarations ...
//   }  // namespace TAVROLE_ISA
#pragma once

#if defined(TAVROLE_SIMD_SCALAR) || !defined(__SSE2__)
#define TAVROLE_ISA isa_scalar
#define TAVROLE_ISA_SCALAR 1
#elif defined(__AVX2__)
#define TAVROLE_ISA isa_avx2
#define TAVROLE_ISA_AVX2 1
#else
#define TAVROLE_ISA isa_sse2
#define TAVROLE_ISA_SSE2 1
#endif

// Fused multiply-add would change the bits of a * b + c: the vector paths
// are compiled without it, and the float flags forbid contraction.
#if defined(__FMA__)
#error "the vector paths are compiled without FMA: the same bits on every path"
#endif
