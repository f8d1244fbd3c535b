// One-lane types of the vector layer: vfloat1, vint1 and vmask1, with the
// operations of the four-lane types and the same rules per lane. Code
// written as a template over the lane type runs on one item at a time with
// them, as plain scalar code, where filling four lanes with copies of one
// item would only cost time (the BC6H line fit of a single region). The same
// in every backend. Included through simd/simd.h only.
#pragma once
#include <cmath>
#include <cstdint>

#include "simd/lane_rules.h"

// Wraps a single bool, float or int32_t in structs that offer the same calls as the wider vectors,
// so a template picks its width by type alone. Floats enter through a constructor or load, pass
// through arithmetic, and comparisons turn them into a vmask1, which select, keep_where and
// nan_where take to choose a value without a branch in the caller. Sign, bit-cast and conversion
// work goes through simd_lane, the helpers the plain four-lane backend also uses. Nothing is
// shared between calls: operands are passed by value, and only the store functions write to
// memory.
inline namespace TAVROLE_ISA {

// Declared early because vfloat1 names it as int_type before its definition.
struct vint1;

// One lane mask.
struct vmask1 {
    static constexpr int width = 1;
    // A plain bool, not the -1 or 0 integer of the four-lane masks; mask_as_int makes that form.
    bool m;

    vmask1() = default;
    explicit vmask1(bool value) : m(value) {}
};

// One single-precision float.
struct vfloat1 {
    static constexpr int width = 1;
    using mask_type = vmask1;
    using int_type = vint1;
    float m;

    // Leaves the lane uninitialized in a plain declaration; use zero() where a start value is
    // needed.
    vfloat1() = default;
    explicit vfloat1(float value) : m(value) {}

    static vfloat1 zero() { return vfloat1(0.0f); }
    static vfloat1 load(const float* p) { return vfloat1(*p); }
    // Same as load, since one float needs no vector alignment. A template that also runs at four
    // lanes must still choose between them by the wider type's 16-byte rule.
    static vfloat1 loadu(const float* p) { return vfloat1(*p); }

    template <int i>
    float lane() const
    {
        // A template that asks for lane 1 or above fails to compile here instead of reading past
        // the value.
        static_assert(i == 0, "lane 0");
        return m;
    }
};

// One signed 32-bit integer.
struct vint1 {
    static constexpr int width = 1;
    int32_t m;

    vint1() = default;
    explicit vint1(int32_t value) : m(value) {}

    static vint1 zero() { return vint1(0); }
    // The only lane has number 0, so lanes_past(5, 4) tests 0 > 0 and keeps the entry, while
    // lanes_past(5, 5) tests 0 > -1 and marks it as past the end.
    static vint1 lane_index() { return vint1(0); }
    static vint1 load(const int32_t* p) { return vint1(*p); }
    static vint1 loadu(const int32_t* p) { return vint1(*p); }

    template <int i>
    int32_t lane() const
    {
        static_assert(i == 0, "lane 0");
        return m;
    }
};

// ---- float arithmetic, comparisons and choices, as for vfloat4 ----

TAVROLE_SIMD_INLINE vfloat1 operator+(vfloat1 a, vfloat1 b)
{
    return vfloat1(a.m + b.m);
}
TAVROLE_SIMD_INLINE vfloat1 operator-(vfloat1 a, vfloat1 b)
{
    return vfloat1(a.m - b.m);
}
TAVROLE_SIMD_INLINE vfloat1 operator*(vfloat1 a, vfloat1 b)
{
    return vfloat1(a.m * b.m);
}
TAVROLE_SIMD_INLINE vfloat1 operator/(vfloat1 a, vfloat1 b)
{
    return vfloat1(a.m / b.m);
}
TAVROLE_SIMD_INLINE vfloat1 operator-(vfloat1 a)
{
    // Flipping the bit turns +0 into -0, which 0 - a would not do.
    return vfloat1(simd_lane::float_of(simd_lane::bits_of(a.m) ^ 0x80000000u));
}
TAVROLE_SIMD_INLINE vfloat1 min(vfloat1 a, vfloat1 b)
{
    // Operand order matters: a NaN on either side, or two zeros of any sign, yields b. Swapping
    // the operands or using std::min would change the bits.
    return vfloat1(a.m < b.m ? a.m : b.m);
}
TAVROLE_SIMD_INLINE vfloat1 max(vfloat1 a, vfloat1 b)
{
    // clamp depends on this: with a NaN in a the comparison is false, so the lower bound in b
    // comes out.
    return vfloat1(a.m > b.m ? a.m : b.m);
}
TAVROLE_SIMD_INLINE vfloat1 abs(vfloat1 a)
{
    return vfloat1(simd_lane::float_of(simd_lane::bits_of(a.m) & 0x7FFFFFFFu));
}
TAVROLE_SIMD_INLINE vfloat1 sqrt(vfloat1 a)
{
    return vfloat1(std::sqrt(a.m));
}

TAVROLE_SIMD_INLINE vmask1 operator<(vfloat1 a, vfloat1 b)
{
    return vmask1(a.m < b.m);
}
TAVROLE_SIMD_INLINE vmask1 operator<=(vfloat1 a, vfloat1 b)
{
    return vmask1(a.m <= b.m);
}
TAVROLE_SIMD_INLINE vmask1 operator>(vfloat1 a, vfloat1 b)
{
    return vmask1(a.m > b.m);
}
TAVROLE_SIMD_INLINE vmask1 operator>=(vfloat1 a, vfloat1 b)
{
    return vmask1(a.m >= b.m);
}
TAVROLE_SIMD_INLINE vmask1 operator==(vfloat1 a, vfloat1 b)
{
    return vmask1(a.m == b.m);
}
TAVROLE_SIMD_INLINE vmask1 operator!=(vfloat1 a, vfloat1 b)
{
    return vmask1(a.m != b.m);
}
TAVROLE_SIMD_INLINE vmask1 is_nan(vfloat1 a)
{
    // Only a NaN differs from itself, so this relies on IEEE comparison semantics being kept by
    // the compiler flags.
    return vmask1(a.m != a.m);
}

TAVROLE_SIMD_INLINE vfloat1 select(vmask1 m, vfloat1 a, vfloat1 b)
{
    return m.m ? a : b;
}
TAVROLE_SIMD_INLINE vfloat1 keep_where(vmask1 m, vfloat1 a)
{
    return vfloat1(m.m ? a.m : 0.0f);
}
TAVROLE_SIMD_INLINE vfloat1 nan_where(vmask1 m, vfloat1 a)
{
    return m.m ? vfloat1(simd_lane::float_of(0xFFFFFFFFu)) : a;
}
TAVROLE_SIMD_INLINE vint1 select(vmask1 m, vint1 a, vint1 b)
{
    return m.m ? a : b;
}

// ---- masks ----

TAVROLE_SIMD_INLINE vmask1 operator&(vmask1 a, vmask1 b)
{
    return vmask1(a.m && b.m);
}
TAVROLE_SIMD_INLINE vmask1 operator|(vmask1 a, vmask1 b)
{
    return vmask1(a.m || b.m);
}
TAVROLE_SIMD_INLINE vmask1 operator^(vmask1 a, vmask1 b)
{
    return vmask1(a.m != b.m);
}
TAVROLE_SIMD_INLINE vmask1 operator~(vmask1 a)
{
    // Logical not, because ~ on a bool promotes to int: ~1 is -2, which would convert back to
    // true.
    return vmask1(!a.m);
}
TAVROLE_SIMD_INLINE vmask1 and_not(vmask1 a, vmask1 b)
{
    return vmask1(a.m && !b.m);
}
TAVROLE_SIMD_INLINE int mask_bits(vmask1 m)
{
    return m.m ? 1 : 0;
}
TAVROLE_SIMD_INLINE bool any(vmask1 m)
{
    return m.m;
}
TAVROLE_SIMD_INLINE bool all(vmask1 m)
{
    return m.m;
}
TAVROLE_SIMD_INLINE vint1 mask_as_int(vmask1 m)
{
    return vint1(simd_lane::lane_mask(m.m));
}

// ---- integers ----

TAVROLE_SIMD_INLINE vint1 operator+(vint1 a, vint1 b)
{
    // Added as unsigned so overflow wraps, INT32_MAX + 1 giving INT32_MIN; signed overflow would
    // be undefined behavior.
    return vint1(static_cast<int32_t>(static_cast<uint32_t>(a.m) + static_cast<uint32_t>(b.m)));
}
TAVROLE_SIMD_INLINE vint1 operator-(vint1 a, vint1 b)
{
    return vint1(static_cast<int32_t>(static_cast<uint32_t>(a.m) - static_cast<uint32_t>(b.m)));
}
TAVROLE_SIMD_INLINE vint1 operator&(vint1 a, vint1 b)
{
    return vint1(a.m & b.m);
}
TAVROLE_SIMD_INLINE vint1 operator|(vint1 a, vint1 b)
{
    return vint1(a.m | b.m);
}
TAVROLE_SIMD_INLINE vint1 operator^(vint1 a, vint1 b)
{
    return vint1(a.m ^ b.m);
}
TAVROLE_SIMD_INLINE vmask1 operator==(vint1 a, vint1 b)
{
    return vmask1(a.m == b.m);
}
TAVROLE_SIMD_INLINE vmask1 operator<(vint1 a, vint1 b)
{
    return vmask1(a.m < b.m);
}
TAVROLE_SIMD_INLINE vmask1 operator>(vint1 a, vint1 b)
{
    return vmask1(a.m > b.m);
}
TAVROLE_SIMD_INLINE vint1 min(vint1 a, vint1 b)
{
    return a.m < b.m ? a : b;
}
TAVROLE_SIMD_INLINE vint1 max(vint1 a, vint1 b)
{
    return a.m > b.m ? a : b;
}

// ---- conversions and memory ----

TAVROLE_SIMD_INLINE vfloat1 int_to_float(vint1 a)
{
    return vfloat1(static_cast<float>(a.m));
}
TAVROLE_SIMD_INLINE vint1 truncate_to_int(vfloat1 a)
{
    return vint1(simd_lane::convert_in_range(a.m));
}
TAVROLE_SIMD_INLINE vint1 round_to_int(vfloat1 a)
{
    // Rounds before the range check and cast, so the cast has no fraction left to drop: by default
    // 2.5 gives 2 and 3.5 gives 4.
    return vint1(simd_lane::convert_in_range(std::nearbyint(a.m)));
}
TAVROLE_SIMD_INLINE vint1 float_as_int(vfloat1 a)
{
    return vint1(static_cast<int32_t>(simd_lane::bits_of(a.m)));
}
TAVROLE_SIMD_INLINE vfloat1 int_as_float(vint1 a)
{
    return vfloat1(simd_lane::float_of(static_cast<uint32_t>(a.m)));
}

TAVROLE_SIMD_INLINE void store(vfloat1 a, float* p)
{
    *p = a.m;
}
TAVROLE_SIMD_INLINE void storeu(vfloat1 a, float* p)
{
    *p = a.m;
}
TAVROLE_SIMD_INLINE void store(vint1 a, int32_t* p)
{
    *p = a.m;
}
TAVROLE_SIMD_INLINE void storeu(vint1 a, int32_t* p)
{
    *p = a.m;
}

// The lane itself.
TAVROLE_SIMD_INLINE float hadd(vfloat1 a)
{
    return a.m;
}

}  // namespace TAVROLE_ISA
