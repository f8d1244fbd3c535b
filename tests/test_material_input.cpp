// Material inputs: what the PNG loader accepts, what it refuses with which
// line, and the values it stores for each input kind.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <stb/stb_image_write.h>

#include "capture_output.h"
#include "fixtures.h"
#include "material/material_input.h"
#include "png_writer.h"

namespace {

// Edge length of an accepted image. The tests turn a texel index i into column i % kSize and row i
// / kSize.
constexpr int kSize = 1024;

// Each test gets a scratch folder of its own and freshly filled output buffers. A test writes its
// images with png(), runs them through load(), and then compares the returned line, the ok flag
// and the buffers. The buffers are not reset between loads within a test, so several kinds can be
// loaded into the same surface.
class MaterialInput : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = make_scratch_folder("material-input");
        ASSERT_FALSE(dir.empty());
        surface.assign(kMaterialTexelCount, kDefaultMaterialTexel);
        // Stored heights lie in 0..1, so a value that is still -1 shows that a load left this
        // buffer alone.
        heights.assign(kMaterialTexelCount, -1.0f);
    }
    void TearDown() override { remove_tree(dir); }

    // This only joins the names and creates nothing, which is what the missing-file case relies
    // on.
    std::string path(const char* name) const { return dir + "/" + name; }

    // Writes a PNG whose sample values come from sample(x, y, channel).
    std::string png(const char* name, int channels, int depth, const std::function<uint32_t(int, int, int)>& sample,
                    int width = kSize, int height = kSize)
    {
        // Only the buffer that matches depth is sized and filled; the other stays empty.
        std::vector<uint8_t> bytes8;
        std::vector<uint16_t> bytes16;
        // The cast comes first so that the whole product is computed in size_t and not in int.
        size_t count = size_t(width) * height * channels;
        (depth == 8 ? bytes8.resize(count) : bytes16.resize(count));
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                for (int c = 0; c < channels; ++c) {
                    // Rows run from the top with the channels interleaved. The casts below keep
                    // only the low 8 or 16 bits, so sample() has to stay within the range of the
                    // depth.
                    size_t i = (size_t(y) * width + x) * channels + c;
                    if (depth == 8)
                        bytes8[i] = uint8_t(sample(x, y, c));
                    else
                        bytes16[i] = uint16_t(sample(x, y, c));
                }
        std::string p = path(name);
        const void* data = depth == 8 ? static_cast<const void*>(bytes8.data()) : bytes16.data();
        // ASSERT_TRUE returns without a value and cannot be used in a function that returns a
        // string, so a failed write is reported here and the test goes on.
        EXPECT_TRUE(write_png(p.c_str(), width, height, channels, depth, data));
        return p;
    }

    // Loads and returns the single stderr line it printed ("" for none).
    std::string load(const std::string& p, MaterialInputKind kind, bool* ok)
    {
        OutputCapture captured_err(Stream::error);
        *ok = load_material_input(p.c_str(), kind, surface.data(), heights.data());
        return captured_err.finish();
    }

    std::string dir;
    std::vector<MaterialTexel> surface;
    std::vector<float> heights;
};

// A value pattern that visits every 8-bit level in every channel.
uint32_t level(int x, int y, int c)
{
    // Because 7 is odd, any 256 neighbouring columns go through all 256 values. The 85 per channel
    // keeps the channels apart, so swapped channels would show: level(1, 2, 1) is 7 + 26 + 85 =
    // 118, while channel 0 gives 33.
    return uint32_t((x * 7 + y * 13 + c * 85) & 255);
}

TEST_F(MaterialInput, absent_input_succeeds_and_touches_nothing)
{
    for (MaterialInputKind kind : {MaterialInputKind::Albedo, MaterialInputKind::Height, MaterialInputKind::Normal,
                                   MaterialInputKind::Ao, MaterialInputKind::Emission}) {
        // A null path stands for an input the material doesn't have. The heights pointer is null
        // as well, even for the Height kind.
        EXPECT_TRUE(load_material_input(nullptr, kind, surface.data(), nullptr));
    }
    EXPECT_EQ(std::memcmp(&surface[12345], &kDefaultMaterialTexel, sizeof(MaterialTexel)), 0);
    EXPECT_EQ(heights[0], -1.0f);
}

TEST_F(MaterialInput, eight_and_sixteen_bit_files_load_to_the_same_linear_albedo)
{
    std::string p8 = png("a8.png", 3, 8, level);
    // Multiplying by 257 maps 0..255 exactly onto 0..65535, so v * 257 / 65535 is the same
    // fraction as v / 255 and both files describe the same image.
    std::string p16 = png("a16.png", 3, 16, [](int x, int y, int c) { return level(x, y, c) * 257; });
    bool ok = false;
    EXPECT_EQ(load(p8, MaterialInputKind::Albedo, &ok), "");
    ASSERT_TRUE(ok);
    // The second load overwrites surface, so the first result has to be copied out before it.
    std::vector<MaterialTexel> first = surface;
    EXPECT_EQ(load(p16, MaterialInputKind::Albedo, &ok), "");
    ASSERT_TRUE(ok);
    for (size_t i = 0; i < kMaterialTexelCount; i += 997) {
        int x = int(i % kSize), y = int(i / kSize);
        for (int c = 0; c < 3; ++c) {
            // The comparison is exact, with no tolerance, so both depths have to reach the
            // conversion with the same float.
            ASSERT_EQ(surface[i].albedo[c], first[i].albedo[c]) << i;
            ASSERT_EQ(surface[i].albedo[c], srgb_to_linear(float(level(x, y, c) * 257) / 65535.0f)) << i;
        }
        // Loading an albedo leaves the other fields of the texel at their defaults.
        ASSERT_EQ(surface[i].normal[2], 1.0f);
        ASSERT_EQ(surface[i].ao, 1.0f);
    }
}

TEST_F(MaterialInput, grey_and_rgba_files_are_valid_albedo_and_masks)
{
    std::string grey = png("grey.png", 1, 8, [](int x, int y, int) { return uint32_t((x + y) & 255); });
    // Alpha is constant in this file and varies by column in the next. The expected values below
    // depend only on the grey samples, so alpha must not affect the result.
    std::string grey_alpha =
        png("ga.png", 2, 16, [](int x, int y, int c) { return c ? 77u : uint32_t((x + y) & 255) * 257; });
    std::string rgba =
        png("rgba.png", 4, 8, [](int x, int y, int c) { return c == 3 ? uint32_t(x & 255) : uint32_t((x + y) & 255); });
    for (const std::string& p : {grey, grey_alpha, rgba}) {
        bool ok = false;
        EXPECT_EQ(load(p, MaterialInputKind::Albedo, &ok), "") << p;
        EXPECT_TRUE(ok);
        EXPECT_EQ(load(p, MaterialInputKind::Ao, &ok), "") << p;
        EXPECT_TRUE(ok);
        EXPECT_EQ(load(p, MaterialInputKind::Height, &ok), "") << p;
        EXPECT_TRUE(ok);
        for (size_t i : {size_t(0), size_t(300 * kSize + 77), size_t(kMaterialTexelCount - 1)}) {
            // At column 77, row 300 the sample is 377 & 255 = 121, so v is 121 * 257 / 65535,
            // about 0.4745.
            float v = float(((i % kSize) + (i / kSize)) & 255) * 257.0f / 65535.0f;
            EXPECT_EQ(surface[i].albedo[0], srgb_to_linear(v));
            EXPECT_EQ(surface[i].albedo[0], surface[i].albedo[2]);
            // The mean is spelled out because the rounded sum divided by 3 need not equal v in the
            // last bit.
            EXPECT_EQ(surface[i].ao, (v + v + v) / 3.0f);
            EXPECT_EQ(heights[i], surface[i].ao);
        }
    }
}

TEST_F(MaterialInput, refuses_anything_but_a_native_1024_png)
{
    // One column short of the accepted size; the next file is a well-formed square PNG that is too
    // large.
    std::string narrow = png("narrow.png", 3, 8, level, 1023, 1024);
    std::string large = png("large.png", 1, 8, level, 2048, 2048);
    std::vector<uint8_t> jpeg_pixels(size_t(kSize) * kSize * 3, 128);
    // A JPEG of the right size under a .png name: the content decides, not the extension.
    std::string jpeg = path("photo.png");
    ASSERT_TRUE(stbi_write_jpg(jpeg.c_str(), kSize, kSize, 3, jpeg_pixels.data(), 90));
    std::string empty = path("empty.png");
    std::string truncated = path("truncated.png");
    const uint8_t signature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    ASSERT_TRUE(write_file(empty, ""));
    ASSERT_TRUE(write_file(truncated, std::string(reinterpret_cast<const char*>(signature), 8)));
    std::string valid = png("valid.png", 3, 8, level);
    std::string cut = path("cut.png");
    // A valid header with its image data cut short: the size query passes, the decode fails.
    const std::string whole = read_file(valid);
    // Without this check a very small file would pass through the cut below whole, and the case
    // would test nothing.
    ASSERT_GT(whole.size(), 4096u);
    ASSERT_TRUE(write_file(cut, whole.substr(0, 4096)));
    for (const std::string& p : {narrow, large, jpeg, empty, truncated, cut, dir}) {
        // The flag starts at the opposite of the expected result, so a loader that never set it
        // would be noticed.
        bool ok = true;
        // A folder opens (on Windows too) and fails as it is decoded.
        EXPECT_EQ(load(p, MaterialInputKind::Albedo, &ok), "Expected a native 1024 x 1024 PNG: " + p + "\n");
        EXPECT_FALSE(ok);
    }
    bool ok = true;
    std::string missing = path("missing.png");
    // Only a file that can't be opened gets this line; the ones above open and are then refused
    // for their content.
    EXPECT_EQ(load(missing, MaterialInputKind::Ao, &ok), "Cannot open PNG: " + missing + "\n");
    EXPECT_FALSE(ok);
}

TEST_F(MaterialInput, normal_maps_must_face_outward)
{
    bool ok = false;
    // Level 128 decodes to 128 / 255 * 2 - 1 = 0.0039, not 0, hence the tolerance of 0.005. After
    // normalising, z is about 0.999985, inside the 2e-5 allowed.
    std::string flat = png("flat.png", 3, 8, [](int, int, int c) { return c == 2 ? 255u : 128u; });
    EXPECT_EQ(load(flat, MaterialInputKind::Normal, &ok), "");
    ASSERT_TRUE(ok);
    EXPECT_NEAR(surface[777].normal[0], 0.0f, 0.005f);
    EXPECT_NEAR(surface[777].normal[1], 0.0f, 0.005f);
    EXPECT_NEAR(surface[777].normal[2], 1.0f, 2e-5f);

    // Here x is 1 while y and z are only 0.0039. A normal that barely faces outward is still
    // accepted, and it is stored at unit length.
    std::string grazing = png("grazing.png", 3, 8, [](int, int, int c) { return c == 0 ? 255u : 128u; });
    EXPECT_EQ(load(grazing, MaterialInputKind::Normal, &ok), "");
    ASSERT_TRUE(ok);
    const float* n = surface[kMaterialTexelCount - 1].normal;
    EXPECT_NEAR(n[0] * n[0] + n[1] * n[1] + n[2] * n[2], 1.0f, 1e-6f);
    EXPECT_GT(n[2], 0.0f);

    // Level 127 decodes to -0.0039, the negative value closest to zero in 8 bits. A single such
    // pixel is enough to refuse the whole file.
    std::string back =
        png("back.png", 3, 8, [](int x, int y, int c) { return c == 2 && x == 600 && y == 900 ? 127u : 128u; });
    EXPECT_EQ(load(back, MaterialInputKind::Normal, &ok), "Normals must have positive Z: " + back + "\n");
    EXPECT_FALSE(ok);
}

// A grey mask of mid grey with `count` tinted pixels of the given spread (8-bit levels).
struct TintCase {
    const char* name;
    uint32_t count;
    uint32_t spread;
    bool accepted;
};

TEST_F(MaterialInput, masks_allow_one_percent_of_mildly_tinted_pixels)
{
    // Spread is the largest channel minus the smallest. Up to 0.05 a pixel counts as grey (12.75
    // levels), above that it counts towards the limit, and above 0.15 (38.25 levels) one pixel
    // refuses the file. The 20000 pixels of the third case are about 1.9 percent of the image and
    // pass only because 12 levels are not counted.
    const TintCase cases[] = {
        {"at_limit", kMaxTintedPixels, 20, true},
        {"one_over_limit", kMaxTintedPixels + 1, 20, false},
        {"spread_at_0_05_is_not_tinted", 20000, 12, true},  // 12 / 255 = 0.047
        {"one_strong_tint", 1, 39, false},                  // 39 / 255 = 0.153
        {"spread_below_0_15", 1, 38, true},                 // 38 / 255 = 0.149
    };
    for (const TintCase& t : cases) {
        std::string p = png((std::string(t.name) + ".png").c_str(), 3, 8, [&t](int x, int y, int c) {
            // Tinted pixels fill the image row by row from the top left. Only green is raised, so
            // the spread of each is exactly t.spread.
            uint32_t index = uint32_t(y) * kSize + uint32_t(x);
            return (c == 1 && index < t.count) ? 100u + t.spread : 100u;
        });
        for (MaterialInputKind kind : {MaterialInputKind::Height, MaterialInputKind::Ao, MaterialInputKind::Emission}) {
            bool ok = !t.accepted;
            std::string line = load(p, kind, &ok);
            EXPECT_EQ(ok, t.accepted) << t.name;
            EXPECT_EQ(line, t.accepted ? "" : "Expected grayscale mask: " + p + "\n") << t.name;
        }
    }
}

TEST_F(MaterialInput, pure_red_is_an_albedo_but_no_mask)
{
    // The spread of pure red is 1, far beyond what a mask may have, but that check does not apply
    // to albedo.
    std::string red = png("red.png", 3, 8, [](int, int, int c) { return c == 0 ? 255u : 0u; });
    bool ok = false;
    EXPECT_EQ(load(red, MaterialInputKind::Albedo, &ok), "");
    EXPECT_TRUE(ok);
    EXPECT_EQ(surface[0].albedo[0], 1.0f);
    EXPECT_EQ(surface[0].albedo[1], 0.0f);
    for (MaterialInputKind kind : {MaterialInputKind::Height, MaterialInputKind::Ao, MaterialInputKind::Emission}) {
        EXPECT_EQ(load(red, kind, &ok), "Expected grayscale mask: " + red + "\n");
        EXPECT_FALSE(ok);
    }
}

TEST_F(MaterialInput, masks_store_the_channel_mean_in_their_own_field)
{
    // The largest sample is 1023 * 60 + 2000 = 63380, which fits in 16 bits. The channels differ
    // by 2000 / 65535 = 0.03, so the pixels still count as grey.
    std::string p = png("mask.png", 3, 16, [](int x, int, int c) { return uint32_t(x * 60 + c * 1000); });
    bool ok = false;
    load(p, MaterialInputKind::Emission, &ok);
    ASSERT_TRUE(ok);
    // Samples 30000, 31000 and 32000 of 65535: the mean 0.47302969..., in
    // single precision from the three rounded fractions.
    EXPECT_EQ(surface[500].emission, 0x1.e461e6p-2f);
    // The other outputs keep the values from SetUp, so the emission went into its own field only.
    EXPECT_EQ(surface[500].ao, 1.0f);
    EXPECT_EQ(surface[500].albedo[0], 0.0f);
    EXPECT_EQ(heights[500], -1.0f);
}

TEST(SrgbToLinear, follows_the_two_pieces_of_the_transfer_function)
{
    // Both ends have to be exact, so that black and full white pass through unchanged.
    EXPECT_EQ(srgb_to_linear(0.0f), 0.0f);
    EXPECT_EQ(srgb_to_linear(1.0f), 1.0f);
    // The linear piece up to 0.04045: 0.04045 / 12.92 = 0.0031308049...
    EXPECT_EQ(srgb_to_linear(0.04045f), 0x1.9a5c62p-9f);
    // The power piece: ((0.5 + 0.055) / 1.055)^2.4 = 0.21404114...
    EXPECT_EQ(srgb_to_linear(0.5f), 0x1.b65b34p-3f);
    EXPECT_NEAR(srgb_to_linear(0.5f), 0.2140411f, 1e-6f);
}

}  // namespace
