// DDS header: every field of the five texture kinds the cooks write.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fixtures.h"
#include "common/dds.h"

namespace {

// Reads a little-endian field; offset + 3 must lie inside the header. The top byte is cast before
// its shift because a byte promotes to signed int, where 0x80 or more shifted by 24 would not fit.
uint32_t field(const uint8_t* header, uint32_t offset)
{
    return header[offset] | header[offset + 1] << 8 | header[offset + 2] << 16 |
           static_cast<uint32_t>(header[offset + 3]) << 24;
}

// The members up to cube are the input of fill_dds_header, and the rest are what it must write.
// The table below fills them by position, so a change of order here must be made there too.
struct Kind {
    const char* texture;
    uint32_t size, mips, format;
    bool cube;
    // Expected fields.
    uint32_t flags, linear_size, caps, caps2, misc, alpha_mode;
};

// linear_size covers the top level of one face at 16 bytes a block: 1024 / 4 = 256 blocks a side,
// and 256 * 256 * 16 = 1048576. Diffuse has a single level, so its flags lack 0x20000 and its caps
// lack 0x400000, but as a cube it keeps the 8 in caps.
const Kind kKinds[] = {
    {"colour", 1024, 11, kDxgiBc7UnormSrgb, false, 0xA1007, 1048576, 0x401008, 0, 0, 4},
    {"normal", 1024, 11, kDxgiBc5Unorm, false, 0xA1007, 1048576, 0x401008, 0, 0, 3},
    {"sky", 1024, 11, kDxgiBc6hUf16, true, 0xA1007, 1048576, 0x401008, 0xFE00, 4, 0},
    {"diffuse", 16, 1, kDxgiBc6hUf16, true, 0x81007, 256, 0x1008, 0xFE00, 4, 0},
    {"specular", 256, 7, kDxgiBc6hUf16, true, 0xA1007, 65536, 0x401008, 0xFE00, 4, 0},
};

TEST(DdsHeader, every_texture_kind_has_its_fields)
{
    for (const Kind& k : kKinds) {
        uint8_t h[kDdsHeaderSize];
        // Filled with a nonzero pattern first, so a field the writer leaves untouched shows up as
        // 0xCDCDCDCD instead of passing as zero by luck.
        std::memset(h, 0xCD, sizeof h);
        fill_dds_header(h, k.size, k.mips, k.format, k.cube);
        EXPECT_EQ(std::memcmp(h, "DDS ", 4), 0) << k.texture;
        EXPECT_EQ(field(h, 4), 124u) << k.texture;
        EXPECT_EQ(field(h, 8), k.flags) << k.texture;
        EXPECT_EQ(field(h, 12), k.size) << k.texture;
        EXPECT_EQ(field(h, 16), k.size) << k.texture;
        EXPECT_EQ(field(h, 20), k.linear_size) << k.texture;
        EXPECT_EQ(field(h, 28), k.mips) << k.texture;
        EXPECT_EQ(field(h, 76), 32u) << k.texture;
        EXPECT_EQ(field(h, 80), 4u) << k.texture;
        EXPECT_EQ(std::memcmp(h + 84, "DX10", 4), 0) << k.texture;
        EXPECT_EQ(field(h, 108), k.caps) << k.texture;
        EXPECT_EQ(field(h, 112), k.caps2) << k.texture;
        EXPECT_EQ(field(h, 128), k.format) << k.texture;
        EXPECT_EQ(field(h, 132), 3u) << k.texture;
        EXPECT_EQ(field(h, 136), k.misc) << k.texture;
        EXPECT_EQ(field(h, 140), 1u) << k.texture;
        EXPECT_EQ(field(h, 144), k.alpha_mode) << k.texture;
        // Everything not listed is zero.
        const uint32_t zero_fields[] = {24, 32, 36, 40, 44, 48,  52,  56,  60,  64,
                                        68, 72, 88, 92, 96, 100, 104, 116, 120, 124};
        // These 20 offsets and the 17 checked above make 37 words of 4 bytes, the whole 148-byte
        // header. A field that gains a value must move from this list to a check of its own.
        for (uint32_t offset : zero_fields) EXPECT_EQ(field(h, offset), 0u) << k.texture << " at " << offset;
    }
}

// With neither mips nor cube faces, caps falls to 0x1000 alone and caps2 to zero, a combination
// that no row of the table has.
TEST(DdsHeader, single_level_two_dimensional_texture_has_plain_caps)
{
    uint8_t h[kDdsHeaderSize];
    fill_dds_header(h, 4, 1, kDxgiBc5Unorm, false);
    EXPECT_EQ(field(h, 8), 0x81007u);
    EXPECT_EQ(field(h, 108), 0x1000u);
    EXPECT_EQ(field(h, 112), 0u);
    EXPECT_EQ(field(h, 144), 3u);
}

TEST(DdsHeader, write_puts_exactly_the_header_into_the_file)
{
    const std::string dir = make_scratch_folder("dds");
    ASSERT_FALSE(dir.empty());
    const std::string path = dir + "/x.dds";
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(write_dds_header(file, 256, 7, kDxgiBc6hUf16, true));
    // The stream is buffered, so the bytes may reach the file only on closing. That has to succeed
    // before the file is opened again for reading.
    ASSERT_EQ(std::fclose(file), 0);

    uint8_t expected[kDdsHeaderSize];
    fill_dds_header(expected, 256, 7, kDxgiBc6hUf16, true);
    // One byte larger than the header, so that reading exactly kDdsHeaderSize bytes also proves
    // that nothing follows it.
    uint8_t written[kDdsHeaderSize + 1];
    file = std::fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(std::fread(written, 1, sizeof written, file), kDdsHeaderSize);
    std::fclose(file);
    EXPECT_EQ(std::memcmp(written, expected, kDdsHeaderSize), 0);

    // A stream that cannot be written reports the short write.
    file = std::fopen(path.c_str(), "rb");
    // The file exists, so opening it for reading works, and it is the write to this read-only
    // stream that must fail.
    ASSERT_NE(file, nullptr);
    EXPECT_FALSE(write_dds_header(file, 1024, 11, kDxgiBc7UnormSrgb, false));
    std::fclose(file);
    remove_tree(dir);
}

TEST(DdsHeader, reader_gives_back_what_the_writer_stated)
{
    for (const Kind& k : kKinds) {
        uint8_t h[kDdsHeaderSize];
        fill_dds_header(h, k.size, k.mips, k.format, k.cube);
        DdsHeaderInfo info = {};
        ASSERT_TRUE(parse_dds_header(h, sizeof h, &info)) << k.texture;
        EXPECT_EQ(info.width, k.size) << k.texture;
        EXPECT_EQ(info.height, k.size) << k.texture;
        EXPECT_EQ(info.mip_count, k.mips) << k.texture;
        EXPECT_EQ(info.dxgi_format, k.format) << k.texture;
        // The face count is not an input of the writer; the reader has to derive 6 or 1 from the
        // cube marking.
        EXPECT_EQ(info.face_count, k.cube ? 6u : 1u) << k.texture;
    }
}

TEST(DdsHeader, reader_refuses_short_or_foreign_headers)
{
    uint8_t h[kDdsHeaderSize];
    fill_dds_header(h, 16, 1, kDxgiBc6hUf16, true);
    DdsHeaderInfo info = {};
    // Each case spoils one thing in an otherwise valid header: here the length, one byte short,
    // then the magic, then the DX10 code at offset 84 that announces the extension.
    EXPECT_FALSE(parse_dds_header(h, kDdsHeaderSize - 1, &info));
    uint8_t no_magic[kDdsHeaderSize];
    std::memcpy(no_magic, h, sizeof h);
    no_magic[0] = 'X';
    EXPECT_FALSE(parse_dds_header(no_magic, sizeof no_magic, &info));
    uint8_t no_extension[kDdsHeaderSize];
    std::memcpy(no_extension, h, sizeof h);
    std::memcpy(no_extension + 84, "DXT5", 4);
    EXPECT_FALSE(parse_dds_header(no_extension, sizeof no_extension, &info));
}

TEST(DdsHeader, level_sizes_round_up_to_whole_blocks)
{
    EXPECT_EQ(dds_level_edge(1024, 0), 1024u);
    EXPECT_EQ(dds_level_edge(1024, 10), 1u);
    // 1024 >> 12 would be 0, so the edge is held at 1 for levels past the end of the chain.
    EXPECT_EQ(dds_level_edge(1024, 12), 1u);
    // A shift by 40 is undefined for a 32-bit value, so a level this large needs handling apart
    // from the plain shift.
    EXPECT_EQ(dds_level_edge(16, 40), 1u);
    EXPECT_EQ(dds_level_bytes(1024, 1024), 1048576u);
    EXPECT_EQ(dds_level_bytes(2, 2), 16u);
    // Each side rounds up on its own: 5 texels need two blocks and 1 texel needs one, so 2 * 1 *
    // 16 = 32 bytes.
    EXPECT_EQ(dds_level_bytes(5, 1), 32u);
}

}  // namespace
