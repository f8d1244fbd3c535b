// BC7 encoder tables: the format's own tables (mode descriptions, weights,
// partition maps, anchors; generated from the format description into
// bc7_format_tables.cpp), the least-squares weight terms, and the lookup
// tables built once per process on first use (quantisation decision points,
// exact one-colour encodings of modes 1 and 7, the coarse mode 6 endpoint
// table), handed out read-only by bc7_tables(). Read by the endpoint
// optimiser, the partition search, the block writer and the mode 5 alpha fit.
#pragma once
#include <cstdint>

#include "simd/isa.h"

inline namespace TAVROLE_ISA {

enum class Bc7PbitKind : uint8_t { none, per_endpoint, shared_per_subset };

struct Bc7ModeInfo {
    uint8_t subsets;
    uint8_t partition_bits;
    uint8_t rotation_bits;
    uint8_t index_selector_bits;
    uint8_t color_bits;
    uint8_t alpha_bits;
    Bc7PbitKind pbit;
    uint8_t index_bits;
    uint8_t secondary_index_bits;
};

// Least-squares terms of one interpolation weight w = W / 64. The first three
// are the exact values rounded to six decimals, the last is exact.
struct WeightTerms {
    float w_squared;
    float w_one_minus_w;
    float one_minus_w_squared;
    float w;
};

extern const Bc7ModeInfo kBc7Modes[8];
extern const uint8_t kBc7Weights2[4];
extern const uint8_t kBc7Weights3[8];
extern const uint8_t kBc7Weights4[16];
extern const WeightTerms kWeightTerms2[4];
extern const WeightTerms kWeightTerms3[8];
extern const WeightTerms kWeightTerms4[16];
extern const uint8_t kBc7Partitions2[64][16];
extern const uint8_t kBc7Partitions3[64][16];
extern const uint8_t kBc7Anchor2Subset1[64];
extern const uint8_t kBc7Anchor3Subset1[64];
extern const uint8_t kBc7Anchor3Subset2[64];

// A two-subset partition as texel lists: texels[0 .. count0) are subset 0,
// the rest subset 1, each in increasing texel order; bit k of subset1_mask
// is set when texel k is in subset 1.
struct Bc7PartitionSplit {
    uint8_t texels[16];
    uint16_t count0;
    uint16_t subset1_mask;
};
extern const Bc7PartitionSplit kBc7Partition2Splits[64];

// Bits 0..15 the squared error, bits 16..23 the low endpoint value, bits
// 24..31 the high endpoint value (values without p-bit).
using OneColorEntry = uint32_t;

inline uint32_t one_color_error(OneColorEntry e)
{
    return e & 0xFFFFu;
}
inline uint8_t one_color_low(OneColorEntry e)
{
    return static_cast<uint8_t>(e >> 16);
}
inline uint8_t one_color_high(OneColorEntry e)
{
    return static_cast<uint8_t>(e >> 24);
}

}  // namespace TAVROLE_ISA

// The lookup tables are data, the same on every vector path: one set per
// process, built by baseline code (bc7_tables.cpp is compiled once) and read
// by every path.
struct Bc7Tables {
    OneColorEntry mode1_one_color[256][2];     // [colour][shared p-bit]
    OneColorEntry mode7_one_color[256][2][2];  // [colour][high p-bit][low p-bit]
    float mode1_thresholds[64][2];             // [6-bit value][p-bit]
    float mode5_thresholds[128];               // [7-bit value]
    float mode7_thresholds[32][2];             // [5-bit value][p-bit]
    uint8_t mode6_coarse[2048][2];             // [level of a 0..1 value][p-bit]
    // [partition][subset]: the subset's texels as kBc7Partition2Splits lists
    // them, padded to 16 entries with its last texel, so that a group of
    // listed texels can be read whole wherever the list ends.
    uint8_t partition2_lists[64][2][16];
    bool tables_ready;
};

// The process-wide lookup tables, built by the first call from any thread
// (the others wait for it) and never changed afterwards.
const Bc7Tables& bc7_tables();

inline namespace TAVROLE_ISA {

// Expansions of 6- and 7-bit endpoint values to 8 bits.
inline uint32_t expand6(uint32_t v)
{
    return (v << 2) | (v >> 4);
}
inline uint32_t expand7(uint32_t v)
{
    return (v << 1) | (v >> 6);
}

}  // namespace TAVROLE_ISA
