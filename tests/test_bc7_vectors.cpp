// BC7 encoder against the reference blocks: every record of bc7.bin must be
// reproduced byte for byte with the material cook's parameters, on every
// vector path this machine runs.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "codec/bc7/bc7.h"
#include "material/material_cook.h"
#include "fixtures.h"

namespace {

constexpr size_t kRecordSize = 80;

int block_mode(const uint8_t* block)
{
    for (int m = 0; m < 8; ++m) {
        if (block[0] & (1 << m)) return m;
    }
    return -1;
}

std::vector<uint8_t> read_vectors()
{
    return read_file_bytes(test_data_path("vectors/bc7.bin"));
}

size_t count_mismatches_on_path(const std::vector<uint8_t>& data, const Bc7Params& params, SimdPath path)
{
    size_t mismatches = 0;
    for (size_t r = 0; r * kRecordSize < data.size(); ++r) {
        const uint8_t* texels = data.data() + r * kRecordSize;
        const uint8_t* expected = texels + 64;
        uint8_t block[16];
        bc7_encode_block(block, texels, params, path);
        if (std::memcmp(block, expected, 16) != 0) {
            if (++mismatches <= 20) {
                ADD_FAILURE() << simd_path_name(path) << " record " << r << ": expected " << hex_bytes(expected, 16)
                              << " (mode " << block_mode(expected) << "), got " << hex_bytes(block, 16) << " (mode "
                              << block_mode(block) << "), input " << hex_bytes(texels, 64);
            }
        }
    }
    return mismatches;
}

// Mismatching records summed over every path the machine runs.
size_t count_mismatches(const std::vector<uint8_t>& data, const Bc7Params& params)
{
    size_t mismatches = 0;
    for (SimdPath path : kSimdPaths) {
        if (simd_path_available(path)) mismatches += count_mismatches_on_path(data, params, path);
    }
    return mismatches;
}

TEST(Bc7Vectors, reproduces_every_reference_block)
{
    const std::vector<uint8_t> data = read_vectors();
    ASSERT_EQ(data.size(), 2000 * kRecordSize) << "cannot read tests/data/vectors/bc7.bin";
    bc7_init_tables();
    EXPECT_EQ(count_mismatches(data, material_bc7_params()), 0u);
}

// Weights 128 times larger scale every error by 128 exactly (in integers and,
// being a power of two, in single precision too), so every decision and
// every block stays the same. They also exceed what the four-lane selector
// search takes, so this runs the texel-by-texel one.
TEST(Bc7Vectors, power_of_two_weight_scale_changes_no_block)
{
    const std::vector<uint8_t> data = read_vectors();
    ASSERT_EQ(data.size(), 2000 * kRecordSize) << "cannot read tests/data/vectors/bc7.bin";
    bc7_init_tables();
    Bc7Params params = material_bc7_params();
    for (uint32_t& w : params.channel_weights) w *= 128;
    EXPECT_EQ(count_mismatches(data, params), 0u);
}

}  // namespace
