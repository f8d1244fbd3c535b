// BC7 partition search. The estimate of a subset puts the endpoints at the
// corners of its bounding box and picks each texel's index by its projection
// on the box diagonal against the midpoints between neighbouring palette
// entries, which costs one dot product, a short binary search and one
// palette distance per texel, and stops as soon as the running error exceeds
// the best so far. The search visits partitions in order of how often they
// win, stops early when an estimate is exact or when the likely candidates
// are exhausted, and with the pre-filter only tries the less likely
// partitions that resemble the early winner.
#include "codec/bc7/bc7_partition.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "codec/bc7/bc7_optimizer.h"
#include "codec/bc7/bc7_tables.h"

const uint8_t partition_search_order[64] = {
    0,  13, 1,  2,  15, 14, 10, 16, 3,  23, 26, 6,  7,  21, 19, 29, 8,  4,  9,  20, 5,  31,
    22, 17, 18, 11, 12, 30, 24, 25, 28, 27, 32, 33, 34, 45, 46, 51, 49, 50, 48, 38, 39, 37,
    53, 52, 54, 36, 57, 58, 55, 41, 40, 42, 43, 59, 44, 56, 47, 35, 60, 63, 62, 61,
};

const uint32_t partition_follow_masks[35] = {
    0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu,  // 0..4
    0x106u,      0x8Au,       0xFFFFFFFFu, 0xFFFFFFFFu, 0x10104u,     // 5..9
    0x8088u,     0xFFFFFFFFu, 0x14100u,    0xC080u,     0xFFFFFFFFu,  // 10..14
    0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xC000u,     0x414000u,    // 15..19
    0x1024000u,  0xC006u,     0xFFFFFFFFu, 0x41400Au,   0xFFFFFFFFu,  // 20..24
    0x1028006u,  0x40000Au,   0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu,  // 25..29
    0x3C000u,    0xFFFFFFFFu, 0xFFFFFFFFu, 0x900001Eu,  0x803C800u,   // 30..34
};

namespace {

// The texels of one block (or subset) as channel planes, indexed by texel
// number, plus the raw bytes for the vector box search.
struct TexelPlanes {
    int32_t c[4][16];
#if defined(__SSE2__)
    __m128i bytes[4];  // RGBA bytes, four texels per register
#endif
};

void load_planes(TexelPlanes& planes, const uint8_t* texels, uint32_t count)
{
    for (uint32_t k = 0; k < count; ++k) {
        for (int c = 0; c < 4; ++c) planes.c[c][k] = texels[4 * k + c];
    }
#if defined(__SSE2__)
    if (count == 16) {
        for (int g = 0; g < 4; ++g) {
            planes.bytes[g] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(texels + 16 * g));
        }
    }
#endif
}

// Palette over a box with the decision thresholds between neighbouring
// entries along the box diagonal d. Entries are stored R, G, B, A per index
// (A is 0 in the colour-only estimate); threshold[k] separates entries k and
// k + 1.
struct EstimatePalette {
    int16_t entry[8][4];
    int32_t d[4];
    int32_t threshold[8];
};

template <int C, int N>
void build_estimate_palette(const int32_t lo[4], const int32_t hi[4], EstimatePalette& pal)
{
    const uint8_t* table = N == 8 ? kBc7Weights3 : kBc7Weights2;
    int32_t d[4] = {hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2], C == 4 ? hi[3] - lo[3] : 0};
    std::memcpy(pal.d, d, sizeof(d));
    int32_t dots[N];
    for (int k = 0; k < N; ++k) {
        const int32_t w = table[k];
        int32_t dot = 0;
        for (int c = 0; c < 4; ++c) {
            // lo (64 - w) + hi w is 64 lo + d w.
            const int32_t v = c < C ? (64 * lo[c] + d[c] * w + 32) >> 6 : 0;
            pal.entry[k][c] = static_cast<int16_t>(v);
            dot += v * d[c];
        }
        dots[k] = dot;
    }
    for (int k = 0; k < N - 1; ++k) pal.threshold[k] = (dots[k] + dots[k + 1] + 1) >> 1;
}

template <int C>
void subset_box(const TexelPlanes& planes, const uint8_t* list, uint32_t count, int32_t lo[4], int32_t hi[4])
{
    for (int c = 0; c < 4; ++c) {
        lo[c] = 255;
        hi[c] = 0;
    }
    for (uint32_t i = 0; i < count; ++i) {
        const int k = list[i];
        for (int c = 0; c < C; ++c) {
            const int32_t v = planes.c[c][k];
            lo[c] = v < lo[c] ? v : lo[c];
            hi[c] = v > hi[c] ? v : hi[c];
        }
    }
}

#if defined(__SSE2__)
inline __m128i broadcast_epi16(__m128i v, int lane)
{
    __m128i t;
    switch (lane) {
    case 0: t = _mm_shufflelo_epi16(v, 0x00); break;
    case 1: t = _mm_shufflelo_epi16(v, 0x55); break;
    case 2: t = _mm_shufflelo_epi16(v, 0xAA); break;
    default: t = _mm_shufflelo_epi16(v, 0xFF); break;
    }
    return _mm_unpacklo_epi64(t, t);
}

// Box and palette of one subset of a 16-texel block in vector registers. The
// box comes from byte-wise minima and maxima over the subset's lanes; the
// palette from 16-bit lanes, where 64 lo + 32 + d w stays below 2^15; the
// dot products along d from pairwise multiply-adds in 32-bit lanes. Same
// integers as the scalar build.
template <int C, int N>
void build_subset_palette_sse2(const TexelPlanes& planes, uint16_t subset1_mask, uint32_t subset,
                               EstimatePalette& pal)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i ones = _mm_set1_epi32(-1);
    const __m128i lane_bits = _mm_set_epi32(8, 4, 2, 1);
    __m128i mn = ones, mx = zero;
    for (int g = 0; g < 4; ++g) {
        const __m128i bits = _mm_and_si128(_mm_set1_epi32(subset1_mask >> (4 * g)), lane_bits);
        const __m128i in_subset1 = _mm_cmpeq_epi32(bits, lane_bits);
        const __m128i outside = subset == 0 ? in_subset1 : _mm_xor_si128(in_subset1, ones);
        const __m128i x = planes.bytes[g];
        mn = _mm_min_epu8(mn, _mm_or_si128(x, outside));
        mx = _mm_max_epu8(mx, _mm_andnot_si128(outside, x));
    }
    mn = _mm_min_epu8(mn, _mm_shuffle_epi32(mn, 0x4E));
    mn = _mm_min_epu8(mn, _mm_shuffle_epi32(mn, 0xB1));
    mx = _mm_max_epu8(mx, _mm_shuffle_epi32(mx, 0x4E));
    mx = _mm_max_epu8(mx, _mm_shuffle_epi32(mx, 0xB1));
    // 16-bit lanes 0..3: R, G, B, A of lo and of d = hi - lo.
    const __m128i channel_mask = C == 4 ? _mm_set_epi16(0, 0, 0, 0, -1, -1, -1, -1)
                                        : _mm_set_epi16(0, 0, 0, 0, 0, -1, -1, -1);
    const __m128i lo16 = _mm_and_si128(_mm_unpacklo_epi8(mn, zero), channel_mask);
    const __m128i d16 = _mm_and_si128(_mm_sub_epi16(_mm_unpacklo_epi8(mx, zero), _mm_unpacklo_epi8(mn, zero)),
                                      channel_mask);
    const __m128i weights16 = N == 8 ? _mm_setr_epi16(0, 9, 18, 27, 37, 46, 55, 64)
                                     : _mm_setr_epi16(0, 21, 43, 64, 64, 64, 64, 64);
    const __m128i round32 = _mm_set1_epi16(32);
    __m128i entry[4];
    for (int c = 0; c < 4; ++c) {
        const __m128i base = _mm_add_epi16(_mm_slli_epi16(broadcast_epi16(lo16, c), 6), round32);
        const __m128i value = _mm_srai_epi16(_mm_add_epi16(base, _mm_mullo_epi16(broadcast_epi16(d16, c), weights16)), 6);
        entry[c] = c < C ? value : zero;
    }
    const __m128i rg_lo = _mm_unpacklo_epi16(entry[0], entry[1]);
    const __m128i rg_hi = _mm_unpackhi_epi16(entry[0], entry[1]);
    const __m128i ba_lo = _mm_unpacklo_epi16(entry[2], entry[3]);
    const __m128i ba_hi = _mm_unpackhi_epi16(entry[2], entry[3]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pal.entry[0]), _mm_unpacklo_epi32(rg_lo, ba_lo));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pal.entry[2]), _mm_unpackhi_epi32(rg_lo, ba_lo));
    if (N == 8) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pal.entry[4]), _mm_unpacklo_epi32(rg_hi, ba_hi));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pal.entry[6]), _mm_unpackhi_epi32(rg_hi, ba_hi));
    }
    const __m128i d_rg = _mm_shuffle_epi32(d16, 0x00);
    const __m128i d_ba = _mm_shuffle_epi32(d16, 0x55);
    const __m128i dots_lo = _mm_add_epi32(_mm_madd_epi16(rg_lo, d_rg), _mm_madd_epi16(ba_lo, d_ba));
    const __m128i dots_hi = _mm_add_epi32(_mm_madd_epi16(rg_hi, d_rg), _mm_madd_epi16(ba_hi, d_ba));
    const __m128i next_lo = _mm_or_si128(_mm_srli_si128(dots_lo, 4), _mm_slli_si128(dots_hi, 12));
    const __m128i next_hi = _mm_srli_si128(dots_hi, 4);
    const __m128i one32 = _mm_set1_epi32(1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pal.threshold),
                     _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(dots_lo, next_lo), one32), 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pal.threshold + 4),
                     _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(dots_hi, next_hi), one32), 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pal.d), _mm_srai_epi32(_mm_unpacklo_epi16(d16, d16), 16));
}
#endif

// The thresholds rise with k, so the index is the number of thresholds at
// or below v, found by a branch-free binary search.
template <int N>
inline int palette_index(const int32_t* t, int32_t v)
{
    if (N == 8) {
        int idx = v >= t[3] ? 4 : 0;
        idx += v >= t[idx + 1] ? 2 : 0;
        idx += v >= t[idx] ? 1 : 0;
        return idx;
    }
    int idx = v >= t[1] ? 2 : 0;
    idx += v >= t[idx] ? 1 : 0;
    return idx;
}

// Running estimate error over the listed texels, returned as soon as it
// exceeds bound.
template <int C, int N, bool LUMA>
uint64_t estimate_listed(const TexelPlanes& planes, const uint8_t* list, uint32_t count, const EstimatePalette& pal,
                         uint64_t bound, const uint32_t w[4])
{
    const int32_t* R = planes.c[0];
    const int32_t* G = planes.c[1];
    const int32_t* B = planes.c[2];
    const int32_t* A = planes.c[3];
    uint64_t err = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const int k = list[i];
        int32_t v = R[k] * pal.d[0] + G[k] * pal.d[1] + B[k] * pal.d[2];
        if (C == 4) v += A[k] * pal.d[3];
        const int16_t* p = pal.entry[palette_index<N>(pal.threshold, v)];
        uint32_t e;
        if (LUMA) {
            const int32_t entry[4] = {p[0], p[1], p[2], p[3]};
            const uint8_t t[4] = {static_cast<uint8_t>(R[k]), static_cast<uint8_t>(G[k]), static_cast<uint8_t>(B[k]),
                                  static_cast<uint8_t>(A[k])};
            e = texel_error(entry, t, true, w);
        } else {
            const int32_t dr = p[0] - R[k], dg = p[1] - G[k], db = p[2] - B[k];
            e = w[0] * static_cast<uint32_t>(dr * dr) + w[1] * static_cast<uint32_t>(dg * dg) +
                w[2] * static_cast<uint32_t>(db * db);
        }
        if (C == 4) {
            const int32_t da = p[3] - A[k];
            e += w[3] * static_cast<uint32_t>(da * da);
        }
        err += e;
        if (err > bound) return err;
    }
    return err;
}

template <int C, int N>
uint64_t estimate_listed(const TexelPlanes& planes, const uint8_t* list, uint32_t count, const EstimatePalette& pal,
                         uint64_t bound, bool luma_chroma, const uint32_t w[4])
{
    if (luma_chroma) return estimate_listed<C, N, true>(planes, list, count, pal, bound, w);
    return estimate_listed<C, N, false>(planes, list, count, pal, bound, w);
}

// Estimate of subset s of a partition of the whole block.
template <int C, int N>
uint64_t estimate_partition_subset(const TexelPlanes& planes, const Bc7PartitionSplit& split, uint32_t subset,
                                   uint64_t bound, bool luma_chroma, const uint32_t w[4])
{
    const uint8_t* list = split.texels + (subset == 0 ? 0 : split.count0);
    const uint32_t count = subset == 0 ? split.count0 : 16u - split.count0;
    EstimatePalette pal;
#if defined(__SSE2__)
    build_subset_palette_sse2<C, N>(planes, split.subset1_mask, subset, pal);
#else
    int32_t lo[4], hi[4];
    subset_box<C>(planes, list, count, lo, hi);
    build_estimate_palette<C, N>(lo, hi, pal);
#endif
    return estimate_listed<C, N>(planes, list, count, pal, bound, luma_chroma, w);
}

// Estimate of a free-standing list of texels.
template <int C, int N>
uint64_t estimate_texels(const uint8_t* texels, uint32_t count, uint64_t bound, bool luma_chroma, const uint32_t w[4])
{
    TexelPlanes planes;
    load_planes(planes, texels, count);
    uint8_t list[16];
    for (uint32_t k = 0; k < count; ++k) list[k] = static_cast<uint8_t>(k);
    int32_t lo[4], hi[4];
    subset_box<C>(planes, list, count, lo, hi);
    EstimatePalette pal;
    build_estimate_palette<C, N>(lo, hi, pal);
    return estimate_listed<C, N>(planes, list, count, pal, bound, luma_chroma, w);
}

template <int C, int N>
uint32_t search_partitions(const uint8_t texels[64], const uint32_t weights[4], uint32_t n, const Bc7Params& params)
{
    TexelPlanes planes;
    load_planes(planes, texels, 16);
    uint64_t best = ~0ull;
    uint32_t best_p = 0;
    uint32_t stage_winner = 0;
    for (uint32_t i = 0; i < n && best != 0; ++i) {
        const uint32_t p = partition_search_order[i];
        if (params.partition_prefilter && i >= 14 && i <= 34 &&
            ((partition_follow_masks[p] >> (stage_winner + 1)) & 1u) == 0) {
            if (i == 34) break;
            continue;
        }
        const Bc7PartitionSplit& split = kBc7Partition2Splits[p];
        uint64_t err = 0;
        for (uint32_t s = 0; s < 2 && err < best; ++s) {
            err += estimate_partition_subset<C, N>(planes, split, s, best, params.luma_chroma_metric, weights);
        }
        if (p < 16) {
            err = static_cast<uint64_t>(static_cast<double>(params.early_partition_factor) * static_cast<double>(err) +
                                        0.5);
        }
        if (err < best) {
            best = err;
            best_p = p;
        }
        if (p == 34 && best_p != 34) break;
        if (i == 13) stage_winner = best_p;
    }
    return best_p;
}

}  // namespace

uint64_t estimate_subset_rgb(const uint8_t* texels, uint32_t count, uint64_t bound, bool luma_chroma,
                             const uint32_t weights[4])
{
    return estimate_texels<3, 8>(texels, count, bound, luma_chroma, weights);
}

uint64_t estimate_subset_rgba(const uint8_t* texels, uint32_t count, uint64_t bound, bool luma_chroma,
                              const uint32_t weights[4])
{
    return estimate_texels<4, 4>(texels, count, bound, luma_chroma, weights);
}

uint32_t split_partition(uint32_t p, const uint8_t texels[64], uint8_t subset0[64], uint8_t subset1[64])
{
    const Bc7PartitionSplit& split = kBc7Partition2Splits[p];
    for (uint32_t i = 0; i < 16; ++i) {
        uint8_t* dst = i < split.count0 ? subset0 + 4 * i : subset1 + 4 * (i - split.count0);
        std::memcpy(dst, texels + 4 * split.texels[i], 4);
    }
    return split.count0;
}

uint32_t choose_partition(uint32_t mode, const uint8_t texels[64], const uint32_t weights[4],
                          const Bc7Params& params)
{
    const uint32_t n = params.partition_limit < 64 ? params.partition_limit : 64;
    if (n <= 1) return 0;
    if (mode == 1) return search_partitions<3, 8>(texels, weights, n, params);
    return search_partitions<4, 4>(texels, weights, n, params);
}
