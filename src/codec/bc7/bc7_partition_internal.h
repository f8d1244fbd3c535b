// BC7 partition search for the two-subset modes 1 and 7: visits the
// two-subset partitions in a fixed order of likelihood, estimates each one
// cheaply (endpoints at the subset's bounding box, indices by projection)
// and returns the best. Called by the block encoder before it optimises
// mode 1 or mode 7.
#pragma once
#include <cstdint>

#include "codec/bc7/bc7.h"
#include "simd/isa.h"

inline namespace TAVROLE_ISA {

extern const uint8_t partition_search_order[64];
extern const uint32_t partition_follow_masks[35];

// Mode 1 estimate of one subset (RGB, 3-bit palette over the bounding box).
// Returns as soon as the running error exceeds bound.
uint64_t estimate_subset_rgb(const uint8_t* texels, uint32_t count, uint64_t bound, bool luma_chroma,
                             const uint32_t weights[4]);

// Mode 7 estimate of one subset (RGBA, 2-bit palette over the bounding box).
uint64_t estimate_subset_rgba(const uint8_t* texels, uint32_t count, uint64_t bound, bool luma_chroma,
                              const uint32_t weights[4]);

// Picks the two-subset partition for mode 1 or 7. texels: 16 RGBA texels;
// weights: the effective channel weights.
uint32_t choose_partition(uint32_t mode, const uint8_t texels[64], const uint32_t weights[4], const Bc7Params& params);

// choose_partition with the estimates texel by texel even where the vector
// lanes apply: the reference the lane search must match.
uint32_t choose_partition_reference(uint32_t mode, const uint8_t texels[64], const uint32_t weights[4],
                                    const Bc7Params& params);

// Copies the texels of partition p's subsets 0 and 1 into subset0 and
// subset1 (increasing texel order); returns the size of subset 0.
uint32_t split_partition(uint32_t p, const uint8_t texels[64], uint8_t subset0[64], uint8_t subset1[64]);

}  // namespace TAVROLE_ISA
