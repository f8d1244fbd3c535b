// BC7 encoder: the fast path against the reference path on many blocks and
// parameter sets. The reference path runs every stage texel by texel and
// channel by channel as plainly written (partition estimates, endpoint
// rounding through the lookup tables, selector search, least-squares sums,
// power iteration, selector nudges), without the vector lanes, the
// candidates made ahead, the early stops or the memory of scored
// candidates; every shortcut of the fast path must leave all 16 bytes and
// the report unchanged.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "codec/bc7/bc7.h"
#include "codec/bc7/bc7_encoder_internal.h"
#include "codec/bc7/bc7_endpoint_fit_internal.h"
#include "codec/bc7/bc7_optimizer_internal.h"
#include "codec/bc7/bc7_partition_internal.h"
#include "codec/bc7/bc7_quantize_internal.h"
#include "material/material_cook.h"
#include "test_random.h"

namespace {

uint8_t clamp_byte(float v)
{
    v = v < 0.0f ? 0.0f : (v > 255.0f ? 255.0f : v);
    return static_cast<uint8_t>(std::lrintf(v));
}

// One block of a content class chosen by kind: flat, near-flat, gradient,
// noise, sharp two- and three-colour edges, few-colour mixes, extremes,
// random bytes; alpha opaque, cook-style (ao or emission), an edge, a
// gradient or free.
void make_block(Random& rng, uint32_t kind, uint8_t t[64])
{
    float base[4], dx[4], dy[4];
    uint8_t colours[3][4];
    for (int c = 0; c < 4; ++c) {
        base[c] = rng.range(0.0f, 255.0f);
        dx[c] = rng.range(-40.0f, 40.0f);
        dy[c] = rng.range(-40.0f, 40.0f);
        for (auto& colour : colours) colour[c] = rng.byte();
    }
    const float amplitude = static_cast<float>(1 << rng.range(0, 8));
    const float angle = rng.range(0.0f, 6.2831853f), offset = rng.range(-1.5f, 1.5f), width = rng.range(0.5f, 2.5f);
    const uint8_t extremes[8] = {0, 1, 2, 127, 128, 253, 254, 255};
    for (int k = 0; k < 16; ++k) {
        const float x = static_cast<float>(k % 4), y = static_cast<float>(k / 4);
        const float along = (x - 1.5f) * std::cos(angle) + (y - 1.5f) * std::sin(angle);
        const int side = along <= offset ? 0 : (along <= offset + width ? 1 : 2);
        for (int c = 0; c < 3; ++c) {
            uint8_t v;
            switch (kind % 9) {
            case 0: v = colours[0][c]; break;
            case 1: v = clamp_byte(base[c] + static_cast<float>(rng.range(-2, 2))); break;
            case 2: v = clamp_byte(base[c] + dx[c] * x + dy[c] * y); break;
            case 3: v = clamp_byte(base[c] + rng.range(-amplitude, amplitude)); break;
            case 4: v = colours[side == 0 ? 0 : 1][c]; break;
            case 5: v = colours[side][c]; break;
            case 6: v = colours[rng.below(3)][c]; break;
            case 7: v = extremes[rng.below(8)]; break;
            default: v = rng.byte(); break;
            }
            t[4 * k + c] = v;
        }
        switch ((kind / 9) % 5) {
        case 0: t[4 * k + 3] = 255; break;
        case 1: t[4 * k + 3] = clamp_byte(127.0f * (0.6f + 0.05f * x)); break;
        case 2: t[4 * k + 3] = side == 0 ? colours[0][3] : colours[1][3]; break;
        case 3: t[4 * k + 3] = clamp_byte(base[3] + dx[3] * x + dy[3] * y); break;
        default: t[4 * k + 3] = rng.byte(); break;
        }
    }
}

std::vector<uint8_t> make_blocks(size_t count, uint64_t seed)
{
    Random rng{seed};
    std::vector<uint8_t> blocks(count * 64);
    for (size_t b = 0; b < count; ++b) make_block(rng, static_cast<uint32_t>(b % 45), blocks.data() + 64 * b);
    return blocks;
}

// Encodes every block both ways; the bytes and the reports must agree.
void expect_paths_agree(const std::vector<uint8_t>& blocks, const Bc7Params& params, const char* what)
{
    for (size_t b = 0; b < blocks.size() / 64; ++b) {
        uint8_t fast[16], reference[16];
        std::memset(fast, 0xA5, 16);
        std::memset(reference, 0xA5, 16);
        Bc7BlockReport fast_report, reference_report;
        bc7_encode_block_report(fast, blocks.data() + 64 * b, params, &fast_report);
        bc7_encode_block_reference(reference, blocks.data() + 64 * b, params, &reference_report);
        ASSERT_EQ(std::memcmp(fast, reference, 16), 0) << what << ", block " << b;
        ASSERT_EQ(fast_report.mode, reference_report.mode) << what << ", block " << b;
        ASSERT_EQ(fast_report.raw_error, reference_report.raw_error) << what << ", block " << b;
        ASSERT_EQ(fast_report.scaled_error, reference_report.scaled_error) << what << ", block " << b;
    }
}

// A parameter set drawn at random around the cook's: every switch, search
// levels 0..5, small and large weights, and factors that reorder modes and
// partitions.
Bc7Params random_params(Random& rng)
{
    Bc7Params p = material_bc7_params();
    const uint32_t mode_sets[] = {0xFFFFFFFFu, 0x40u, 0x42u, 0xE0u, 0x60u, 0xC0u, 0xA0u, 0x02u};
    p.enabled_modes = mode_sets[rng.below(8)];
    const uint32_t limits[] = {64, 64, 0, 1, 2, 14, 20, 35, 40};
    p.partition_limit = limits[rng.below(9)];
    const uint32_t weight_sets[][4] = {{1, 1, 1, 4},
                                       {1, 1, 1, 1},
                                       {2, 3, 1, 8},
                                       {7, 200, 3, 40},
                                       {300, 1, 1, 1},
                                       {1, 1, 1, 253},
                                       {1000, 1000, 1000, 1000}};
    std::memcpy(p.channel_weights, weight_sets[rng.below(7)], sizeof(p.channel_weights));
    p.search_level = static_cast<uint32_t>(rng.below(6));
    p.luma_chroma_metric = rng.below(4) == 0;
    p.least_squares_refit = rng.below(5) != 0;
    p.partition_prefilter = rng.below(3) != 0;
    p.always_alpha_path = rng.below(6) == 0;
    p.use_fixed_selectors = rng.below(8) == 0;
    for (auto& s : p.fixed_selectors) s = static_cast<uint8_t>(rng.below(17));
    p.coarse_mode6_endpoints = rng.below(6) == 0;
    p.mode1_pbit_from_brightness = rng.below(6) == 0;
    const float factors[] = {1.0f, 1.0f, 1.0f, 0.5f, 0.999f, 1.25f, 3.0f, 0.0f, 70000.0f};
    p.pbit_one_factor = factors[rng.below(7)];
    p.mode1_factor = factors[rng.below(9)];
    p.mode5_factor = factors[rng.below(9)];
    p.mode6_factor = factors[rng.below(9)];
    p.mode7_factor = factors[rng.below(9)];
    p.early_partition_factor = factors[rng.below(9)];
    return p;
}

class Bc7Paths : public ::testing::Test {
protected:
    static void SetUpTestSuite() { bc7_init_tables(); }
};

TEST_F(Bc7Paths, cook_parameters_give_the_same_blocks_on_both_paths)
{
    expect_paths_agree(make_blocks(20000, 0xB7C7), material_bc7_params(), "cook parameters");
}

TEST_F(Bc7Paths, random_parameters_give_the_same_blocks_on_both_paths)
{
    Random rng{0x5EED};
    const std::vector<uint8_t> blocks = make_blocks(450, 0xB10C);
    for (int set = 0; set < 80; ++set) {
        const Bc7Params params = random_params(rng);
        expect_paths_agree(blocks, params, ("parameter set " + std::to_string(set)).c_str());
    }
}

TEST_F(Bc7Paths, partition_search_picks_the_same_partition_on_both_paths)
{
    Random rng{0x9A27};
    const std::vector<uint8_t> blocks = make_blocks(900, 0x7A27);
    for (int set = 0; set < 40; ++set) {
        const Bc7Params params = random_params(rng);
        uint32_t weights[4];
        effective_channel_weights(params, weights);
        for (size_t b = 0; b < blocks.size() / 64; ++b) {
            for (uint32_t mode : {1u, 7u}) {
                ASSERT_EQ(choose_partition(mode, blocks.data() + 64 * b, weights, params),
                          choose_partition_reference(mode, blocks.data() + 64 * b, weights, params))
                    << "set " << set << ", block " << b << ", mode " << mode;
            }
        }
    }
}

// The lane quantiser against the table lookups on float pairs near and on
// the decision points, at the range ends and outside the range.
TEST_F(Bc7Paths, endpoint_rounding_is_the_same_on_both_paths)
{
    Random rng{0x0A7E};
    const uint8_t texels[64] = {};
    for (uint32_t mode : {1u, 5u, 6u, 7u}) {
        for (bool alpha : {false, true}) {
            for (float pbit_one_factor : {1.0f, 0.5f, 2.0f}) {
                Bc7Params params = material_bc7_params();
                params.pbit_one_factor = pbit_one_factor;
                Bc7SubsetSetup setup = {};
                setup.pixel_count = 16;
                setup.texels = texels;
                effective_channel_weights(params, setup.channel_weights);
                set_mode_configuration(setup, mode, alpha);
                Bc7SubsetSetup reference = setup;
                reference.reference_path = true;
                for (int i = 0; i < 20000; ++i) {
                    float first[4], second[4];
                    for (int c = 0; c < 4; ++c) {
                        // Levels of 8-bit expansions and their midpoints, nudged by an ulp or so.
                        const int kind = rng.below(4);
                        const float level = static_cast<float>(rng.range(0, 510)) / 510.0f;
                        first[c] = kind == 0   ? rng.range(-0.1f, 1.1f)
                                   : kind == 1 ? std::nextafter(level, rng.below(2) ? 2.0f : -1.0f)
                                               : level;
                        second[c] = kind == 3 ? rng.range(0.0f, 1.0f) : 1.0f - first[c];
                    }
                    Bc7SubsetResult fast_result = {}, reference_result = {};
                    Bc7Candidate fast, slow;
                    quantize_candidate(mode, first, second, setup, fast_result, params, fast);
                    quantize_candidate(mode, first, second, reference, reference_result, params, slow);
                    ASSERT_EQ(std::memcmp(fast.low, slow.low, 4), 0) << "mode " << mode << ", case " << i;
                    ASSERT_EQ(std::memcmp(fast.high, slow.high, 4), 0) << "mode " << mode << ", case " << i;
                    ASSERT_EQ(fast.pbits[0], slow.pbits[0]) << "mode " << mode << ", case " << i;
                    ASSERT_EQ(fast.pbits[1], slow.pbits[1]) << "mode " << mode << ", case " << i;
                }
            }
        }
    }
}

// Line fits made side by side give each subset the bits of its own fit:
// one to four subsets of 1 to 16 texels from every content class, so that
// the lanes run out of texels at different steps and some subsets have no
// direction at all (flat, or offsets that cancel).
TEST_F(Bc7Paths, line_fits_made_together_match_the_fits_made_alone)
{
    Random rng{0x11FE};
    for (int trial = 0; trial < 4000; ++trial) {
        const uint32_t n = 1 + static_cast<uint32_t>(trial % 4);
        uint8_t texels[4][64];
        Bc7SubsetFloats floats[4];
        Bc7SubsetSetup setups[4];
        const Bc7SubsetSetup* list[4];
        for (uint32_t j = 0; j < n; ++j) {
            make_block(rng, static_cast<uint32_t>(rng.range(0, 35)), texels[j]);
            setups[j] = {};
            setups[j].pixel_count = static_cast<uint32_t>(rng.range(1, 16));
            setups[j].texels = texels[j];
            setups[j].has_alpha = true;
            setups[j].luma_chroma_metric = rng.range(0, 1) == 1;
            load_subset_floats(texels[j], setups[j].pixel_count, floats[j]);
            setups[j].floats = &floats[j];
            list[j] = &setups[j];
        }
        Bc7LineFit together[4];
        fit_line_endpoints_together(list, n, together);
        for (uint32_t j = 0; j < n; ++j) {
            Bc7LineFit alone;
            fit_line_endpoints(setups[j], alone);
            ASSERT_EQ(std::memcmp(&alone, &together[j], sizeof(alone)), 0)
                << "trial " << trial << ", subset " << j << " of " << n << ", " << setups[j].pixel_count << " texels";
        }
    }
}

}  // namespace
