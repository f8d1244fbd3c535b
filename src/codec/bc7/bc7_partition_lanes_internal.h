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

// One block as the lane estimate reads it, filled once per block and
// shared by every partition the search visits.
struct Bc7EstimateBlock {
    alignas(16) int32_t packed[16];  // texel k's R, G, B, A bytes as one little-endian word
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

// Mode 1 (RGB, 3-bit palette) and mode 7 (RGBA, 2-bit palette) estimates of
// the listed texels (count 1..16, block positions in increasing order).
// Return the full sum when it is at most bound. Above the bound: with
// exact_partial the running sum at the first texel where it exceeds bound,
// as the texel-by-texel estimate returns; otherwise any value above bound.
uint64_t estimate_listed_rgb_lanes(const Bc7EstimateBlock& block, const uint8_t* list, uint32_t count, uint64_t bound,
                                   bool exact_partial);
uint64_t estimate_listed_rgba_lanes(const Bc7EstimateBlock& block, const uint8_t* list, uint32_t count, uint64_t bound,
                                    bool exact_partial);

// Both subsets of a partition: the sum of their estimates when it is below
// bound, otherwise some value at or above bound (the work stops as soon as
// the running total reaches it).
uint64_t estimate_partition_rgb_lanes(const Bc7EstimateBlock& block, const Bc7PartitionSplit& split, uint64_t bound);
uint64_t estimate_partition_rgba_lanes(const Bc7EstimateBlock& block, const Bc7PartitionSplit& split, uint64_t bound);
