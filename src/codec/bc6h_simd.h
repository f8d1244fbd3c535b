// Four-lane SSE2 building blocks of the BC6H palette searches, shared by the
// index choice and estimates (bc6h_palette.cpp) and the endpoint tuning
// (bc6h_tuning.cpp). Each lane performs exactly the single-precision
// operations the scalar rules give one texel or one palette entry, so the
// results are the same bits as a plain loop.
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

// Each of count entries repeated across four lanes.
inline void splat_entries(const float* entries, int count, __m128* splat)
{
    for (int j = 0; j < count; j += 4) {
        const __m128 v = _mm_load_ps(entries + j);
        splat[j + 0] = _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 0, 0, 0));
        splat[j + 1] = _mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 1, 1, 1));
        splat[j + 2] = _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 2, 2, 2));
        splat[j + 3] = _mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 3, 3, 3));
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

// The early-stop palette search of four texels: entry 0, then upward while
// the error is above 0, a lane leaving at its first worse entry; a tie keeps
// the lower index and goes on. distance(j) gives the four distances to entry
// j. Lanes set in `dead` take no part. index receives the chosen entries.
//
// A lane whose error reached 0 is not stopped: no later entry can be below
// 0, so it keeps its error and index and stops at the first entry above 0.
// A stopped lane's distances are turned into NaN (all bits set), which
// minps passes over, so the running error is simply min(d, e); for a lane
// that stops at entry j, min(d, e) is e anyway.
template <class Distance>
inline __m128 early_stop_search(int count, __m128 dead, Distance distance, __m128i* index)
{
    __m128 e = distance(0);
    __m128 stopped = dead;
    __m128i chosen = _mm_setzero_si128();
    for (int j = 1; j < count && _mm_movemask_ps(stopped) != 15; ++j) {
        const __m128 d = _mm_or_ps(distance(j), stopped);
        stopped = _mm_or_ps(stopped, _mm_cmpgt_ps(d, e));
        const __m128i better = _mm_castps_si128(_mm_cmplt_ps(d, e));
        chosen = _mm_or_si128(_mm_and_si128(better, _mm_set1_epi32(j)), _mm_andnot_si128(better, chosen));
        e = _mm_min_ps(d, e);
    }
    *index = chosen;
    return e;
}

// The same search for two groups of four texels at once, errors only:
// two independent chains keep the processor busy while each waits on its
// comparisons. Runs until both groups have stopped.
template <class Distance>
inline void early_stop_search2(int count, __m128 dead0, __m128 dead1, Distance distance, __m128* e0, __m128* e1)
{
    __m128 d0, d1;
    distance(0, &d0, &d1);
    __m128 a = d0, b = d1;
    __m128 stopped0 = dead0, stopped1 = dead1;
    for (int j = 1; j < count && _mm_movemask_ps(_mm_and_ps(stopped0, stopped1)) != 15; ++j) {
        distance(j, &d0, &d1);
        d0 = _mm_or_ps(d0, stopped0);
        d1 = _mm_or_ps(d1, stopped1);
        stopped0 = _mm_or_ps(stopped0, _mm_cmpgt_ps(d0, a));
        stopped1 = _mm_or_ps(stopped1, _mm_cmpgt_ps(d1, b));
        a = _mm_min_ps(d0, a);
        b = _mm_min_ps(d1, b);
    }
    *e0 = a;
    *e1 = b;
}

// Lanes of group g (texels 4g..4g+3) at or past count, as a mask.
inline __m128 dead_lanes(int count, int g)
{
    const __m128i lane = _mm_setr_epi32(0, 1, 2, 3);
    return _mm_castsi128_ps(_mm_cmpgt_epi32(lane, _mm_set1_epi32(count - 4 * g - 1)));
}

// Adds the live lanes of e to sum one by one, in lane order.
inline float add_lanes(float sum, __m128 e, int lanes)
{
    alignas(16) float v[4];
    _mm_store_ps(v, e);
    for (int i = 0; i < lanes; ++i) sum += v[i];
    return sum;
}
