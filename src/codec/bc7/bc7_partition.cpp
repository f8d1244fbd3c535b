// BC7 partition search. The estimate of a subset puts the endpoints at the
// corners of its bounding box and picks each texel's index by its projection
// on the box diagonal against the midpoints between neighbouring palette
// entries, which costs one dot product, a short binary search and one
// palette distance per texel, and stops as soon as the running error exceeds
// the best so far. The search visits partitions in order of how often they
// win, stops early when an estimate is exact or when the likely candidates
// are exhausted, and with the pre-filter only tries the less likely
// partitions that resemble the early winner.
#include "codec/bc7/bc7_partition_internal.h"

#include <cstring>

#include "codec/bc7/bc7_optimizer_internal.h"
#include "codec/bc7/bc7_partition_lanes_internal.h"
#include "codec/bc7/bc7_tables_internal.h"
#include "simd/simd.h"

inline namespace TAVROLE_ISA {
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

// The texels of one block (or subset) twice: as channel planes indexed by
// texel number for the per-texel estimate, and as one float vector per
// texel with R, G, B, A in its lanes for the bounding box.
struct TexelPlanes {
    int32_t c[4][16];
    vfloat4 texel[16];
};

void load_texel_planes(TexelPlanes& planes, const uint8_t* texels, uint32_t count)
{
    for (uint32_t k = 0; k < count; ++k) {
        for (int c = 0; c < 4; ++c) planes.c[c][k] = texels[4 * k + c];
        planes.texel[k] = int_to_float(vint4::load_bytes(texels + 4 * k));
    }
}

// The corners of the listed texels' bounding box, R, G, B, A in lanes: low
// takes every channel's minimum, high every maximum. Two texels a step, each
// into its own pair of running corners, so that the steps do not wait for
// each other; the order does not matter to a minimum or a maximum.
void subset_box(const TexelPlanes& planes, const uint8_t* list, uint32_t count, vfloat4* low, vfloat4* high)
{
    vfloat4 low_even(255.0f), high_even(0.0f), low_odd(255.0f), high_odd(0.0f);
    uint32_t i = 0;
    for (; i + 1 < count; i += 2) {
        low_even = min(low_even, planes.texel[list[i]]);
        high_even = max(high_even, planes.texel[list[i]]);
        low_odd = min(low_odd, planes.texel[list[i + 1]]);
        high_odd = max(high_odd, planes.texel[list[i + 1]]);
    }
    if (i < count) {
        low_even = min(low_even, planes.texel[list[i]]);
        high_even = max(high_even, planes.texel[list[i]]);
    }
    *low = min(low_even, low_odd);
    *high = max(high_even, high_odd);
}

// Palette over a box with the decision thresholds between neighbouring
// entries along the box diagonal d. Entries are stored channel by channel
// (the colour-only estimate leaves alpha unset); threshold[k] separates
// entries k and k + 1.
struct alignas(16) EstimatePalette {
    int32_t entry[4][8];  // channel c of entry k at [c][k]
    int32_t d[4];
    int32_t threshold[8];
};

// The 2- and 3-bit interpolation weights W / 64, and each one's next weight
// (the last repeated), for the entries on either side of each threshold.
alignas(16) constexpr float kEstimateWeights2[4] = {0.0f / 64, 21.0f / 64, 43.0f / 64, 64.0f / 64};
alignas(16) constexpr float kEstimateNextWeights2[4] = {21.0f / 64, 43.0f / 64, 64.0f / 64, 64.0f / 64};
alignas(16) constexpr float kEstimateWeights3[8] = {0.0f / 64,  9.0f / 64,  18.0f / 64, 27.0f / 64,
                                                    37.0f / 64, 46.0f / 64, 55.0f / 64, 64.0f / 64};
alignas(16) constexpr float kEstimateNextWeights3[8] = {9.0f / 64,  18.0f / 64, 27.0f / 64, 37.0f / 64,
                                                        46.0f / 64, 55.0f / 64, 64.0f / 64, 64.0f / 64};

// Entries 4g .. 4g + 3 of one channel, (64 low + d W_k + 32) >> 6 (low
// (64 - W_k) + high W_k, rounded) computed as the integer part of
// low + 1/2 + d (W_k / 64), stored; returns d times the sum of each entry
// and the next one, that channel's share of the threshold positions.
template <int c>
inline vfloat4 channel_entries(vfloat4 half_up, vfloat4 d4, vfloat4 weights, vfloat4 next_weights, int32_t* out)
{
    const vfloat4 base(half_up.lane<c>()), along(d4.lane<c>());
    const vint4 entry = truncate_to_int(base + along * weights);
    const vint4 next = truncate_to_int(base + along * next_weights);
    store(entry, out);
    return int_to_float(entry + next) * along;
}

// The palette four entries at a time, one channel per vector, and threshold
// k as (entry k . d + entry k + 1 . d + 1) >> 1. Every value is exact in
// single precision (integers below 2^24, and multiples of 1/64 below 512),
// so the float lanes compute exactly the integer formulas, and the products
// may be summed in any order.
template <int C, int N>
void build_estimate_palette(vfloat4 low, vfloat4 high, EstimatePalette& pal)
{
    const vfloat4 d = high - low;
    const vfloat4 half_up = low + vfloat4(0.5f);
    storeu(truncate_to_int(d), pal.d);
    if (C == 3) pal.d[3] = 0;
    const float* weights = N == 8 ? kEstimateWeights3 : kEstimateWeights2;
    const float* next_weights = N == 8 ? kEstimateNextWeights3 : kEstimateNextWeights2;
    for (int g = 0; g < N / 4; ++g) {
        const vfloat4 w = vfloat4::load(weights + 4 * g), next = vfloat4::load(next_weights + 4 * g);
        const vfloat4 rg = channel_entries<0>(half_up, d, w, next, pal.entry[0] + 4 * g) +
                           channel_entries<1>(half_up, d, w, next, pal.entry[1] + 4 * g);
        vfloat4 ba = channel_entries<2>(half_up, d, w, next, pal.entry[2] + 4 * g);
        if (C == 4) ba = ba + channel_entries<3>(half_up, d, w, next, pal.entry[3] + 4 * g);
        store(shift_right<1>(truncate_to_int(rg + ba) + vint4(1)), pal.threshold + 4 * g);
    }
}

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
        const int idx = palette_index<N>(pal.threshold, v);
        const int32_t p[4] = {pal.entry[0][idx], pal.entry[1][idx], pal.entry[2][idx], C == 4 ? pal.entry[3][idx] : 0};
        uint32_t e;
        if (LUMA) {
            const uint8_t t[4] = {static_cast<uint8_t>(R[k]), static_cast<uint8_t>(G[k]), static_cast<uint8_t>(B[k]),
                                  static_cast<uint8_t>(A[k])};
            e = texel_error(p, t, true, w);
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

// Estimate of the listed texels against the palette over their bounding
// box.
template <int C, int N>
uint64_t estimate_listed_box(const TexelPlanes& planes, const uint8_t* list, uint32_t count, uint64_t bound,
                             bool luma_chroma, const uint32_t w[4])
{
    vfloat4 low, high;
    subset_box(planes, list, count, &low, &high);
    EstimatePalette pal;
    build_estimate_palette<C, N>(low, high, pal);
    return estimate_listed<C, N>(planes, list, count, pal, bound, luma_chroma, w);
}

// Estimate of subset s of a partition of the whole block.
template <int C, int N>
uint64_t estimate_partition_subset(const TexelPlanes& planes, const Bc7PartitionSplit& split, uint32_t subset,
                                   uint64_t bound, bool luma_chroma, const uint32_t w[4])
{
    const uint8_t* list = split.texels + (subset == 0 ? 0 : split.count0);
    const uint32_t count = subset == 0 ? split.count0 : 16u - split.count0;
    return estimate_listed_box<C, N>(planes, list, count, bound, luma_chroma, w);
}

// Estimate of a free-standing list of texels.
template <int C, int N>
uint64_t estimate_texels(const uint8_t* texels, uint32_t count, uint64_t bound, bool luma_chroma, const uint32_t w[4])
{
    TexelPlanes planes;
    load_texel_planes(planes, texels, count);
    uint8_t list[16];
    for (uint32_t k = 0; k < count; ++k) list[k] = static_cast<uint8_t>(k);
    return estimate_listed_box<C, N>(planes, list, count, bound, luma_chroma, w);
}

// True when the search visits position i, the stage winner being known.
inline bool position_visited(uint32_t i, uint32_t stage_winner, const Bc7Params& params)
{
    return !(params.partition_prefilter && i >= 14 && i <= 34 &&
             ((partition_follow_masks[partition_search_order[i]] >> (stage_winner + 1)) & 1u) == 0);
}

// Where a partition search stands: the best estimate so far, its partition,
// and the winner of the first stage (positions 0..13) once known.
struct PartitionSearchState {
    uint64_t best = ~0ull;
    uint32_t best_p = 0;
    uint32_t stage_winner = 0;
};

// Takes the estimate err of partition p at position i: the early
// partitions' factor, the best so far and the stage winner. False when the
// search ends here (partition 34 visited and not the best).
inline bool take_partition_estimate(uint32_t i, uint32_t p, uint64_t err, const Bc7Params& params,
                                    PartitionSearchState* state)
{
    if (p < 16) {
        err =
            static_cast<uint64_t>(static_cast<double>(params.early_partition_factor) * static_cast<double>(err) + 0.5);
    }
    if (err < state->best) {
        state->best = err;
        state->best_p = p;
    }
    if (p == 34 && state->best_p != 34) return false;
    if (i == 13) state->stage_winner = state->best_p;
    return true;
}

template <int C, int N>
uint32_t search_partitions(const uint8_t texels[64], const uint32_t weights[4], uint32_t n, const Bc7Params& params)
{
    TexelPlanes planes;
    load_texel_planes(planes, texels, 16);
    PartitionSearchState state;
    for (uint32_t i = 0; i < n && state.best != 0; ++i) {
        const uint32_t p = partition_search_order[i];
        if (!position_visited(i, state.stage_winner, params)) {
            if (i == 34) break;
            continue;
        }
        const Bc7PartitionSplit& split = kBc7Partition2Splits[p];
        uint64_t err = 0;
        for (uint32_t s = 0; s < 2 && err < state.best; ++s) {
            err += estimate_partition_subset<C, N>(planes, split, s, state.best, params.luma_chroma_metric, weights);
        }
        if (!take_partition_estimate(i, p, err, params, &state)) break;
    }
    return state.best_p;
}

// True when the early partitions' factor keeps every scaled error of a
// partition at least its unscaled error, in range: then a partition whose
// estimate reaches the best loses, whatever sum at or above the best its
// estimate gives.
bool early_factor_keeps_order(float factor)
{
    return factor >= 1.0f && factor <= 65536.0f;
}

// The next position after i that the search visits if it goes on, within
// the stretch whose visits are known at i (positions up to 13 come before
// the stage winner is known, positions 35 on only after partition 34 has
// won); n when there is none.
uint32_t next_visited_position(uint32_t i, uint32_t n, uint32_t stage_winner, const Bc7Params& params)
{
    const uint32_t stretch_end = i <= 13 ? 13 : (i <= 34 ? 34 : 63);
    for (uint32_t j = i + 1; j <= stretch_end && j < n; ++j) {
        if (position_visited(j, stage_winner, params)) return j;
    }
    return n;
}

// The same search with the estimates on lanes, for the plain metric with
// small weights when the early partitions' factor keeps the order. A
// partition's larger subset is estimated first, side by side with that of
// the next partition to be visited, and its smaller subset only when the
// larger one is below the best. Estimates that reach the best may stop
// there, since such a partition loses; the next partition's estimate,
// computed against the best of its time, stays valid, as the best only
// falls.
template <int C>
uint32_t search_partitions_lanes(const uint8_t texels[64], const uint32_t weights[4], uint32_t n,
                                 const Bc7Params& params)
{
    Bc7EstimateBlock block;
    load_estimate_block(texels, weights, block);
    PartitionSearchState state;
    uint32_t ahead_p = 64;  // the partition whose larger-subset estimate is ahead_sum
    uint64_t ahead_sum = 0;
    for (uint32_t i = 0; i < n && state.best != 0; ++i) {
        const uint32_t p = partition_search_order[i];
        if (!position_visited(i, state.stage_winner, params)) {
            if (i == 34) break;
            continue;
        }
        const uint64_t best = state.best;
        uint64_t err;
        if (ahead_p == p) {
            err = ahead_sum;
            ahead_p = 64;
        } else if (const uint32_t j = next_visited_position(i, n, state.stage_winner, params); j < n) {
            ahead_p = partition_search_order[j];
            estimate_larger_subsets_lanes(block, C, p, ahead_p, best, &err, &ahead_sum);
        } else {
            err = estimate_subset_lanes(block, C, p, true, 0, best);
        }
        if (err < best) err = estimate_subset_lanes(block, C, p, false, err, best);
        if (!take_partition_estimate(i, p, err, params, &state)) break;
    }
    return state.best_p;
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

uint32_t choose_partition(uint32_t mode, const uint8_t texels[64], const uint32_t weights[4], const Bc7Params& params)
{
    const uint32_t n = params.partition_limit < 64 ? params.partition_limit : 64;
    if (n <= 1) return 0;
    if (estimate_lanes_fit(params.luma_chroma_metric, weights, mode == 1 ? 3 : 4) &&
        early_factor_keeps_order(params.early_partition_factor)) {
        if (mode == 1) return search_partitions_lanes<3>(texels, weights, n, params);
        return search_partitions_lanes<4>(texels, weights, n, params);
    }
    if (mode == 1) return search_partitions<3, 8>(texels, weights, n, params);
    return search_partitions<4, 4>(texels, weights, n, params);
}

uint32_t choose_partition_reference(uint32_t mode, const uint8_t texels[64], const uint32_t weights[4],
                                    const Bc7Params& params)
{
    const uint32_t n = params.partition_limit < 64 ? params.partition_limit : 64;
    if (n <= 1) return 0;
    if (mode == 1) return search_partitions<3, 8>(texels, weights, n, params);
    return search_partitions<4, 4>(texels, weights, n, params);
}

}  // namespace TAVROLE_ISA
