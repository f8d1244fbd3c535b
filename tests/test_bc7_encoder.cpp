// BC7 encoder: the opaque/alpha split, the mode bytes, the mode switches of
// the parameter record, exact encodings, fixed selectors, the search levels,
// the block writer's normalisation and thread independence.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "codec/bc7/bc7.h"
#include "codec/bc7/bc7_encoder_internal.h"
#include "codec/bc7/bc7_optimizer_internal.h"
#include "codec/bc7/bc7_quantize_internal.h"
#include "codec/bc7/bc7_tables_internal.h"
#include "codec/bc7/bc7_writer_internal.h"
#include "material/material_cook.h"
#include "test_random.h"

namespace {

// Reads block fields least significant bit first.
struct BitReader {
    const uint8_t* block;
    uint32_t position = 0;

    // Bit i of the result comes from the current position, which moves on with each bit. Callers
    // therefore have to read the fields in block order, and must stay within 32 bits per call and
    // 128 bits per block.
    uint32_t read(uint32_t bits)
    {
        uint32_t v = 0;
        for (uint32_t i = 0; i < bits; ++i, ++position) v |= ((block[position >> 3] >> (position & 7)) & 1u) << i;
        return v;
    }
};

struct Mode6Fields {
    uint32_t low[4], high[4], pbits[2], indices[16];
};

// Unpacks a mode 6 block in stored order: 7 mode bits, 7-bit low and high endpoints channel by
// channel, two p-bits, then the indices. That is 7 + 56 + 2 + 63 = 128 bits.
Mode6Fields read_mode6(const uint8_t block[16])
{
    BitReader r{block};
    // EXPECT rather than ASSERT, because a fatal assertion needs a function that returns void.
    EXPECT_EQ(r.read(7), 0x40u);
    Mode6Fields f;
    for (int c = 0; c < 4; ++c) {
        f.low[c] = r.read(7);
        f.high[c] = r.read(7);
    }
    f.pbits[0] = r.read(1);
    f.pbits[1] = r.read(1);
    // Texel 0 is the anchor: the top bit of its index is implied to be zero and not stored, so it
    // takes 3 bits where the others take 4.
    for (int k = 0; k < 16; ++k) f.indices[k] = r.read(k == 0 ? 3 : 4);
    return f;
}

// The mode is the position of the lowest set bit, so the scan must go upwards: 0x40 gives 6, but
// 0x42 gives 1 because the higher bits already belong to other fields. A first byte of zero gives
// -1.
int block_mode(const uint8_t block[16])
{
    for (int m = 0; m < 8; ++m) {
        if (block[0] & (1 << m)) return m;
    }
    return -1;
}

// Varied blocks: noise, gradients, two-colour edges, flat colours, with
// opaque alpha, cook-style alpha (0..127 or 128..255) or free alpha.
std::vector<uint8_t> varied_blocks(size_t count, uint64_t seed)
{
    // The generator starts from the seed, so the same count and seed give the same blocks on each
    // run.
    Random rng{seed};
    std::vector<uint8_t> blocks(count * 64);
    for (size_t b = 0; b < count; ++b) {
        uint8_t* t = blocks.data() + b * 64;
        const uint32_t kind = rng.next() % 4;
        uint8_t a[4], z[4];
        for (int c = 0; c < 4; ++c) {
            a[c] = rng.byte();
            z[c] = rng.byte();
        }
        // One bit per texel picks the first or second colour. It is drawn once per block so that
        // all the channels switch at the same texels.
        const uint32_t mask = rng.next() & 0xFFFF;
        for (int k = 0; k < 16; ++k) {
            for (int c = 0; c < 3; ++c) {
                switch (kind) {
                case 0: t[4 * k + c] = rng.byte(); break;
                // The weights 15 - k and k add up to 15, so texel 0 is exactly a, texel 15 is
                // exactly z, and the result stays within a byte.
                case 1: t[4 * k + c] = static_cast<uint8_t>((a[c] * (15 - k) + z[c] * k) / 15); break;
                case 2: t[4 * k + c] = (mask >> k) & 1 ? a[c] : z[c]; break;
                default: t[4 * k + c] = a[c]; break;
                }
            }
            // The alpha kind changes every four blocks and repeats after sixteen: blocks 0 to 3
            // are opaque, 4 to 7 have one low alpha, 8 to 11 a high ramp, and 12 to 15 free alpha.
            // The colour kind is random and independent of it.
            switch ((b / 4) % 4) {
            case 0: t[4 * k + 3] = 255; break;
            case 1: t[4 * k + 3] = static_cast<uint8_t>(a[3] >> 1); break;
            // The modulo keeps the ramp in 128..255 by wrapping it. With a[3] = 200, texel 15
            // gives 100 + 45 = 145, which wraps to 17 and is stored as 145.
            case 2: t[4 * k + 3] = static_cast<uint8_t>(128 + ((a[3] >> 1) + k * 3) % 128); break;
            default: t[4 * k + 3] = kind == 2 ? ((mask >> k) & 1 ? a[3] : z[3]) : rng.byte(); break;
            }
        }
    }
    return blocks;
}

void fill(uint8_t texels[64], uint8_t r, uint8_t g, uint8_t b, uint8_t a)
{
    for (int k = 0; k < 16; ++k) {
        texels[4 * k] = r;
        texels[4 * k + 1] = g;
        texels[4 * k + 2] = b;
        texels[4 * k + 3] = a;
    }
}

class Bc7Encoder : public ::testing::Test {
protected:
    // Runs once before the first test of the suite, so the tables are set up before any block is
    // encoded.
    static void SetUpTestSuite() { bc7_init_tables(); }
    // GoogleTest builds a new fixture object for each test, so a test may change these parameters
    // without affecting the next one.
    Bc7Params params = material_bc7_params();
};

TEST_F(Bc7Encoder, takes_the_alpha_path_only_for_blocks_with_alpha)
{
    uint8_t texels[64], out[16];
    fill(texels, 10, 200, 30, 255);
    EXPECT_FALSE(bc7_encode_block(out, texels, params));
    // Alpha 254 in texel 9 alone is enough to send the whole block down the alpha path.
    texels[4 * 9 + 3] = 254;
    EXPECT_TRUE(bc7_encode_block(out, texels, params));
    fill(texels, 10, 200, 30, 255);
    params.always_alpha_path = true;
    EXPECT_TRUE(bc7_encode_block(out, texels, params));
}

TEST_F(Bc7Encoder, blocks_without_an_enabled_mode)
{
    uint8_t texels[64], out[16];
    // Alpha path with modes 5, 6 and 7 off: the output is left alone.
    fill(texels, 1, 2, 3, 4);
    params.enabled_modes = 0x0F;
    // The 0xAB pattern tells an output that was left alone from one that was cleared, which a
    // buffer of zeros could not do.
    std::memset(out, 0xAB, 16);
    EXPECT_TRUE(bc7_encode_block(out, texels, params));
    for (int i = 0; i < 16; ++i) EXPECT_EQ(out[i], 0xAB);
    // Opaque path with mode 6 off and mode 1 unreachable: a block without a
    // mode bit rather than stale bytes.
    fill(texels, 1, 2, 3, 255);
    params.enabled_modes = 0x02;
    params.partition_limit = 0;
    std::memset(out, 0xAB, 16);
    EXPECT_FALSE(bc7_encode_block(out, texels, params));
    for (int i = 0; i < 16; ++i) EXPECT_EQ(out[i], 0);
}

TEST_F(Bc7Encoder, first_byte_shows_the_chosen_mode)
{
    const std::vector<uint8_t> blocks = varied_blocks(64, 7);
    struct Case {
        uint32_t mode;
        bool opaque;
        // Mode m is stored as m zero bits followed by a one, so the mask covers the low m + 1 bits
        // and the value has only bit m set. Mode 5 gives mask 0x3F and value 0x20; the bits above
        // the mask belong to other fields.
        uint8_t mask, value;
    } const cases[] = {{6, true, 0x7F, 0x40},
                       {1, true, 0x03, 0x02},
                       {6, false, 0x7F, 0x40},
                       {5, false, 0x3F, 0x20},
                       {7, false, 0xFF, 0x80}};
    for (const Case& c : cases) {
        params.enabled_modes = 1u << c.mode;
        for (size_t b = 0; b < 64; ++b) {
            uint8_t texels[64], out[16];
            std::memcpy(texels, blocks.data() + 64 * b, 64);
            if (c.opaque) {
                for (int k = 0; k < 16; ++k) texels[4 * k + 3] = 255;
            } else {
                // One texel below 255 forces the alpha path even for the blocks that were
                // generated opaque.
                texels[3] = 17;
            }
            bc7_encode_block(out, texels, params);
            ASSERT_EQ(out[0] & c.mask, c.value) << "mode " << c.mode << " block " << b;
            if (c.mode == 7) {
                EXPECT_EQ(out[0], 0x80);
            }
        }
    }
}

TEST_F(Bc7Encoder, mode6_alone_encodes_every_block_as_mode6)
{
    // Bit m of the mask enables mode m, so 0x40 leaves mode 6 alone, for opaque and alpha blocks
    // alike.
    params.enabled_modes = 0x40;
    const std::vector<uint8_t> blocks = varied_blocks(256, 11);
    for (size_t b = 0; b < 256; ++b) {
        uint8_t out[16];
        bc7_encode_block(out, blocks.data() + 64 * b, params);
        ASSERT_EQ(block_mode(out), 6) << b;
    }
}

TEST_F(Bc7Encoder, partition_limit_zero_drops_mode1_but_not_mode7)
{
    params.partition_limit = 0;
    const std::vector<uint8_t> blocks = varied_blocks(256, 13);
    for (size_t b = 0; b < 256; ++b) {
        uint8_t out[16];
        Bc7BlockReport report;
        bc7_encode_block_report(out, blocks.data() + 64 * b, params, &report);
        // Blocks on the alpha path are passed over here, because mode 7 may still win them with a
        // limit of zero.
        if (!report.alpha_path) {
            ASSERT_EQ(block_mode(out), 6) << b;
        }
    }
    params.enabled_modes = 0x80;
    for (size_t b = 0; b < 256; ++b) {
        uint8_t texels[64], out[16];
        std::memcpy(texels, blocks.data() + 64 * b, 64);
        texels[3] = 3;
        bc7_encode_block(out, texels, params);
        ASSERT_EQ(out[0], 0x80) << b;
        // The eight mode bits of mode 7 fill byte 0, so its six partition bits are the low bits of
        // byte 1. A limit of zero leaves the mode usable but pins it to partition 0.
        ASSERT_EQ(out[1] & 0x3F, 0) << "partition of block " << b;
    }
}

// A mode 6 endpoint decodes to 2 * field + p-bit, and the p-bit is shared by all channels. Even
// colours are therefore exact with p-bit 0: 200 is stored as 100. Alpha then decodes to 2 * 127 =
// 254 instead of 255, yet the raw error is still expected to be 0, so that difference is not
// counted on the opaque path.
TEST_F(Bc7Encoder, uniform_even_opaque_block_is_exact_mode6_with_alpha_254)
{
    const uint8_t colours[][3] = {{0, 0, 0}, {10, 200, 30}, {254, 254, 254}, {128, 2, 64}};
    for (const auto& c : colours) {
        uint8_t texels[64], out[16];
        fill(texels, c[0], c[1], c[2], 255);
        Bc7BlockReport report;
        bc7_encode_block_report(out, texels, params, &report);
        EXPECT_EQ(report.raw_error, 0u);
        const Mode6Fields f = read_mode6(out);
        for (int ch = 0; ch < 3; ++ch) {
            EXPECT_EQ(f.low[ch], c[ch] / 2u);
            EXPECT_EQ(f.high[ch], c[ch] / 2u);
        }
        EXPECT_EQ(f.low[3], 127u);
        EXPECT_EQ(f.high[3], 127u);
        EXPECT_EQ(f.pbits[0], 0u);
        EXPECT_EQ(f.pbits[1], 0u);
        // With equal endpoints any index would decode to the same colour; the test pins the value
        // 1 so that the bytes stay fixed.
        for (int k = 0; k < 16; ++k) EXPECT_EQ(f.indices[k], 1u) << k;
    }
}

TEST_F(Bc7Encoder, block_that_mode6_reproduces_is_written_as_mode6)
{
    uint8_t texels[64], out[16];
    // Exact in every mode tried; mode 6 comes first and stops the search.
    fill(texels, 0, 0, 0, 255);
    Bc7BlockReport report;
    bc7_encode_block_report(out, texels, params, &report);
    EXPECT_EQ(report.mode, 6u);
    EXPECT_EQ(report.raw_error, 0u);
    // All four channels are even, so p-bit 0 reproduces them exactly, alpha included: 100 is
    // stored as 50.
    fill(texels, 10, 20, 30, 100);
    bc7_encode_block_report(out, texels, params, &report);
    EXPECT_TRUE(report.alpha_path);
    EXPECT_EQ(report.mode, 6u);
    EXPECT_EQ(report.raw_error, 0u);
}

TEST_F(Bc7Encoder, two_alpha_values_fit_mode5_exactly)
{
    params.enabled_modes = 1u << 5;
    uint8_t texels[64], out[16];
    fill(texels, 0, 0, 0, 0);
    // Makes a checkerboard by combining the lowest column bit with the lowest row bit: texel 0
    // gets 0, texel 1 gets 255, texel 4 gets 255 and texel 5 gets 0. Mode 5 keeps 8-bit alpha
    // endpoints with their own indices, so 0 and 255 can both be endpoints.
    for (int k = 0; k < 16; ++k) texels[4 * k + 3] = (k ^ (k >> 2)) & 1 ? 255 : 0;
    Bc7BlockReport report;
    bc7_encode_block_report(out, texels, params, &report);
    EXPECT_EQ(report.mode, 5u);
    EXPECT_EQ(report.raw_error, 0u);
    params.search_level = 0;  // two alpha passes; the first is already exact
    bc7_encode_block_report(out, texels, params, &report);
    EXPECT_EQ(report.raw_error, 0u);
}

TEST_F(Bc7Encoder, fixed_selectors_are_written_as_given)
{
    params.enabled_modes = 0x40;
    params.use_fixed_selectors = true;
    // The first entry has to stay below 8. Texel 0 is the anchor, and a larger index there would
    // make the writer exchange the endpoints and complement all indices, so the block would no
    // longer hold the pattern as given.
    const uint8_t pattern[16] = {3, 15, 0, 7, 9, 9, 1, 2, 14, 13, 12, 11, 10, 8, 6, 5};
    std::memcpy(params.fixed_selectors, pattern, 16);
    const std::vector<uint8_t> blocks = varied_blocks(32, 17);
    for (size_t b = 0; b < 32; ++b) {
        uint8_t out[16];
        bc7_encode_block(out, blocks.data() + 64 * b, params);
        const Mode6Fields f = read_mode6(out);
        for (int k = 0; k < 16; ++k) ASSERT_EQ(f.indices[k], pattern[k]) << "block " << b << " texel " << k;
    }
}

TEST_F(Bc7Encoder, deeper_searches_never_end_worse)
{
    const std::vector<uint8_t> blocks = varied_blocks(200, 19);
    // The steps are ordered by rising effort and each error is compared with the one before, so
    // their order matters. An equal error passes, since a deeper search may find nothing better.
    const struct {
        uint32_t level;
        bool refit;
    } steps[] = {{0, false}, {0, true}, {1, true}, {2, true}, {5, true}};
    for (uint32_t mode : {1u, 5u, 6u, 7u}) {
        for (size_t b = 0; b < 200; ++b) {
            Bc7SubsetSetup setup = {};
            // Modes 1 and 7 split a block into two subsets, so they are tried on the first nine
            // texels only; modes 5 and 6 have one subset and take all sixteen.
            setup.pixel_count = mode == 1 || mode == 7 ? 9 : 16;
            setup.texels = blocks.data() + 64 * b;
            effective_channel_weights(params, setup.channel_weights);
            // The last argument is true for mode 7 and for mode 6 on odd blocks, so mode 6 is
            // covered with both settings; modes 1 and 5 get false.
            set_mode_configuration(setup, mode, mode == 7 || (mode == 6 && b % 2 == 1));
            uint64_t previous = ~0ull;
            for (const auto& step : steps) {
                params.search_level = step.level;
                params.least_squares_refit = step.refit;
                uint8_t selectors[16], work[16];
                Bc7SubsetResult result = {};
                // The result holds only pointers to the selector arrays, so the caller has to
                // provide both buffers and keep them alive while the result is in use.
                result.selectors = selectors;
                result.work_selectors = work;
                const uint64_t err = optimize_subset(mode, setup, result, params);
                // The error is handed back twice, as the return value and in the result, and the
                // two must agree.
                ASSERT_EQ(err, result.error);
                ASSERT_LE(err, previous) << "mode " << mode << " block " << b << " level " << step.level;
                previous = err;
            }
        }
    }
}

TEST_F(Bc7Encoder, mode_factors_steer_the_choice)
{
    const std::vector<uint8_t> blocks = varied_blocks(256, 37);
    struct Case {
        // A pointer to member lets each row name the factor it changes, which p.*c.factor then
        // sets.
        float Bc7Params::*factor;
        float value;
        int opaque_mode, alpha_mode;  // -1: not fixed by the factor
    } const cases[] = {
        {&Bc7Params::mode6_factor, 0.0f, 6, 6},  // a scaled error of 0 is written at once
        {&Bc7Params::mode1_factor, 0.0f, 1, -1},
        {&Bc7Params::mode5_factor, 0.0f, -1, 5},
        {&Bc7Params::mode7_factor, 0.0f, -1, 7},
    };
    for (const Case& c : cases) {
        // Starts again from the material parameters for each case, so only one factor differs from
        // them at a time.
        Bc7Params p = material_bc7_params();
        p.*c.factor = c.value;
        uint32_t steered = 0;
        for (size_t b = 0; b < 256; ++b) {
            uint8_t out[16];
            Bc7BlockReport report;
            bc7_encode_block_report(out, blocks.data() + 64 * b, p, &report);
            // The path the block really took decides which column applies. In the mode 1 row an
            // alpha block gets -1 and is not checked.
            const int expected = report.alpha_path ? c.alpha_mode : c.opaque_mode;
            // An earlier mode that is exact is written at once.
            if (expected >= 0 && report.raw_error != 0) {
                ASSERT_EQ(block_mode(out), expected) << "block " << b;
                steered += 1;
            }
        }
        // The blocks must give the factor something to steer: many of them
        // take the path it applies to and are not exact in an earlier mode.
        EXPECT_GE(steered, 32u) << "mode factor of mode " << (c.opaque_mode >= 0 ? c.opaque_mode : c.alpha_mode);
    }
}

TEST_F(Bc7Encoder, pbit_one_factor_weighs_the_pbit_choice)
{
    uint8_t texels[64] = {};
    Bc7SubsetSetup setup = {};
    setup.pixel_count = 16;
    setup.texels = texels;
    effective_channel_weights(params, setup.channel_weights);
    set_mode_configuration(setup, 6, false);
    // 0.9995 x 255 = 254.87: 255 (p-bit 1) is closer than 254 (p-bit 0) by
    // 0.017 against 0.76 in squared 8-bit units per channel.
    const float x[4] = {0.9995f, 0.9995f, 0.9995f, 1.0f};
    // With factor 1 the p-bit 1 error of 0.017 stays below 0.76 and p-bit 1 wins. Factor 100
    // raises it to about 1.7, above 0.76, so p-bit 0 wins.
    for (const auto& c : {std::pair<float, uint32_t>{1.0f, 1}, {100.0f, 0}}) {
        params.pbit_one_factor = c.first;
        uint8_t selectors[16], work[16];
        Bc7SubsetResult result = {};
        // The test calls quantize_and_score directly and sets the starting error itself, to the
        // largest value; the zero left by the initialiser would be the best possible score.
        result.error = ~0ull;
        result.selectors = selectors;
        result.work_selectors = work;
        quantize_and_score(6, x, x, setup, result, params);
        EXPECT_EQ(result.pbits[0], c.second) << "factor " << c.first;
        EXPECT_EQ(result.pbits[1], c.second) << "factor " << c.first;
        // The 7-bit field is 127 in both cases, since 2 * 127 + 1 = 255 and 2 * 127 = 254, so the
        // p-bit alone makes the difference.
        EXPECT_EQ(result.low[0], 127);
    }
}

TEST_F(Bc7Encoder, coarse_mode6_endpoints_use_opposite_pbits)
{
    params.enabled_modes = 0x40;
    params.coarse_mode6_endpoints = true;
    const std::vector<uint8_t> blocks = varied_blocks(128, 43);
    for (size_t b = 0; b < 128; ++b) {
        uint8_t out[16];
        bc7_encode_block(out, blocks.data() + 64 * b, params);
        const Mode6Fields f = read_mode6(out);
        // Low p-bit 0 and high p-bit 1, or the two exchanged by the anchor
        // flip; one-colour fits do not exist in mode 6.
        ASSERT_EQ(f.pbits[0] + f.pbits[1], 1u) << b;
    }
}

TEST_F(Bc7Encoder, mode1_pbit_can_follow_the_brightest_channel)
{
    params.mode1_pbit_from_brightness = true;
    uint8_t texels[16 * 4] = {};
    Bc7SubsetSetup setup = {};
    setup.pixel_count = 16;
    setup.texels = texels;
    effective_channel_weights(params, setup.channel_weights);
    set_mode_configuration(setup, 1, false);
    // The first two rows bracket the switch: a brightest channel of 0.99 still gives p-bit 0 and
    // 0.995 gives 1. The third row has its bright channel in the first endpoint, so both endpoints
    // must be looked at.
    const struct {
        float first[4], second[4];
        uint32_t pbit;
    } cases[] = {
        {{0.1f, 0.2f, 0.3f, 1.0f}, {0.5f, 0.6f, 0.99f, 1.0f}, 0},
        {{0.1f, 0.2f, 0.3f, 1.0f}, {0.5f, 0.6f, 0.995f, 1.0f}, 1},
        {{1.0f, 0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f, 0.0f}, 1},
        {{0.0f, 0.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 0.0f, 1.0f}, 0},  // alpha does not count
    };
    for (const auto& c : cases) {
        uint8_t selectors[16], work[16];
        Bc7SubsetResult result = {};
        result.error = ~0ull;
        result.selectors = selectors;
        result.work_selectors = work;
        quantize_and_score(1, c.first, c.second, setup, result, params);
        EXPECT_EQ(result.pbits[0], c.pbit);
        // Mode 1 stores one p-bit per subset, shared by both endpoints, so the two entries have to
        // be equal.
        EXPECT_EQ(result.pbits[1], c.pbit);
    }
}

TEST_F(Bc7Encoder, luma_chroma_metric_scales_the_weights)
{
    uint32_t w[4];
    params.luma_chroma_metric = true;
    effective_channel_weights(params, w);
    EXPECT_EQ(w[0], 4u);
    EXPECT_EQ(w[1], 1u);
    EXPECT_EQ(w[2], 1u);
    EXPECT_EQ(w[3], 16u);
    // Weights of 8 make the scaling visible. The second and third weights both came out as 1
    // above, but here they differ, 12 against 9, while the first and the alpha weight are again
    // four times their input.
    const uint32_t weights[4] = {8, 8, 8, 1};
    std::memcpy(params.channel_weights, weights, sizeof(weights));
    effective_channel_weights(params, w);
    EXPECT_EQ(w[0], 32u);
    EXPECT_EQ(w[1], 12u);
    EXPECT_EQ(w[2], 9u);
    EXPECT_EQ(w[3], 4u);
    // dY = 9520 >> 8 = 37, dCr = -4400 >> 8 = -18, dCb = 5840 >> 8 = 22.
    const int32_t entry[4] = {10, 20, 30, 0};
    const uint8_t texel[4] = {0, 0, 0, 0};
    const uint32_t ones[4] = {1, 1, 1, 1};
    // The shift rounds down, so -17.19 becomes -18 and not -17. The sum is 1369 + 324 + 484 =
    // 2177, against 1400 for the plain squared differences below.
    EXPECT_EQ(texel_error(entry, texel, true, ones), 37u * 37 + 18 * 18 + 22 * 22);
    EXPECT_EQ(texel_error(entry, texel, false, ones), 100u + 400 + 900);
}

TEST_F(Bc7Encoder, luma_chroma_blocks_report_the_mode_they_write)
{
    params.luma_chroma_metric = true;
    const std::vector<uint8_t> blocks = varied_blocks(128, 23);
    for (size_t b = 0; b < 128; ++b) {
        uint8_t out[16];
        Bc7BlockReport report;
        bc7_encode_block_report(out, blocks.data() + 64 * b, params, &report);
        // Compares the reported mode with the mode bit in the written bytes, so report and block
        // must describe the same solution.
        ASSERT_EQ(block_mode(out), static_cast<int>(report.mode));
    }
}

// A solution and its mirror (endpoints exchanged, indices complemented) must
// give the same block: the writer brings both into the anchor form.
TEST_F(Bc7Encoder, writer_gives_mirrored_solutions_the_same_bytes)
{
    Random rng{29};
    for (uint32_t mode : {1u, 5u, 6u, 7u, 0u, 2u, 3u, 4u}) {
        const Bc7ModeInfo& info = kBc7Modes[mode];
        for (int trial = 0; trial < 50; ++trial) {
            Bc7BlockSolution s = {};
            s.mode = mode;
            // Single-subset modes have no partition field and keep 0. Four partition bits allow 16
            // partitions, and the other two-subset and three-subset modes allow 64.
            s.partition = info.subsets > 1 ? rng.next() % (info.partition_bits == 4 ? 16 : 64) : 0;
            const uint32_t color_count = 1u << info.index_bits;
            const uint32_t alpha_count = 1u << info.secondary_index_bits;
            for (int k = 0; k < 16; ++k) {
                s.selectors[k] = static_cast<uint8_t>(rng.next() % color_count);
                s.alpha_selectors[k] = static_cast<uint8_t>(info.secondary_index_bits ? rng.next() % alpha_count : 0);
            }
            // All three subsets are filled, even for modes that use fewer. The mirror exchanges
            // the unused ones as well, so the bytes match only if unused subsets never reach the
            // block.
            for (uint32_t sub = 0; sub < 3; ++sub) {
                for (int c = 0; c < 4; ++c) {
                    const uint32_t bits = c < 3 ? info.color_bits : (info.alpha_bits ? info.alpha_bits : 1);
                    s.low[sub][c] = static_cast<uint8_t>(rng.next() % (1u << bits));
                    s.high[sub][c] = static_cast<uint8_t>(rng.next() % (1u << bits));
                }
                s.pbits[sub][0] = rng.next() & 1;
                // Only per-endpoint p-bits are drawn separately; otherwise both entries hold the
                // same value, as a shared p-bit requires.
                s.pbits[sub][1] = info.pbit == Bc7PbitKind::per_endpoint ? rng.next() & 1 : s.pbits[sub][0];
            }
            Bc7BlockSolution mirror = s;
            // Modes with secondary indices interpolate alpha on its own, so its endpoints are
            // exchanged further down together with the alpha indices. In the other modes alpha
            // follows the colour indices and is exchanged here.
            const uint32_t color_channels = info.secondary_index_bits ? 3 : 4;
            for (uint32_t sub = 0; sub < 3; ++sub) {
                for (uint32_t c = 0; c < color_channels; ++c) std::swap(mirror.low[sub][c], mirror.high[sub][c]);
                if (info.pbit == Bc7PbitKind::per_endpoint) std::swap(mirror.pbits[sub][0], mirror.pbits[sub][1]);
            }
            // The interpolation weights are symmetric, so index i between low and high gives the
            // same colour as count - 1 - i with the endpoints exchanged. With 16 levels, index 3
            // becomes 12.
            for (int k = 0; k < 16; ++k) mirror.selectors[k] = static_cast<uint8_t>(color_count - 1 - s.selectors[k]);
            if (info.secondary_index_bits) {
                std::swap(mirror.low[0][3], mirror.high[0][3]);
                for (int k = 0; k < 16; ++k) {
                    mirror.alpha_selectors[k] = static_cast<uint8_t>(alpha_count - 1 - s.alpha_selectors[k]);
                }
            }
            uint8_t a[16], b[16];
            write_bc7_block(a, s);
            write_bc7_block(b, mirror);
            ASSERT_EQ(std::memcmp(a, b, 16), 0) << "mode " << mode << " trial " << trial;
            // Also checks the mode bit, because two blocks could be equal and both wrong.
            ASSERT_EQ(block_mode(a), static_cast<int>(mode));
        }
    }
}

TEST_F(Bc7Encoder, same_bytes_from_one_thread_and_from_two)
{
    const std::vector<uint8_t> blocks = varied_blocks(2000, 31);
    std::vector<uint8_t> single(2000 * 16), split(2000 * 16);
    for (size_t b = 0; b < 2000; ++b) bc7_encode_block(single.data() + 16 * b, blocks.data() + 64 * b, params);
    // Each call takes every second block, one thread the even and the other the odd ones. They
    // write separate 16-byte slots of the shared output, so no lock is needed.
    auto run = [&](size_t first) {
        for (size_t b = first; b < 2000; b += 2)
            bc7_encode_block(split.data() + 16 * b, blocks.data() + 64 * b, params);
    };
    std::thread other(run, 1);
    run(0);
    // The other thread writes into split through a captured reference, so it has to finish before
    // the comparison. Destroying a thread that was not joined would also end the program.
    other.join();
    EXPECT_EQ(single, split);
}

}  // namespace
