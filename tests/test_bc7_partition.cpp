// BC7 partition search: the limits, the stop after position 34, and the
// estimates' early return.
#include <gtest/gtest.h>

#include "codec/bc7/bc7.h"
#include "codec/bc7/bc7_partition_internal.h"
#include "codec/bc7/bc7_tables_internal.h"
#include "material/material_cook.h"

namespace {

// Subset 0 of partition p in one colour, subset 1 in another; the two are
// not corners of one box, so only partition p estimates exactly.
void two_colour_block(uint32_t p, uint8_t texels[64], uint8_t alpha0 = 255, uint8_t alpha1 = 255)
{
    // Red falls while green rises from one colour to the other, so the box corners (10, 10, 40)
    // and (200, 200, 40) match neither of them.
    const uint8_t colours[2][4] = {{200, 10, 40, alpha0}, {10, 200, 40, alpha1}};
    for (int k = 0; k < 16; ++k) {
        for (int c = 0; c < 4; ++c) texels[4 * k + c] = colours[kBc7Partitions2[p][k]][c];
    }
}

// Inverse of the search order: gives the position at which partition p is tried, or 64, one past
// the last position, if it is not in the table.
uint32_t position_of(uint32_t p)
{
    for (uint32_t i = 0; i < 64; ++i) {
        if (partition_search_order[i] == p) return i;
    }
    return 64;
}

class Bc7Partition : public ::testing::Test {
protected:
    static void SetUpTestSuite() { bc7_init_tables(); }
    Bc7Params params = material_bc7_params();
    const uint32_t weights[4] = {1, 1, 1, 4};
};

TEST_F(Bc7Partition, search_order_visits_every_partition_once)
{
    // With 64 entries below 64, the absence of a repeat also means that no partition is left out.
    bool seen[64] = {};
    for (uint32_t i = 0; i < 64; ++i) {
        ASSERT_FALSE(seen[partition_search_order[i]]);
        seen[partition_search_order[i]] = true;
    }
}

TEST_F(Bc7Partition, finds_an_exactly_matching_early_partition)
{
    // The first 14 positions form the early stage, whose partitions are tried without the
    // pre-filter, so an exact match there must win.
    for (uint32_t i = 0; i < 14; ++i) {
        const uint32_t p = partition_search_order[i];
        uint8_t texels[64];
        two_colour_block(p, texels);
        EXPECT_EQ(choose_partition(1, texels, weights, params), p) << "position " << i;
        // Different alpha per subset makes the mode 7 estimate depend on alpha as well as colour.
        two_colour_block(p, texels, 40, 250);
        EXPECT_EQ(choose_partition(7, texels, weights, params), p) << "position " << i;
    }
}

TEST_F(Bc7Partition, limit_of_zero_or_one_gives_partition_zero)
{
    uint8_t texels[64];
    two_colour_block(13, texels);
    for (uint32_t limit : {0u, 1u}) {
        params.partition_limit = limit;
        EXPECT_EQ(choose_partition(1, texels, weights, params), 0u);
        EXPECT_EQ(choose_partition(7, texels, weights, params), 0u);
    }
    // The limit counts positions in the search order, not partition numbers, which is why a limit
    // of 2 can already find partition 13.
    params.partition_limit = 2;
    EXPECT_EQ(choose_partition(1, texels, weights, params), 13u);
    two_colour_block(1, texels);
    EXPECT_NE(choose_partition(1, texels, weights, params), 1u);  // position 2 is out of reach
}

TEST_F(Bc7Partition, search_ends_after_position_34_unless_34_leads)
{
    // With the pre-filter off, only the stop in the search order can keep a matching partition
    // from being found.
    params.partition_prefilter = false;
    uint8_t texels[64];
    two_colour_block(34, texels);
    EXPECT_EQ(choose_partition(1, texels, weights, params), 34u);
    for (uint32_t p : {35u, 45u, 61u, 63u}) {
        // Guards the check below: a partition at an earlier position would be reached and chosen.
        ASSERT_GT(position_of(p), 34u);
        two_colour_block(p, texels);
        EXPECT_NE(choose_partition(1, texels, weights, params), p) << p;
    }
    // Partitions 16..31 sit at positions up to 34 and are reached without
    // the pre-filter.
    for (uint32_t p = 16; p < 32; ++p) {
        two_colour_block(p, texels);
        EXPECT_EQ(choose_partition(1, texels, weights, params), p) << p;
    }
}

TEST_F(Bc7Partition, prefilter_tries_only_partitions_that_follow_the_early_winner)
{
    int skipped = 0;
    for (uint32_t p : {19u, 9u, 20u, 5u, 18u, 12u, 30u, 25u, 33u, 34u}) {
        for (uint8_t alpha1 : {uint8_t(255), uint8_t(90)}) {
            uint8_t texels[64];
            two_colour_block(p, texels, 255, alpha1);
            // Equal alpha of 255 makes the block opaque and suits mode 1; alpha 90 in subset 1
            // calls for mode 7, so both modes go through the pre-filter.
            const uint32_t mode = alpha1 == 255 ? 1 : 7;
            // The winner of the first 14 positions decides.
            params.partition_limit = 14;
            const uint32_t stage_winner = choose_partition(mode, texels, weights, params);
            params.partition_limit = 64;
            // Bit w + 1 of a partition's mask tells whether it is tried after early winner w. If
            // partition 13 leads, bit 14 decides.
            const bool follows = (partition_follow_masks[p] >> (stage_winner + 1)) & 1u;
            const uint32_t chosen = choose_partition(mode, texels, weights, params);
            // Checks both directions: a partition that follows matches exactly and must win, and
            // one that does not follow must not be chosen.
            EXPECT_EQ(chosen == p, follows) << "partition " << p << " after early winner " << stage_winner;
            skipped += follows ? 0 : 1;
        }
    }
    // At least one partition has to be skipped, or the loop would pass without the pre-filter
    // having any effect.
    EXPECT_GT(skipped, 0);
    // Partitions whose mask has every bit set are always tried.
    for (uint32_t p : {29u, 8u, 4u, 31u, 22u, 17u, 11u, 24u, 28u, 27u, 32u}) {
        uint8_t texels[64];
        two_colour_block(p, texels);
        EXPECT_EQ(choose_partition(1, texels, weights, params), p) << p;
    }
}

TEST_F(Bc7Partition, estimates_return_early_above_the_bound)
{
    uint8_t texels[64];
    for (int k = 0; k < 16; ++k) {
        // The wrap at 256 scatters the colours, so they do not lie on one line and the estimates
        // stay above zero. Texel 0 is (0, 91, 182, 17), since 273 wraps to 17.
        for (int c = 0; c < 4; ++c) texels[4 * k + c] = static_cast<uint8_t>((k * 37 + c * 91) % 256);
    }
    const uint64_t full_rgb = estimate_subset_rgb(texels, 16, ~0ull, false, weights);
    const uint64_t full_rgba = estimate_subset_rgba(texels, 16, ~0ull, false, weights);
    ASSERT_GT(full_rgb, 0u);
    ASSERT_GT(full_rgba, 0u);
    // With a bound of 0 the sum stops soon after the first nonzero error, so the result lies above
    // the bound but below the full sum.
    const uint64_t early_rgb = estimate_subset_rgb(texels, 16, 0, false, weights);
    const uint64_t early_rgba = estimate_subset_rgba(texels, 16, 0, false, weights);
    EXPECT_GT(early_rgb, 0u);
    EXPECT_LT(early_rgb, full_rgb);
    EXPECT_GT(early_rgba, 0u);
    EXPECT_LT(early_rgba, full_rgba);
    // A bound just below the full sum returns the full sum.
    EXPECT_EQ(estimate_subset_rgb(texels, 16, full_rgb - 1, false, weights), full_rgb);
}

TEST_F(Bc7Partition, estimate_of_two_box_corners_is_exact)
{
    uint8_t texels[16];
    // Each channel of a is below that of b, so the two colours are the minimum and maximum corners
    // of their box and both are hit exactly.
    const uint8_t a[4] = {0, 50, 100, 20}, b[4] = {255, 150, 200, 220};
    for (int k = 0; k < 4; ++k) {
        for (int c = 0; c < 4; ++c) texels[4 * k + c] = k % 2 ? a[c] : b[c];
    }
    EXPECT_EQ(estimate_subset_rgb(texels, 4, ~0ull, false, weights), 0u);
    EXPECT_EQ(estimate_subset_rgba(texels, 4, ~0ull, false, weights), 0u);
    EXPECT_EQ(estimate_subset_rgb(texels, 4, ~0ull, true, weights), 0u);
}

}  // namespace
