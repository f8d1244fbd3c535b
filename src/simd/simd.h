// The vector layer: four-lane float, integer and mask types (vfloat4, vint4,
// vmask4) and the operations the codecs and the prefilter build on, so that
// algorithm files never use intrinsics. Callers: the BC6H and BC7 encoders
// and the sky prefilter; tests/test_simd.cpp holds every operation against
// plain scalar code.
//
// Backends: SSE2 (the default on x86-64) and a plain scalar one, picked when
// TAVROLE_SIMD_SCALAR is defined (the CMake option of the same name) or when
// SSE2 is not available. Both give the same bits for every operation: each
// lane performs one IEEE single-precision operation in the order written,
// and min, max, comparisons and conversions follow the SSE2 rules for NaN,
// signed zeros and out-of-range values (see each operation's brief). The
// payload of a NaN produced by arithmetic is not part of that promise; the
// codecs never let it reach their output.
//
// An eight-lane backend (vfloat8, vint8, vmask8) can be added beside these
// with the same operation names, so that code written as a template over the
// lane type runs at either width.
#pragma once

// Vector operations are forced inline: each is one or a few instructions,
// and a call would cost more than the operation.
#define TAVROLE_SIMD_INLINE inline __attribute__((always_inline))

#if defined(TAVROLE_SIMD_SCALAR) || !defined(__SSE2__)
#include "simd/vector4_scalar.h"
#else
#include "simd/vector4_sse2.h"
#endif

// Name of the backend in use ("sse2" or "scalar"), for tests and logs.
constexpr const char* kSimdBackend = TAVROLE_SIMD_BACKEND_NAME;

// ---- operations written once over the backend's primitives ----

// min(max(v, lo), hi) per lane: the result lies in lo .. hi, and a NaN in v
// becomes lo (max passes its second operand).
TAVROLE_SIMD_INLINE vfloat4 clamp(vfloat4 v, vfloat4 lo, vfloat4 hi)
{
    return min(max(v, lo), hi);
}

// Lanes of the four entries first .. first + 3 of a list that lie at or
// past its count: the unused tail of a list padded to whole vectors.
TAVROLE_SIMD_INLINE vmask4 lanes_past(int count, int first)
{
    return vint4::lane_index() > vint4(count - first - 1);
}
