// BC7 partition search. The estimate of a subset puts the endpoints at the
// corners of its bounding box and picks each texel's index by its projection
// on the box diagonal against precomputed midpoints, which costs one dot
// product, a three-step search and one palette distance per texel. The
// search visits partitions in order of how often they win, stops early when
// an estimate is exact or when the likely candidates are exhausted, and with
// the pre-filter only tries the less likely partitions that resemble the
// early winner.
#include "codec/bc7_partition.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "codec/bc7_optimizer.h"
#include "codec/bc7_tables.h"

// A permutation of 0..63 whose first 35 positions hold exactly partitions 0..34, with partition 34
// itself at position 34. choose_partition depends on both facts: they keep the index into
// partition_follow_masks in range and make position 34 the gate to partitions 35..63. Reordering
// across that boundary breaks the search.
const uint8_t partition_search_order[64] = {
    0,  13, 1,  2,  15, 14, 10, 16, 3,  23, 26, 6,  7,  21, 19, 29, 8,  4,  9,  20, 5,  31,
    22, 17, 18, 11, 12, 30, 24, 25, 28, 27, 32, 33, 34, 45, 46, 51, 49, 50, 48, 38, 39, 37,
    53, 52, 54, 36, 57, 58, 55, 41, 40, 42, 43, 59, 44, 56, 47, 35, 60, 63, 62, 61,
};

// Indexed by partition number. Bit w + 1 set means the partition is still tried when partition w
// led after the first 14 positions. For example 0x106 for partition 5 has bits 1, 2 and 8 set, so
// it is tried after winners 0, 1 and 7. An all-ones entry is never filtered out.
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

// The block's texels as channel planes, indexed by texel number.
struct BlockPlanes {
    int32_t c[4][16];
#if defined(__SSE2__)
    __m128i bytes[4];  // the RGBA bytes, four texels per register
#endif
};

void load_planes(BlockPlanes& planes, const uint8_t texels[64])
{
    for (int k = 0; k < 16; ++k) {
        for (int c = 0; c < 4; ++c) planes.c[c][k] = texels[4 * k + c];
    }
#if defined(__SSE2__)
    for (int g = 0; g < 4; ++g) planes.bytes[g] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(texels + 16 * g));
#endif
}

// Per-channel minimum and maximum over the texels of one subset.
void subset_bounds(const BlockPlanes& planes, const Bc7PartitionSplit& split, uint32_t subset, int32_t lo[4],
                   int32_t hi[4])
{
#if defined(__SSE2__)
    // Lane j tests bit j of the four mask bits belonging to register g, so each 32-bit lane
    // becomes all ones when its texel is in subset 1. Higher mask bits left by the shift are
    // removed by the AND.
    const __m128i lane_bits = _mm_set_epi32(8, 4, 2, 1);
    const __m128i ones = _mm_set1_epi32(-1);
    __m128i mn = ones, mx = _mm_setzero_si128();
    for (int g = 0; g < 4; ++g) {
        const __m128i bits = _mm_and_si128(_mm_set1_epi32(split.subset1_mask >> (4 * g)), lane_bits);
        __m128i member = _mm_cmpeq_epi32(bits, lane_bits);
        // The mask describes subset 1 only, so membership of subset 0 is its complement.
        if (subset == 0) member = _mm_xor_si128(member, ones);
        const __m128i x = planes.bytes[g];
        // Texels outside the subset are forced to 255 for the minimum and to 0 for the maximum,
        // values that cannot change either result.
        mn = _mm_min_epu8(mn, _mm_or_si128(x, _mm_xor_si128(member, ones)));
        mx = _mm_max_epu8(mx, _mm_and_si128(x, member));
    }
    // Folds four lanes into one: 0x4E swaps the 64-bit halves, then 0xB1 swaps neighbouring lanes,
    // after which lane 0 holds the extreme of each channel byte.
    mn = _mm_min_epu8(mn, _mm_shuffle_epi32(mn, 0x4E));
    mn = _mm_min_epu8(mn, _mm_shuffle_epi32(mn, 0xB1));
    mx = _mm_max_epu8(mx, _mm_shuffle_epi32(mx, 0x4E));
    mx = _mm_max_epu8(mx, _mm_shuffle_epi32(mx, 0xB1));
    const uint32_t min_bytes = static_cast<uint32_t>(_mm_cvtsi128_si32(mn));
    const uint32_t max_bytes = static_cast<uint32_t>(_mm_cvtsi128_si32(mx));
    for (int c = 0; c < 4; ++c) {
        lo[c] = static_cast<int32_t>((min_bytes >> (8 * c)) & 0xFF);
        hi[c] = static_cast<int32_t>((max_bytes >> (8 * c)) & 0xFF);
    }
#else
    // The listed texels give the same bounds as the mask does in the vector path, so both builds
    // choose the same partition.
    const uint32_t first = subset == 0 ? 0 : split.count0;
    const uint32_t last = subset == 0 ? split.count0 : 16;
    for (int c = 0; c < 4; ++c) {
        lo[c] = 255;
        hi[c] = 0;
    }
    for (uint32_t i = first; i < last; ++i) {
        const int k = split.texels[i];
        for (int c = 0; c < 4; ++c) {
            const int32_t v = planes.c[c][k];
            if (v < lo[c]) lo[c] = v;
            if (v > hi[c]) hi[c] = v;
        }
    }
#endif
}

// Palette over the box lo..hi with the decision thresholds between
// neighbouring entries along the box diagonal d.
template <int C, int N>
struct EstimatePalette {
    int32_t entry[N][4];
    int32_t d[4];
    // threshold[k] separates entry k from entry k + 1, in units of the dot product with d.
    int32_t threshold[N - 1];
};

template <int C, int N>
void build_estimate_palette(const int32_t lo[4], const int32_t hi[4], const uint8_t* table, EstimatePalette<C, N>& pal)
{
    // With three channels d3 stays 0, so alpha moves neither the thresholds nor a texel's
    // projection.
    const int32_t d0 = hi[0] - lo[0], d1 = hi[1] - lo[1], d2 = hi[2] - lo[2], d3 = C == 4 ? hi[3] - lo[3] : 0;
    pal.d[0] = d0;
    pal.d[1] = d1;
    pal.d[2] = d2;
    pal.d[3] = d3;
    // lo x (64 - w) + hi x w is 64 lo + d w.
    const int32_t b0 = 64 * lo[0] + 32, b1 = 64 * lo[1] + 32, b2 = 64 * lo[2] + 32, b3 = 64 * lo[3] + 32;
    int32_t dots[N];
    for (int k = 0; k < N; ++k) {
        const int32_t w = table[k];
        int32_t* e = pal.entry[k];
        // The 32 in the base rounds to nearest. With lo 10, hi 110 and weight 21, (640 + 32 +
        // 2100) >> 6 gives 43.
        e[0] = (b0 + d0 * w) >> 6;
        e[1] = (b1 + d1 * w) >> 6;
        e[2] = (b2 + d2 * w) >> 6;
        e[3] = C == 4 ? (b3 + d3 * w) >> 6 : 0;
        dots[k] = e[0] * d0 + e[1] * d1 + e[2] * d2 + e[3] * d3;
    }
    // A box of zero size makes every threshold and projection 0, so the last index is chosen; all
    // entries then equal lo, so the choice does not matter.
    for (int k = 0; k < N - 1; ++k) pal.threshold[k] = (dots[k] + dots[k + 1] + 1) >> 1;
}

// The thresholds rise with k, so the index is the number of thresholds at
// or below v, found by a branch-free binary search.
template <int N>
inline int palette_index(const int32_t* t, int32_t v)
{
    // Each step halves the candidates and stays within the N - 1 thresholds. A value between t[4]
    // and t[5] gives 4, fails against t[5], passes t[4] and ends at 5.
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
uint64_t estimate_listed(const int32_t (*planes)[16], const uint8_t* list, uint32_t count,
                         const EstimatePalette<C, N>& pal, uint64_t bound, const uint32_t w[4])
{
    const int32_t* R = planes[0];
    const int32_t* G = planes[1];
    const int32_t* B = planes[2];
    const int32_t* A = planes[3];
    uint64_t err = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const int k = list[i];
        int32_t v = R[k] * pal.d[0] + G[k] * pal.d[1] + B[k] * pal.d[2];
        if (C == 4) v += A[k] * pal.d[3];
        const int32_t* p = pal.entry[palette_index<N>(pal.threshold, v)];
        uint32_t e;
        if (LUMA) {
            const uint8_t t[4] = {static_cast<uint8_t>(R[k]), static_cast<uint8_t>(G[k]), static_cast<uint8_t>(B[k]),
                                  static_cast<uint8_t>(A[k])};
            e = texel_error(p, t, true, w);
        } else {
            const int32_t dr = p[0] - R[k], dg = p[1] - G[k], db = p[2] - B[k];
            // The sum is 32 bits wide before it is added to err. Four equal weights fit up to
            // 16512, since the largest squared differences add up to 260100.
            e = w[0] * static_cast<uint32_t>(dr * dr) + w[1] * static_cast<uint32_t>(dg * dg) +
                w[2] * static_cast<uint32_t>(db * db);
        }
        if (C == 4) {
            const int32_t da = p[3] - A[k];
            e += w[3] * static_cast<uint32_t>(da * da);
        }
        err += e;
        // The comparison is strict, so a total equal to bound is still complete; a larger return
        // value may cover only part of the list.
        if (err > bound) return err;
    }
    return err;
}

template <int C, int N>
uint64_t estimate_subset_of(const BlockPlanes& planes, const Bc7PartitionSplit& split, uint32_t subset,
                            uint64_t bound, bool luma_chroma, const uint32_t w[4])
{
    int32_t lo[4], hi[4];
    subset_bounds(planes, split, subset, lo, hi);
    EstimatePalette<C, N> pal;
    build_estimate_palette<C, N>(lo, hi, N == 8 ? kBc7Weights3 : kBc7Weights2, pal);
    const uint8_t* list = split.texels + (subset == 0 ? 0 : split.count0);
    const uint32_t count = subset == 0 ? split.count0 : 16u - split.count0;
    // The metric is chosen once here, which keeps the test out of the texel loop.
    if (luma_chroma) return estimate_listed<C, N, true>(planes.c, list, count, pal, bound, w);
    return estimate_listed<C, N, false>(planes.c, list, count, pal, bound, w);
}

template <int C, int N>
uint64_t estimate_subset_texels(const uint8_t* texels, uint32_t count, uint64_t bound, bool luma_chroma,
                                const uint32_t w[4])
{
    // Holds at most 16 texels, so count must not exceed 16. The identity list lets packed texels
    // share estimate_listed with the partition search; a count of 0 returns 0.
    int32_t planes[4][16];
    uint8_t list[16];
    int32_t lo[4] = {255, 255, 255, 255}, hi[4] = {0, 0, 0, 0};
    for (uint32_t k = 0; k < count; ++k) {
        list[k] = static_cast<uint8_t>(k);
        for (int c = 0; c < 4; ++c) {
            const int32_t v = texels[4 * k + c];
            planes[c][k] = v;
            if (v < lo[c]) lo[c] = v;
            if (v > hi[c]) hi[c] = v;
        }
    }
    EstimatePalette<C, N> pal;
    build_estimate_palette<C, N>(lo, hi, N == 8 ? kBc7Weights3 : kBc7Weights2, pal);
    if (luma_chroma) return estimate_listed<C, N, true>(planes, list, count, pal, bound, w);
    return estimate_listed<C, N, false>(planes, list, count, pal, bound, w);
}

}  // namespace

uint64_t estimate_subset_rgb(const uint8_t* texels, uint32_t count, uint64_t bound, bool luma_chroma,
                             const uint32_t weights[4])
{
    return estimate_subset_texels<3, 8>(texels, count, bound, luma_chroma, weights);
}

uint64_t estimate_subset_rgba(const uint8_t* texels, uint32_t count, uint64_t bound, bool luma_chroma,
                              const uint32_t weights[4])
{
    return estimate_subset_texels<4, 4>(texels, count, bound, luma_chroma, weights);
}

// Texels keep their increasing order and are packed from the start of each buffer, the layout
// estimate_subset_rgb and estimate_subset_rgba read. The return value is the size of subset 0;
// subset 1 has 16 minus that, and bytes past each count are left untouched.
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
    BlockPlanes planes;
    load_planes(planes, texels);
    uint64_t best = ~0ull;
    uint32_t best_p = 0;
    uint32_t stage_winner = 0;
    for (uint32_t i = 0; i < n && best != 0; ++i) {
        const uint32_t p = partition_search_order[i];
        // stage_winner is meaningful only once position 13 has been scored, hence the lower limit;
        // the upper one keeps p within the 35 masks.
        if (params.partition_prefilter && i >= 14 && i <= 34 &&
            ((partition_follow_masks[p] >> (stage_winner + 1)) & 1u) == 0) {
            // A filtered partition 34 cannot win, so the search ends here just as it does below
            // when 34 is scored and loses.
            if (i == 34) break;
            continue;
        }
        const Bc7PartitionSplit& split = kBc7Partition2Splits[p];
        uint64_t err = 0;
        for (uint32_t s = 0; s < 2 && err < best; ++s) {
            // Mode 1 is estimated with three channels and eight entries, any other mode with four
            // channels and four entries.
            err += mode == 1 ? estimate_subset_of<3, 8>(planes, split, s, best, params.luma_chroma_metric, weights)
                             : estimate_subset_of<4, 4>(planes, split, s, best, params.luma_chroma_metric, weights);
        }
        if (p < 16) {
            // Scaled errors of partitions 0..15 compete directly with unscaled ones, so a factor
            // below 1 favours them. A factor of 0.75 turns 101 into 75.75, rounded to 76; zero
            // stays zero and still ends the search.
            err = static_cast<uint64_t>(static_cast<double>(params.early_partition_factor) * static_cast<double>(err) +
                                        0.5);
        }
        // A tie keeps the partition that comes earlier in the search order.
        if (err < best) {
            best = err;
            best_p = p;
        }
        // Partitions 35..63 are tried only when 34 has just become the best, with or without the
        // pre-filter.
        if (p == 34 && best_p != 34) break;
        // Must follow the update above, so that the partition at position 13 can itself be the
        // stage winner.
        if (i == 13) stage_winner = best_p;
    }
    return best_p;
}
