// Eight-lane types of the scalar and SSE2 paths: vfloat8, vint8 and vmask8
// as two four-lane halves (lanes 0..3 and 4..7). Every operation applies
// the four-lane one to each half, so each lane follows the four-lane rules
// by construction; the operations that look across lanes (mask_bits, hadd,
// transpose) are spelled out the way simd/vector8_avx2.h computes them.
// Included through simd/simd.h only.
#pragma once
#include <cstdint>

inline namespace TAVROLE_ISA {

struct vint8;

// Eight lane masks, each all bits set (true) or clear (false).
struct vmask8 {
    static constexpr int width = 8;
    vmask4 lo, hi;

    vmask8() = default;
    // Lanes 0..3 from low, 4..7 from high.
    vmask8(vmask4 low, vmask4 high) : lo(low), hi(high) {}
    // Every lane set to value.
    explicit vmask8(bool value) : lo(value), hi(value) {}
};

// Eight single-precision floats.
struct vfloat8 {
    static constexpr int width = 8;
    using mask_type = vmask8;  // the comparison result of this width
    using int_type = vint8;    // the integer vector of this width
    vfloat4 lo, hi;

    vfloat8() = default;
    // Lanes 0..3 from low, 4..7 from high.
    vfloat8(vfloat4 low, vfloat4 high) : lo(low), hi(high) {}
    // Every lane set to value.
    explicit vfloat8(float value) : lo(value), hi(value) {}
    // Lanes 0..7 in argument order.
    vfloat8(float a, float b, float c, float d, float e, float f, float g, float h) : lo(a, b, c, d), hi(e, f, g, h) {}

    static vfloat8 zero() { return vfloat8(vfloat4::zero(), vfloat4::zero()); }
    // Eight floats from a 32-byte aligned address (not checked here).
    static vfloat8 load(const float* p) { return vfloat8(vfloat4::load(p), vfloat4::load(p + 4)); }
    // Eight floats from any address.
    static vfloat8 loadu(const float* p) { return vfloat8(vfloat4::loadu(p), vfloat4::loadu(p + 4)); }

    // Lane i (0..7).
    template <int i>
    float lane() const
    {
        static_assert(i >= 0 && i < 8, "lane 0..7");
        if constexpr (i < 4) {
            return lo.lane<i>();
        } else {
            return hi.lane<i - 4>();
        }
    }
};

// Eight signed 32-bit integers.
struct vint8 {
    static constexpr int width = 8;
    vint4 lo, hi;

    vint8() = default;
    // Lanes 0..3 from low, 4..7 from high.
    vint8(vint4 low, vint4 high) : lo(low), hi(high) {}
    // Every lane set to value.
    explicit vint8(int32_t value) : lo(value), hi(value) {}
    // Lanes 0..7 in argument order.
    vint8(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e, int32_t f, int32_t g, int32_t h)
        : lo(a, b, c, d), hi(e, f, g, h)
    {
    }

    static vint8 zero() { return vint8(vint4::zero(), vint4::zero()); }
    // The lane numbers 0..7.
    static vint8 lane_index() { return vint8(0, 1, 2, 3, 4, 5, 6, 7); }
    // Eight integers from a 32-byte aligned address (not checked here).
    static vint8 load(const int32_t* p) { return vint8(vint4::load(p), vint4::load(p + 4)); }
    // Eight integers from any address.
    static vint8 loadu(const int32_t* p) { return vint8(vint4::loadu(p), vint4::loadu(p + 4)); }
    // Eight unsigned bytes from any address, widened to lanes 0..7.
    static vint8 load_bytes(const uint8_t* p) { return vint8(vint4::load_bytes(p), vint4::load_bytes(p + 4)); }

    // Lane i (0..7).
    template <int i>
    int32_t lane() const
    {
        static_assert(i >= 0 && i < 8, "lane 0..7");
        if constexpr (i < 4) {
            return lo.lane<i>();
        } else {
            return hi.lane<i - 4>();
        }
    }
};

// ---- halves ----

// Lanes 0..3 and lanes 4..7 as four-lane vectors.
TAVROLE_SIMD_INLINE vfloat4 low_half(vfloat8 a)
{
    return a.lo;
}
TAVROLE_SIMD_INLINE vfloat4 high_half(vfloat8 a)
{
    return a.hi;
}
TAVROLE_SIMD_INLINE vint4 low_half(vint8 a)
{
    return a.lo;
}
TAVROLE_SIMD_INLINE vint4 high_half(vint8 a)
{
    return a.hi;
}
TAVROLE_SIMD_INLINE vmask4 low_half(vmask8 a)
{
    return a.lo;
}
TAVROLE_SIMD_INLINE vmask4 high_half(vmask8 a)
{
    return a.hi;
}

// ---- float arithmetic: one IEEE single-precision operation per lane ----

TAVROLE_SIMD_INLINE vfloat8 operator+(vfloat8 a, vfloat8 b)
{
    return vfloat8(a.lo + b.lo, a.hi + b.hi);
}
TAVROLE_SIMD_INLINE vfloat8 operator-(vfloat8 a, vfloat8 b)
{
    return vfloat8(a.lo - b.lo, a.hi - b.hi);
}
TAVROLE_SIMD_INLINE vfloat8 operator*(vfloat8 a, vfloat8 b)
{
    return vfloat8(a.lo * b.lo, a.hi * b.hi);
}
TAVROLE_SIMD_INLINE vfloat8 operator/(vfloat8 a, vfloat8 b)
{
    return vfloat8(a.lo / b.lo, a.hi / b.hi);
}
// Sign bit flipped (exact, NaN included).
TAVROLE_SIMD_INLINE vfloat8 operator-(vfloat8 a)
{
    return vfloat8(-a.lo, -a.hi);
}
// a < b ? a : b per lane: b when either is NaN, and b when both are zeros.
TAVROLE_SIMD_INLINE vfloat8 min(vfloat8 a, vfloat8 b)
{
    return vfloat8(min(a.lo, b.lo), min(a.hi, b.hi));
}
// a > b ? a : b per lane: b when either is NaN, and b when both are zeros.
TAVROLE_SIMD_INLINE vfloat8 max(vfloat8 a, vfloat8 b)
{
    return vfloat8(max(a.lo, b.lo), max(a.hi, b.hi));
}
// Sign bit cleared (exact, NaN included).
TAVROLE_SIMD_INLINE vfloat8 abs(vfloat8 a)
{
    return vfloat8(abs(a.lo), abs(a.hi));
}
// Correctly rounded square root per lane.
TAVROLE_SIMD_INLINE vfloat8 sqrt(vfloat8 a)
{
    return vfloat8(sqrt(a.lo), sqrt(a.hi));
}

// ---- float comparisons, IEEE ordered except != (true when unordered) ----

TAVROLE_SIMD_INLINE vmask8 operator<(vfloat8 a, vfloat8 b)
{
    return vmask8(a.lo < b.lo, a.hi < b.hi);
}
TAVROLE_SIMD_INLINE vmask8 operator<=(vfloat8 a, vfloat8 b)
{
    return vmask8(a.lo <= b.lo, a.hi <= b.hi);
}
TAVROLE_SIMD_INLINE vmask8 operator>(vfloat8 a, vfloat8 b)
{
    return vmask8(a.lo > b.lo, a.hi > b.hi);
}
TAVROLE_SIMD_INLINE vmask8 operator>=(vfloat8 a, vfloat8 b)
{
    return vmask8(a.lo >= b.lo, a.hi >= b.hi);
}
TAVROLE_SIMD_INLINE vmask8 operator==(vfloat8 a, vfloat8 b)
{
    return vmask8(a.lo == b.lo, a.hi == b.hi);
}
TAVROLE_SIMD_INLINE vmask8 operator!=(vfloat8 a, vfloat8 b)
{
    return vmask8(a.lo != b.lo, a.hi != b.hi);
}
// Lanes holding a NaN.
TAVROLE_SIMD_INLINE vmask8 is_nan(vfloat8 a)
{
    return vmask8(is_nan(a.lo), is_nan(a.hi));
}

// ---- lane choice by mask, bit-exact ----

// m ? a : b per lane.
TAVROLE_SIMD_INLINE vfloat8 select(vmask8 m, vfloat8 a, vfloat8 b)
{
    return vfloat8(select(m.lo, a.lo, b.lo), select(m.hi, a.hi, b.hi));
}
// m ? a : +0 per lane.
TAVROLE_SIMD_INLINE vfloat8 keep_where(vmask8 m, vfloat8 a)
{
    return vfloat8(keep_where(m.lo, a.lo), keep_where(m.hi, a.hi));
}
// m ? (all bits set, a NaN) : a per lane.
TAVROLE_SIMD_INLINE vfloat8 nan_where(vmask8 m, vfloat8 a)
{
    return vfloat8(nan_where(m.lo, a.lo), nan_where(m.hi, a.hi));
}
// m ? a : b per lane.
TAVROLE_SIMD_INLINE vint8 select(vmask8 m, vint8 a, vint8 b)
{
    return vint8(select(m.lo, a.lo, b.lo), select(m.hi, a.hi, b.hi));
}

// ---- masks ----

TAVROLE_SIMD_INLINE vmask8 operator&(vmask8 a, vmask8 b)
{
    return vmask8(a.lo & b.lo, a.hi & b.hi);
}
TAVROLE_SIMD_INLINE vmask8 operator|(vmask8 a, vmask8 b)
{
    return vmask8(a.lo | b.lo, a.hi | b.hi);
}
TAVROLE_SIMD_INLINE vmask8 operator^(vmask8 a, vmask8 b)
{
    return vmask8(a.lo ^ b.lo, a.hi ^ b.hi);
}
TAVROLE_SIMD_INLINE vmask8 operator~(vmask8 a)
{
    return vmask8(~a.lo, ~a.hi);
}
// a and not b.
TAVROLE_SIMD_INLINE vmask8 and_not(vmask8 a, vmask8 b)
{
    return vmask8(and_not(a.lo, b.lo), and_not(a.hi, b.hi));
}
// Bit i set when lane i is set.
TAVROLE_SIMD_INLINE int mask_bits(vmask8 m)
{
    return mask_bits(m.lo) | (mask_bits(m.hi) << 4);
}
TAVROLE_SIMD_INLINE bool any(vmask8 m)
{
    return mask_bits(m) != 0;
}
TAVROLE_SIMD_INLINE bool all(vmask8 m)
{
    return mask_bits(m) == 0xFF;
}
// The mask as integers: -1 in set lanes, 0 elsewhere.
TAVROLE_SIMD_INLINE vint8 mask_as_int(vmask8 m)
{
    return vint8(mask_as_int(m.lo), mask_as_int(m.hi));
}

// ---- integer arithmetic and comparisons (wrapping, two's complement) ----

TAVROLE_SIMD_INLINE vint8 operator+(vint8 a, vint8 b)
{
    return vint8(a.lo + b.lo, a.hi + b.hi);
}
TAVROLE_SIMD_INLINE vint8 operator-(vint8 a, vint8 b)
{
    return vint8(a.lo - b.lo, a.hi - b.hi);
}
TAVROLE_SIMD_INLINE vint8 operator&(vint8 a, vint8 b)
{
    return vint8(a.lo & b.lo, a.hi & b.hi);
}
TAVROLE_SIMD_INLINE vint8 operator|(vint8 a, vint8 b)
{
    return vint8(a.lo | b.lo, a.hi | b.hi);
}
TAVROLE_SIMD_INLINE vint8 operator^(vint8 a, vint8 b)
{
    return vint8(a.lo ^ b.lo, a.hi ^ b.hi);
}
// Shifts by a constant 0..31: left, arithmetic right, logical right.
template <int n>
TAVROLE_SIMD_INLINE vint8 shift_left(vint8 a)
{
    return vint8(shift_left<n>(a.lo), shift_left<n>(a.hi));
}
template <int n>
TAVROLE_SIMD_INLINE vint8 shift_right(vint8 a)
{
    return vint8(shift_right<n>(a.lo), shift_right<n>(a.hi));
}
template <int n>
TAVROLE_SIMD_INLINE vint8 shift_right_logical(vint8 a)
{
    return vint8(shift_right_logical<n>(a.lo), shift_right_logical<n>(a.hi));
}
TAVROLE_SIMD_INLINE vmask8 operator==(vint8 a, vint8 b)
{
    return vmask8(a.lo == b.lo, a.hi == b.hi);
}
TAVROLE_SIMD_INLINE vmask8 operator<(vint8 a, vint8 b)
{
    return vmask8(a.lo < b.lo, a.hi < b.hi);
}
TAVROLE_SIMD_INLINE vmask8 operator>(vint8 a, vint8 b)
{
    return vmask8(a.lo > b.lo, a.hi > b.hi);
}
TAVROLE_SIMD_INLINE vint8 min(vint8 a, vint8 b)
{
    return vint8(min(a.lo, b.lo), min(a.hi, b.hi));
}
TAVROLE_SIMD_INLINE vint8 max(vint8 a, vint8 b)
{
    return vint8(max(a.lo, b.lo), max(a.hi, b.hi));
}

// ---- conversions ----

// Each lane converted with the current rounding mode (round to nearest even
// by default); exact below 2^24 in magnitude.
TAVROLE_SIMD_INLINE vfloat8 int_to_float(vint8 a)
{
    return vfloat8(int_to_float(a.lo), int_to_float(a.hi));
}
// Each lane truncated toward zero; NaN and values outside the int32 range
// give INT32_MIN.
TAVROLE_SIMD_INLINE vint8 truncate_to_int(vfloat8 a)
{
    return vint8(truncate_to_int(a.lo), truncate_to_int(a.hi));
}
// Each lane rounded with the current rounding mode (nearest even by
// default); NaN and values outside the int32 range give INT32_MIN.
TAVROLE_SIMD_INLINE vint8 round_to_int(vfloat8 a)
{
    return vint8(round_to_int(a.lo), round_to_int(a.hi));
}
// The same bits read as the other type.
TAVROLE_SIMD_INLINE vint8 float_as_int(vfloat8 a)
{
    return vint8(float_as_int(a.lo), float_as_int(a.hi));
}
TAVROLE_SIMD_INLINE vfloat8 int_as_float(vint8 a)
{
    return vfloat8(int_as_float(a.lo), int_as_float(a.hi));
}

// ---- memory ----

// Eight floats to a 32-byte aligned address (not checked here).
TAVROLE_SIMD_INLINE void store(vfloat8 a, float* p)
{
    store(a.lo, p);
    store(a.hi, p + 4);
}
// Eight floats to any address.
TAVROLE_SIMD_INLINE void storeu(vfloat8 a, float* p)
{
    storeu(a.lo, p);
    storeu(a.hi, p + 4);
}
// Eight integers to a 32-byte aligned address (not checked here).
TAVROLE_SIMD_INLINE void store(vint8 a, int32_t* p)
{
    store(a.lo, p);
    store(a.hi, p + 4);
}
// Eight integers to any address.
TAVROLE_SIMD_INLINE void storeu(vint8 a, int32_t* p)
{
    storeu(a.lo, p);
    storeu(a.hi, p + 4);
}

// ---- across lanes ----

// The four-lane sum of the halves' lane-wise sum:
// ((a0 + a4) + (a2 + a6)) + ((a1 + a5) + (a3 + a7)).
TAVROLE_SIMD_INLINE float hadd(vfloat8 a)
{
    return hadd(a.lo + a.hi);
}

// The four-lane transpose in each half: rows a, b, c, d become columns
// within lanes 0..3 and, separately, within lanes 4..7.
TAVROLE_SIMD_INLINE void transpose(vfloat8& a, vfloat8& b, vfloat8& c, vfloat8& d)
{
    transpose(a.lo, b.lo, c.lo, d.lo);
    transpose(a.hi, b.hi, c.hi, d.hi);
}

}  // namespace TAVROLE_ISA
