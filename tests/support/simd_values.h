// The edge values the vector layer's tests run every operation on: NaNs,
// infinities, denormals, signed zeros, halfway cases of rounding and the
// edges of the integer conversions. Shared by tests/test_simd.cpp and
// tests/test_simd_paths.cpp.
#pragma once
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

// The bit pattern of a float.
inline uint32_t simd_value_bits(float v)
{
    uint32_t u;
    std::memcpy(&u, &v, 4);
    return u;
}

// The float of a bit pattern.
inline float simd_value_from_bits(uint32_t u)
{
    float v;
    std::memcpy(&v, &u, 4);
    return v;
}

inline const std::vector<float>& simd_edge_floats()
{
    static const std::vector<float> table = {
        0.0f,
        -0.0f,
        1.0f,
        -1.0f,
        0.5f,
        -0.5f,
        1.5f,
        2.5f,
        -2.5f,
        3.0f,
        0.49999997f,
        1.0f / 3.0f,
        8388607.5f,
        8388609.0f,
        16777217.0f,
        1e30f,
        -1e30f,
        1e-40f,
        -1e-40f,
        simd_value_from_bits(0x00000001u),
        simd_value_from_bits(0x80000001u),
        FLT_MIN,
        -FLT_MIN,
        FLT_MAX,
        -FLT_MAX,
        2147483520.0f,
        -2147483520.0f,
        2147483648.0f,
        -2147483648.0f,
        4294967296.0f,
        INFINITY,
        -INFINITY,
        simd_value_from_bits(0x7FC00000u),
        simd_value_from_bits(0xFFC00000u),
        simd_value_from_bits(0x7FC12345u),
        simd_value_from_bits(0xFFFFFFFFu),
    };
    return table;
}

inline const std::vector<int32_t>& simd_edge_ints()
{
    static const std::vector<int32_t> table = {
        0,          1,          -1,       2,         3,         31,        -32,           255,
        65535,      16777216,   16777217, -16777217, INT32_MAX, INT32_MIN, INT32_MAX - 1, INT32_MIN + 1,
        0x12345678, -0x12345678};
    return table;
}
