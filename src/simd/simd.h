// The vector layer: four- and eight-lane float, integer and mask types
// (vfloat4, vint4, vmask4; vfloat8, vint8, vmask8) and the operations the
// codecs and the prefilter build on, so that algorithm files never use
// intrinsics. Callers: the BC6H and BC7 encoders and the sky prefilter;
// tests/test_simd.cpp holds every four-lane operation against plain scalar
// code, tests/test_simd_paths.cpp every operation of every width on every
// vector path.
//
// Backends, one per vector path (simd/isa.h picks it from the compiler's
// flags): plain scalar code (TAVROLE_SIMD_SCALAR defined, the CMake option of
// the same name, or no SSE2), SSE2 (the default on x86-64; eight lanes as two
// four-lane halves) and AVX2 (files compiled with -mavx2; four lanes as
// SSE2, eight in one register). All give the same bits for every operation:
// each lane performs one IEEE single-precision operation in the order
// written, and min, max, comparisons and conversions follow the SSE2 rules
// for NaN, signed zeros and out-of-range values (see each operation's
// brief). The payload of a NaN produced by arithmetic is not part of that
// promise; the codecs never let it reach their output. Everything here lives
// in the namespace of the path (simd/isa.h).
//
// One-lane types (vfloat1, vint1, vmask1) follow the same rules for code
// written as a template over the lane type that sometimes has a single item
// to work on. Code written over the lane type runs at every width: the
// eight-lane types have the four-lane operations, and low_half, high_half
// and a constructor from two halves on top.
#pragma once

// Vector operations are forced inline: each is one or a few instructions,
// and a call would cost more than the operation.
#define TAVROLE_SIMD_INLINE inline __attribute__((always_inline))

#include <cstdint>
#include <type_traits>

#include "simd/isa.h"

#if defined(TAVROLE_ISA_SCALAR)
#include "simd/vector4_scalar.h"
#include "simd/vector8_pair.h"
#define TAVROLE_SIMD_BACKEND_NAME "scalar"
#elif defined(TAVROLE_ISA_AVX2)
#include "simd/vector4_sse2.h"
#include "simd/vector8_avx2.h"
#define TAVROLE_SIMD_BACKEND_NAME "avx2"
#else
#include "simd/vector4_sse2.h"
#include "simd/vector8_pair.h"
#define TAVROLE_SIMD_BACKEND_NAME "sse2"
#endif
#include "simd/vector1.h"

inline namespace TAVROLE_ISA {

// Name of the backend in use ("scalar", "sse2" or "avx2"), for tests and logs.
constexpr const char* kSimdBackend = TAVROLE_SIMD_BACKEND_NAME;

// True where an eight-lane vector is one register (AVX2). Elsewhere it is
// two four-lane halves, which hold twice the registers for the same work, so
// loops that keep many vectors live pick their width by this.
#if defined(TAVROLE_ISA_AVX2)
constexpr bool kEightLanesInOneRegister = true;
#else
constexpr bool kEightLanesInOneRegister = false;
#endif

// The widest float vector that is one register.
using vfloat_wide = std::conditional_t<kEightLanesInOneRegister, vfloat8, vfloat4>;

// ---- operations written once over the backend's primitives ----

// min(max(v, lo), hi) per lane: the result lies in lo .. hi, and a NaN in v
// becomes lo (max passes its second operand).
TAVROLE_SIMD_INLINE vfloat4 clamp(vfloat4 v, vfloat4 lo, vfloat4 hi)
{
    return min(max(v, lo), hi);
}
TAVROLE_SIMD_INLINE vfloat8 clamp(vfloat8 v, vfloat8 lo, vfloat8 hi)
{
    return min(max(v, lo), hi);
}
TAVROLE_SIMD_INLINE vfloat1 clamp(vfloat1 v, vfloat1 lo, vfloat1 hi)
{
    return min(max(v, lo), hi);
}

// Sum of the lanes read as unsigned 32-bit integers, in 64 bits (exact, so
// the order does not matter).
TAVROLE_SIMD_INLINE uint64_t unsigned_lane_sum(vint4 v)
{
    alignas(16) int32_t lanes[4];
    store(v, lanes);
    return static_cast<uint64_t>(static_cast<uint32_t>(lanes[0])) + static_cast<uint32_t>(lanes[1]) +
           static_cast<uint32_t>(lanes[2]) + static_cast<uint32_t>(lanes[3]);
}
TAVROLE_SIMD_INLINE uint64_t unsigned_lane_sum(vint8 v)
{
    return unsigned_lane_sum(low_half(v)) + unsigned_lane_sum(high_half(v));
}

// Lanes of the entries first .. first + width - 1 of a list that lie at or
// past its count: the unused tail of a list padded to whole vectors. The
// width is that of the float vector V (four unless named).
template <typename V = vfloat4>
TAVROLE_SIMD_INLINE typename V::mask_type lanes_past(int count, int first)
{
    using Int = typename V::int_type;
    return Int::lane_index() > Int(count - first - 1);
}

}  // namespace TAVROLE_ISA
