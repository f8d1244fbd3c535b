// BC6H encoder against the reference blocks: every record of
// tests/data/vectors/bc6h.bin must come out byte for byte, on every vector
// path this machine runs.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "codec/bc6h/bc6h.h"
#include "fixtures.h"

namespace {

// Sixteen texels of four floats take 256 bytes and the expected 16-byte block follows them, so a
// record is 256 + 16 = 272 bytes.
constexpr size_t kRecordSize = 272;

std::vector<uint8_t> read_vectors()
{
    return read_file_bytes(test_data_path("vectors/bc6h.bin"));
}

int mode_of(const uint8_t* block)
{
    // Low bits 0 and 1 are complete two-bit codes, while 2 and 3 begin a five-bit code. A first
    // byte of 0x23 has low bits 3, so its code is 0x23 & 31 = 3.
    return (block[0] & 3) < 2 ? block[0] & 3 : block[0] & 31;
}

TEST(Bc6hVectors, reproduces_every_reference_block)
{
    const std::vector<uint8_t> data = read_vectors();
    // Without this check an empty or short buffer would compare fewer records and still pass.
    ASSERT_EQ(data.size(), 600 * kRecordSize) << "cannot read tests/data/vectors/bc6h.bin";
    for (SimdPath path : kSimdPaths) {
        if (!simd_path_available(path)) continue;
        int mismatches = 0;
        for (size_t i = 0; i < data.size() / kRecordSize; ++i) {
            const uint8_t* record = data.data() + i * kRecordSize;
            float texels[64];
            std::memcpy(texels, record, sizeof texels);
            uint8_t block[16];
            encode_bc6h_block(block, false, texels, path);
            if (std::memcmp(block, record + 256, 16) != 0) {
                ++mismatches;
                // A non-fatal failure, so the loop goes on and lists each mismatching record.
                ADD_FAILURE() << simd_path_name(path) << " record " << i << ": expected " << hex_bytes(record + 256, 16)
                              << " (mode code " << mode_of(record + 256) << "), got " << hex_bytes(block, 16)
                              << " (mode code " << mode_of(block) << ")";
            }
        }
        EXPECT_EQ(mismatches, 0) << simd_path_name(path);
    }
}

}  // namespace
