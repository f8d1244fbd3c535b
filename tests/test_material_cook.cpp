// The material cook without the encoders: MaterialSpec validation, loading
// failures, and the packing of texels into colour and normal blocks.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "capture_output.h"
#include "common/stage.h"
#include "fixtures.h"
#include "material/material_cook.h"
#include "pool/pool.h"

namespace {

// A null albedo gives the one spec here that is invalid as built. With a path, the spec is valid,
// since every field not set below stays zero, so a test can break one field and know that this
// field caused the refusal.
MaterialSpec spec_with(const char* albedo)
{
    MaterialSpec spec = {};
    spec.name = "rock";
    spec.albedo = albedo;
    spec.relief = kDefaultRelief;
    return spec;
}

TEST(MaterialCook, refuses_invalid_specs_before_touching_anything)
{
    struct Case {
        const char* what;
        MaterialSpec spec;
    } cases[] = {
        {"no albedo", spec_with(nullptr)},      {"height and normal", spec_with("a.png")},
        {"relief above 1", spec_with("a.png")}, {"negative relief", spec_with("a.png")},
        {"NaN relief", spec_with("a.png")},
    };
    // The indices follow the order of the table above. Each line breaks one rule in a spec that is
    // otherwise valid, and case 0 is already broken by its null albedo.
    cases[1].spec.height = "h.png";
    cases[1].spec.normal = "n.png";
    cases[2].spec.relief = 1.5f;
    cases[3].spec.relief = -0.1f;
    // NaN compares false with both bounds, so a check written as relief < 0 or relief > 1 would
    // let it through.
    cases[4].spec.relief = std::numeric_limits<float>::quiet_NaN();
    // Static storage starts out zeroed, and all cases share the stage, so a count of 0 after each
    // case shows that none of them has registered an output so far.
    static OutputStage stage;
    for (const Case& c : cases) {
        OutputCapture captured_err(Stream::error);
        EXPECT_FALSE(cook_material(nullptr, fastest_simd_path(), &stage, c.spec, false)) << c.what;
        // The match is exact, so a further line from the PNG loader, such as "Cannot open PNG",
        // would fail the case. That pins the refusal to the spec itself.
        EXPECT_EQ(captured_err.finish(), "Invalid material inputs: rock\n") << c.what;
        EXPECT_EQ(stage.count, 0u) << c.what;
    }
}

TEST(MaterialCook, a_missing_input_fails_before_any_output_is_registered)
{
    static OutputStage stage;
    std::string dir = make_scratch_folder("material-missing");
    std::string missing = dir + "/missing.png";
    MaterialSpec spec = spec_with(missing.c_str());
    OutputCapture captured_err(Stream::error);
    EXPECT_FALSE(cook_material(nullptr, fastest_simd_path(), &stage, spec, false));
    // The spec is valid, so the cook gets as far as loading. Two lines are expected in this order:
    // the loader names the file, then the cook names the material.
    EXPECT_EQ(captured_err.finish(), "Cannot open PNG: " + missing + "\nMaterial cook failed: rock\n");
    EXPECT_EQ(stage.count, 0u);
    remove_tree(dir);
}

TEST(MaterialPacking, srgb_and_unorm8_conversions)
{
    EXPECT_EQ(linear_to_srgb(0.0f), 0.0f);
    // The linear piece up to 0.0031308: 0.0031308 x 12.92 = 0.04044993...
    EXPECT_EQ(linear_to_srgb(0.0031308f), 0x1.4b5daap-5f);
    // 0.2140411 is the linear value of sRGB 0.5, the same pair that the SrgbToLinear test checks
    // in the other direction.
    EXPECT_NEAR(linear_to_srgb(0.2140411f), 0.5f, 1e-6f);
    EXPECT_EQ(to_unorm8(-1.0f), 0);
    EXPECT_EQ(to_unorm8(2.0f), 255);
    EXPECT_EQ(to_unorm8(0.5f), 128);  // 127.5 rounds to the even 128
    EXPECT_EQ(to_unorm8(1.0f), 255);
    for (int v = 0; v < 256; ++v) EXPECT_EQ(to_unorm8(float(v) / 255.0f), v);
    // nextafterf guarantees that v moves on even where adding 1e-7 alone could be rounded away,
    // and the 1e-7 keeps the steps near zero from becoming endless. The range runs past both ends
    // to cover the clamping.
    for (float v = -0.01f; v < 1.01f; v = nextafterf(v, 2.0f) + 1e-7f) {
        ASSERT_EQ(to_unorm8(v), uint8_t(lrintf(fminf(fmaxf(v, 0.0f), 1.0f) * 255.0f))) << v;
    }
    // For k = 0 the input is 0.5 / 255. Multiplying by 255 again may land on 0.5 or just beside
    // it, so the expected byte comes from the same single-precision product and not from k.
    for (int k = 0; k < 255; ++k) {
        float tie = (float(k) + 0.5f) / 255.0f;  // nearest float to a tie, on either side
        ASSERT_EQ(to_unorm8(tie), uint8_t(lrintf(tie * 255.0f))) << k;
    }
    // This agrees with the reference formula above, since fmaxf returns the operand that is not
    // NaN, here 0.
    EXPECT_EQ(to_unorm8(std::numeric_limits<float>::quiet_NaN()), 0);
    for (int v = 0; v < 256; ++v) {
        EXPECT_EQ(to_unorm8(linear_to_srgb(srgb_to_linear(float(v) / 255.0f))), v) << "sRGB round trip of " << v;
    }
}

const SrgbByteTable& srgb_table()
{
    // The table is built once, on the first call, and then shared by the tests as a constant.
    static const SrgbByteTable table = [] {
        SrgbByteTable t;
        make_srgb_byte_table(&t);
        return t;
    }();
    return table;
}

// The table gives the byte of the direct conversion: at and around every
// threshold (where a fall of the byte would show), at special values, and
// over a sweep of the whole range 0..1.
TEST(MaterialPacking, srgb_byte_table_gives_the_bytes_of_the_direct_conversion)
{
    const SrgbByteTable& table = srgb_table();
    const auto direct = [](float v) { return to_unorm8(linear_to_srgb(v)); };
    // A threshold is the smallest float that gives its byte. For positive floats the order of the
    // bit patterns is the numeric order, so at - 1 is the next float below and has to give a
    // smaller byte. Byte 0 has no byte below it, so the loop starts at 1.
    for (int byte = 1; byte < 256; ++byte) {
        const uint32_t at = std::bit_cast<uint32_t>(table.threshold[byte]);
        ASSERT_EQ(direct(table.threshold[byte]), byte);
        ASSERT_LT(direct(std::bit_cast<float>(at - 1)), byte);
        ASSERT_LT(table.threshold[byte - 1], table.threshold[byte]);
        for (uint32_t bits = at - 4096; bits < at + 4096; ++bits) {
            const float v = std::bit_cast<float>(bits);
            ASSERT_EQ(srgb_byte(table, v), direct(v)) << std::hexfloat << v;
        }
    }
    // These cover both zeros, values outside 0..1, infinities, NaN of either sign, denormals, and
    // both sides of the seam at 0.0031308 where the linear piece ends.
    const float specials[] = {0.0f, -0.0f,   -1.0f,  -INFINITY, INFINITY,   NAN,        -NAN,        1.0f,
                              2.0f, 3.4e38f, 1e-45f, 1.17e-38f, 0.0031308f, 0.0031309f, 1.0f - 1e-7f};
    for (float v : specials) EXPECT_EQ(srgb_byte(table, v), direct(v)) << v;
    // Floats that share their upper 16 bits form a bucket, and its first and last member are
    // checked. Upper bits 0x3F00, for instance, span 0.5 to about 0.503906.
    for (uint32_t bucket = 0; bucket < kSrgbBuckets; ++bucket) {
        for (const uint32_t bits : {bucket << 16, (bucket << 16) | 0xFFFFu}) {
            const float v = std::bit_cast<float>(bits);
            ASSERT_EQ(srgb_byte(table, v), direct(v)) << std::hexfloat << v;
        }
    }
    // 0x3F800000 is 1.0f. Stepping through bit patterns checks about 1.07 million values and
    // samples each power of two equally densely, so dark values get as much cover as bright ones.
    for (uint32_t bits = 0; bits <= 0x3F800000u; bits += 997) {
        const float v = std::bit_cast<float>(bits);
        ASSERT_EQ(srgb_byte(table, v), direct(v)) << std::hexfloat << v;
    }
}

// Without emission, alpha is ao * 127, in 0..127. With any emission it is 128 + emission * 127, in
// 128..255, and ao is dropped: emission 0.25 gives 128 + 31.75 = 159.75, so 160.
TEST(MaterialPacking, alpha_carries_emission_or_occlusion)
{
    struct Case {
        float ao, emission;
        uint8_t alpha;
    } cases[] = {
        {1.0f, 0.0f, 127},                      // default texel
        {0.0f, 0.0f, 0},    {0.5f, 0.0f, 64},   // 63.5 rounds to even
        {0.3f, 0.0f, 38},                       // 38.1
        {1.0f, 1.0f, 255},  {0.2f, 0.5f, 192},  // 191.5 rounds to even; an emissive texel carries no occlusion
        {0.0f, 1e-6f, 128},                     // the faintest emission still marks the texel emissive
        {1.0f, 0.25f, 160},                     // 159.75
    };
    for (const Case& c : cases) {
        MaterialTexel texel = kDefaultMaterialTexel;
        texel.ao = c.ao;
        texel.emission = c.emission;
        std::vector<MaterialTexel> level(16, texel);
        uint8_t rgba[64], xy[32];
        pack_material_block(level.data(), srgb_table(), 4, 0, 0, rgba, xy);
        for (int k = 0; k < 16; ++k) ASSERT_EQ(rgba[k * 4 + 3], c.alpha) << c.ao << " " << c.emission;
    }
}

TEST(MaterialPacking, colour_is_srgb_and_normal_keeps_x_and_y)
{
    // The normal has unit length: 0.36 + 0.36 + 0.28 = 1. Only x and y are packed, each moved from
    // -1..1 to 0..1 first, so 0.6 becomes 0.8 and -0.6 becomes 0.2.
    MaterialTexel texel = {{0.5f, 0.0f, 1.0f}, {0.6f, -0.6f, 0.52915026f}, 1.0f, 0.0f};
    std::vector<MaterialTexel> level(16, texel);
    // One differing texel shows that each texel lands in its own slot: texel 5 fills xy[10] and
    // xy[11].
    level[5] = kDefaultMaterialTexel;
    uint8_t rgba[64], xy[32];
    pack_material_block(level.data(), srgb_table(), 4, 0, 0, rgba, xy);
    EXPECT_EQ(rgba[0], 188);  // sRGB 0.7354
    EXPECT_EQ(rgba[1], 0);
    EXPECT_EQ(rgba[2], 255);
    EXPECT_EQ(xy[0], 204);   // 0.8 * 255
    EXPECT_EQ(xy[1], 51);    // 0.2 * 255
    EXPECT_EQ(xy[10], 128);  // the up normal: 127.5 rounds to the even 128
    EXPECT_EQ(xy[11], 128);
}

TEST(MaterialPacking, small_levels_repeat_their_last_row_and_column)
{
    MaterialTexel level[4];
    for (int i = 0; i < 4; ++i) {
        level[i] = kDefaultMaterialTexel;
        level[i].ao = float(i) / 127.0f * 10.0f;  // alpha 0, 10, 20, 30
    }
    uint8_t rgba[64], xy[32];
    pack_material_block(level, srgb_table(), 2, 0, 0, rgba, xy);
    // Coordinates past the edge are held at the last row and column. Entry 7 is x = 3, y = 1,
    // which becomes texel (1, 1), that is level[3] with alpha 30.
    const uint8_t two_by_two[16] = {0, 10, 10, 10, 20, 30, 30, 30, 20, 30, 30, 30, 20, 30, 30, 30};
    for (int k = 0; k < 16; ++k) EXPECT_EQ(rgba[k * 4 + 3], two_by_two[k]) << k;
    // With size 1 only level[0] may be read, and its alpha is 0. A read of the other three texels,
    // or a byte left from the call before, would show as 10, 20 or 30.
    pack_material_block(level, srgb_table(), 1, 0, 0, rgba, xy);
    for (int k = 0; k < 16; ++k) EXPECT_EQ(rgba[k * 4 + 3], 0) << k;
}

}  // namespace
