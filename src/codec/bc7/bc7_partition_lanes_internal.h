// BC7 partition estimates four texels at a time: the partition search's
// estimate of one subset (palette over the subset's bounding box, indices by
// projection against the midpoints between neighbouring entries) on vector
// lanes, giving the same sums as the texel-by-texel estimate of
// bc7_partition.cpp. Called by the partition search for the plain metric
// with small channel weights, where every per-texel error is an exact float
// integer; the texel-by-texel estimate covers the rest.
#pragma once
#include <cstdint>

#include "codec/bc7/bc7_tables_internal.h"
#include "simd/simd.h"
#include "simd/isa.h"

inline namespace TAVROLE_ISA {

// One block as the lane estimate reads it, filled once per block and
// shared by every partition the search visits.
struct Bc7EstimateBlock {
    alignas(16) int32_t packed[16];  // texel k's R, G, B, A bytes as one little-endian word
    const uint8_t (*lists)[2][16];   // the padded subset lists of every partition (Bc7Tables)
    vfloat4 weight[4];               // the effective channel weights, broadcast
    // The bounding box of any texels among k = 4g .. 4g + 3, by the mask of
    // their bits k - 4g: smallest and largest R, G, B, A in lanes; an empty
    // mask gives 255 and 0.
    vfloat4 box_low[4][16];
    vfloat4 box_high[4][16];
};

// Fills the estimate's view of 16 RGBA texels and the channel weights.
void load_estimate_block(const uint8_t texels[64], const uint32_t weights[4], Bc7EstimateBlock& block);

// True when the lane estimate gives the texel-by-texel sums: plain metric,
// and weights of the counted channels (3, or 4 with alpha) summing to at
// most 256, so that a texel's weighted error stays below 2^24.
bool estimate_lanes_fit(bool luma_chroma, const uint32_t weights[4], uint32_t channels);

// The estimates of the larger subsets (subset 0 on a tie) of partitions a
// and b (channels 3: mode 1, 4: mode 7), computed side by side: each
// the full sum when it is below bound, otherwise some value at or above
// bound (its work stops as soon as its running sum reaches bound).
void estimate_larger_subsets_lanes(const Bc7EstimateBlock& block, uint32_t channels, uint32_t a, uint32_t b,
                                   uint64_t bound, uint64_t* sum_a, uint64_t* sum_b);

// before plus the estimate of a partition's larger or smaller subset: the
// full total when it is below bound, otherwise some value at or above
// bound.
uint64_t estimate_subset_lanes(const Bc7EstimateBlock& block, uint32_t channels, uint32_t partition, bool larger,
                               uint64_t before, uint64_t bound);

}  // namespace TAVROLE_ISA
