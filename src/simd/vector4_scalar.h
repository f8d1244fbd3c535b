// Plain scalar backend of the vector layer: vfloat4, vint4 and vmask4 as
// arrays of four lanes, each operation a loop over the lanes. It defines
// what every other backend must compute: each lane performs the one IEEE
// single-precision operation named, and min, max, the comparisons and the
// conversions follow the SSE2 instructions' rules for NaN, zeros and
// out-of-range values, so the same program gives the same bits with either
// backend. Included through simd/simd.h only.
#pragma once
#include <cmath>
#include <cstdint>

#include "simd/lane_rules.h"

inline namespace TAVROLE_ISA {

struct vint4;

// Four lane masks, each all bits set (true) or clear (false).
struct vmask4 {
    static constexpr int width = 4;
    int32_t m[4];

    vmask4() = default;
    // Every lane set to value.
    explicit vmask4(bool value) : m{value ? -1 : 0, value ? -1 : 0, value ? -1 : 0, value ? -1 : 0} {}
};

// Four single-precision floats.
struct vfloat4 {
    static constexpr int width = 4;
    using mask_type = vmask4;  // the comparison result of this width
    using int_type = vint4;    // the integer vector of this width
    float m[4];

    vfloat4() = default;
    // Every lane set to value.
    explicit vfloat4(float value) : m{value, value, value, value} {}
    // Lanes 0..3 in argument order.
    vfloat4(float a, float b, float c, float d) : m{a, b, c, d} {}

    static vfloat4 zero() { return vfloat4(0.0f); }
    // Four floats from a 16-byte aligned address (not checked here).
    static vfloat4 load(const float* p) { return vfloat4(p[0], p[1], p[2], p[3]); }
    // Four floats from any address.
    static vfloat4 loadu(const float* p) { return vfloat4(p[0], p[1], p[2], p[3]); }

    // Lane i (0..3).
    template <int i>
    float lane() const
    {
        static_assert(i >= 0 && i < 4, "lane 0..3");
        return m[i];
    }
};

// Four signed 32-bit integers.
struct vint4 {
    static constexpr int width = 4;
    int32_t m[4];

    vint4() = default;
    // Every lane set to value.
    explicit vint4(int32_t value) : m{value, value, value, value} {}
    // Lanes 0..3 in argument order.
    vint4(int32_t a, int32_t b, int32_t c, int32_t d) : m{a, b, c, d} {}

    static vint4 zero() { return vint4(0); }
    // The lane numbers 0, 1, 2, 3.
    static vint4 lane_index() { return vint4(0, 1, 2, 3); }
    // Four integers from a 16-byte aligned address (not checked here).
    static vint4 load(const int32_t* p) { return vint4(p[0], p[1], p[2], p[3]); }
    // Four integers from any address.
    static vint4 loadu(const int32_t* p) { return vint4(p[0], p[1], p[2], p[3]); }
    // Four unsigned bytes from any address, widened to lanes 0..3.
    static vint4 load_bytes(const uint8_t* p) { return vint4(p[0], p[1], p[2], p[3]); }

    // Lane i (0..3).
    template <int i>
    int32_t lane() const
    {
        static_assert(i >= 0 && i < 4, "lane 0..3");
        return m[i];
    }
};

namespace simd_scalar {

using simd_lane::bits_of;
using simd_lane::convert_in_range;
using simd_lane::float_of;
using simd_lane::lane_mask;

// Applies op to each lane of the operands.
template <typename Result, typename Op>
TAVROLE_SIMD_INLINE Result each(Op op)
{
    Result r;
    for (int i = 0; i < 4; ++i) r.m[i] = op(i);
    return r;
}

}  // namespace simd_scalar

// ---- float arithmetic: one IEEE single-precision operation per lane ----

TAVROLE_SIMD_INLINE vfloat4 operator+(vfloat4 a, vfloat4 b)
{
    return simd_scalar::each<vfloat4>([&](int i) { return a.m[i] + b.m[i]; });
}
TAVROLE_SIMD_INLINE vfloat4 operator-(vfloat4 a, vfloat4 b)
{
    return simd_scalar::each<vfloat4>([&](int i) { return a.m[i] - b.m[i]; });
}
TAVROLE_SIMD_INLINE vfloat4 operator*(vfloat4 a, vfloat4 b)
{
    return simd_scalar::each<vfloat4>([&](int i) { return a.m[i] * b.m[i]; });
}
TAVROLE_SIMD_INLINE vfloat4 operator/(vfloat4 a, vfloat4 b)
{
    return simd_scalar::each<vfloat4>([&](int i) { return a.m[i] / b.m[i]; });
}
// Sign bit flipped (exact, NaN included).
TAVROLE_SIMD_INLINE vfloat4 operator-(vfloat4 a)
{
    return simd_scalar::each<vfloat4>(
        [&](int i) { return simd_scalar::float_of(simd_scalar::bits_of(a.m[i]) ^ 0x80000000u); });
}

// a < b ? a : b per lane: b when either is NaN, and b when both are zeros.
TAVROLE_SIMD_INLINE vfloat4 min(vfloat4 a, vfloat4 b)
{
    return simd_scalar::each<vfloat4>([&](int i) { return a.m[i] < b.m[i] ? a.m[i] : b.m[i]; });
}
// a > b ? a : b per lane: b when either is NaN, and b when both are zeros.
TAVROLE_SIMD_INLINE vfloat4 max(vfloat4 a, vfloat4 b)
{
    return simd_scalar::each<vfloat4>([&](int i) { return a.m[i] > b.m[i] ? a.m[i] : b.m[i]; });
}
// Sign bit cleared (exact, NaN included).
TAVROLE_SIMD_INLINE vfloat4 abs(vfloat4 a)
{
    return simd_scalar::each<vfloat4>(
        [&](int i) { return simd_scalar::float_of(simd_scalar::bits_of(a.m[i]) & 0x7FFFFFFFu); });
}
// Correctly rounded square root per lane.
TAVROLE_SIMD_INLINE vfloat4 sqrt(vfloat4 a)
{
    return simd_scalar::each<vfloat4>([&](int i) { return std::sqrt(a.m[i]); });
}

// ---- float comparisons, IEEE ordered except != (true when unordered) ----

TAVROLE_SIMD_INLINE vmask4 operator<(vfloat4 a, vfloat4 b)
{
    return simd_scalar::each<vmask4>([&](int i) { return simd_scalar::lane_mask(a.m[i] < b.m[i]); });
}
TAVROLE_SIMD_INLINE vmask4 operator<=(vfloat4 a, vfloat4 b)
{
    return simd_scalar::each<vmask4>([&](int i) { return simd_scalar::lane_mask(a.m[i] <= b.m[i]); });
}
TAVROLE_SIMD_INLINE vmask4 operator>(vfloat4 a, vfloat4 b)
{
    return simd_scalar::each<vmask4>([&](int i) { return simd_scalar::lane_mask(a.m[i] > b.m[i]); });
}
TAVROLE_SIMD_INLINE vmask4 operator>=(vfloat4 a, vfloat4 b)
{
    return simd_scalar::each<vmask4>([&](int i) { return simd_scalar::lane_mask(a.m[i] >= b.m[i]); });
}
TAVROLE_SIMD_INLINE vmask4 operator==(vfloat4 a, vfloat4 b)
{
    return simd_scalar::each<vmask4>([&](int i) { return simd_scalar::lane_mask(a.m[i] == b.m[i]); });
}
TAVROLE_SIMD_INLINE vmask4 operator!=(vfloat4 a, vfloat4 b)
{
    return simd_scalar::each<vmask4>([&](int i) { return simd_scalar::lane_mask(a.m[i] != b.m[i]); });
}
// Lanes holding a NaN.
TAVROLE_SIMD_INLINE vmask4 is_nan(vfloat4 a)
{
    return simd_scalar::each<vmask4>([&](int i) { return simd_scalar::lane_mask(a.m[i] != a.m[i]); });
}

// ---- lane choice by mask, bit-exact ----

// m ? a : b per lane.
TAVROLE_SIMD_INLINE vfloat4 select(vmask4 m, vfloat4 a, vfloat4 b)
{
    return simd_scalar::each<vfloat4>([&](int i) { return m.m[i] ? a.m[i] : b.m[i]; });
}
// m ? a : +0 per lane.
TAVROLE_SIMD_INLINE vfloat4 keep_where(vmask4 m, vfloat4 a)
{
    return simd_scalar::each<vfloat4>([&](int i) { return m.m[i] ? a.m[i] : 0.0f; });
}
// m ? (all bits set, a NaN) : a per lane. The NaN neither compares true with
// anything nor passes min or max as their first operand.
TAVROLE_SIMD_INLINE vfloat4 nan_where(vmask4 m, vfloat4 a)
{
    return simd_scalar::each<vfloat4>([&](int i) { return m.m[i] ? simd_scalar::float_of(0xFFFFFFFFu) : a.m[i]; });
}
// m ? a : b per lane.
TAVROLE_SIMD_INLINE vint4 select(vmask4 m, vint4 a, vint4 b)
{
    return simd_scalar::each<vint4>([&](int i) { return m.m[i] ? a.m[i] : b.m[i]; });
}

// ---- masks ----

TAVROLE_SIMD_INLINE vmask4 operator&(vmask4 a, vmask4 b)
{
    return simd_scalar::each<vmask4>([&](int i) { return a.m[i] & b.m[i]; });
}
TAVROLE_SIMD_INLINE vmask4 operator|(vmask4 a, vmask4 b)
{
    return simd_scalar::each<vmask4>([&](int i) { return a.m[i] | b.m[i]; });
}
TAVROLE_SIMD_INLINE vmask4 operator^(vmask4 a, vmask4 b)
{
    return simd_scalar::each<vmask4>([&](int i) { return a.m[i] ^ b.m[i]; });
}
TAVROLE_SIMD_INLINE vmask4 operator~(vmask4 a)
{
    return simd_scalar::each<vmask4>([&](int i) { return ~a.m[i]; });
}
// a and not b.
TAVROLE_SIMD_INLINE vmask4 and_not(vmask4 a, vmask4 b)
{
    return simd_scalar::each<vmask4>([&](int i) { return a.m[i] & ~b.m[i]; });
}
// Bit i set when lane i is set.
TAVROLE_SIMD_INLINE int mask_bits(vmask4 m)
{
    int bits = 0;
    for (int i = 0; i < 4; ++i) bits |= (m.m[i] != 0 ? 1 : 0) << i;
    return bits;
}
TAVROLE_SIMD_INLINE bool any(vmask4 m)
{
    return mask_bits(m) != 0;
}
TAVROLE_SIMD_INLINE bool all(vmask4 m)
{
    return mask_bits(m) == 0xF;
}
// The mask as integers: -1 in set lanes, 0 elsewhere.
TAVROLE_SIMD_INLINE vint4 mask_as_int(vmask4 m)
{
    return vint4(m.m[0], m.m[1], m.m[2], m.m[3]);
}

// ---- integer arithmetic and comparisons (wrapping, two's complement) ----

TAVROLE_SIMD_INLINE vint4 operator+(vint4 a, vint4 b)
{
    return simd_scalar::each<vint4>(
        [&](int i) { return static_cast<int32_t>(static_cast<uint32_t>(a.m[i]) + static_cast<uint32_t>(b.m[i])); });
}
TAVROLE_SIMD_INLINE vint4 operator-(vint4 a, vint4 b)
{
    return simd_scalar::each<vint4>(
        [&](int i) { return static_cast<int32_t>(static_cast<uint32_t>(a.m[i]) - static_cast<uint32_t>(b.m[i])); });
}
TAVROLE_SIMD_INLINE vint4 operator&(vint4 a, vint4 b)
{
    return simd_scalar::each<vint4>([&](int i) { return a.m[i] & b.m[i]; });
}
TAVROLE_SIMD_INLINE vint4 operator|(vint4 a, vint4 b)
{
    return simd_scalar::each<vint4>([&](int i) { return a.m[i] | b.m[i]; });
}
TAVROLE_SIMD_INLINE vint4 operator^(vint4 a, vint4 b)
{
    return simd_scalar::each<vint4>([&](int i) { return a.m[i] ^ b.m[i]; });
}
// Shifts by a constant 0..31: left, arithmetic right, logical right.
template <int n>
TAVROLE_SIMD_INLINE vint4 shift_left(vint4 a)
{
    static_assert(n >= 0 && n < 32, "shift 0..31");
    return simd_scalar::each<vint4>([&](int i) { return static_cast<int32_t>(static_cast<uint32_t>(a.m[i]) << n); });
}
template <int n>
TAVROLE_SIMD_INLINE vint4 shift_right(vint4 a)
{
    static_assert(n >= 0 && n < 32, "shift 0..31");
    return simd_scalar::each<vint4>([&](int i) { return a.m[i] >> n; });
}
template <int n>
TAVROLE_SIMD_INLINE vint4 shift_right_logical(vint4 a)
{
    static_assert(n >= 0 && n < 32, "shift 0..31");
    return simd_scalar::each<vint4>([&](int i) { return static_cast<int32_t>(static_cast<uint32_t>(a.m[i]) >> n); });
}
TAVROLE_SIMD_INLINE vmask4 operator==(vint4 a, vint4 b)
{
    return simd_scalar::each<vmask4>([&](int i) { return simd_scalar::lane_mask(a.m[i] == b.m[i]); });
}
TAVROLE_SIMD_INLINE vmask4 operator<(vint4 a, vint4 b)
{
    return simd_scalar::each<vmask4>([&](int i) { return simd_scalar::lane_mask(a.m[i] < b.m[i]); });
}
TAVROLE_SIMD_INLINE vmask4 operator>(vint4 a, vint4 b)
{
    return simd_scalar::each<vmask4>([&](int i) { return simd_scalar::lane_mask(a.m[i] > b.m[i]); });
}
TAVROLE_SIMD_INLINE vint4 min(vint4 a, vint4 b)
{
    return simd_scalar::each<vint4>([&](int i) { return a.m[i] < b.m[i] ? a.m[i] : b.m[i]; });
}
TAVROLE_SIMD_INLINE vint4 max(vint4 a, vint4 b)
{
    return simd_scalar::each<vint4>([&](int i) { return a.m[i] > b.m[i] ? a.m[i] : b.m[i]; });
}

// ---- conversions ----

// Each lane converted with the current rounding mode (round to nearest even
// by default); exact below 2^24 in magnitude.
TAVROLE_SIMD_INLINE vfloat4 int_to_float(vint4 a)
{
    return simd_scalar::each<vfloat4>([&](int i) { return static_cast<float>(a.m[i]); });
}
// Each lane truncated toward zero; NaN and values outside the int32 range
// give INT32_MIN.
TAVROLE_SIMD_INLINE vint4 truncate_to_int(vfloat4 a)
{
    return simd_scalar::each<vint4>([&](int i) { return simd_scalar::convert_in_range(a.m[i]); });
}
// Each lane rounded with the current rounding mode (nearest even by
// default); NaN and values outside the int32 range give INT32_MIN.
TAVROLE_SIMD_INLINE vint4 round_to_int(vfloat4 a)
{
    return simd_scalar::each<vint4>([&](int i) { return simd_scalar::convert_in_range(std::nearbyint(a.m[i])); });
}
// The same bits read as the other type.
TAVROLE_SIMD_INLINE vint4 float_as_int(vfloat4 a)
{
    return simd_scalar::each<vint4>([&](int i) { return static_cast<int32_t>(simd_scalar::bits_of(a.m[i])); });
}
TAVROLE_SIMD_INLINE vfloat4 int_as_float(vint4 a)
{
    return simd_scalar::each<vfloat4>([&](int i) { return simd_scalar::float_of(static_cast<uint32_t>(a.m[i])); });
}

// ---- memory ----

// Four floats to a 16-byte aligned address (not checked here).
TAVROLE_SIMD_INLINE void store(vfloat4 a, float* p)
{
    for (int i = 0; i < 4; ++i) p[i] = a.m[i];
}
// Four floats to any address.
TAVROLE_SIMD_INLINE void storeu(vfloat4 a, float* p)
{
    store(a, p);
}
// Four integers to a 16-byte aligned address (not checked here).
TAVROLE_SIMD_INLINE void store(vint4 a, int32_t* p)
{
    for (int i = 0; i < 4; ++i) p[i] = a.m[i];
}
// Four integers to any address.
TAVROLE_SIMD_INLINE void storeu(vint4 a, int32_t* p)
{
    store(a, p);
}

// ---- across lanes ----

// (a0 + a2) + (a1 + a3): the layer's one order for a horizontal sum.
TAVROLE_SIMD_INLINE float hadd(vfloat4 a)
{
    return (a.m[0] + a.m[2]) + (a.m[1] + a.m[3]);
}

// Rows a, b, c, d become columns: afterwards a holds the old lanes 0 of a,
// b, c, d, and so on.
TAVROLE_SIMD_INLINE void transpose(vfloat4& a, vfloat4& b, vfloat4& c, vfloat4& d)
{
    const vfloat4 ra = a, rb = b, rc = c, rd = d;
    a = vfloat4(ra.m[0], rb.m[0], rc.m[0], rd.m[0]);
    b = vfloat4(ra.m[1], rb.m[1], rc.m[1], rd.m[1]);
    c = vfloat4(ra.m[2], rb.m[2], rc.m[2], rd.m[2]);
    d = vfloat4(ra.m[3], rb.m[3], rc.m[3], rd.m[3]);
}

}  // namespace TAVROLE_ISA
