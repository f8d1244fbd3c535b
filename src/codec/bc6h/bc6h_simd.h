// Four-lane SSE2 building blocks of the BC6H palettes and palette searches,
// shared by the index choice and estimates (bc6h_palette.cpp) and the
// endpoint tuning (bc6h_tuning.cpp). Each lane performs exactly the
// single-precision operations the scalar rules give one texel or one palette
// entry, so the results are the same bits as a plain loop.
#pragma once
#include <emmintrin.h>

#include <cstdint>

// Interpolation weights as floats: weight of A (64 - w) and of B (w).
struct Bc6hFloatWeights {
    alignas(16) float a[16];
    alignas(16) float b[16];
};

const Bc6hFloatWeights& bc6h_float_weights(int count);

// Palette channel entries for endpoint channels ua, ub: (64 - w) * ua + w * ub
// + 32, shifted right by 6, and, when finished, times 31 shifted right by 6
// again. The operands stay below 2^23, so the float products and sums are
// exact, and truncating a non-negative float is the integer shift.
inline void interpolate_channel(const Bc6hFloatWeights& weights, int count, int32_t ua, int32_t ub, bool finished,
                                float* out)
{
    const __m128 a = _mm_set1_ps(static_cast<float>(ua));
    const __m128 b = _mm_set1_ps(static_cast<float>(ub));
    const __m128 rounding = _mm_set1_ps(32.0f);
    const __m128 sixty_fourth = _mm_set1_ps(1.0f / 64.0f);
    const __m128 scale = _mm_set1_ps(31.0f);
    for (int j = 0; j < count; j += 4) {
        const __m128 x = _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_load_ps(weights.a + j), a), _mm_mul_ps(_mm_load_ps(weights.b + j), b)),
                                    rounding);
        __m128 v = _mm_cvtepi32_ps(_mm_cvttps_epi32(_mm_mul_ps(x, sixty_fourth)));
        if (finished) v = _mm_cvtepi32_ps(_mm_cvttps_epi32(_mm_mul_ps(_mm_mul_ps(v, scale), sixty_fourth)));
        _mm_store_ps(out + j, v);
    }
}

// Squared distance (dr^2 + dg^2) + db^2 of four texels to one entry.
inline __m128 distance4(__m128 pr, __m128 pg, __m128 pb, __m128 er, __m128 eg, __m128 eb)
{
    const __m128 dr = _mm_sub_ps(pr, er);
    const __m128 dg = _mm_sub_ps(pg, eg);
    const __m128 db = _mm_sub_ps(pb, eb);
    return _mm_add_ps(_mm_add_ps(_mm_mul_ps(dr, dr), _mm_mul_ps(dg, dg)), _mm_mul_ps(db, db));
}

// Lanes of group g (texels 4g..4g+3) at or past count, as a mask.
inline __m128 dead_lanes(int count, int g)
{
    const __m128i lane = _mm_setr_epi32(0, 1, 2, 3);
    return _mm_castsi128_ps(_mm_cmpgt_epi32(lane, _mm_set1_epi32(count - 4 * g - 1)));
}
