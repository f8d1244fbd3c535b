// BC6H encoder: half conversion, quantisation and the decoder's palette,
// the fit check, the block layout, the shape ranking and the search's edge
// cases (all-zero blocks, negative inputs, the signed flag, threads).
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "codec/bc6h/bc6h.h"
#include "codec/bc6h/bc6h_half_internal.h"
#include "codec/bc6h/bc6h_layout_internal.h"
#include "codec/bc6h/bc6h_palette_internal.h"
#include "codec/bc6h/bc6h_search_internal.h"
#include "test_random.h"

namespace {

float from_bits(uint32_t bits)
{
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

uint32_t read_bits(const uint8_t block[16], int first, int count)
{
    uint32_t value = 0;
    for (int i = 0; i < count; ++i) value |= ((block[(first + i) >> 3] >> ((first + i) & 7)) & 1u) << i;
    return value;
}

void fill(float texels[64], float r, float g, float b)
{
    for (int k = 0; k < 16; ++k) {
        texels[k * 4 + 0] = r;
        texels[k * 4 + 1] = g;
        texels[k * 4 + 2] = b;
        texels[k * 4 + 3] = 0.0f;
    }
}

TEST(Bc6hHalf, converts_with_ties_to_even_overflow_and_subnormals)
{
    struct Case {
        float value;
        uint16_t half;
    } cases[] = {
        {0.0f, 0x0000},
        {-0.0f, 0x8000},
        {1.0f, 0x3C00},
        {-1.0f, 0xBC00},
        {64512.0f, 0x7BE0},
        {65504.0f, 0x7BFF},
        {65519.996f, 0x7BFF},
        {65520.0f, 0x7C00},  // half-way to 2^16, ties to even: infinity
        {1.0e9f, 0x7C00},
        {INFINITY, 0x7C00},
        {1.0f + 1.0f / 2048.0f, 0x3C00},   // tie, stays on the even pattern
        {1.0f + 3.0f / 2048.0f, 0x3C02},   // tie, goes up to the even pattern
        {6.103515625e-05f, 0x0400},        // smallest normal half
        {5.9604645e-08f, 0x0001},          // 2^-24, smallest subnormal
        {2.9802322e-08f, 0x0000},          // 2^-25: tie between 0 and 2^-24
        {4.4703484e-08f, 0x0001},          // 1.5 * 2^-25 rounds up
        {from_bits(0x387FC000u), 0x03FF},  // largest subnormal, 1023 * 2^-24
        {from_bits(0x387FD000u), 0x03FF},  // 1023.25 units
        {from_bits(0x387FE000u), 0x0400},  // 1023.5 units: tie, up into the normal range
        {from_bits(0x00000001u), 0x0000},  // binary32 subnormal
        {-5.9604645e-08f, 0x8001},
    };
    for (const Case& c : cases) EXPECT_EQ(float_to_half(c.value), c.half) << c.value;
    EXPECT_EQ(float_to_half(NAN) & 0x7C00u, 0x7C00u);
    EXPECT_NE(float_to_half(NAN) & 0x03FFu, 0u);
}

// Rough endpoints come from line fits, which end in NaN when the texels hold
// NaN or infinities; the sign of such a NaN depends on how the compiler
// ordered the operands, so every NaN must give the same channel.
TEST(Bc6hHalf, rough_endpoint_channels_clamp_and_take_every_nan_as_zero)
{
    struct Case {
        float value;
        int32_t channel;
    } cases[] = {
        {0.0f, 0},
        {-0.0f, 0},
        {-1.0f, 0},
        {-INFINITY, 0},
        {1.0f, 0x3C00},
        {65504.0f, 31743},
        {65520.0f, 31743},
        {INFINITY, 31743},
        {from_bits(0x7FC00000u), 0},  // quiet NaN, sign clear
        {from_bits(0xFFC00000u), 0},  // the processor's default NaN, sign set
        {from_bits(0x7F800001u), 0},  // signalling NaN pattern
        {from_bits(0x7FFFFFFFu), 0},
    };
    for (const Case& c : cases) EXPECT_EQ(rough_endpoint_channel(c.value), c.channel) << c.value;
}

#if defined(__FLT16_MAX__)
TEST(Bc6hHalf, agrees_with_the_compilers_half_conversion_across_the_float_range)
{
    for (uint64_t bits = 0; bits <= 0xFFFFFFFFu; bits += 4099) {
        const float f = from_bits(static_cast<uint32_t>(bits));
        if (std::isnan(f)) continue;
        const _Float16 h = static_cast<_Float16>(f);
        uint16_t expected;
        std::memcpy(&expected, &h, sizeof expected);
        ASSERT_EQ(float_to_half(f), expected) << std::hex << bits;
    }
}
#endif

TEST(Bc6hHalf, every_pattern_below_the_normal_range_matches_the_compiler)
{
    // The subnormal halves come from one float rounding: floats from 0 up to
    // the smallest normal half, both signs, densely from half the smallest
    // subnormal half (2^-25) on, where the roundings and ties are.
    for (uint32_t bits = 0; bits < 0x38800000u; bits += (bits < 0x33000000u ? 0x1000u : 61u)) {
        for (const uint32_t sign : {0u, 0x80000000u}) {
            const float f = from_bits(bits | sign);
            const _Float16 h = static_cast<_Float16>(f);
            uint16_t expected;
            std::memcpy(&expected, &h, sizeof expected);
            ASSERT_EQ(float_to_half(f), expected) << std::hex << (bits | sign);
        }
    }
}

TEST(Bc6hHalf, negative_patterns_become_zero_pixels)
{
    EXPECT_EQ(float_to_half_integer(-0.0f), 0);
    EXPECT_EQ(float_to_half_integer(-3.0f), 0);
    EXPECT_EQ(float_to_half_integer(-1.0e-30f), 0);
    EXPECT_EQ(float_to_half_integer(-INFINITY), 0);
    EXPECT_EQ(float_to_half_integer(1.0f), 15360);
    EXPECT_EQ(float_to_half_integer(64512.0f), 0x7BE0);
}

TEST(Bc6hPalette, one_quantises_to_495_at_10_bits_and_decodes_back_exactly)
{
    EXPECT_EQ(quantise_endpoint(15360, 10), 495);
    EXPECT_EQ(unquantise_endpoint(495, 10), 31712);
    const int32_t one[3] = {495, 495, 495};
    Bc6hPalette palette;
    build_quantised_palette(one, one, 10, 16, &palette);
    for (int j = 0; j < 16; ++j) EXPECT_EQ(palette.entry[0][j], 15360.0f);
}

TEST(Bc6hPalette, sixteen_bit_endpoints_are_taken_as_they_are)
{
    EXPECT_EQ(quantise_endpoint(15360, 16), 15360);
    EXPECT_EQ(unquantise_endpoint(15360, 16), 15360);
    const int32_t one[3] = {15360, 15360, 15360};
    Bc6hPalette palette;
    build_quantised_palette(one, one, 16, 16, &palette);
    EXPECT_EQ(palette.entry[1][7], 7440.0f);
}

TEST(Bc6hPalette, unquantisation_pins_both_ends_of_the_range)
{
    struct Case {
        int32_t v;
        int n;
        int32_t u;
    } cases[] = {{0, 6, 0},         {63, 6, 65535}, {62, 6, ((62 << 16) + 32768) >> 6},
                 {4095, 12, 65535}, {1, 7, 768},    {31743, 15, 31743},
                 {65535, 16, 65535}};
    for (const Case& c : cases) EXPECT_EQ(unquantise_endpoint(c.v, c.n), c.u) << c.v << " at " << c.n;
    EXPECT_EQ(quantise_endpoint(31743, 10), 1023);
    EXPECT_EQ(quantise_endpoint(31743, 6), 63);
    EXPECT_EQ(quantise_endpoint(0, 12), 0);
}

TEST(Bc6hPalette, search_stops_at_the_first_worse_entry_and_ties_keep_the_lower_index)
{
    Bc6hRegionPixels pixels = {};
    pixels.count = 2;
    Bc6hPalette palette = {};
    palette.count = 8;
    // Entries along red: 10, 4, 6, 0, ... The first pixel (red 0) stops at
    // entry 2 (worse than entry 1) and never sees the exact entry 3.
    const float red[8] = {10, 4, 6, 0, 0, 0, 0, 0};
    for (int j = 0; j < 8; ++j) palette.entry[0][j] = red[j];
    // Second pixel (red 5): entries 1 and 2 tie at distance 1; the tie keeps
    // index 1 and the search goes on to entry 3, which is worse.
    pixels.channel[0][0] = 0.0f;
    pixels.channel[0][1] = 5.0f;
    uint8_t indices[2];
    EXPECT_EQ(region_palette_error(pixels, palette, INFINITY, indices), 16.0f + 1.0f);
    EXPECT_EQ(indices[0], 1);
    EXPECT_EQ(indices[1], 1);
}

TEST(Bc6hSearch, value_widths_follow_twos_complement)
{
    struct Case {
        int32_t v;
        bool is_signed;
        int width;
    } cases[] = {{0, false, 0}, {0, true, 0},  {1, false, 1}, {1, true, 2},  {255, false, 8}, {255, true, 9},
                 {-1, true, 1}, {-2, true, 2}, {-3, true, 3}, {-4, true, 3}, {-5, true, 4},   {-256, true, 9}};
    for (const Case& c : cases) EXPECT_EQ(value_width(c.v, c.is_signed), c.width) << c.v;
}

TEST(Bc6hLayout, every_mode_fills_exactly_128_bits)
{
    for (int row = 0; row < 14; ++row) {
        const Bc6hMode& mode = kBc6hModes[row];
        const int anchors = mode.regions;
        EXPECT_EQ(mode.header_bit_count + 16 * mode.index_bits - anchors, 128) << row;
        EXPECT_EQ(mode.header_bit_count, mode.regions == 2 ? 82 : 65);
    }
}

TEST(Bc6hLayout, mode_table_matches_the_row_order_of_the_search)
{
    const uint8_t codes[14] = {0x00, 0x01, 0x02, 0x06, 0x0A, 0x0E, 0x12, 0x16, 0x1A, 0x1E, 0x03, 0x07, 0x0B, 0x0F};
    const uint8_t base[14] = {10, 7, 11, 11, 11, 9, 8, 8, 8, 6, 10, 11, 12, 16};
    const uint8_t deltas[14][3] = {{5, 5, 5}, {6, 6, 6}, {5, 4, 4}, {4, 5, 4},    {4, 4, 5}, {5, 5, 5}, {6, 5, 5},
                                   {5, 6, 5}, {5, 5, 6}, {6, 6, 6}, {10, 10, 10}, {9, 9, 9}, {8, 8, 8}, {4, 4, 4}};
    for (int row = 0; row < 14; ++row) {
        const Bc6hMode& mode = kBc6hModes[row];
        EXPECT_EQ(mode.mode_value, codes[row]);
        EXPECT_EQ(mode.endpoint_bits, base[row]);
        for (int c = 0; c < 3; ++c) EXPECT_EQ(mode.delta_bits[c], deltas[row][c]);
        EXPECT_EQ(mode.transformed, row != 9 && row != 10);
        EXPECT_EQ(mode.regions, row < 10 ? 2 : 1);
    }
}

TEST(Bc6hLayout, sixteen_bit_mode_stores_the_top_of_w_reversed)
{
    // Mode code 0x0F: rw[9:0] at bits 5..14, then rx[3:0] and rw[10:15] with
    // bit 15 first, at bits 35..38 and 39..44.
    const int32_t endpoints[4][3] = {{0x8001, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
    const uint8_t indices[16] = {};
    uint8_t block[16];
    write_bc6h_block(block, 13, 0, endpoints, indices);
    EXPECT_EQ(read_bits(block, 0, 5), 0x0Fu);
    EXPECT_EQ(read_bits(block, 5, 10), 1u);
    EXPECT_EQ(read_bits(block, 39, 1), 1u);
    EXPECT_EQ(read_bits(block, 40, 5), 0u);
}

TEST(Bc6hLayout, anchor_indices_are_one_bit_shorter)
{
    // Shape 17 has its region 1 anchor at texel 2.
    const int32_t endpoints[4][3] = {};
    uint8_t indices[16];
    for (int k = 0; k < 16; ++k) indices[k] = 3;
    uint8_t block[16];
    write_bc6h_block(block, 9, 17, endpoints, indices);
    EXPECT_EQ(read_bits(block, 77, 5), 17u);
    EXPECT_EQ(read_bits(block, 82, 2), 3u);   // texel 0, two bits
    EXPECT_EQ(read_bits(block, 84, 3), 3u);   // texel 1
    EXPECT_EQ(read_bits(block, 87, 2), 3u);   // texel 2, the anchor
    EXPECT_EQ(read_bits(block, 89, 3), 3u);   // texel 3
    EXPECT_EQ(read_bits(block, 125, 3), 3u);  // texel 15
}

// Inputs whose block is fixed whatever the search does: black (the first
// one-region mode, code 3, with every other bit 0), inputs that all convert
// to black, and any input when a signed block is asked for (all zero).
TEST(Bc6hEncode, inputs_with_a_fixed_block)
{
    const struct {
        const char* what;
        void (*make)(float texels[64]);
        bool is_signed;
        uint8_t block[16];
    } cases[] = {
        {"all zero", [](float t[64]) { fill(t, 0.0f, 0.0f, 0.0f); }, false, {0x03}},
        {"negative and minus zero inputs",
         [](float t[64]) {
             Random random = {11};
             for (int k = 0; k < 64; ++k) t[k] = (k & 1) ? -0.0f : -random.range(0.0f, 60000.0f);
         },
         false,
         {0x03}},
        {"subnormal floats below the smallest half",
         [](float t[64]) { fill(t, from_bits(0x00000001u), 1.0e-30f, from_bits(0x33000000u)); },
         false,
         {0x03}},
        {"signed request", [](float t[64]) { fill(t, 1.0f, 2.0f, 3.0f); }, true, {}},
        {"signed request for black", [](float t[64]) { fill(t, 0.0f, 0.0f, 0.0f); }, true, {}},
    };
    for (const auto& c : cases) {
        float texels[64];
        c.make(texels);
        uint8_t block[16];
        std::memset(block, 0xAA, sizeof block);
        encode_bc6h_block(block, c.is_signed, texels);
        EXPECT_EQ(std::memcmp(block, c.block, 16), 0) << c.what;
    }
}

TEST(Bc6hEncode, constant_one_is_exact_in_the_first_row)
{
    float texels[64];
    fill(texels, 1.0f, 1.0f, 1.0f);
    uint8_t block[16];
    Bc6hState state;
    search_bc6h_block(&state, texels, block);
    EXPECT_EQ(state.row, 10);
    EXPECT_EQ(state.best_error, 0.0f);
    EXPECT_EQ(read_bits(block, 0, 5), 0x03u);
    EXPECT_EQ(read_bits(block, 5, 10), 495u);
    EXPECT_EQ(read_bits(block, 15, 10), 495u);
    EXPECT_EQ(read_bits(block, 25, 10), 495u);
    for (int k = 0; k < 16; ++k) EXPECT_EQ(state.colours[k][0], 15360);
}

TEST(Bc6hEncode, largest_accepted_input_stays_representable)
{
    float texels[64];
    fill(texels, 64512.0f, 64512.0f, 64512.0f);
    uint8_t block[16];
    Bc6hState state;
    search_bc6h_block(&state, texels, block);
    EXPECT_EQ(state.best_error, 0.0f);
    for (int k = 0; k < 16; ++k) {
        for (int c = 0; c < 3; ++c) EXPECT_EQ(state.colours[k][c], 0x7BE0);
    }
}

TEST(Bc6hEncode, fourth_value_is_ignored)
{
    Random random = {5};
    float a[64], b[64];
    for (int k = 0; k < 64; ++k) a[k] = b[k] = random.range(0.0f, 50.0f);
    for (int k = 0; k < 16; ++k) b[k * 4 + 3] = random.range(-1.0e30f, 1.0e30f);
    uint8_t x[16], y[16];
    encode_bc6h_block(x, false, a);
    encode_bc6h_block(y, false, b);
    EXPECT_EQ(std::memcmp(x, y, 16), 0);
}

// A block laid out as shape s whose regions hold two colours each, mixed by
// a fixed irregular pattern: shape s fits exactly, while every other shape
// has a region with three or four colours.
void shape_block(int s, float texels[64])
{
    const float colours[4][3] = {{0.5f, 0.75f, 1.0f}, {2.0f, 0.25f, 0.5f}, {40.0f, 30.0f, 2.0f}, {3.0f, 90.0f, 0.25f}};
    const unsigned pattern = 0x4B2D;
    for (int k = 0; k < 16; ++k) {
        const float* colour = colours[kBc6hShapes[s][k] * 2 + ((pattern >> k) & 1)];
        for (int c = 0; c < 3; ++c) texels[k * 4 + c] = colour[c];
        texels[k * 4 + 3] = 0.0f;
    }
}

TEST(Bc6hSearch, block_laid_out_as_a_shape_ranks_that_shape_first)
{
    for (int s = 0; s < 32; ++s) {
        float texels[64];
        shape_block(s, texels);
        Bc6hState state;
        init_bc6h_state(&state, texels);
        ShapeOrder selection = {};
        select_shapes(&state, 2, &selection);
        EXPECT_EQ(rough_estimate(&state, 2, s), 0.0f) << "shape " << s;
        EXPECT_EQ(selection.order[0], s) << "shape " << s;
    }
}

TEST(Bc6hSearch, two_colours_give_every_shape_a_zero_estimate_and_shape_order_decides)
{
    // Any region holding at most two colours is fitted exactly (two colours
    // always lie on a diagonal of their box), so the estimate cannot tell the
    // shapes of a two-colour block apart; the lowest shape leads.
    float texels[64];
    for (int k = 0; k < 16; ++k) {
        const bool second = kBc6hShapes[13][k] == 1;
        texels[k * 4 + 0] = second ? 20.0f : 0.5f;
        texels[k * 4 + 1] = second ? 1.0f : 6.0f;
        texels[k * 4 + 2] = second ? 3.0f : 0.125f;
        texels[k * 4 + 3] = 0.0f;
    }
    Bc6hState state;
    init_bc6h_state(&state, texels);
    for (int s = 0; s < 32; ++s) EXPECT_EQ(rough_estimate(&state, 2, s), 0.0f) << "shape " << s;
    ShapeOrder selection = {};
    select_shapes(&state, 2, &selection);
    for (int k = 0; k < 8; ++k) EXPECT_EQ(selection.order[k], k);
}

TEST(Bc6hSearch, selection_matches_the_partial_sort_of_every_exact_estimate)
{
    // select_shapes leaves out shapes once they are seen to lie above the
    // eighth lowest estimate. Blocks of a few colours give many equal
    // estimates, so the equal-estimate order is held too; smooth and noisy
    // blocks give spread ones.
    Random random = {2024};
    for (int block_number = 0; block_number < 600; ++block_number) {
        float texels[64];
        const int palette = block_number % 3 == 0 ? random.range(2, 4) : 0;
        float colours[4][3];
        for (auto& colour : colours) {
            for (float& c : colour) c = random.range(0.0f, 8.0f);
        }
        for (int k = 0; k < 16; ++k) {
            for (int c = 0; c < 3; ++c) {
                texels[k * 4 + c] = palette ? colours[random.below(palette)][c]
                                            : random.range(0.0f, 1.0f) + (block_number % 3 == 1 ? 0.1f * k : 0.0f);
            }
            texels[k * 4 + 3] = 0.0f;
        }
        Bc6hState state;
        init_bc6h_state(&state, texels);
        float rough[32];
        uint8_t order[32];
        for (int s = 0; s < 32; ++s) {
            rough[s] = rough_estimate(&state, 2, s);
            order[s] = static_cast<uint8_t>(s);
        }
        for (int a = 0; a < 8; ++a) {
            for (int b = a + 1; b < 32; ++b) {
                if (rough[a] > rough[b]) {
                    std::swap(rough[a], rough[b]);
                    std::swap(order[a], order[b]);
                }
            }
        }
        Bc6hState fresh;
        init_bc6h_state(&fresh, texels);
        ShapeOrder selection = {};
        select_shapes(&fresh, 2, &selection);
        for (int k = 0; k < 8; ++k)
            ASSERT_EQ(selection.order[k], order[k]) << "block " << block_number << " place " << k;
        EXPECT_EQ(selection.least, rough[0]) << "block " << block_number;
    }
}

TEST(Bc6hSearch, recorded_error_is_the_distance_to_the_chosen_colours)
{
    Random random = {77};
    for (int block_number = 0; block_number < 300; ++block_number) {
        float texels[64];
        const float scale = std::exp2(random.range(-10.0f, 14.0f));
        for (int k = 0; k < 64; ++k) texels[k] = scale * random.range(0.0f, 1.0f);
        uint8_t block[16];
        Bc6hState state;
        search_bc6h_block(&state, texels, block);
        ASSERT_GE(state.row, 0);
        const Bc6hMode& mode = kBc6hModes[state.row];
        float region_error[2] = {0.0f, 0.0f};
        for (int k = 0; k < 16; ++k) {
            const int r = mode.regions == 2 ? kBc6hShapes[state.shape][k] : 0;
            float d[3];
            for (int c = 0; c < 3; ++c) d[c] = static_cast<float>(state.pixels[k].c[c] - state.colours[k][c]);
            region_error[r] += (d[0] * d[0] + d[1] * d[1]) + d[2] * d[2];
        }
        const float total = mode.regions == 2 ? region_error[0] + region_error[1] : region_error[0];
        EXPECT_EQ(total, state.best_error) << "block " << block_number;
        // Anchors carry one bit fewer: their top bit must be clear.
        const int half = 1 << (mode.index_bits - 1);
        EXPECT_LT(state.indices[0], half);
        if (mode.regions == 2) {
            EXPECT_LT(state.indices[kBc6hAnchorRegion1[state.shape]], half);
        }
    }
}

TEST(Bc6hSearch, stops_before_the_next_row_once_the_error_is_small)
{
    // A gentle gradient is well within the limit after the first row.
    float texels[64];
    for (int k = 0; k < 16; ++k) {
        texels[k * 4 + 0] = 1.0f + 0.01f * static_cast<float>(k);
        texels[k * 4 + 1] = 2.0f + 0.02f * static_cast<float>(k);
        texels[k * 4 + 2] = 3.0f + 0.03f * static_cast<float>(k);
        texels[k * 4 + 3] = 0.0f;
    }
    uint8_t block[16];
    Bc6hState state;
    search_bc6h_block(&state, texels, block);
    EXPECT_EQ(state.row, 10);
    EXPECT_LE(state.best_error, 6912.0f);
}

TEST(Bc6hEncode, arbitrary_float_patterns_still_give_a_block)
{
    // The harness passes whatever a file holds: NaN, infinities and huge
    // values must neither fault nor leave the block unwritten.
    const uint32_t specials[] = {0x7FC00000u, 0xFFC00000u, 0x7F800000u, 0xFF800000u,
                                 0x7F7FFFFFu, 0x00000001u, 0x80000000u};
    Random random = {99};
    for (int block_number = 0; block_number < 300; ++block_number) {
        float texels[64];
        for (int k = 0; k < 64; ++k) {
            const uint32_t bits = (random.next() % 4 == 0) ? specials[random.next() % 7] : random.next() * 2654435761u;
            texels[k] = from_bits(bits);
        }
        uint8_t block[16];
        Bc6hState state;
        search_bc6h_block(&state, texels, block);
        ASSERT_GE(state.row, 0) << "block " << block_number;
        const int half = 1 << (kBc6hModes[state.row].index_bits - 1);
        EXPECT_LT(state.indices[0], half);
    }
}

TEST(Bc6hEncode, many_threads_give_the_same_blocks_as_one)
{
    constexpr int kBlocks = 400;
    std::vector<float> texels(kBlocks * 64);
    Random random = {2024};
    for (int b = 0; b < kBlocks; ++b) {
        const float scale = std::exp2(random.range(-12.0f, 15.0f));
        for (int k = 0; k < 64; ++k) texels[b * 64 + k] = scale * random.range(0.0f, 1.0f);
    }
    std::vector<uint8_t> single(kBlocks * 16), threaded(kBlocks * 16);
    for (int b = 0; b < kBlocks; ++b) encode_bc6h_block(&single[b * 16], false, &texels[b * 64]);
    std::thread workers[3];
    for (int t = 0; t < 3; ++t) {
        workers[t] = std::thread([&, t] {
            for (int b = t; b < kBlocks; b += 3) encode_bc6h_block(&threaded[b * 16], false, &texels[b * 64]);
        });
    }
    for (std::thread& worker : workers) worker.join();
    EXPECT_EQ(single, threaded);
}

}  // namespace
