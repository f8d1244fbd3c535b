// BC7 partition estimates on vector lanes. A subset's box comes from
// per-block tables of the boxes of every group of four texels; its listed
// texels are gathered four at a time into channel vectors (the last group
// padded with copies of the last texel, whose errors are dropped). Two
// subsets are estimated side by side where the search has two to do, so
// that their long chains of dependent steps overlap. Each texel's
// projection v = t . d on the box diagonal d picks its palette entry: v at
// or above the midpoint (D_k + D_k+1) / 2 of the entries' own projections
// D_k moves it past entry k, which is the integer rule v >= (D_k + D_k+1 +
// 1) >> 1 of the texel-by-texel estimate, since v and D are integers. The
// entry's weight is then the sum of the weight steps it moved past, and the
// entry itself (64 low + d W + 32) >> 6 the integer part of low + 1/2 +
// d (W / 64). Every value is an integer or a multiple of 1/64 well inside
// the 24 bits of a float, so each float operation here is exact and the
// sums equal the integer ones in any order.
#include "codec/bc7/bc7_partition_lanes_internal.h"

#include <bit>
#include <cstring>
#include "simd/isa.h"

inline namespace TAVROLE_ISA {

namespace {

// The weight W_k / 64 of each palette entry, and the step W_k+1 - W_k (over
// 64) from one entry to the next, for the 3-bit (8 entries) and 2-bit (4
// entries) palettes.
alignas(16) constexpr float kEntryWeights8[8] = {0.0f / 64,  9.0f / 64,  18.0f / 64, 27.0f / 64,
                                                 37.0f / 64, 46.0f / 64, 55.0f / 64, 64.0f / 64};
constexpr float kWeightSteps8[7] = {9.0f / 64, 9.0f / 64, 9.0f / 64, 10.0f / 64, 9.0f / 64, 9.0f / 64, 9.0f / 64};
alignas(16) constexpr float kEntryWeights4[4] = {0.0f / 64, 21.0f / 64, 43.0f / 64, 64.0f / 64};
constexpr float kWeightSteps4[3] = {21.0f / 64, 22.0f / 64, 21.0f / 64};

template <int N>
constexpr const float* entry_weights()
{
    return N == 8 ? kEntryWeights8 : kEntryWeights4;
}

template <int N>
constexpr const float* weight_steps()
{
    return N == 8 ? kWeightSteps8 : kWeightSteps4;
}

// One subset's palette as the lane loop reads it, every value broadcast to
// all lanes of V.
template <int C, int N, typename V = vfloat4>
struct LanePalette {
    V d[C];          // high - low per channel
    V half_up[C];    // low + 1/2 per channel
    V split[N - 1];  // (D_k + D_k+1) / 2: projections at or above it lie past entry k
};

// The listed texels gathered into channel vectors of V, V::width texels to
// a vector.
template <int C, typename V>
struct ListedTexels {
    V t[16 / V::width][C];  // vector h, channel c
    uint32_t groups;        // vectors in use
};

// The palette over the box low .. high: the broadcast diagonal and rounding
// base, and the midpoints between the entries' projections on the diagonal
// (entries four at a time in the lanes, each projection summed exactly).
template <int C, int N, typename V>
void build_lane_palette(vfloat4 low, vfloat4 high, LanePalette<C, N, V>& pal)
{
    const vfloat4 d = high - low, half_up = low + vfloat4(0.5f);
    vfloat4 d_lanes[4], half_up_lanes[4];
    d_lanes[0] = vfloat4(d.lane<0>());
    d_lanes[1] = vfloat4(d.lane<1>());
    d_lanes[2] = vfloat4(d.lane<2>());
    half_up_lanes[0] = vfloat4(half_up.lane<0>());
    half_up_lanes[1] = vfloat4(half_up.lane<1>());
    half_up_lanes[2] = vfloat4(half_up.lane<2>());
    if (C == 4) {
        d_lanes[C - 1] = vfloat4(d.lane<3>());
        half_up_lanes[C - 1] = vfloat4(half_up.lane<3>());
    }
#pragma GCC unroll 4
    for (int c = 0; c < C; ++c) {
        pal.d[c] = V(d_lanes[c].lane<0>());
        pal.half_up[c] = V(half_up_lanes[c].lane<0>());
    }
    alignas(16) float dots[N];
#pragma GCC unroll 2
    for (int g = 0; g < N / 4; ++g) {
        const vfloat4 w = vfloat4::load(entry_weights<N>() + 4 * g);
        vfloat4 dot = vfloat4::zero();
#pragma GCC unroll 4
        for (int c = 0; c < C; ++c) {
            const vfloat4 entry = int_to_float(truncate_to_int(half_up_lanes[c] + d_lanes[c] * w));
            dot = dot + entry * d_lanes[c];
        }
        store(dot, dots + 4 * g);
    }
    // Each midpoint from two single lanes: a vector load across the two
    // stores would wait for both to land.
#pragma GCC unroll 8
    for (int k = 0; k < N - 1; ++k) pal.split[k] = V((dots[k] + dots[k + 1]) * 0.5f);
}

// Listed texels first .. first + 3 as packed words (the list is padded, so
// positions past the subset's count repeat its last texel).
inline vint4 gather_group(const Bc7EstimateBlock& block, const uint8_t* list, uint32_t first)
{
    return vint4(block.packed[list[first]], block.packed[list[first + 1]], block.packed[list[first + 2]],
                 block.packed[list[first + 3]]);
}

// Channel c of four (or eight) packed texels as floats.
template <int c, typename Int>
inline auto channel_of(Int packed)
{
    if (c == 3) return int_to_float(shift_right_logical<24>(packed));
    return int_to_float(shift_right_logical<8 * c>(packed) & Int(0xFF));
}

// Listed texels first .. first + V::width - 1 as packed words, as
// gather_group.
template <typename V>
inline typename V::int_type gather_texels(const Bc7EstimateBlock& block, const uint8_t* list, uint32_t first)
{
    if constexpr (V::width == 8) {
        return vint8(gather_group(block, list, first), gather_group(block, list, first + 4));
    } else {
        return gather_group(block, list, first);
    }
}

// Gathers the listed texels (count 1..16, the list padded to 16) into
// channel vectors.
template <int C, typename V>
void gather_listed(const Bc7EstimateBlock& block, const uint8_t* list, uint32_t count, ListedTexels<C, V>& listed)
{
    listed.groups = (count + V::width - 1) / V::width;
    uint32_t g = 0;
    do {
        const auto packed = gather_texels<V>(block, list, V::width * g);
        listed.t[g][0] = channel_of<0>(packed);
        listed.t[g][1] = channel_of<1>(packed);
        listed.t[g][2] = channel_of<2>(packed);
        if (C == 4) listed.t[g][C - 1] = channel_of<3>(packed);
    } while (++g < listed.groups);
}

// The bounding box of the texels of a mask (bit k for texel k), R, G, B, A
// in lanes, from the boxes of its four groups of four.
inline void mask_box(const Bc7EstimateBlock& block, uint32_t mask, vfloat4* low, vfloat4* high)
{
    const uint32_t m0 = mask & 15, m1 = (mask >> 4) & 15, m2 = (mask >> 8) & 15, m3 = (mask >> 12) & 15;
    *low = min(min(block.box_low[0][m0], block.box_low[1][m1]), min(block.box_low[2][m2], block.box_low[3][m3]));
    *high = max(max(block.box_high[0][m0], block.box_high[1][m1]), max(block.box_high[2][m2], block.box_high[3][m3]));
}

// The weight share W / 64 of each lane's entry: the steps of the midpoints
// its projection v reaches, summed as a tree (exact: multiples of 1/64).
template <int N, typename V>
inline V entry_share(V v, const V* split)
{
    const float* step = weight_steps<N>();
    const auto past = [&](int k) { return keep_where(v >= split[k], V(step[k])); };
    if (N == 4) return (past(0) + past(1)) + past(2);
    return ((past(0) + past(1)) + (past(2) + past(3))) + ((past(4) + past(5)) + past(6));
}

// The weighted errors of four texels against their palette entries, the
// channels summed as a tree (exact: integers below 2^24).
template <int C, int N, typename V>
inline typename V::int_type group_errors(const V* t, const LanePalette<C, N, V>& pal, const V* weight)
{
    V v = t[0] * pal.d[0] + t[1] * pal.d[1];
    v = C == 4 ? v + (t[2] * pal.d[2] + t[3] * pal.d[3]) : v + t[2] * pal.d[2];
    const V share = entry_share<N>(v, pal.split);
    V e[4];
#pragma GCC unroll 4
    for (int c = 0; c < C; ++c) {
        const V diff = int_to_float(truncate_to_int(pal.half_up[c] + pal.d[c] * share)) - t[c];
        e[c] = (diff * diff) * weight[c];
    }
    return truncate_to_int(C == 4 ? (e[0] + e[1]) + (e[2] + e[3]) : (e[0] + e[1]) + e[2]);
}

// One subset of a partition made ready for its texel groups: its texels
// gathered and its palette built, V::width texels to a vector.
template <int C, int N, typename V>
struct ReadySubset {
    ListedTexels<C, V> listed;
    LanePalette<C, N, V> pal;
    V weight[C];  // the channel weights, broadcast
    uint32_t count;
};

template <int C, int N, typename V>
void ready_subset(const Bc7EstimateBlock& block, const uint8_t* list, uint32_t count, uint32_t mask,
                  ReadySubset<C, N, V>& subset)
{
    vfloat4 low, high;
    mask_box(block, mask, &low, &high);
    gather_listed<C>(block, list, count, subset.listed);
    build_lane_palette<C, N>(low, high, subset.pal);
    for (int c = 0; c < C; ++c) {
        if constexpr (V::width == 8) {
            subset.weight[c] = vfloat8(block.weight[c], block.weight[c]);
        } else {
            subset.weight[c] = block.weight[c];
        }
    }
    subset.count = count;
}

// Vector g's errors of a ready subset, lanes past its count zero.
template <int C, int N, typename V>
inline typename V::int_type subset_group_errors(const ReadySubset<C, N, V>& subset, uint32_t g)
{
    using Int = typename V::int_type;
    const Int e = group_errors<C, N>(subset.listed.t[g], subset.pal, subset.weight);
    if (V::width * g + V::width <= subset.count) return e;
    return select(lanes_past<V>(static_cast<int>(subset.count), static_cast<int>(V::width * g)), Int::zero(), e);
}

// The larger and the smaller subset of a partition (subset 0 counts as the
// larger on a tie): list, count and mask.
struct SubsetOfSplit {
    const uint8_t* list;
    uint32_t count;
    uint32_t mask;
};

inline SubsetOfSplit subset_of_split(const Bc7EstimateBlock& block, uint32_t partition, bool larger)
{
    const Bc7PartitionSplit& split = kBc7Partition2Splits[partition];
    const uint32_t count0 = split.count0, count1 = 16 - split.count0;
    const uint32_t mask1 = split.subset1_mask, mask0 = ~mask1 & 0xFFFFu;
    const bool take0 = (count0 >= count1) == larger;
    const uint8_t(*lists)[16] = block.lists[partition];
    return take0 ? SubsetOfSplit{lists[0], count0, mask0} : SubsetOfSplit{lists[1], count1, mask1};
}

// Two subsets side by side, so that their chains of dependent steps
// overlap: both made ready, then their vectors of texels taken in turn,
// each stopping as soon as its running sum reaches bound. With eight texels
// to a vector the sums are held against bound after every two groups of
// four instead of every group: a sum that stops reaches bound either way,
// and one that runs to the end is the same integer sum.
template <int C, int N, typename V>
void estimate_two(const Bc7EstimateBlock& block, const SubsetOfSplit& a, const SubsetOfSplit& b, uint64_t bound,
                  uint64_t* sum_a, uint64_t* sum_b)
{
    using Int = typename V::int_type;
    ReadySubset<C, N, V> ra, rb;
    ready_subset<C, N>(block, a.list, a.count, a.mask, ra);
    ready_subset<C, N>(block, b.list, b.count, b.mask, rb);
    Int total_a = Int::zero(), total_b = Int::zero();
    bool more_a = true, more_b = true;
    for (uint32_t g = 0; more_a || more_b; ++g) {
        if (more_a) total_a = total_a + subset_group_errors(ra, g);
        if (more_b) total_b = total_b + subset_group_errors(rb, g);
        more_a = more_a && g + 1 < ra.listed.groups && unsigned_lane_sum(total_a) < bound;
        more_b = more_b && g + 1 < rb.listed.groups && unsigned_lane_sum(total_b) < bound;
    }
    *sum_a = unsigned_lane_sum(total_a);
    *sum_b = unsigned_lane_sum(total_b);
}

// One subset's sum added to before, stopping as soon as the total reaches
// bound.
template <int C, int N>
uint64_t estimate_one(const Bc7EstimateBlock& block, const SubsetOfSplit& a, uint64_t before, uint64_t bound)
{
    ReadySubset<C, N, vfloat4> ra;
    ready_subset<C, N>(block, a.list, a.count, a.mask, ra);
    vint4 total = vint4::zero();
    for (uint32_t g = 0; g < ra.listed.groups; ++g) {
        total = total + subset_group_errors(ra, g);
        if (g + 1 < ra.listed.groups && before + unsigned_lane_sum(total) >= bound) break;
    }
    return before + unsigned_lane_sum(total);
}

}  // namespace

void load_estimate_block(const uint8_t texels[64], const uint32_t weights[4], Bc7EstimateBlock& block)
{
    static_assert(std::endian::native == std::endian::little, "texel bytes read as little-endian words");
    std::memcpy(block.packed, texels, 64);
    block.lists = bc7_tables().partition2_lists;
    for (int c = 0; c < 4; ++c) block.weight[c] = vfloat4(static_cast<float>(weights[c]));
    // Each group's boxes, every mask from the mask without its lowest bit.
    for (uint32_t g = 0; g < 4; ++g) {
        vfloat4 t[4];
        for (uint32_t i = 0; i < 4; ++i) t[i] = int_to_float(vint4::load_bytes(texels + 16 * g + 4 * i));
        vfloat4* low = block.box_low[g];
        vfloat4* high = block.box_high[g];
        low[0] = vfloat4(255.0f);
        high[0] = vfloat4(0.0f);
#pragma GCC unroll 16
        for (uint32_t m = 1; m < 16; ++m) {
            const vfloat4 texel = t[std::countr_zero(m)];
            low[m] = min(low[m & (m - 1)], texel);
            high[m] = max(high[m & (m - 1)], texel);
        }
    }
}

bool estimate_lanes_fit(bool luma_chroma, const uint32_t weights[4], uint32_t channels)
{
    uint64_t sum = 0;
    for (uint32_t c = 0; c < channels; ++c) sum += weights[c];
    return !luma_chroma && sum <= 256;
}

void estimate_larger_subsets_lanes(const Bc7EstimateBlock& block, uint32_t channels, uint32_t a, uint32_t b,
                                   uint64_t bound, uint64_t* sum_a, uint64_t* sum_b)
{
    // Eight texels to a vector where that is one register.
    using V = vfloat_wide;
    const SubsetOfSplit larger_a = subset_of_split(block, a, true), larger_b = subset_of_split(block, b, true);
    if (channels == 3) {
        estimate_two<3, 8, V>(block, larger_a, larger_b, bound, sum_a, sum_b);
    } else {
        estimate_two<4, 4, V>(block, larger_a, larger_b, bound, sum_a, sum_b);
    }
}

uint64_t estimate_subset_lanes(const Bc7EstimateBlock& block, uint32_t channels, uint32_t partition, bool larger,
                               uint64_t before, uint64_t bound)
{
    const SubsetOfSplit subset = subset_of_split(block, partition, larger);
    if (channels == 3) return estimate_one<3, 8>(block, subset, before, bound);
    return estimate_one<4, 4>(block, subset, before, bound);
}

}  // namespace TAVROLE_ISA
