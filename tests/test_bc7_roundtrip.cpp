// BC7 round trip: the reference decoder must give back blocks whose error,
// measured with the plain metric and weights 1, 1, 1, 4 (and with the
// luma/chroma metric), is exactly the error the encoder reported for its
// chosen mode.
#include <gtest/gtest.h>

#include <vector>

#include "reference/bc_decode.h"
#include "codec/bc7/bc7.h"
#include "codec/bc7/bc7_encoder_internal.h"
#include "codec/bc7/bc7_optimizer_internal.h"
#include "material/material_cook.h"
#include "test_random.h"

namespace {

// Blocks of many shapes: noise, gradients, hard edges, flat and nearly flat
// colours, the cook's alpha (occlusion 0..127, emission 128..255), free
// alpha, alpha edges, and blocks that repeat texels like the smallest mips.
void make_block(Random& rng, uint32_t index, uint8_t t[64])
{
    const uint32_t kind = index % 6;
    uint8_t a[4], z[4];
    for (int c = 0; c < 4; ++c) {
        a[c] = rng.byte();
        z[c] = rng.byte();
    }
    const uint32_t mask = rng.next() & 0xFFFF;
    const int spread = 1 + static_cast<int>(rng.next() % 24);
    for (int k = 0; k < 16; ++k) {
        for (int c = 0; c < 4; ++c) {
            int v;
            switch (kind) {
            case 0: v = rng.byte(); break;
            case 1: v = (a[c] * (3 - k % 4) + z[c] * (k % 4)) / 3 + (k / 4) * (c + 1); break;
            case 2: v = (mask >> k) & 1 ? a[c] : z[c]; break;
            case 3: v = a[c] + static_cast<int>(rng.next() % (2 * spread + 1)) - spread; break;
            case 4: v = a[c]; break;
            default: v = (k % 4 < 2 && k / 4 < 2) ? a[c] : z[c]; break;  // a 2 x 2 level
            }
            t[4 * k + c] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
        }
        switch ((index / 6) % 5) {
        case 0: t[4 * k + 3] = 255; break;
        case 1: t[4 * k + 3] = static_cast<uint8_t>(t[4 * k + 3] >> 1); break;
        case 2: t[4 * k + 3] = static_cast<uint8_t>(128 | t[4 * k + 3]); break;
        case 3: t[4 * k + 3] = (mask >> k) & 1 ? 127 : 200; break;
        default: break;
        }
    }
}

// The opaque path measures colour only (mode 6 keeps alpha 254 or 255,
// mode 1 has none); the alpha path counts alpha, never transformed.
uint64_t block_error(const uint8_t* texels, const uint8_t* decoded, bool with_alpha, bool luma_chroma,
                     const uint32_t w[4])
{
    uint64_t sum = 0;
    for (int k = 0; k < 16; ++k) {
        const int32_t entry[4] = {decoded[4 * k], decoded[4 * k + 1], decoded[4 * k + 2], decoded[4 * k + 3]};
        sum += texel_error(entry, texels + 4 * k, luma_chroma, w);
        if (with_alpha) {
            const int32_t da = entry[3] - texels[4 * k + 3];
            sum += w[3] * static_cast<uint32_t>(da * da);
        }
    }
    return sum;
}

constexpr uint32_t kPlainWeights[4] = {1, 1, 1, 4};

TEST(Bc7RoundTrip, decoded_error_equals_the_reported_error)
{
    bc7_init_tables();
    const Bc7Params params = material_bc7_params();
    Random rng{0xb7c0de};
    uint32_t modes[8] = {};
    for (uint32_t i = 0; i < 6000; ++i) {
        uint8_t texels[64], block[16], decoded[64];
        make_block(rng, i, texels);
        Bc7BlockReport report;
        bc7_encode_block_report(block, texels, params, &report);
        decode_bc7_block(block, decoded);
        ++modes[report.mode & 7];
        ASSERT_EQ(block_error(texels, decoded, report.alpha_path, false, kPlainWeights), report.raw_error)
            << "block " << i << " mode " << report.mode;
    }
    for (uint32_t m : {1u, 5u, 6u, 7u}) EXPECT_GT(modes[m], 100u) << "mode " << m << " rarely chosen";
}

TEST(Bc7RoundTrip, luma_chroma_error_matches_too)
{
    bc7_init_tables();
    Bc7Params params = material_bc7_params();
    params.luma_chroma_metric = true;
    uint32_t w[4];
    effective_channel_weights(params, w);
    Random rng{0x1c0de};
    for (uint32_t i = 0; i < 3000; ++i) {
        uint8_t texels[64], block[16], decoded[64];
        make_block(rng, i, texels);
        Bc7BlockReport report;
        bc7_encode_block_report(block, texels, params, &report);
        decode_bc7_block(block, decoded);
        ASSERT_EQ(block_error(texels, decoded, report.alpha_path, true, w), report.raw_error)
            << "block " << i << " mode " << report.mode;
    }
}

// Whatever the parameters, the block written decodes to exactly the error
// reported for it (or nothing is written and nothing reported).
TEST(Bc7RoundTrip, any_parameters_keep_the_reported_error)
{
    bc7_init_tables();
    Random rng{0x9a7a};
    const float factors[] = {0.0f, 0.5f, 1.0f, 1.0f, 1.5f, 8.0f};
    for (uint32_t i = 0; i < 3000; ++i) {
        Bc7Params params = material_bc7_params();
        params.enabled_modes = rng.next();
        params.partition_limit = rng.next() % 70;
        for (uint32_t& w : params.channel_weights) w = rng.next() % 40;
        params.search_level = rng.next() % 6;
        params.luma_chroma_metric = rng.next() & 1;
        params.least_squares_refit = rng.next() & 1;
        params.partition_prefilter = rng.next() & 1;
        params.always_alpha_path = (rng.next() & 7) == 0;
        params.use_fixed_selectors = (rng.next() & 7) == 0;
        for (uint8_t& s : params.fixed_selectors) s = static_cast<uint8_t>(rng.next() % 20);
        params.coarse_mode6_endpoints = rng.next() & 1;
        params.mode1_pbit_from_brightness = rng.next() & 1;
        params.pbit_one_factor = factors[rng.next() % 6];
        params.mode1_factor = factors[rng.next() % 6];
        params.mode5_factor = factors[rng.next() % 6];
        params.mode6_factor = factors[rng.next() % 6];
        params.mode7_factor = factors[rng.next() % 6];
        params.early_partition_factor = factors[rng.next() % 6];
        uint32_t w[4];
        effective_channel_weights(params, w);

        uint8_t texels[64], block[16], decoded[64];
        make_block(rng, i, texels);
        Bc7BlockReport report;
        bc7_encode_block_report(block, texels, params, &report);
        if (report.mode == 8) continue;  // no enabled mode on this path
        decode_bc7_block(block, decoded);
        ASSERT_EQ(block_error(texels, decoded, report.alpha_path, params.luma_chroma_metric, w), report.raw_error)
            << "block " << i << " mode " << report.mode;
    }
}

}  // namespace
