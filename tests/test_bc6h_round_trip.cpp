// BC6H round trip through the reference decoder: for thousands of varied
// blocks the decoder must give back exactly the palette colour the encoder
// chose for every texel, which also shows every anchor index fits its
// shortened field.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "reference/bc_decode.h"
#include "codec/bc6h/bc6h_layout_internal.h"
#include "codec/bc6h/bc6h_palette_internal.h"
#include "codec/bc6h/bc6h_search_internal.h"
#include "test_random.h"

namespace {

// Blocks of eight kinds in turn: flat, smooth gradient, wide noise,
// two-colour shape, sun disk, near black, extremes, mixed signs.
void make_block(int number, Random* random, float texels[64])
{
    const float scale = std::exp2(random->range(-14.0f, 15.0f));
    const int shape = static_cast<int>(random->next() % 32);
    float a[3], b[3];
    for (int c = 0; c < 3; ++c) {
        a[c] = scale * random->range(0.0f, 1.0f);
        b[c] = scale * random->range(0.0f, 1.0f);
    }
    for (int k = 0; k < 16; ++k) {
        float* t = texels + k * 4;
        const float s = static_cast<float>(k) / 15.0f;
        for (int c = 0; c < 3; ++c) {
            switch (number % 8) {
            case 0: t[c] = a[c]; break;
            case 1: t[c] = a[c] + (b[c] - a[c]) * s; break;
            case 2: t[c] = scale * std::exp2(random->range(-6.0f, 0.0f)); break;
            case 3: t[c] = kBc6hShapes[shape][k] ? a[c] : b[c]; break;
            case 4: t[c] = (k % 4 + k / 4 < 3) ? random->range(20000.0f, 64512.0f) : random->range(0.1f, 2.0f); break;
            case 5: t[c] = random->range(0.0f, 1.0e-5f); break;
            case 6: t[c] = (random->next() & 1) ? 64512.0f : random->range(0.0f, 1.0e-7f); break;
            default: t[c] = scale * random->range(-1.0f, 1.0f); break;
            }
        }
        t[3] = random->range(-1.0f, 1.0f);
    }
}

TEST(Bc6hRoundTrip, decoder_gives_back_the_chosen_palette_colours)
{
    Random random = {0xB6C6};
    int rows[14] = {};
    for (int number = 0; number < 3000; ++number) {
        float texels[64];
        make_block(number, &random, texels);
        uint8_t block[16];
        Bc6hState state;
        search_bc6h_block(&state, texels, block);
        ASSERT_GE(state.row, 0);
        ++rows[state.row];
        uint16_t decoded[48];
        decode_bc6h_block(block, decoded);
        for (int k = 0; k < 16; ++k) {
            for (int c = 0; c < 3; ++c) {
                ASSERT_EQ(decoded[k * 3 + c], state.colours[k][c])
                    << "block " << number << " row " << state.row << " shape " << state.shape << " texel " << k;
            }
        }
    }
    // The set reaches both region counts and several precisions.
    int used = 0;
    for (int r = 0; r < 14; ++r) used += rows[r] > 0;
    EXPECT_GE(used, 8);
}

TEST(Bc6hRoundTrip, every_mode_layout_decodes_to_the_palette_it_was_written_for)
{
    // Random endpoints that fit each row and random indices (anchors with
    // the top bit clear), written and decoded: covers modes the search
    // rarely picks, such as the 16-bit one.
    Random random = {0x1A10};
    for (int trial = 0; trial < 2800; ++trial) {
        const int row = trial % 14;
        const Bc6hMode& mode = kBc6hModes[row];
        const int n = mode.endpoint_bits;
        const int count = 1 << mode.index_bits;
        const int shape = mode.regions == 2 ? static_cast<int>(random.next() % 32) : 0;
        int32_t endpoints[4][3] = {};
        int32_t stored[4][3] = {};
        for (int c = 0; c < 3; ++c) {
            endpoints[0][c] = static_cast<int32_t>(random.next() % (1u << n));
            stored[0][c] = endpoints[0][c];
            for (int e = 1; e < mode.regions * 2; ++e) {
                const int bits = mode.delta_bits[c];
                if (mode.transformed) {
                    // A difference that fits signed and keeps the endpoint in range.
                    int32_t d;
                    do {
                        d = static_cast<int32_t>(random.next() % (1u << bits)) - (1 << (bits - 1));
                    } while (endpoints[0][c] + d < 0 || endpoints[0][c] + d >= (1 << n));
                    endpoints[e][c] = endpoints[0][c] + d;
                    stored[e][c] = d;
                } else {
                    endpoints[e][c] = static_cast<int32_t>(random.next() % (1u << bits));
                    stored[e][c] = endpoints[e][c];
                }
            }
        }
        uint8_t indices[16];
        for (int k = 0; k < 16; ++k) indices[k] = static_cast<uint8_t>(random.next() % static_cast<uint32_t>(count));
        indices[0] &= static_cast<uint8_t>(count / 2 - 1);
        if (mode.regions == 2) indices[kBc6hAnchorRegion1[shape]] &= static_cast<uint8_t>(count / 2 - 1);

        uint8_t block[16];
        write_bc6h_block(block, row, shape, stored, indices);
        uint16_t decoded[48];
        decode_bc6h_block(block, decoded);
        Bc6hPalette palettes[2];
        for (int r = 0; r < mode.regions; ++r) {
            build_quantised_palette(endpoints[2 * r], endpoints[2 * r + 1], n, count, &palettes[r]);
        }
        for (int k = 0; k < 16; ++k) {
            const int r = mode.regions == 2 ? kBc6hShapes[shape][k] : 0;
            for (int c = 0; c < 3; ++c) {
                ASSERT_EQ(decoded[k * 3 + c], palettes[r].entry[c][indices[k]])
                    << "row " << row << " shape " << shape << " texel " << k << " channel " << c;
            }
        }
    }
}

}  // namespace
