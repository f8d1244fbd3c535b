// SSE2 backend of the vector layer: vfloat4, vint4 and vmask4 as one SSE
// register each. Included through simd/simd.h only; every operation here has
// a lane-by-lane twin in simd/vector4_scalar.h that gives the same bits.
#pragma once
#include <emmintrin.h>

#include <cstdint>

inline namespace TAVROLE_ISA {

struct vint4;

// Four lane masks, each all bits set (true) or clear (false).
struct vmask4 {
    static constexpr int width = 4;
    __m128 m;

    vmask4() = default;
    explicit vmask4(__m128 v) : m(v) {}
    // Every lane set to value.
    explicit vmask4(bool value) : m(_mm_castsi128_ps(_mm_set1_epi32(value ? -1 : 0))) {}
};

// Four single-precision floats.
struct vfloat4 {
    static constexpr int width = 4;
    using mask_type = vmask4;  // the comparison result of this width
    using int_type = vint4;    // the integer vector of this width
    __m128 m;

    vfloat4() = default;
    explicit vfloat4(__m128 v) : m(v) {}
    // Every lane set to value.
    explicit vfloat4(float value) : m(_mm_set1_ps(value)) {}
    // Lanes 0..3 in argument order.
    vfloat4(float a, float b, float c, float d) : m(_mm_setr_ps(a, b, c, d)) {}

    static vfloat4 zero() { return vfloat4(_mm_setzero_ps()); }
    // Four floats from a 16-byte aligned address.
    static vfloat4 load(const float* p) { return vfloat4(_mm_load_ps(p)); }
    // Four floats from any address.
    static vfloat4 loadu(const float* p) { return vfloat4(_mm_loadu_ps(p)); }

    // Lane i (0..3).
    template <int i>
    float lane() const
    {
        static_assert(i >= 0 && i < 4, "lane 0..3");
        return _mm_cvtss_f32(_mm_shuffle_ps(m, m, _MM_SHUFFLE(i, i, i, i)));
    }
};

// Four signed 32-bit integers.
struct vint4 {
    static constexpr int width = 4;
    __m128i m;

    vint4() = default;
    explicit vint4(__m128i v) : m(v) {}
    // Every lane set to value.
    explicit vint4(int32_t value) : m(_mm_set1_epi32(value)) {}
    // Lanes 0..3 in argument order.
    vint4(int32_t a, int32_t b, int32_t c, int32_t d) : m(_mm_setr_epi32(a, b, c, d)) {}

    static vint4 zero() { return vint4(_mm_setzero_si128()); }
    // The lane numbers 0, 1, 2, 3.
    static vint4 lane_index() { return vint4(_mm_setr_epi32(0, 1, 2, 3)); }
    // Four integers from a 16-byte aligned address.
    static vint4 load(const int32_t* p) { return vint4(_mm_load_si128(reinterpret_cast<const __m128i*>(p))); }
    // Four integers from any address.
    static vint4 loadu(const int32_t* p) { return vint4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))); }
    // Four unsigned bytes from any address, widened to lanes 0..3.
    static vint4 load_bytes(const uint8_t* p)
    {
        int32_t word;
        __builtin_memcpy(&word, p, 4);
        const __m128i zero = _mm_setzero_si128();
        return vint4(_mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(word), zero), zero));
    }

    // Lane i (0..3).
    template <int i>
    int32_t lane() const
    {
        static_assert(i >= 0 && i < 4, "lane 0..3");
        return _mm_cvtsi128_si32(_mm_shuffle_epi32(m, _MM_SHUFFLE(i, i, i, i)));
    }
};

// ---- float arithmetic: one IEEE single-precision operation per lane ----

TAVROLE_SIMD_INLINE vfloat4 operator+(vfloat4 a, vfloat4 b)
{
    return vfloat4(_mm_add_ps(a.m, b.m));
}
TAVROLE_SIMD_INLINE vfloat4 operator-(vfloat4 a, vfloat4 b)
{
    return vfloat4(_mm_sub_ps(a.m, b.m));
}
TAVROLE_SIMD_INLINE vfloat4 operator*(vfloat4 a, vfloat4 b)
{
    return vfloat4(_mm_mul_ps(a.m, b.m));
}
TAVROLE_SIMD_INLINE vfloat4 operator/(vfloat4 a, vfloat4 b)
{
    return vfloat4(_mm_div_ps(a.m, b.m));
}
// Sign bit flipped (exact, NaN included).
TAVROLE_SIMD_INLINE vfloat4 operator-(vfloat4 a)
{
    return vfloat4(_mm_xor_ps(a.m, _mm_set1_ps(-0.0f)));
}

// a < b ? a : b per lane: b when either is NaN, and b when both are zeros.
TAVROLE_SIMD_INLINE vfloat4 min(vfloat4 a, vfloat4 b)
{
    return vfloat4(_mm_min_ps(a.m, b.m));
}
// a > b ? a : b per lane: b when either is NaN, and b when both are zeros.
TAVROLE_SIMD_INLINE vfloat4 max(vfloat4 a, vfloat4 b)
{
    return vfloat4(_mm_max_ps(a.m, b.m));
}
// Sign bit cleared (exact, NaN included).
TAVROLE_SIMD_INLINE vfloat4 abs(vfloat4 a)
{
    return vfloat4(_mm_andnot_ps(_mm_set1_ps(-0.0f), a.m));
}
// Correctly rounded square root per lane.
TAVROLE_SIMD_INLINE vfloat4 sqrt(vfloat4 a)
{
    return vfloat4(_mm_sqrt_ps(a.m));
}

// ---- float comparisons, IEEE ordered except != (true when unordered) ----

TAVROLE_SIMD_INLINE vmask4 operator<(vfloat4 a, vfloat4 b)
{
    return vmask4(_mm_cmplt_ps(a.m, b.m));
}
TAVROLE_SIMD_INLINE vmask4 operator<=(vfloat4 a, vfloat4 b)
{
    return vmask4(_mm_cmple_ps(a.m, b.m));
}
TAVROLE_SIMD_INLINE vmask4 operator>(vfloat4 a, vfloat4 b)
{
    return vmask4(_mm_cmpgt_ps(a.m, b.m));
}
TAVROLE_SIMD_INLINE vmask4 operator>=(vfloat4 a, vfloat4 b)
{
    return vmask4(_mm_cmpge_ps(a.m, b.m));
}
TAVROLE_SIMD_INLINE vmask4 operator==(vfloat4 a, vfloat4 b)
{
    return vmask4(_mm_cmpeq_ps(a.m, b.m));
}
TAVROLE_SIMD_INLINE vmask4 operator!=(vfloat4 a, vfloat4 b)
{
    return vmask4(_mm_cmpneq_ps(a.m, b.m));
}
// Lanes holding a NaN.
TAVROLE_SIMD_INLINE vmask4 is_nan(vfloat4 a)
{
    return vmask4(_mm_cmpunord_ps(a.m, a.m));
}

// ---- lane choice by mask, bit-exact ----

// m ? a : b per lane.
TAVROLE_SIMD_INLINE vfloat4 select(vmask4 m, vfloat4 a, vfloat4 b)
{
    return vfloat4(_mm_or_ps(_mm_and_ps(m.m, a.m), _mm_andnot_ps(m.m, b.m)));
}
// m ? a : +0 per lane.
TAVROLE_SIMD_INLINE vfloat4 keep_where(vmask4 m, vfloat4 a)
{
    return vfloat4(_mm_and_ps(m.m, a.m));
}
// m ? (all bits set, a NaN) : a per lane. The NaN neither compares true with
// anything nor passes min or max as their first operand.
TAVROLE_SIMD_INLINE vfloat4 nan_where(vmask4 m, vfloat4 a)
{
    return vfloat4(_mm_or_ps(m.m, a.m));
}
// m ? a : b per lane.
TAVROLE_SIMD_INLINE vint4 select(vmask4 m, vint4 a, vint4 b)
{
    const __m128i mi = _mm_castps_si128(m.m);
    return vint4(_mm_or_si128(_mm_and_si128(mi, a.m), _mm_andnot_si128(mi, b.m)));
}

// ---- masks ----

TAVROLE_SIMD_INLINE vmask4 operator&(vmask4 a, vmask4 b)
{
    return vmask4(_mm_and_ps(a.m, b.m));
}
TAVROLE_SIMD_INLINE vmask4 operator|(vmask4 a, vmask4 b)
{
    return vmask4(_mm_or_ps(a.m, b.m));
}
TAVROLE_SIMD_INLINE vmask4 operator^(vmask4 a, vmask4 b)
{
    return vmask4(_mm_xor_ps(a.m, b.m));
}
TAVROLE_SIMD_INLINE vmask4 operator~(vmask4 a)
{
    return vmask4(_mm_xor_ps(a.m, _mm_castsi128_ps(_mm_set1_epi32(-1))));
}
// a and not b.
TAVROLE_SIMD_INLINE vmask4 and_not(vmask4 a, vmask4 b)
{
    return vmask4(_mm_andnot_ps(b.m, a.m));
}
// Bit i set when lane i is set.
TAVROLE_SIMD_INLINE int mask_bits(vmask4 m)
{
    return _mm_movemask_ps(m.m);
}
TAVROLE_SIMD_INLINE bool any(vmask4 m)
{
    return _mm_movemask_ps(m.m) != 0;
}
TAVROLE_SIMD_INLINE bool all(vmask4 m)
{
    return _mm_movemask_ps(m.m) == 0xF;
}
// The mask as integers: -1 in set lanes, 0 elsewhere.
TAVROLE_SIMD_INLINE vint4 mask_as_int(vmask4 m)
{
    return vint4(_mm_castps_si128(m.m));
}

// ---- integer arithmetic and comparisons (wrapping, two's complement) ----

TAVROLE_SIMD_INLINE vint4 operator+(vint4 a, vint4 b)
{
    return vint4(_mm_add_epi32(a.m, b.m));
}
TAVROLE_SIMD_INLINE vint4 operator-(vint4 a, vint4 b)
{
    return vint4(_mm_sub_epi32(a.m, b.m));
}
TAVROLE_SIMD_INLINE vint4 operator&(vint4 a, vint4 b)
{
    return vint4(_mm_and_si128(a.m, b.m));
}
TAVROLE_SIMD_INLINE vint4 operator|(vint4 a, vint4 b)
{
    return vint4(_mm_or_si128(a.m, b.m));
}
TAVROLE_SIMD_INLINE vint4 operator^(vint4 a, vint4 b)
{
    return vint4(_mm_xor_si128(a.m, b.m));
}
// Shifts by a constant 0..31: left, arithmetic right, logical right.
template <int n>
TAVROLE_SIMD_INLINE vint4 shift_left(vint4 a)
{
    static_assert(n >= 0 && n < 32, "shift 0..31");
    return vint4(_mm_slli_epi32(a.m, n));
}
template <int n>
TAVROLE_SIMD_INLINE vint4 shift_right(vint4 a)
{
    static_assert(n >= 0 && n < 32, "shift 0..31");
    return vint4(_mm_srai_epi32(a.m, n));
}
template <int n>
TAVROLE_SIMD_INLINE vint4 shift_right_logical(vint4 a)
{
    static_assert(n >= 0 && n < 32, "shift 0..31");
    return vint4(_mm_srli_epi32(a.m, n));
}
TAVROLE_SIMD_INLINE vmask4 operator==(vint4 a, vint4 b)
{
    return vmask4(_mm_castsi128_ps(_mm_cmpeq_epi32(a.m, b.m)));
}
TAVROLE_SIMD_INLINE vmask4 operator<(vint4 a, vint4 b)
{
    return vmask4(_mm_castsi128_ps(_mm_cmplt_epi32(a.m, b.m)));
}
TAVROLE_SIMD_INLINE vmask4 operator>(vint4 a, vint4 b)
{
    return vmask4(_mm_castsi128_ps(_mm_cmpgt_epi32(a.m, b.m)));
}
TAVROLE_SIMD_INLINE vint4 min(vint4 a, vint4 b)
{
    return select(a < b, a, b);
}
TAVROLE_SIMD_INLINE vint4 max(vint4 a, vint4 b)
{
    return select(a > b, a, b);
}

// ---- conversions ----

// Each lane converted with the current rounding mode (round to nearest even
// by default); exact below 2^24 in magnitude.
TAVROLE_SIMD_INLINE vfloat4 int_to_float(vint4 a)
{
    return vfloat4(_mm_cvtepi32_ps(a.m));
}
// Each lane truncated toward zero; NaN and values outside the int32 range
// give INT32_MIN.
TAVROLE_SIMD_INLINE vint4 truncate_to_int(vfloat4 a)
{
    return vint4(_mm_cvttps_epi32(a.m));
}
// Each lane rounded with the current rounding mode (nearest even by
// default); NaN and values outside the int32 range give INT32_MIN.
TAVROLE_SIMD_INLINE vint4 round_to_int(vfloat4 a)
{
    return vint4(_mm_cvtps_epi32(a.m));
}
// The same bits read as the other type.
TAVROLE_SIMD_INLINE vint4 float_as_int(vfloat4 a)
{
    return vint4(_mm_castps_si128(a.m));
}
TAVROLE_SIMD_INLINE vfloat4 int_as_float(vint4 a)
{
    return vfloat4(_mm_castsi128_ps(a.m));
}

// ---- memory ----

// Four floats to a 16-byte aligned address.
TAVROLE_SIMD_INLINE void store(vfloat4 a, float* p)
{
    _mm_store_ps(p, a.m);
}
// Four floats to any address.
TAVROLE_SIMD_INLINE void storeu(vfloat4 a, float* p)
{
    _mm_storeu_ps(p, a.m);
}
// Four integers to a 16-byte aligned address.
TAVROLE_SIMD_INLINE void store(vint4 a, int32_t* p)
{
    _mm_store_si128(reinterpret_cast<__m128i*>(p), a.m);
}
// Four integers to any address.
TAVROLE_SIMD_INLINE void storeu(vint4 a, int32_t* p)
{
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), a.m);
}

// ---- across lanes ----

// (a0 + a2) + (a1 + a3): the layer's one order for a horizontal sum.
TAVROLE_SIMD_INLINE float hadd(vfloat4 a)
{
    const __m128 pairs = _mm_add_ps(a.m, _mm_movehl_ps(a.m, a.m));
    return _mm_cvtss_f32(_mm_add_ss(pairs, _mm_shuffle_ps(pairs, pairs, _MM_SHUFFLE(1, 1, 1, 1))));
}

// Rows a, b, c, d become columns: afterwards a holds the old lanes 0 of a,
// b, c, d, and so on.
TAVROLE_SIMD_INLINE void transpose(vfloat4& a, vfloat4& b, vfloat4& c, vfloat4& d)
{
    _MM_TRANSPOSE4_PS(a.m, b.m, c.m, d.m);
}

}  // namespace TAVROLE_ISA
