// BC7 partition search. The estimate of a subset puts the endpoints at the
// corners of its bounding box and picks each texel's index by its projection
// on the box diagonal against precomputed midpoints, which costs one dot
// product and one palette distance per texel. The search visits partitions
// in order of how often they win, stops early when an estimate is exact or
// when the likely candidates are exhausted, and with the pre-filter only
// tries the less likely partitions that resemble the early winner.
#include "codec/bc7_partition.h"

#include "codec/bc7_optimizer.h"
#include "codec/bc7_tables.h"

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

// Shared body of both estimates: C colour channels, N palette entries.
template <int C, int N>
uint64_t estimate_subset(const uint8_t* texels, uint32_t count, uint64_t bound, bool luma_chroma,
                         const uint32_t weights[4], const uint8_t* table)
{
    int32_t lo[4] = {255, 255, 255, 255}, hi[4] = {0, 0, 0, 0};
    for (uint32_t k = 0; k < count; ++k) {
        for (int c = 0; c < C; ++c) {
            const int32_t v = texels[4 * k + c];
            if (v < lo[c]) lo[c] = v;
            if (v > hi[c]) hi[c] = v;
        }
    }
    int32_t palette[N][4] = {};
    int32_t d[C];
    for (int c = 0; c < C; ++c) d[c] = hi[c] - lo[c];
    int32_t dots[N];
    for (int k = 0; k < N; ++k) {
        const int32_t w = table[k];
        int32_t dot = 0;
        for (int c = 0; c < C; ++c) {
            palette[k][c] = (lo[c] * (64 - w) + hi[c] * w + 32) >> 6;
            dot += palette[k][c] * d[c];
        }
        dots[k] = dot;
    }
    int32_t thresholds[N - 1];
    for (int k = 0; k < N - 1; ++k) thresholds[k] = (dots[k] + dots[k + 1] + 1) >> 1;

    uint64_t err = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* t = texels + 4 * i;
        int32_t v = 0;
        for (int c = 0; c < C; ++c) v += t[c] * d[c];
        int index = 0;
        for (int k = N - 1; k >= 1; --k) {
            if (v >= thresholds[k - 1]) {
                index = k;
                break;
            }
        }
        err += texel_error(palette[index], t, luma_chroma, weights);
        if (C == 4) {
            const int32_t da = palette[index][3] - t[3];
            err += weights[3] * static_cast<uint32_t>(da * da);
        }
        if (err > bound) return err;
    }
    return err;
}

}  // namespace

uint64_t estimate_subset_rgb(const uint8_t* texels, uint32_t count, uint64_t bound, bool luma_chroma,
                             const uint32_t weights[4])
{
    return estimate_subset<3, 8>(texels, count, bound, luma_chroma, weights, kBc7Weights3);
}

uint64_t estimate_subset_rgba(const uint8_t* texels, uint32_t count, uint64_t bound, bool luma_chroma,
                              const uint32_t weights[4])
{
    return estimate_subset<4, 4>(texels, count, bound, luma_chroma, weights, kBc7Weights2);
}

uint32_t split_partition(uint32_t p, const uint8_t texels[64], uint8_t subset0[64], uint8_t subset1[64])
{
    uint32_t n0 = 0, n1 = 0;
    for (uint32_t k = 0; k < 16; ++k) {
        uint8_t* dst = kBc7Partitions2[p][k] == 0 ? subset0 + 4 * n0++ : subset1 + 4 * n1++;
        dst[0] = texels[4 * k];
        dst[1] = texels[4 * k + 1];
        dst[2] = texels[4 * k + 2];
        dst[3] = texels[4 * k + 3];
    }
    return n0;
}

uint32_t choose_partition(uint32_t mode, const uint8_t texels[64], const uint32_t weights[4],
                          const Bc7Params& params)
{
    const uint32_t n = params.partition_limit < 64 ? params.partition_limit : 64;
    if (n <= 1) return 0;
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
        uint8_t subset0[64], subset1[64];
        const uint32_t n0 = split_partition(p, texels, subset0, subset1);
        uint64_t err = 0;
        const uint8_t* subsets[2] = {subset0, subset1};
        const uint32_t counts[2] = {n0, 16 - n0};
        for (int s = 0; s < 2 && err < best; ++s) {
            err += mode == 1 ? estimate_subset_rgb(subsets[s], counts[s], best, params.luma_chroma_metric, weights)
                             : estimate_subset_rgba(subsets[s], counts[s], best, params.luma_chroma_metric, weights);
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
