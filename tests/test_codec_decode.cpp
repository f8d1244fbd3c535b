// tavrole-codec decode on tiny hand-made DDS files: level and face
// selection, the three block formats and their PNG channels, and refusals.
// Runs the built harness (build the tavrole-codec target first).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <stb/stb_image.h>

#include "capture_output.h"
#include "fixtures.h"
#include "platform/files.h"

namespace {

// Packs fields into a 128-bit block from the lowest bit up: bit n of the block is bit n % 8 of
// byte n / 8. put only ORs ones in, so the bytes must start at zero, and the widths of one block
// must add up to at most 128.
struct BlockWriter {
    uint8_t bytes[16] = {};
    unsigned position = 0;

    void put(unsigned value, unsigned bits)
    {
        for (unsigned i = 0; i < bits; ++i, ++position)
            if ((value >> i) & 1u) bytes[position >> 3] |= uint8_t(1u << (position & 7));
    }
};

// A BC7 mode 6 block of one colour: 7-bit channels with p-bit 1 decode to
// (value << 1) | 1.
std::vector<uint8_t> bc7_flat(unsigned r, unsigned g, unsigned b, unsigned a)
{
    // Mode 6 is six zero bits and then a one. With two 7-bit endpoints per channel and two p-bits
    // this fills 7 + 56 + 2 = 65 bits; the 63 index bits stay zero, and since both endpoints are
    // equal every texel gets the same colour.
    BlockWriter w;
    w.put(1u << 6, 7);
    for (unsigned v : {r, g, b, a}) w.put(v, 7), w.put(v, 7);
    w.put(1, 1), w.put(1, 1);
    return std::vector<uint8_t>(w.bytes, w.bytes + 16);
}

// A BC6H mode 11 block of one colour from 10-bit endpoints.
std::vector<uint8_t> bc6h_flat(unsigned r, unsigned g, unsigned b)
{
    // The 5 mode bits and two equal endpoints of 30 bits fill 65 bits. The remaining 63 index bits
    // stay zero.
    BlockWriter w;
    w.put(3, 5);
    for (int e = 0; e < 2; ++e) w.put(r, 10), w.put(g, 10), w.put(b, 10);
    return std::vector<uint8_t>(w.bytes, w.bytes + 16);
}

// A BC5 block is two 8-byte halves, x first, each with two endpoint bytes and then 3-bit indices.
// Zero indices pick the first endpoint, so all 16 texels hold exactly x and y.
std::vector<uint8_t> bc5_flat(uint8_t x, uint8_t y)
{
    std::vector<uint8_t> block(16, 0);
    block[0] = block[1] = x;
    block[8] = block[9] = y;
    return block;
}

// Stores the value little-endian whatever the host order: 124 becomes 7C 00 00 00. The vector must
// already reach offset + 4, as nothing is grown here.
void put_u32(std::vector<uint8_t>& out, size_t offset, uint32_t value)
{
    for (int i = 0; i < 4; ++i) out[offset + size_t(i)] = uint8_t(value >> (8 * i));
}

// Builds the 148 bytes that precede the blocks: 4 of magic, 124 of header and 20 of the DX10
// extension, which starts at offset 128. The image is square, and fields not set here stay zero. A
// cube keeps an array size of 1; the flag at 136 is what marks its six faces.
std::vector<uint8_t> dds_header(uint32_t size, uint32_t levels, uint32_t format, bool cube)
{
    std::vector<uint8_t> h(148, 0);
    std::memcpy(h.data(), "DDS ", 4);
    put_u32(h, 4, 124);
    put_u32(h, 12, size);
    put_u32(h, 16, size);
    put_u32(h, 28, levels);
    put_u32(h, 76, 32);
    put_u32(h, 80, 4);
    std::memcpy(&h[84], "DX10", 4);
    put_u32(h, 128, format);
    put_u32(h, 132, 3);
    put_u32(h, 136, cube ? 4 : 0);
    put_u32(h, 140, 1);
    return h;
}

struct Png {
    int width = 0, height = 0, channels = 0;
    std::vector<uint8_t> pixels;
};

// TAVROLE_BINARY_DIR must be a string literal from the build, as it is joined to the program name
// at compile time.
const std::string kHarness = TAVROLE_BINARY_DIR "/tavrole-codec";
const std::string kDecodeUsage = "usage: tavrole-codec decode FILE.dds OUT.png [--face F] [--level L] [--exposure E]\n";

class CodecDecodeTest : public testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so a missing harness gives
        // this one hint instead of a string of failed runs.
        ASSERT_TRUE(is_program(kHarness)) << "build the tavrole-codec target first";
        folder_ = make_scratch_folder("codec-decode");
        ASSERT_FALSE(folder_.empty());
    }
    void TearDown() override { remove_tree(folder_); }

    // Appends the blocks in the given order, and the caller must follow the file layout: levels
    // from the largest down, rows of blocks within a level. The block count is not compared with
    // the header, which lets a test write a truncated file.
    std::string write_dds(const char* name, std::vector<uint8_t> header,
                          const std::vector<std::vector<uint8_t>>& blocks)
    {
        for (auto& b : blocks) header.insert(header.end(), b.begin(), b.end());
        std::string path = folder_ + "/" + name;
        EXPECT_TRUE(write_file(path, header)) << path;
        return path;
    }

    // Runs the decode command with the options (separated by spaces); the
    // run, with its streams, is kept in last_run_.
    int run(const std::string& dds, const std::string& options, const char* png_name = "out.png")
    {
        // Splitting on white space means empty options add no argument at all, and an option value
        // cannot contain a space.
        std::vector<std::string> args = {"decode", dds, folder_ + "/" + png_name};
        std::istringstream words(options);
        for (std::string word; words >> word;) args.push_back(word);
        last_run_ = run_program(kHarness, args);
        return last_run_.status;
    }

    Png read_png(const char* name = "out.png")
    {
        Png png;
        std::string path = folder_ + "/" + name;
        // Asking for 0 channels keeps the count stored in the PNG, so tests can tell RGBA output
        // from RGB. If loading fails, pixels stays empty.
        uint8_t* data = stbi_load(path.c_str(), &png.width, &png.height, &png.channels, 0);
        if (data) {
            png.pixels.assign(data, data + size_t(png.width) * size_t(png.height) * size_t(png.channels));
            stbi_image_free(data);
        }
        return png;
    }

    std::string folder_;
    // Replaced by each run, so the streams must be checked before the next one.
    ProgramRun last_run_{};
};

}  // namespace

TEST_F(CodecDecodeTest, bc7_levels_decode_as_stored_rgba)
{
    // 8 x 8 with two levels: four blocks, then one.
    std::string dds = write_dds("color.dds", dds_header(8, 2, 99, false),
                                {bc7_flat(10, 20, 30, 40), bc7_flat(50, 60, 70, 80), bc7_flat(90, 100, 110, 120),
                                 bc7_flat(127, 0, 64, 127), bc7_flat(5, 6, 7, 8)});
    ASSERT_EQ(run(dds, ""), 0);
    Png top = read_png();
    ASSERT_EQ(top.width, 8);
    ASSERT_EQ(top.height, 8);
    ASSERT_EQ(top.channels, 4);
    // Each channel is 2v + 1 of the stored 7 bits: 10 gives 21, 64 gives 129 and 127 gives 255.
    // Blocks run row by row, so texel (5, 2) belongs to block 0 * 2 + 1 = 1.
    const uint8_t quadrant[4][4] = {{21, 41, 61, 81}, {101, 121, 141, 161}, {181, 201, 221, 241}, {255, 1, 129, 255}};
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            for (int c = 0; c < 4; ++c)
                EXPECT_EQ(top.pixels[size_t(y * 8 + x) * 4 + size_t(c)], quadrant[(y / 4) * 2 + x / 4][c])
                    << x << "," << y;

    // Level 1 is the fifth block, 64 bytes after the level 0 data begins. Its 5 decodes to 11, a
    // value no block of level 0 holds.
    ASSERT_EQ(run(dds, "--level 1"), 0);
    Png small = read_png();
    ASSERT_EQ(small.width, 4);
    ASSERT_EQ(small.height, 4);
    for (int t = 0; t < 16; ++t) {
        const uint8_t want[4] = {11, 13, 15, 17};
        for (int c = 0; c < 4; ++c) EXPECT_EQ(small.pixels[size_t(t) * 4 + size_t(c)], want[c]);
    }
}

TEST_F(CodecDecodeTest, bc5_rebuilds_blue_from_the_unit_normal)
{
    // x = 200 -> 0.5686, y = 90 -> -0.2941, z = 0.7682 -> 225;
    // x = 255, y = 255 lie outside the unit disc, so z = 0 -> 128.
    std::string dds = write_dds("normal.dds", dds_header(8, 1, 83, false),
                                {bc5_flat(200, 90), bc5_flat(255, 255), bc5_flat(128, 128), bc5_flat(0, 128)});
    ASSERT_EQ(run(dds, ""), 0);
    Png png = read_png();
    ASSERT_EQ(png.channels, 3);
    ASSERT_EQ(png.width, 8);
    // 128 maps to 0.0039, not 0, so the third block has z just under 1, which rounds to 255. In
    // the fourth, x = -1 with that small y falls just outside the disc, so z is 0 and blue 128.
    const uint8_t want[4][3] = {{200, 90, 225}, {255, 255, 128}, {128, 128, 255}, {0, 128, 128}};
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            for (int c = 0; c < 3; ++c)
                EXPECT_EQ(png.pixels[size_t(y * 8 + x) * 3 + size_t(c)], want[(y / 4) * 2 + x / 4][c]) << x << "," << y;
}

TEST_F(CodecDecodeTest, bc6h_cube_face_is_exposed_and_srgb_encoded)
{
    // Face-major cube of 4 x 4 faces, one level. Face 3 holds 10-bit
    // endpoints (512, 0, 1023): halves 1.5146, 0 and 65504; at exposure -1
    // red is 0.7573 linear, 226 in sRGB, and blue clamps to 255.
    std::vector<std::vector<uint8_t>> faces;
    // The other faces hold at most 50, which decodes to about 0.00009 and rounds to 0 in sRGB. The
    // 226 and 255 expected below can therefore come only from face 3.
    for (unsigned f = 0; f < 6; ++f)
        faces.push_back(f == 3 ? bc6h_flat(512, 0, 1023) : bc6h_flat(f * 10, f * 10, f * 10));
    std::string dds = write_dds("sky.dds", dds_header(4, 1, 95, true), faces);
    // Exposure counts in powers of two, so -1 halves the linear value before the sRGB curve:
    // 1.5146 becomes 0.7573.
    ASSERT_EQ(run(dds, "--face 3 --exposure -1"), 0);
    Png png = read_png();
    ASSERT_EQ(png.channels, 3);
    ASSERT_EQ(png.width, 4);
    for (int t = 0; t < 16; ++t) {
        EXPECT_EQ(png.pixels[size_t(t) * 3 + 0], 226);
        EXPECT_EQ(png.pixels[size_t(t) * 3 + 1], 0);
        EXPECT_EQ(png.pixels[size_t(t) * 3 + 2], 255);
    }
    ASSERT_EQ(run(dds, ""), 0);
    // Without options face 0 is decoded, and its endpoints are all zero. Comparing the whole
    // vector also checks the size, 4 * 4 * 3 = 48 bytes, so a PNG that failed to load does not
    // pass as black.
    EXPECT_EQ(read_png().pixels, std::vector<uint8_t>(48, 0));
}

TEST_F(CodecDecodeTest, refuses_bad_requests_and_files)
{
    using Blocks = std::vector<std::vector<uint8_t>>;
    std::string cube = write_dds("cube.dds", dds_header(4, 1, 95, true), Blocks(6, bc6h_flat(1, 1, 1)));
    std::string flat = write_dds("flat.dds", dds_header(8, 2, 99, false), Blocks(5, bc7_flat(1, 1, 1, 1)));
    // Header of two levels, blocks of only the first.
    std::string short_file = write_dds("short.dds", dds_header(8, 2, 99, false), Blocks(4, bc7_flat(1, 1, 1, 1)));
    std::string bc1 = write_dds("bc1.dds", dds_header(4, 1, 71, false), {bc7_flat(1, 1, 1, 1)});
    const std::string missing = folder_ + "/missing.dds";
    // The limits sit one past the last valid index: a cube has faces 0 to 5, a flat texture only
    // face 0, and two levels are 0 and 1. Each line is the complete expected error text, with its
    // newline.
    const struct {
        const std::string* dds;
        const char* options;
        std::string line;
    } cases[] = {
        {&cube, "--face 6", "Face out of range for: " + cube + "\n"},
        {&flat, "--face 1", "Face out of range for: " + flat + "\n"},
        {&flat, "--level 2", "Level out of range for: " + flat + "\n"},
        {&flat, "--level -1", "Level out of range for: " + flat + "\n"},
        {&short_file, "--level 1", "DDS file is too short: " + short_file + "\n"},
        {&bc1, "", "Expected BC5, BC6H or BC7 blocks: " + bc1 + "\n"},
        {&flat, "--exposure x", kDecodeUsage},
        {&flat, "--face", kDecodeUsage},
        {&flat, "--shade 1", kDecodeUsage},
        {&missing, "", "Cannot read DDS: " + missing + "\n"},
    };
    for (auto& c : cases) {
        EXPECT_EQ(run(*c.dds, c.options, "refused.png"), 1) << *c.dds << " " << c.options;
        EXPECT_EQ(last_run_.out, "") << *c.dds << " " << c.options;
        EXPECT_EQ(last_run_.err, c.line) << *c.dds << " " << c.options;
        // A refusal must leave no output file behind. The name differs from the default out.png,
        // and all cases share it, so a file left by one case also fails those after it.
        EXPECT_EQ(path_kind((folder_ + "/refused.png").c_str()), PathKind::Absent) << *c.dds << " " << c.options;
    }
}
