// BC7 selector searches. Four ways to give each texel its palette index:
// the fixed selectors of the parameters; a full search of every entry under
// the luma/chroma metric; and, for the plain metric, a projection of the
// texel on the endpoint difference that leaves only two neighbouring entries
// to compare, written once texel by texel and once four texels at a time.
// The four-lane search gives the same indices and sums as the texel-by-texel
// one; it applies while every sum it forms stays an exact float integer.
#include "codec/bc7/bc7_selectors_internal.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>
#endif

namespace {

// Expansion of a b-bit value to 8 bits.
inline int32_t expand_bits(uint32_t v, uint32_t b)
{
    return static_cast<int32_t>((v << (8 - b)) | (v >> (2 * b - 8)));
}

// The 8-bit endpoints of a quantised pair, p-bits appended where the mode
// has them.
void expand_endpoints(const uint8_t low[4], const uint8_t high[4], const uint32_t pbits[2],
                      const Bc7SubsetSetup& setup, int32_t low8[4], int32_t high8[4])
{
    if (setup.has_pbits) {
        const uint32_t pl = pbits[0], ph = setup.shared_pbit ? pbits[0] : pbits[1];
        const uint32_t b = setup.endpoint_bits + 1;
        for (int c = 0; c < 4; ++c) {
            low8[c] = expand_bits((static_cast<uint32_t>(low[c]) << 1) | pl, b);
            high8[c] = expand_bits((static_cast<uint32_t>(high[c]) << 1) | ph, b);
        }
    } else {
        const uint32_t b = setup.endpoint_bits;
        for (int c = 0; c < 4; ++c) {
            low8[c] = expand_bits(low[c], b);
            high8[c] = expand_bits(high[c], b);
        }
    }
}

// Palette entries between the 8-bit endpoints by the mode's weights.
void build_palette(const int32_t low8[4], const int32_t high8[4], const Bc7SubsetSetup& setup, int32_t palette[16][4])
{
    const uint32_t count = setup.palette_size;
    for (int c = 0; c < 4; ++c) {
        palette[0][c] = low8[c];
        palette[count - 1][c] = high8[c];
    }
    for (uint32_t k = 1; k + 1 < count; ++k) {
        const int32_t w = setup.weights[k];
        for (int c = 0; c < 4; ++c) palette[k][c] = (low8[c] * (64 - w) + high8[c] * w + 32) >> 6;
    }
}

// The plain selector search: each texel's projection on the endpoint
// difference gives a palette index s; s - 1 is taken instead when it is
// strictly closer.
template <uint32_t N, bool ALPHA>
uint64_t select_by_projection(const int32_t (*palette)[4], const Bc7SubsetSetup& setup, uint8_t* work)
{
    const uint32_t* cw = setup.channel_weights;
    const uint32_t w0 = cw[0], w1 = cw[1], w2 = cw[2], w3 = cw[3];
    const int32_t d0 = palette[N - 1][0] - palette[0][0];
    const int32_t d1 = palette[N - 1][1] - palette[0][1];
    const int32_t d2 = palette[N - 1][2] - palette[0][2];
    const int32_t d3 = ALPHA ? palette[N - 1][3] - palette[0][3] : 0;
    const int32_t d2sum = d0 * d0 + d1 * d1 + d2 * d2 + d3 * d3;
    const float f = static_cast<float>(N) / (static_cast<float>(d2sum) + 1.25e-6f);
    const int32_t p0 = palette[0][0], p1 = palette[0][1], p2 = palette[0][2], p3 = palette[0][3];
    uint64_t total = 0;
    const uint8_t* t = setup.texels;
    for (uint32_t i = 0; i < setup.pixel_count; ++i, t += 4) {
        const int32_t r = t[0], g = t[1], b = t[2], a = t[3];
        int32_t dot = (r - p0) * d0 + (g - p1) * d1 + (b - p2) * d2;
        if (ALPHA) dot += (a - p3) * d3;
        int32_t s = static_cast<int32_t>(static_cast<float>(dot) * f + 0.5f);
        s = s < 1 ? 1 : s;
        s = s > static_cast<int32_t>(N) - 1 ? static_cast<int32_t>(N) - 1 : s;
        const int32_t* below = palette[s - 1];
        const int32_t* at = palette[s];
        uint32_t e_below = w0 * static_cast<uint32_t>((below[0] - r) * (below[0] - r)) +
                           w1 * static_cast<uint32_t>((below[1] - g) * (below[1] - g)) +
                           w2 * static_cast<uint32_t>((below[2] - b) * (below[2] - b));
        uint32_t e_at = w0 * static_cast<uint32_t>((at[0] - r) * (at[0] - r)) +
                        w1 * static_cast<uint32_t>((at[1] - g) * (at[1] - g)) +
                        w2 * static_cast<uint32_t>((at[2] - b) * (at[2] - b));
        if (ALPHA) {
            e_below += w3 * static_cast<uint32_t>((below[3] - a) * (below[3] - a));
            e_at += w3 * static_cast<uint32_t>((at[3] - a) * (at[3] - a));
        }
        const bool take_below = e_below < e_at;
        work[i] = static_cast<uint8_t>(s - (take_below ? 1 : 0));
        total += take_below ? e_below : e_at;
    }
    return total;
}

template <uint32_t N>
uint64_t select_by_projection(const int32_t (*palette)[4], const Bc7SubsetSetup& setup, uint8_t* work)
{
    return setup.has_alpha ? select_by_projection<N, true>(palette, setup, work)
                           : select_by_projection<N, false>(palette, setup, work);
}

#if defined(__SSE2__)
// The plain selector search four texels at a time. Every value it handles
// is an integer below 2^24 (products of 8-bit differences, weighted squares
// while the weights sum to at most 256), so float lanes hold them exactly and
// the result matches the scalar search bit for bit. The projection itself is
// the same single-precision multiply and add. Palette entries come from the
// index through the weight formula W(s) = (64 s + (N - 1) / 2) / (N - 1),
// which reproduces the three weight tables.
template <uint32_t N, bool ALPHA>
uint64_t select_by_projection_sse2(const int32_t low8[4], const int32_t high8[4], const Bc7SubsetSetup& setup,
                                   uint8_t* work)
{
    const float (*planes)[16] = setup.planes;
    const uint32_t* cw = setup.channel_weights;
    constexpr int C = ALPHA ? 4 : 3;
    int32_t d[4];
    int32_t d2sum = 0;
    for (int c = 0; c < C; ++c) {
        d[c] = high8[c] - low8[c];
        d2sum += d[c] * d[c];
    }
    const float f = static_cast<float>(N) / (static_cast<float>(d2sum) + 1.25e-6f);
    __m128 vd[4], vp0[4], vbase[4], vweight[4];
    for (int c = 0; c < C; ++c) {
        vd[c] = _mm_set1_ps(static_cast<float>(d[c]));
        vp0[c] = _mm_set1_ps(static_cast<float>(low8[c]));
        vbase[c] = _mm_set1_ps(static_cast<float>(64 * low8[c] + 32));
        vweight[c] = _mm_set1_ps(static_cast<float>(cw[c]));
    }
    const __m128 vf = _mm_set1_ps(f);
    const __m128 half = _mm_set1_ps(0.5f);
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 top = _mm_set1_ps(static_cast<float>(N - 1));
    const __m128 k64 = _mm_set1_ps(64.0f);
    const __m128 round_hi = _mm_set1_ps(static_cast<float>((N - 1) / 2));
    const __m128 round_lo = _mm_set1_ps(static_cast<float>((N - 1) / 2) - 64.0f);
    const __m128 inv64 = _mm_set1_ps(0.015625f);
    const uint32_t count = setup.pixel_count;
    const uint32_t groups = (count + 3) / 4;
    __m128i total = _mm_setzero_si128();
    __m128i sel[4] = {_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128()};
    for (uint32_t g = 0; g < groups; ++g) {
        __m128 t[4];
        for (int c = 0; c < C; ++c) t[c] = _mm_load_ps(planes[c] + 4 * g);
        __m128 dot = _mm_mul_ps(_mm_sub_ps(t[0], vp0[0]), vd[0]);
        for (int c = 1; c < C; ++c) dot = _mm_add_ps(dot, _mm_mul_ps(_mm_sub_ps(t[c], vp0[c]), vd[c]));
        __m128 x = _mm_add_ps(_mm_mul_ps(dot, vf), half);
        x = _mm_min_ps(_mm_max_ps(x, one), top);
        const __m128i s = _mm_cvttps_epi32(x);
        const __m128 s64 = _mm_mul_ps(_mm_cvtepi32_ps(s), k64);
        const __m128 w_hi = _mm_cvtepi32_ps(_mm_cvttps_epi32(_mm_div_ps(_mm_add_ps(s64, round_hi), top)));
        const __m128 w_lo = _mm_cvtepi32_ps(_mm_cvttps_epi32(_mm_div_ps(_mm_add_ps(s64, round_lo), top)));
        __m128 e_lo = _mm_setzero_ps(), e_hi = _mm_setzero_ps();
        for (int c = 0; c < C; ++c) {
            const __m128 p_lo = _mm_cvtepi32_ps(
                _mm_cvttps_epi32(_mm_mul_ps(_mm_add_ps(vbase[c], _mm_mul_ps(vd[c], w_lo)), inv64)));
            const __m128 p_hi = _mm_cvtepi32_ps(
                _mm_cvttps_epi32(_mm_mul_ps(_mm_add_ps(vbase[c], _mm_mul_ps(vd[c], w_hi)), inv64)));
            const __m128 dl = _mm_sub_ps(p_lo, t[c]);
            const __m128 dh = _mm_sub_ps(p_hi, t[c]);
            e_lo = _mm_add_ps(e_lo, _mm_mul_ps(_mm_mul_ps(dl, dl), vweight[c]));
            e_hi = _mm_add_ps(e_hi, _mm_mul_ps(_mm_mul_ps(dh, dh), vweight[c]));
        }
        const __m128 lower = _mm_cmplt_ps(e_lo, e_hi);
        const __m128 chosen = _mm_or_ps(_mm_and_ps(lower, e_lo), _mm_andnot_ps(lower, e_hi));
        __m128i err = _mm_cvttps_epi32(chosen);
        if (4 * g + 4 > count) {
            const __m128i lane = _mm_set_epi32(3, 2, 1, 0);
            const __m128i valid = _mm_cmplt_epi32(lane, _mm_set1_epi32(static_cast<int32_t>(count - 4 * g)));
            err = _mm_and_si128(err, valid);
        }
        total = _mm_add_epi32(total, err);
        sel[g] = _mm_add_epi32(s, _mm_castps_si128(lower));
    }
    const __m128i packed = _mm_packus_epi16(_mm_packs_epi32(sel[0], sel[1]), _mm_packs_epi32(sel[2], sel[3]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(work), packed);
    total = _mm_add_epi32(total, _mm_shuffle_epi32(total, 0x4E));
    total = _mm_add_epi32(total, _mm_shuffle_epi32(total, 0xB1));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(total));
}

template <uint32_t N>
uint64_t select_by_projection_sse2(const int32_t low8[4], const int32_t high8[4], const Bc7SubsetSetup& setup,
                                   uint8_t* work)
{
    return setup.has_alpha ? select_by_projection_sse2<N, true>(low8, high8, setup, work)
                           : select_by_projection_sse2<N, false>(low8, high8, setup, work);
}
#endif

// True when the vector search applies: planes present and weights small
// enough for exact float sums.
inline bool vector_search_fits(const Bc7SubsetSetup& setup)
{
#if defined(__SSE2__)
    const uint32_t* cw = setup.channel_weights;
    const uint64_t sum = static_cast<uint64_t>(cw[0]) + cw[1] + cw[2] + (setup.has_alpha ? cw[3] : 0);
    return setup.planes != nullptr && sum <= 256;
#else
    return false;
#endif
}

// Every palette entry tried, the lowest index kept on a tie.
uint64_t select_by_full_search(const int32_t (*palette)[4], const Bc7SubsetSetup& setup, uint8_t* work)
{
    const uint32_t* cw = setup.channel_weights;
    uint64_t total = 0;
    for (uint32_t i = 0; i < setup.pixel_count; ++i) {
        const uint8_t* t = setup.texels + 4 * i;
        uint32_t best = ~0u, best_k = 0;
        for (uint32_t k = 0; k < setup.palette_size; ++k) {
            uint32_t err = texel_error(palette[k], t, true, cw);
            if (setup.has_alpha) {
                const int32_t da = palette[k][3] - t[3];
                err += cw[3] * static_cast<uint32_t>(da * da);
            }
            if (err < best) {
                best = err;
                best_k = k;
            }
        }
        work[i] = static_cast<uint8_t>(best_k);
        total += best;
    }
    return total;
}

uint64_t select_fixed(const int32_t (*palette)[4], const Bc7SubsetSetup& setup, const Bc7Params& params,
                      uint8_t* work)
{
    const uint32_t* cw = setup.channel_weights;
    const uint32_t count = setup.palette_size;
    uint64_t total = 0;
    for (uint32_t i = 0; i < setup.pixel_count; ++i) {
        const uint8_t* t = setup.texels + 4 * i;
        // Out-of-range fixed selectors would index past the palette and
        // spill into the neighbouring index fields of the block.
        const uint32_t s = params.fixed_selectors[i] < count ? params.fixed_selectors[i] : count - 1;
        uint32_t err = texel_error(palette[s], t, setup.luma_chroma_metric, cw);
        if (setup.has_alpha) {
            const int32_t da = palette[s][3] - t[3];
            err += cw[3] * static_cast<uint32_t>(da * da);
        }
        work[i] = static_cast<uint8_t>(s);
        total += err;
    }
    return total;
}

// Chooses the selectors of one candidate into work and returns their error.
uint64_t select_for_endpoints(const int32_t low8[4], const int32_t high8[4], const Bc7SubsetSetup& setup,
                              const Bc7Params& params, uint8_t* work)
{
    const uint32_t count = setup.palette_size;
#if defined(__SSE2__)
    if (!params.use_fixed_selectors && !setup.luma_chroma_metric && vector_search_fits(setup)) {
        if (count == 16) return select_by_projection_sse2<16>(low8, high8, setup, work);
        if (count == 8) return select_by_projection_sse2<8>(low8, high8, setup, work);
        return select_by_projection_sse2<4>(low8, high8, setup, work);
    }
#endif
    int32_t palette[16][4];
    build_palette(low8, high8, setup, palette);
    if (params.use_fixed_selectors) return select_fixed(palette, setup, params, work);
    if (setup.luma_chroma_metric) return select_by_full_search(palette, setup, work);
    if (count == 16) return select_by_projection<16>(palette, setup, work);
    if (count == 8) return select_by_projection<8>(palette, setup, work);
    return select_by_projection<4>(palette, setup, work);
}

}  // namespace

uint64_t score_endpoints(const uint8_t low[4], const uint8_t high[4], const uint32_t pbits[2],
                         const Bc7SubsetSetup& setup, Bc7SubsetResult& result, const Bc7Params& params)
{
    int32_t low8[4], high8[4];
    expand_endpoints(low, high, pbits, setup, low8, high8);
    const uint64_t total = select_for_endpoints(low8, high8, setup, params, result.work_selectors);
    if (total < result.error) {
        result.error = total;
        std::memcpy(result.low, low, 4);
        std::memcpy(result.high, high, 4);
        result.pbits[0] = pbits[0];
        result.pbits[1] = pbits[1];
        std::memcpy(result.selectors, result.work_selectors, setup.pixel_count);
    }
    return total;
}
