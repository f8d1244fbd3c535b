// Reference block decoders: hand-assembled blocks with values worked out by
// hand, the encoder reference blocks of tests/data decoded back towards their
// sources, and a BC5 round trip through stb_dxt.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include <stb/stb_dxt.h>

#include "fixtures.h"
#include "reference/bc_decode.h"

namespace {

// Assembles a block field by field, lowest bit first, as the formats store it.
struct BlockWriter {
    uint8_t bytes[16] = {};
    unsigned position = 0;

    void put(unsigned value, unsigned bits)
    {
        for (unsigned i = 0; i < bits; ++i, ++position)
            if ((value >> i) & 1u) bytes[position >> 3] |= uint8_t(1u << (position & 7));
    }
};

std::vector<uint8_t> read_vectors(const char* name)
{
    return read_file_bytes(test_data_path(std::string("vectors/") + name));
}

}  // namespace

TEST(Bc7Decode, block_without_mode_bit_decodes_to_zero)
{
    uint8_t block[16];
    for (int i = 0; i < 16; ++i) block[i] = uint8_t(0xA5 ^ (i * 37));
    block[0] = 0;
    uint8_t rgba[64];
    std::memset(rgba, 0x77, sizeof rgba);
    decode_bc7_block(block, rgba);
    for (uint8_t v : rgba) EXPECT_EQ(v, 0);
}

TEST(Bc7Decode, mode6_block_appends_pbits_and_interpolates_with_4bit_weights)
{
    BlockWriter w;
    w.put(1u << 6, 7);
    const unsigned ends[4][2] = {{10, 100}, {20, 110}, {30, 120}, {40, 127}};
    for (auto& channel : ends) {
        w.put(channel[0], 7);
        w.put(channel[1], 7);
    }
    w.put(1, 1);  // p-bit of endpoint 0
    w.put(0, 1);  // p-bit of endpoint 1
    for (unsigned t = 0; t < 16; ++t) w.put(t, t == 0 ? 3 : 4);
    ASSERT_EQ(w.position, 128u);

    uint8_t rgba[64];
    decode_bc7_block(w.bytes, rgba);
    const uint8_t texel0[4] = {21, 41, 61, 81};
    const uint8_t texel8[4] = {116, 136, 156, 173};
    const uint8_t texel15[4] = {200, 220, 240, 254};
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(rgba[0 * 4 + c], texel0[c]) << c;
        EXPECT_EQ(rgba[8 * 4 + c], texel8[c]) << c;
        EXPECT_EQ(rgba[15 * 4 + c], texel15[c]) << c;
    }
}

TEST(Bc7Decode, mode4_rotation_and_index_selector_route_the_index_sets)
{
    BlockWriter w;
    w.put(1u << 4, 5);
    w.put(1, 2);                 // rotation: swap A and R
    w.put(1, 1);                 // index selector: colour from the 3-bit set
    w.put(0, 5), w.put(31, 5);   // R
    w.put(31, 5), w.put(0, 5);   // G
    w.put(16, 5), w.put(16, 5);  // B
    w.put(0, 6), w.put(63, 6);   // A
    for (unsigned t = 0; t < 16; ++t) w.put(t % 4, t == 0 ? 1 : 2);
    for (unsigned t = 0; t < 16; ++t) w.put(t % 8, t == 0 ? 2 : 3);
    ASSERT_EQ(w.position, 128u);

    uint8_t rgba[64];
    decode_bc7_block(w.bytes, rgba);
    const uint8_t expected[3][5] = {{0, 0, 255, 132, 0}, {5, 84, 72, 132, 183}, {15, 255, 0, 132, 255}};
    for (auto& e : expected)
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(rgba[e[0] * 4 + c], e[1 + c]) << "texel " << int(e[0]) << " channel " << c;
}

// Each subset has a dark endpoint 0 and an endpoint 1 bright in the channel
// numbered like the subset. Anchor texels and even texels pick endpoint 0,
// the other texels the largest index (endpoint 1), so a wrong partition map,
// anchor width or p-bit shows in the texels.
struct PartitionedCase {
    unsigned mode;
    unsigned partition;
    const char* map;
    unsigned anchors[2];
    uint8_t endpoint0[3][4];
    uint8_t endpoint1[3][4];
};

TEST(Bc7Decode, partitioned_modes_follow_partition_maps_anchors_and_pbits)
{
    const PartitionedCase cases[] = {
        {0,
         15,
         "0011200122002220",
         {3, 8},
         {{0, 0, 0, 255}, {0, 0, 0, 255}, {0, 0, 0, 255}},
         {{255, 8, 8, 255}, {8, 255, 8, 255}, {8, 8, 255, 255}}},
        {1, 34, "0101101001011010", {6, 0}, {{2, 2, 2, 255}, {0, 0, 0, 255}}, {{255, 2, 2, 255}, {0, 253, 0, 255}}},
        {2,
         61,
         "0222122202221222",
         {12, 15},
         {{0, 0, 0, 255}, {0, 0, 0, 255}, {0, 0, 0, 255}},
         {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}}},
        {3, 17, "0111000100000000", {2, 0}, {{0, 0, 0, 255}, {0, 0, 0, 255}}, {{255, 1, 1, 255}, {1, 255, 1, 255}}},
        {7, 47, "0000011001100000", {6, 0}, {{0, 0, 0, 0}, {0, 0, 0, 0}}, {{255, 4, 4, 255}, {4, 255, 4, 255}}},
    };
    const unsigned color_bits[8] = {4, 6, 5, 7, 0, 0, 0, 5};
    const unsigned index_bits[8] = {3, 3, 2, 2, 0, 0, 0, 2};
    for (const PartitionedCase& c : cases) {
        unsigned subsets = c.mode == 0 || c.mode == 2 ? 3 : 2;
        BlockWriter w;
        w.put(1u << c.mode, c.mode + 1);
        w.put(c.partition, c.mode == 0 ? 4 : 6);
        for (unsigned channel = 0; channel < 3; ++channel)
            for (unsigned s = 0; s < subsets; ++s) {
                w.put(0, color_bits[c.mode]);
                w.put(s == channel ? (1u << color_bits[c.mode]) - 1u : 0u, color_bits[c.mode]);
            }
        if (c.mode == 7)
            for (unsigned s = 0; s < subsets; ++s) w.put(0, 5), w.put(31, 5);
        if (c.mode == 1) {
            w.put(1, 1), w.put(0, 1);  // shared p-bits of subsets 0 and 1
        } else if (c.mode != 2) {
            for (unsigned s = 0; s < subsets; ++s) w.put(0, 1), w.put(1, 1);
        }
        auto is_anchor = [&](unsigned t) { return t == 0 || t == c.anchors[0] || (subsets == 3 && t == c.anchors[1]); };
        unsigned top = (1u << index_bits[c.mode]) - 1u;
        for (unsigned t = 0; t < 16; ++t) {
            bool anchor = is_anchor(t);
            w.put(!anchor && (t & 1) ? top : 0u, index_bits[c.mode] - (anchor ? 1 : 0));
        }
        ASSERT_EQ(w.position, 128u) << "mode " << c.mode;

        uint8_t rgba[64];
        decode_bc7_block(w.bytes, rgba);
        for (unsigned t = 0; t < 16; ++t) {
            unsigned s = unsigned(c.map[t] - '0');
            const uint8_t* want = !is_anchor(t) && (t & 1) ? c.endpoint1[s] : c.endpoint0[s];
            for (unsigned ch = 0; ch < 4; ++ch)
                EXPECT_EQ(rgba[t * 4 + ch], want[ch]) << "mode " << c.mode << " texel " << t << " channel " << ch;
        }
    }
}

// The reference blocks were encoded from their source texels by an
// independent model of the encoder, so every decoded block must fit its
// source at least about as well as the block's mean colour does; a misread
// field or table turns whole blocks into noise that fits far worse. The
// slack covers flat blocks, which the mean fits exactly.
TEST(Bc7Decode, reference_blocks_fit_their_sources_better_than_the_mean)
{
    std::vector<uint8_t> data = read_vectors("bc7.bin");
    ASSERT_EQ(data.size(), 2000u * 80u);
    unsigned modes_seen = 0;
    for (size_t r = 0; r < 2000; ++r) {
        const uint8_t* source = &data[r * 80];
        const uint8_t* block = source + 64;
        uint8_t rgba[64];
        decode_bc7_block(block, rgba);
        modes_seen |= block[0] & -block[0];
        double mean[4] = {};
        for (int i = 0; i < 64; ++i) mean[i % 4] += source[i] / 16.0;
        double decoded_error = 0, mean_error = 0;
        for (int i = 0; i < 64; ++i) {
            double d = double(rgba[i]) - source[i], m = mean[i % 4] - source[i];
            decoded_error += d * d;
            mean_error += m * m;
        }
        EXPECT_LE(decoded_error, mean_error + 64.0) << "record " << r;
    }
    EXPECT_EQ(modes_seen, (1u << 1) | (1u << 5) | (1u << 6) | (1u << 7));
}

TEST(Bc6hDecode, mode11_block_with_equal_endpoints_is_constant)
{
    BlockWriter w;
    w.put(3, 5);
    const unsigned w_end[3] = {0, 1023, 512};
    for (unsigned v : w_end) w.put(v, 10);
    for (unsigned v : w_end) w.put(v, 10);
    for (unsigned t = 0; t < 16; ++t) w.put((t * 5) & (t == 0 ? 7 : 15), t == 0 ? 3 : 4);
    ASSERT_EQ(w.position, 128u);

    uint16_t rgb[48];
    decode_bc6h_block(w.bytes, rgb);
    for (int t = 0; t < 16; ++t) {
        EXPECT_EQ(rgb[t * 3 + 0], 0x0000) << t;
        EXPECT_EQ(rgb[t * 3 + 1], 0x7BFF) << t;  // largest finite half
        EXPECT_EQ(rgb[t * 3 + 2], 0x3E0F) << t;  // ((512 << 16) + 0x8000) >> 10, times 31/64
    }
}

TEST(Bc6hDecode, mode1_deltas_are_signed_and_wrap_to_endpoint_precision)
{
    // Mode 1 (two regions, 10-bit base, 5-bit deltas): region 0 runs from w to
    // w + delta, region 1 from w + y to w + z. Shape 0 puts columns 0, 1 in
    // region 0 and columns 2, 3 in region 1.
    uint32_t fields[14] = {};
    enum { m, d, rw, gw, bw, rx, gx, bx, ry, gy, by, rz, gz, bz };
    fields[rw] = 1000, fields[gw] = 4, fields[bw] = 512;
    fields[rx] = 31;  // -1  -> 999
    fields[gx] = 16;  // -16 -> wraps to 1012
    fields[bx] = 15;  // +15 -> 527
    fields[ry] = 0, fields[gy] = 0, fields[by] = 0;
    fields[rz] = 0, fields[gz] = 0, fields[bz] = 0;
    // Header of mode 1 in block order, as (field, bit) pairs.
    const uint8_t header[82][2] = {
        {m, 0},  {m, 1},  {gy, 4}, {by, 4}, {bz, 4}, {rw, 0}, {rw, 1}, {rw, 2}, {rw, 3}, {rw, 4}, {rw, 5}, {rw, 6},
        {rw, 7}, {rw, 8}, {rw, 9}, {gw, 0}, {gw, 1}, {gw, 2}, {gw, 3}, {gw, 4}, {gw, 5}, {gw, 6}, {gw, 7}, {gw, 8},
        {gw, 9}, {bw, 0}, {bw, 1}, {bw, 2}, {bw, 3}, {bw, 4}, {bw, 5}, {bw, 6}, {bw, 7}, {bw, 8}, {bw, 9}, {rx, 0},
        {rx, 1}, {rx, 2}, {rx, 3}, {rx, 4}, {gz, 4}, {gy, 0}, {gy, 1}, {gy, 2}, {gy, 3}, {gx, 0}, {gx, 1}, {gx, 2},
        {gx, 3}, {gx, 4}, {bz, 0}, {gz, 0}, {gz, 1}, {gz, 2}, {gz, 3}, {bx, 0}, {bx, 1}, {bx, 2}, {bx, 3}, {bx, 4},
        {bz, 1}, {by, 0}, {by, 1}, {by, 2}, {by, 3}, {ry, 0}, {ry, 1}, {ry, 2}, {ry, 3}, {ry, 4}, {bz, 2}, {rz, 0},
        {rz, 1}, {rz, 2}, {rz, 3}, {rz, 4}, {bz, 3}, {d, 0},  {d, 1},  {d, 2},  {d, 3},  {d, 4},
    };
    BlockWriter w;
    for (auto& h : header) w.put((fields[h[0]] >> h[1]) & 1u, 1);
    // Texels 1 and 3 (region 0 and region 1) take the top index; the rest 0.
    for (unsigned t = 0; t < 16; ++t) {
        bool anchor = t == 0 || t == 15;
        w.put(t == 1 || t == 3 ? 7u : 0u, anchor ? 2 : 3);
    }
    ASSERT_EQ(w.position, 128u);

    uint16_t rgb[48];
    decode_bc6h_block(w.bytes, rgb);
    // Unquantized 10-bit v is ((v << 16) + 0x8000) >> 10, then times 31/64.
    // w = (1000, 4, 512): (64032, 288, 32800) -> (31015, 139, 15887)
    // x = (999, 1012, 527): (63968, 64800, 33760) -> (30984, 31387, 16352)
    const uint16_t at_w[3] = {31015, 139, 15887};
    const uint16_t at_x[3] = {30984, 31387, 16352};
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(rgb[0 * 3 + c], at_w[c]) << c;
        EXPECT_EQ(rgb[1 * 3 + c], at_x[c]) << c;
        EXPECT_EQ(rgb[2 * 3 + c], at_w[c]) << c;  // region 1, y = z = w + 0
        EXPECT_EQ(rgb[3 * 3 + c], at_w[c]) << c;
    }
}

TEST(Bc6hDecode, reserved_modes_decode_to_zero)
{
    for (unsigned mode : {19u, 23u, 27u, 31u}) {
        uint8_t block[16];
        for (int i = 0; i < 16; ++i) block[i] = uint8_t(0x5B + i * 29);
        block[0] = uint8_t((block[0] & ~31u) | mode);
        uint16_t rgb[48];
        std::memset(rgb, 0xFF, sizeof rgb);
        decode_bc6h_block(block, rgb);
        for (uint16_t v : rgb) EXPECT_EQ(v, 0) << "mode value " << mode;
    }
}

// As for BC7, in the log2 domain where BC6H spends its precision: the
// source is clamped to the unsigned half range first (the encoder treats
// negatives as 0) and values below 2^-14 count as 2^-14.
TEST(Bc6hDecode, reference_blocks_fit_their_sources_better_than_the_mean)
{
    std::vector<uint8_t> data = read_vectors("bc6h.bin");
    ASSERT_EQ(data.size(), 600u * 272u);
    auto log_of = [](float v) {
        if (!(v >= 0.0f)) v = 0.0f;
        return std::log2(std::fmin(std::fmax(v, 1.0f / 16384.0f), 65504.0f));
    };
    for (size_t r = 0; r < 600; ++r) {
        const uint8_t* record = &data[r * 272];
        uint16_t rgb[48];
        decode_bc6h_block(record + 256, rgb);
        double source[48], mean[3] = {};
        for (int t = 0; t < 16; ++t)
            for (int c = 0; c < 3; ++c) {
                float v;
                std::memcpy(&v, record + t * 16 + c * 4, 4);
                source[t * 3 + c] = log_of(v);
                mean[c] += source[t * 3 + c] / 16.0;
            }
        double decoded_error = 0, mean_error = 0;
        for (int i = 0; i < 48; ++i) {
            float decoded = half_to_float(rgb[i]);
            ASSERT_TRUE(decoded >= 0.0f && decoded <= 65504.0f) << "record " << r;
            double d = log_of(decoded) - source[i], m = mean[i % 3] - source[i];
            decoded_error += d * d;
            mean_error += m * m;
        }
        EXPECT_LE(decoded_error, mean_error + 0.01) << "record " << r;
    }
}

TEST(HalfToFloat, converts_normals_subnormals_and_specials)
{
    const struct {
        uint16_t half;
        float value;
    } cases[] = {
        {0x0000, 0.0f},
        {0x3C00, 1.0f},
        {0xC000, -2.0f},
        {0x7BFF, 65504.0f},
        {0x0001, 5.9604644775390625e-8f},
        {0x03FF, 6.097555160522461e-5f},
        {0x0400, 6.103515625e-5f},
        {0x3555, 0.333251953125f},
    };
    for (auto& c : cases) EXPECT_EQ(half_to_float(c.half), c.value) << std::hex << c.half;
    EXPECT_TRUE(std::signbit(half_to_float(0x8000)));
    EXPECT_TRUE(std::isinf(half_to_float(0x7C00)));
    EXPECT_TRUE(std::isnan(half_to_float(0x7E00)));
}

TEST(Bc5Decode, palettes_of_both_orderings_round_to_nearest)
{
    // Red: r0 > r1 gives six interpolated values; green: r0 <= r1 gives four
    // plus 0 and 255. Every texel t uses index t % 8.
    uint8_t block[16] = {200, 10};
    block[8] = 10, block[9] = 200;
    uint64_t indices = 0;
    for (unsigned t = 0; t < 16; ++t) indices |= uint64_t(t % 8) << (3 * t);
    for (int i = 0; i < 6; ++i) block[2 + i] = block[10 + i] = uint8_t(indices >> (8 * i));
    uint8_t xy[32];
    decode_bc5_block(block, xy);
    const uint8_t red[8] = {200, 10, 173, 146, 119, 91, 64, 37};
    const uint8_t green[8] = {10, 200, 48, 86, 124, 162, 0, 255};
    for (int t = 0; t < 16; ++t) {
        EXPECT_EQ(xy[2 * t], red[t % 8]) << t;
        EXPECT_EQ(xy[2 * t + 1], green[t % 8]) << t;
    }
}

TEST(Bc5Decode, round_trips_stb_encoder_within_small_error)
{
    uint32_t state = 12345;
    auto next = [&] {
        state = state * 1664525u + 1013904223u;
        return state >> 24;
    };
    for (int b = 0; b < 200; ++b) {
        uint8_t xy[32];
        unsigned base_x = next(), base_y = next();
        for (int t = 0; t < 16; ++t) {
            // Smooth ramps with a little noise, like a normal map block.
            int x = int(base_x) + (t % 4) * 6 - 9 + int(next() % 5);
            int y = int(base_y) + (t / 4) * 6 - 9 + int(next() % 5);
            xy[2 * t] = uint8_t(x < 0 ? 0 : x > 255 ? 255 : x);
            xy[2 * t + 1] = uint8_t(y < 0 ? 0 : y > 255 ? 255 : y);
        }
        uint8_t block[16];
        stb_compress_bc5_block(block, xy);
        uint8_t decoded[32];
        decode_bc5_block(block, decoded);
        for (int i = 0; i < 32; ++i)
            EXPECT_LE(std::abs(int(decoded[i]) - int(xy[i])), 3) << "block " << b << " sample " << i;
    }
}
