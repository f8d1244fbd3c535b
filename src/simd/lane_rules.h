// The rules of one lane, shared by the plain scalar four-lane backend and
// the one-lane types: bit casts, lane masks and the float-to-integer
// conversion of the SSE2 instructions. Included through simd/simd.h only.
#pragma once
#include <cstdint>
#include <cstring>

inline namespace TAVROLE_ISA {

namespace simd_lane {

TAVROLE_SIMD_INLINE uint32_t bits_of(float v)
{
    uint32_t u;
    std::memcpy(&u, &v, 4);
    return u;
}

TAVROLE_SIMD_INLINE float float_of(uint32_t u)
{
    float v;
    std::memcpy(&v, &u, 4);
    return v;
}

// A lane mask: all bits set for true, clear for false.
TAVROLE_SIMD_INLINE int32_t lane_mask(bool set)
{
    return set ? -1 : 0;
}

// Float to int32 as the SSE2 conversions do: out of range or NaN gives
// INT32_MIN ("integer indefinite").
TAVROLE_SIMD_INLINE int32_t convert_in_range(float v)
{
    if (v >= -2147483648.0f && v < 2147483648.0f) return static_cast<int32_t>(v);
    return INT32_MIN;
}

}  // namespace simd_lane

}  // namespace TAVROLE_ISA
