// AVX2 backend of the eight-lane types: vfloat8, vint8 and vmask8 as one
// 256-bit register each. Compiled only into the AVX2 path (-mavx2, never
// -mfma); every operation gives the bits of simd/vector8_pair.h, which
// applies the four-lane rules to each half. Included through simd/simd.h
// only.
#pragma once
#include <immintrin.h>

#include <cstdint>

inline namespace TAVROLE_ISA {

struct vint8;

// Eight lane masks, each all bits set (true) or clear (false).
struct vmask8 {
    static constexpr int width = 8;
    __m256 m;

    vmask8() = default;
    explicit vmask8(__m256 v) : m(v) {}
    // Lanes 0..3 from low, 4..7 from high.
    vmask8(vmask4 low, vmask4 high) : m(_mm256_set_m128(high.m, low.m)) {}
    // Every lane set to value.
    explicit vmask8(bool value) : m(_mm256_castsi256_ps(_mm256_set1_epi32(value ? -1 : 0))) {}
};

// Eight single-precision floats.
struct vfloat8 {
    static constexpr int width = 8;
    using mask_type = vmask8;  // the comparison result of this width
    using int_type = vint8;    // the integer vector of this width
    __m256 m;

    vfloat8() = default;
    explicit vfloat8(__m256 v) : m(v) {}
    // Lanes 0..3 from low, 4..7 from high.
    vfloat8(vfloat4 low, vfloat4 high) : m(_mm256_set_m128(high.m, low.m)) {}
    // Every lane set to value.
    explicit vfloat8(float value) : m(_mm256_set1_ps(value)) {}
    // Lanes 0..7 in argument order.
    vfloat8(float a, float b, float c, float d, float e, float f, float g, float h)
        : m(_mm256_setr_ps(a, b, c, d, e, f, g, h))
    {
    }

    static vfloat8 zero() { return vfloat8(_mm256_setzero_ps()); }
    // Eight floats from a 32-byte aligned address.
    static vfloat8 load(const float* p) { return vfloat8(_mm256_load_ps(p)); }
    // Eight floats from any address.
    static vfloat8 loadu(const float* p) { return vfloat8(_mm256_loadu_ps(p)); }

    // Lane i (0..7).
    template <int i>
    float lane() const
    {
        static_assert(i >= 0 && i < 8, "lane 0..7");
        const __m128 half = _mm256_extractf128_ps(m, i / 4);
        return _mm_cvtss_f32(_mm_shuffle_ps(half, half, _MM_SHUFFLE(i % 4, i % 4, i % 4, i % 4)));
    }
};

// Eight signed 32-bit integers.
struct vint8 {
    static constexpr int width = 8;
    __m256i m;

    vint8() = default;
    explicit vint8(__m256i v) : m(v) {}
    // Lanes 0..3 from low, 4..7 from high.
    vint8(vint4 low, vint4 high) : m(_mm256_set_m128i(high.m, low.m)) {}
    // Every lane set to value.
    explicit vint8(int32_t value) : m(_mm256_set1_epi32(value)) {}
    // Lanes 0..7 in argument order.
    vint8(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e, int32_t f, int32_t g, int32_t h)
        : m(_mm256_setr_epi32(a, b, c, d, e, f, g, h))
    {
    }

    static vint8 zero() { return vint8(_mm256_setzero_si256()); }
    // The lane numbers 0..7.
    static vint8 lane_index() { return vint8(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)); }
    // Eight integers from a 32-byte aligned address.
    static vint8 load(const int32_t* p) { return vint8(_mm256_load_si256(reinterpret_cast<const __m256i*>(p))); }
    // Eight integers from any address.
    static vint8 loadu(const int32_t* p) { return vint8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p))); }
    // Eight unsigned bytes from any address, widened to lanes 0..7.
    static vint8 load_bytes(const uint8_t* p)
    {
        return vint8(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
    }

    // Lane i (0..7).
    template <int i>
    int32_t lane() const
    {
        static_assert(i >= 0 && i < 8, "lane 0..7");
        return _mm256_extract_epi32(m, i);
    }
};

// ---- halves ----

// Lanes 0..3 and lanes 4..7 as four-lane vectors.
TAVROLE_SIMD_INLINE vfloat4 low_half(vfloat8 a)
{
    return vfloat4(_mm256_castps256_ps128(a.m));
}
TAVROLE_SIMD_INLINE vfloat4 high_half(vfloat8 a)
{
    return vfloat4(_mm256_extractf128_ps(a.m, 1));
}
TAVROLE_SIMD_INLINE vint4 low_half(vint8 a)
{
    return vint4(_mm256_castsi256_si128(a.m));
}
TAVROLE_SIMD_INLINE vint4 high_half(vint8 a)
{
    return vint4(_mm256_extracti128_si256(a.m, 1));
}
TAVROLE_SIMD_INLINE vmask4 low_half(vmask8 a)
{
    return vmask4(_mm256_castps256_ps128(a.m));
}
TAVROLE_SIMD_INLINE vmask4 high_half(vmask8 a)
{
    return vmask4(_mm256_extractf128_ps(a.m, 1));
}

// ---- float arithmetic: one IEEE single-precision operation per lane ----

TAVROLE_SIMD_INLINE vfloat8 operator+(vfloat8 a, vfloat8 b)
{
    return vfloat8(_mm256_add_ps(a.m, b.m));
}
TAVROLE_SIMD_INLINE vfloat8 operator-(vfloat8 a, vfloat8 b)
{
    return vfloat8(_mm256_sub_ps(a.m, b.m));
}
TAVROLE_SIMD_INLINE vfloat8 operator*(vfloat8 a, vfloat8 b)
{
    return vfloat8(_mm256_mul_ps(a.m, b.m));
}
TAVROLE_SIMD_INLINE vfloat8 operator/(vfloat8 a, vfloat8 b)
{
    return vfloat8(_mm256_div_ps(a.m, b.m));
}
// Sign bit flipped (exact, NaN included).
TAVROLE_SIMD_INLINE vfloat8 operator-(vfloat8 a)
{
    return vfloat8(_mm256_xor_ps(a.m, _mm256_set1_ps(-0.0f)));
}
// a < b ? a : b per lane: b when either is NaN, and b when both are zeros.
TAVROLE_SIMD_INLINE vfloat8 min(vfloat8 a, vfloat8 b)
{
    return vfloat8(_mm256_min_ps(a.m, b.m));
}
// a > b ? a : b per lane: b when either is NaN, and b when both are zeros.
TAVROLE_SIMD_INLINE vfloat8 max(vfloat8 a, vfloat8 b)
{
    return vfloat8(_mm256_max_ps(a.m, b.m));
}
// Sign bit cleared (exact, NaN included).
TAVROLE_SIMD_INLINE vfloat8 abs(vfloat8 a)
{
    return vfloat8(_mm256_andnot_ps(_mm256_set1_ps(-0.0f), a.m));
}
// Correctly rounded square root per lane.
TAVROLE_SIMD_INLINE vfloat8 sqrt(vfloat8 a)
{
    return vfloat8(_mm256_sqrt_ps(a.m));
}

// ---- float comparisons, IEEE ordered except != (true when unordered) ----
// The predicates are those of the SSE2 compare instructions: LT, LE (and
// their swapped GT, GE) and EQ ordered, NEQ unordered.

TAVROLE_SIMD_INLINE vmask8 operator<(vfloat8 a, vfloat8 b)
{
    return vmask8(_mm256_cmp_ps(a.m, b.m, _CMP_LT_OS));
}
TAVROLE_SIMD_INLINE vmask8 operator<=(vfloat8 a, vfloat8 b)
{
    return vmask8(_mm256_cmp_ps(a.m, b.m, _CMP_LE_OS));
}
TAVROLE_SIMD_INLINE vmask8 operator>(vfloat8 a, vfloat8 b)
{
    return vmask8(_mm256_cmp_ps(b.m, a.m, _CMP_LT_OS));
}
TAVROLE_SIMD_INLINE vmask8 operator>=(vfloat8 a, vfloat8 b)
{
    return vmask8(_mm256_cmp_ps(b.m, a.m, _CMP_LE_OS));
}
TAVROLE_SIMD_INLINE vmask8 operator==(vfloat8 a, vfloat8 b)
{
    return vmask8(_mm256_cmp_ps(a.m, b.m, _CMP_EQ_OQ));
}
TAVROLE_SIMD_INLINE vmask8 operator!=(vfloat8 a, vfloat8 b)
{
    return vmask8(_mm256_cmp_ps(a.m, b.m, _CMP_NEQ_UQ));
}
// Lanes holding a NaN.
TAVROLE_SIMD_INLINE vmask8 is_nan(vfloat8 a)
{
    return vmask8(_mm256_cmp_ps(a.m, a.m, _CMP_UNORD_Q));
}

// ---- lane choice by mask, bit-exact ----

// m ? a : b per lane.
TAVROLE_SIMD_INLINE vfloat8 select(vmask8 m, vfloat8 a, vfloat8 b)
{
    return vfloat8(_mm256_or_ps(_mm256_and_ps(m.m, a.m), _mm256_andnot_ps(m.m, b.m)));
}
// m ? a : +0 per lane.
TAVROLE_SIMD_INLINE vfloat8 keep_where(vmask8 m, vfloat8 a)
{
    return vfloat8(_mm256_and_ps(m.m, a.m));
}
// m ? (all bits set, a NaN) : a per lane.
TAVROLE_SIMD_INLINE vfloat8 nan_where(vmask8 m, vfloat8 a)
{
    return vfloat8(_mm256_or_ps(m.m, a.m));
}
// m ? a : b per lane.
TAVROLE_SIMD_INLINE vint8 select(vmask8 m, vint8 a, vint8 b)
{
    const __m256i mi = _mm256_castps_si256(m.m);
    return vint8(_mm256_or_si256(_mm256_and_si256(mi, a.m), _mm256_andnot_si256(mi, b.m)));
}

// ---- masks ----

TAVROLE_SIMD_INLINE vmask8 operator&(vmask8 a, vmask8 b)
{
    return vmask8(_mm256_and_ps(a.m, b.m));
}
TAVROLE_SIMD_INLINE vmask8 operator|(vmask8 a, vmask8 b)
{
    return vmask8(_mm256_or_ps(a.m, b.m));
}
TAVROLE_SIMD_INLINE vmask8 operator^(vmask8 a, vmask8 b)
{
    return vmask8(_mm256_xor_ps(a.m, b.m));
}
TAVROLE_SIMD_INLINE vmask8 operator~(vmask8 a)
{
    return vmask8(_mm256_xor_ps(a.m, _mm256_castsi256_ps(_mm256_set1_epi32(-1))));
}
// a and not b.
TAVROLE_SIMD_INLINE vmask8 and_not(vmask8 a, vmask8 b)
{
    return vmask8(_mm256_andnot_ps(b.m, a.m));
}
// Bit i set when lane i is set.
TAVROLE_SIMD_INLINE int mask_bits(vmask8 m)
{
    return _mm256_movemask_ps(m.m);
}
TAVROLE_SIMD_INLINE bool any(vmask8 m)
{
    return _mm256_movemask_ps(m.m) != 0;
}
TAVROLE_SIMD_INLINE bool all(vmask8 m)
{
    return _mm256_movemask_ps(m.m) == 0xFF;
}
// The mask as integers: -1 in set lanes, 0 elsewhere.
TAVROLE_SIMD_INLINE vint8 mask_as_int(vmask8 m)
{
    return vint8(_mm256_castps_si256(m.m));
}

// ---- integer arithmetic and comparisons (wrapping, two's complement) ----

TAVROLE_SIMD_INLINE vint8 operator+(vint8 a, vint8 b)
{
    return vint8(_mm256_add_epi32(a.m, b.m));
}
TAVROLE_SIMD_INLINE vint8 operator-(vint8 a, vint8 b)
{
    return vint8(_mm256_sub_epi32(a.m, b.m));
}
TAVROLE_SIMD_INLINE vint8 operator&(vint8 a, vint8 b)
{
    return vint8(_mm256_and_si256(a.m, b.m));
}
TAVROLE_SIMD_INLINE vint8 operator|(vint8 a, vint8 b)
{
    return vint8(_mm256_or_si256(a.m, b.m));
}
TAVROLE_SIMD_INLINE vint8 operator^(vint8 a, vint8 b)
{
    return vint8(_mm256_xor_si256(a.m, b.m));
}
// Shifts by a constant 0..31: left, arithmetic right, logical right.
template <int n>
TAVROLE_SIMD_INLINE vint8 shift_left(vint8 a)
{
    static_assert(n >= 0 && n < 32, "shift 0..31");
    return vint8(_mm256_slli_epi32(a.m, n));
}
template <int n>
TAVROLE_SIMD_INLINE vint8 shift_right(vint8 a)
{
    static_assert(n >= 0 && n < 32, "shift 0..31");
    return vint8(_mm256_srai_epi32(a.m, n));
}
template <int n>
TAVROLE_SIMD_INLINE vint8 shift_right_logical(vint8 a)
{
    static_assert(n >= 0 && n < 32, "shift 0..31");
    return vint8(_mm256_srli_epi32(a.m, n));
}
TAVROLE_SIMD_INLINE vmask8 operator==(vint8 a, vint8 b)
{
    return vmask8(_mm256_castsi256_ps(_mm256_cmpeq_epi32(a.m, b.m)));
}
TAVROLE_SIMD_INLINE vmask8 operator<(vint8 a, vint8 b)
{
    return vmask8(_mm256_castsi256_ps(_mm256_cmpgt_epi32(b.m, a.m)));
}
TAVROLE_SIMD_INLINE vmask8 operator>(vint8 a, vint8 b)
{
    return vmask8(_mm256_castsi256_ps(_mm256_cmpgt_epi32(a.m, b.m)));
}
TAVROLE_SIMD_INLINE vint8 min(vint8 a, vint8 b)
{
    return vint8(_mm256_min_epi32(a.m, b.m));
}
TAVROLE_SIMD_INLINE vint8 max(vint8 a, vint8 b)
{
    return vint8(_mm256_max_epi32(a.m, b.m));
}

// ---- conversions ----

// Each lane converted with the current rounding mode (round to nearest even
// by default); exact below 2^24 in magnitude.
TAVROLE_SIMD_INLINE vfloat8 int_to_float(vint8 a)
{
    return vfloat8(_mm256_cvtepi32_ps(a.m));
}
// Each lane truncated toward zero; NaN and values outside the int32 range
// give INT32_MIN.
TAVROLE_SIMD_INLINE vint8 truncate_to_int(vfloat8 a)
{
    return vint8(_mm256_cvttps_epi32(a.m));
}
// Each lane rounded with the current rounding mode (nearest even by
// default); NaN and values outside the int32 range give INT32_MIN.
TAVROLE_SIMD_INLINE vint8 round_to_int(vfloat8 a)
{
    return vint8(_mm256_cvtps_epi32(a.m));
}
// The same bits read as the other type.
TAVROLE_SIMD_INLINE vint8 float_as_int(vfloat8 a)
{
    return vint8(_mm256_castps_si256(a.m));
}
TAVROLE_SIMD_INLINE vfloat8 int_as_float(vint8 a)
{
    return vfloat8(_mm256_castsi256_ps(a.m));
}

// ---- memory ----

// Eight floats to a 32-byte aligned address.
TAVROLE_SIMD_INLINE void store(vfloat8 a, float* p)
{
    _mm256_store_ps(p, a.m);
}
// Eight floats to any address.
TAVROLE_SIMD_INLINE void storeu(vfloat8 a, float* p)
{
    _mm256_storeu_ps(p, a.m);
}
// Eight integers to a 32-byte aligned address.
TAVROLE_SIMD_INLINE void store(vint8 a, int32_t* p)
{
    _mm256_store_si256(reinterpret_cast<__m256i*>(p), a.m);
}
// Eight integers to any address.
TAVROLE_SIMD_INLINE void storeu(vint8 a, int32_t* p)
{
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), a.m);
}

// ---- across lanes ----

// The four-lane sum of the halves' lane-wise sum:
// ((a0 + a4) + (a2 + a6)) + ((a1 + a5) + (a3 + a7)).
TAVROLE_SIMD_INLINE float hadd(vfloat8 a)
{
    return hadd(low_half(a) + high_half(a));
}

// The four-lane transpose in each half: rows a, b, c, d become columns
// within lanes 0..3 and, separately, within lanes 4..7.
TAVROLE_SIMD_INLINE void transpose(vfloat8& a, vfloat8& b, vfloat8& c, vfloat8& d)
{
    const __m256 ab_low = _mm256_unpacklo_ps(a.m, b.m), ab_high = _mm256_unpackhi_ps(a.m, b.m);
    const __m256 cd_low = _mm256_unpacklo_ps(c.m, d.m), cd_high = _mm256_unpackhi_ps(c.m, d.m);
    a.m = _mm256_shuffle_ps(ab_low, cd_low, _MM_SHUFFLE(1, 0, 1, 0));
    b.m = _mm256_shuffle_ps(ab_low, cd_low, _MM_SHUFFLE(3, 2, 3, 2));
    c.m = _mm256_shuffle_ps(ab_high, cd_high, _MM_SHUFFLE(1, 0, 1, 0));
    d.m = _mm256_shuffle_ps(ab_high, cd_high, _MM_SHUFFLE(3, 2, 3, 2));
}

}  // namespace TAVROLE_ISA
