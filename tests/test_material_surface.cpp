// Material surface synthesis: seam blending, normals and occlusion from
// heights, and the 2 x 2 reduction of the mip chain.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "material/material_surface.h"

namespace {

// Exercises seam blending, height-derived normals and occlusion, and the 2 x 2 reduction on
// synthetic 1024 x 1024 surfaces, then reads the arrays back. A Surface owns the texels and
// heights; a test fills it by hand or from noise, passes raw pointers to the function under test
// and inspects the result in place. Expected values come from a copy taken before the call, from
// small sums done by hand, or from a second, plainer implementation. The noise depends on texel
// index and salt alone, so the tests share no state and repeat exactly.
constexpr int kSize = 1024;

// Deterministic values in 0..1 that differ from texel to texel.
float noise(uint32_t i, uint32_t salt)
{
    // Unsigned products wrap modulo 2^32 by definition, so the hash is the same on every platform.
    // The salt gives each channel its own sequence.
    uint32_t h = i * 2654435761u ^ (salt * 40503u + 0x9E3779B9u);
    h ^= h >> 15;
    h *= 2246822519u;
    h ^= h >> 13;
    return float(h & 0xFFFF) / 65535.0f;
}

// The accessors neither wrap nor check bounds, so callers keep x and y within 0..1023.
struct Surface {
    std::vector<MaterialTexel> texels = std::vector<MaterialTexel>(kMaterialTexelCount, kDefaultMaterialTexel);
    std::vector<float> heights = std::vector<float>(kMaterialTexelCount, 0.0f);
    MaterialTexel& at(int x, int y) { return texels[size_t(y) * kSize + x]; }
    float& h(int x, int y) { return heights[size_t(y) * kSize + x]; }

    // Runs the rows one after another on the calling thread. The job holds raw pointers into both
    // vectors, so neither may be resized while the loop runs. With compute_ao false the texels
    // keep the occlusion they had.
    void derive(float relief, bool compute_ao)
    {
        MaterialNormalJob job = {texels.data(), heights.data(), relief, compute_ao};
        for (uint32_t row = 0; row < kSize; ++row) derive_normals_from_height(&job, row, 0);
    }
};

// Distance in units in the last place between two non-negative floats.
int32_t ulps(float a, float b)
{
    // Non-negative IEEE floats sort like their bit patterns, so neighbouring floats differ by 1 as
    // integers: 1.0f is 0x3F800000 and the next float is 0x3F800001. A sign bit would break that
    // order.
    int32_t ia, ib;
    std::memcpy(&ia, &a, 4);
    std::memcpy(&ib, &b, 4);
    return ia > ib ? ia - ib : ib - ia;
}

// Smooth bumps with fine noise on top, in 0..1: every horizon sample matters.
float material_bumps(int x, int y)
{
    // The sine product keeps v in 0.25..0.75 and the noise adds at most 0.1 either way, so results
    // lie in 0.15..0.85.
    float v = 0.5f + 0.25f * sinf(float(x) * 0.049f) * cosf(float(y) * 0.031f);
    return v + 0.2f * (noise(uint32_t(y * kSize + x), 9) - 0.5f);
}

Surface noisy_surface()
{
    Surface s;
    for (uint32_t i = 0; i < kMaterialTexelCount; ++i) {
        MaterialTexel& t = s.texels[i];
        for (int c = 0; c < 3; ++c) t.albedo[c] = noise(i, c);
        // Only x is random; y and z keep the default texel's values.
        t.normal[0] = noise(i, 3) - 0.5f;
        t.ao = noise(i, 4);
        t.emission = noise(i, 5);
        s.heights[i] = 0.25f + 0.5f * noise(i, 6);  // far from 0 and 1: the crease fix never clamps
    }
    return s;
}

// The edge pair meets at the midpoint of its two values. near + d and far - d
// round separately, so "equal" is exact only up to the rounding of (far -
// near): the pair may end one or two units in the last place apart.
TEST(SeamBlend, makes_every_edge_pair_meet_and_leaves_texels_23_and_1000_alone)
{
    Surface before = noisy_surface();
    Surface s = before;
    blend_material_seams(s.texels.data(), s.heights.data(), true, true, true);
    for (int line = 0; line < kSize; ++line) {
        for (int c = 0; c < 3; ++c) {
            ASSERT_LE(ulps(s.at(0, line).albedo[c], s.at(1023, line).albedo[c]), 2) << "row " << line;
            ASSERT_LE(ulps(s.at(line, 0).albedo[c], s.at(line, 1023).albedo[c]), 2) << "column " << line;
        }
        ASSERT_LE(ulps(s.at(0, line).ao, s.at(1023, line).ao), 2);
        ASSERT_LE(ulps(s.at(line, 0).emission, s.at(line, 1023).emission), 2);
        ASSERT_LE(ulps(s.h(0, line), s.h(1023, line)), 2);
        ASSERT_LE(ulps(s.h(line, 0), s.h(line, 1023)), 2);
    }
    // Row 500 is far from the top and bottom edges, so only blending across the left and right
    // edges can reach it. Columns 0..22 and 1001..1023 change; 23 and 1000 are the first ones
    // outside.
    for (int x : {23, 1000}) {
        EXPECT_EQ(std::memcmp(&s.at(x, 500), &before.at(x, 500), sizeof(MaterialTexel)), 0) << x;
    }
    for (int x : {22, 1001}) EXPECT_NE(s.at(x, 500).albedo[0], before.at(x, 500).albedo[0]) << x;
    // The stride is odd, so the samples drift through all columns, the blended ones included.
    for (uint32_t i = 0; i < kMaterialTexelCount; i += 101) {
        ASSERT_EQ(s.texels[i].normal[0], before.texels[i].normal[0]) << "normals are never blended";
    }
}

TEST(SeamBlend, blends_only_the_channels_that_came_from_an_input)
{
    Surface before = noisy_surface();
    Surface s = before;
    blend_material_seams(s.texels.data(), nullptr, false, false, false);
    for (int line = 0; line < kSize; ++line) {
        ASSERT_LE(ulps(s.at(0, line).albedo[1], s.at(1023, line).albedo[1]), 2);
        ASSERT_EQ(s.at(0, line).ao, before.at(0, line).ao);
        ASSERT_EQ(s.at(line, 0).emission, before.at(line, 0).emission);
    }

    // Equal values on both sides leave no difference to spread, so zeros must stay exact zeros
    // even with emission blending on.
    Surface black;
    blend_material_seams(black.texels.data(), nullptr, false, false, true);
    for (const MaterialTexel& t : black.texels) ASSERT_EQ(t.emission, 0.0f);
}

TEST(SeamBlend, removes_the_height_crease_and_clamps_heights)
{
    Surface s = noisy_surface();
    blend_material_seams(s.texels.data(), s.heights.data(), true, false, false);
    // With the seam at the mean of its neighbours the slope is the same on both sides: for a seam
    // of 0.5, 0.52 on one side needs 0.48 on the other.
    for (int y = 0; y < kSize; ++y) {
        // The row pass runs last, so every row has its flanking heights averaging to the seam.
        ASSERT_NEAR((s.h(1, y) + s.h(1022, y)) * 0.5f, s.h(0, y), 1e-6f) << y;
        ASSERT_LE(ulps(s.h(0, y), s.h(1023, y)), 2);
    }

    // Opposite edges already agree here, so what remains is the crease step, fed with heights at
    // both ends of the range.
    Surface steep;
    for (int y = 0; y < kSize; ++y) {
        steep.h(0, y) = 1.0f;
        steep.h(1023, y) = 1.0f;
    }
    blend_material_seams(steep.texels.data(), steep.heights.data(), true, false, false);
    for (float h : steep.heights) ASSERT_TRUE(h >= 0.0f && h <= 1.0f) << h;
}

TEST(NormalsFromHeight, flat_cases_give_the_up_normal_and_open_occlusion)
{
    // Zero relief cancels noisy heights, and constant heights have no differences. The noisy
    // surface starts with random normals and occlusion, so this also shows that derive overwrites
    // them.
    Surface zero_relief = noisy_surface();
    zero_relief.derive(0.0f, true);
    Surface constant;
    for (float& h : constant.heights) h = 0.6f;
    constant.derive(0.05f, true);
    for (const Surface* s : {&zero_relief, &constant}) {
        for (uint32_t i = 0; i < kMaterialTexelCount; i += 7) {
            ASSERT_EQ(s->texels[i].normal[0], 0.0f);
            ASSERT_EQ(s->texels[i].normal[1], 0.0f);
            ASSERT_EQ(s->texels[i].normal[2], 1.0f);
            ASSERT_EQ(s->texels[i].ao, 1.0f);
        }
    }
}

TEST(NormalsFromHeight, spike_tilts_its_neighbours_and_shades_the_sampled_distances)
{
    Surface s;
    s.h(512, 512) = 1.0f;
    s.derive(0.01f, true);
    // Normals lean away from the spike: at 511 the x slope is h(510) - h(512) = -1. On the spike
    // itself both neighbours are 0, so the differences cancel.
    EXPECT_LT(s.at(511, 512).normal[0], 0.0f);
    EXPECT_GT(s.at(513, 512).normal[0], 0.0f);
    EXPECT_LT(s.at(512, 511).normal[1], 0.0f);
    EXPECT_GT(s.at(512, 513).normal[1], 0.0f);
    EXPECT_EQ(s.at(512, 512).normal[2], 1.0f);

    const int directions[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {1, 0}, {-1, 1}, {0, 1}, {1, 1}};
    for (const int* d : directions) {
        // The horizon is sampled at powers of two up to 32. Going on to 40 checks that nothing
        // beyond that reach counts.
        for (int m = 1; m <= 40; ++m) {
            bool sampled = m == 1 || m == 2 || m == 4 || m == 8 || m == 16 || m == 32;
            float ao = s.at(512 + m * d[0], 512 + m * d[1]).ao;
            if (sampled)
                EXPECT_LT(ao, 1.0f) << d[0] << "," << d[1] << " at " << m;
            else
                EXPECT_EQ(ao, 1.0f) << d[0] << "," << d[1] << " at " << m;
        }
    }
    // One direction sees the spike: at distance 1 on an axis, s = 1024 * 0.01.
    float s1 = 1024.0f * 0.01f;
    // s1 is 10.24, so the blocked direction adds 1 / 105.86 = 0.0094 and the result is about
    // 0.876.
    EXPECT_FLOAT_EQ(s.at(511, 512).ao, (7.0f + 1.0f / (s1 * s1 + 1.0f)) * 0.125f);
}

// The texel-by-texel formula, written plainly, for comparison with the
// row-at-a-time job.
void reference_texel(const std::vector<float>& h, float relief, int x, int y, float normal[3], float* ao)
{
    auto at = [&h](int px, int py) { return h[wrap_texel_index(px, py)]; };
    // The central difference spans two texels of a tile 1024 wide, hence 1024 / 2.
    float k = 512.0f * relief;
    float nx = (at(x - 1, y) - at(x + 1, y)) * k;
    float ny = (at(x, y - 1) - at(x, y + 1)) * k;
    float length = sqrtf(nx * nx + ny * ny + 1.0f);
    normal[0] = nx / length;
    normal[1] = ny / length;
    normal[2] = 1.0f / length;
    const int directions[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {1, 0}, {-1, 1}, {0, 1}, {1, 1}};
    float open = 0.0f;
    for (const int* d : directions) {
        // A diagonal step is sqrt(2) texels long, so the same rise gives a slope smaller by
        // 0.7071.
        float scale = (d[0] && d[1]) ? 0.70710677f * 1024.0f * relief : 1024.0f * relief;
        float s = 0.0f;
        // Starting at 0 ignores lower ground; the steepest of the six samples sets the horizon.
        for (int m = 1; m <= 32; m *= 2) s = fmaxf(s, (at(x + m * d[0], y + m * d[1]) - at(x, y)) * scale / float(m));
        // This is the squared cosine of the horizon angle: a slope of 0 adds 1, a slope of 1 adds
        // 0.5.
        open += 1.0f / (s * s + 1.0f);
    }
    *ao = 0.125f * open;
}

TEST(NormalsFromHeight, every_texel_follows_the_plain_formula_bit_for_bit)
{
    for (float relief : {0.01f, 0.37f, 1.0f}) {
        Surface s = noisy_surface();
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x) s.h(x, y) = material_bumps(x, y);
        s.derive(relief, true);
        // Visits rows 0 to 40, then 77, 114 and so on to 965 and 1002, then each row to 1023. The
        // dense stretches cover rows whose samples cross an edge.
        for (int y = 0; y < kSize; y += (y < 40 || y > 980) ? 1 : 37) {
            for (int x = 0; x < kSize; ++x) {
                float normal[3], ao;
                reference_texel(s.heights, relief, x, y, normal, &ao);
                // Exact equality depends on the order of the float operations, so regrouping terms
                // in either implementation can fail here.
                ASSERT_EQ(std::memcmp(normal, s.at(x, y).normal, sizeof(normal)), 0) << x << "," << y;
                ASSERT_EQ(ao, s.at(x, y).ao) << x << "," << y;
            }
        }
    }
}

TEST(NormalsFromHeight, occlusion_mask_wins_over_the_horizon_estimate)
{
    Surface s;
    s.h(512, 512) = 1.0f;
    for (MaterialTexel& t : s.texels) t.ao = 0.25f;
    s.derive(0.01f, false);
    EXPECT_EQ(s.at(511, 512).ao, 0.25f);
    EXPECT_LT(s.at(511, 512).normal[0], 0.0f);
}

TEST(NormalsFromHeight, neighbours_wrap_across_the_edges)
{
    Surface s;
    s.h(1023, 7) = 1.0f;
    s.h(5, 1023) = 1.0f;
    s.derive(0.02f, true);
    EXPECT_GT(s.at(0, 7).normal[0], 0.0f);
    EXPECT_LT(s.at(1022, 7).normal[0], 0.0f);
    EXPECT_GT(s.at(5, 0).normal[1], 0.0f);
    EXPECT_LT(s.at(5, 1022).normal[1], 0.0f);
    EXPECT_LT(s.at(31, 7).ao, 1.0f);  // 32 texels to the left, through the edge
    EXPECT_EQ(wrap_texel_index(-1, 0), 1023u);
    EXPECT_EQ(wrap_texel_index(0, 1024), 0u);
    // Column -32 becomes 992 and row -1 becomes 1023.
    EXPECT_EQ(wrap_texel_index(-32, -1), 1023u * 1024u + 992u);
}

TEST(Downsample, four_tilted_normals_reduce_to_up)
{
    // r makes the four normals unit length. Their x and y sums cancel exactly, and the z sum must
    // be renormalised, since its plain average would be 0.707.
    const float r = 1.0f / sqrtf(2.0f);
    MaterialTexel quad[4] = {
        {{0.0f, 0.0f, 0.0f}, {r, 0.0f, r}, 0.0f, 0.0f},
        {{1.0f, 0.0f, 0.0f}, {-r, 0.0f, r}, 1.0f, 0.0f},
        {{0.0f, 1.0f, 0.0f}, {0.0f, r, r}, 1.0f, 1.0f},
        {{0.0f, 0.0f, 1.0f}, {0.0f, -r, r}, 0.0f, 0.0f},
    };
    downsample_material_surface(quad, 2);
    EXPECT_EQ(quad[0].normal[0], 0.0f);
    EXPECT_EQ(quad[0].normal[1], 0.0f);
    EXPECT_EQ(quad[0].normal[2], 1.0f);
    EXPECT_EQ(quad[0].albedo[0], 0.25f);
    EXPECT_EQ(quad[0].albedo[2], 0.25f);
    EXPECT_EQ(quad[0].ao, 0.5f);
    EXPECT_EQ(quad[0].emission, 0.25f);
}

TEST(Downsample, in_place_sweep_matches_a_separate_reduction)
{
    Surface s = noisy_surface();
    // The four z values sum to 2, so the length below cannot be zero.
    for (MaterialTexel& t : s.texels) t.normal[2] = 0.5f;
    std::vector<MaterialTexel> expected(kMaterialTexelCount / 4);
    for (int i = 0; i < kSize / 2; ++i)
        for (int j = 0; j < kSize / 2; ++j) {
            // The expected values are computed before the call because the reduction overwrites
            // its source.
            MaterialTexel a = s.at(2 * j, 2 * i), b = s.at(2 * j + 1, 2 * i), c = s.at(2 * j, 2 * i + 1),
                          d = s.at(2 * j + 1, 2 * i + 1);
            MaterialTexel& e = expected[size_t(i) * (kSize / 2) + j];
            e.ao = (((a.ao + b.ao) + c.ao) + d.ao) * 0.25f;
            float n[3];
            for (int k = 0; k < 3; ++k) n[k] = ((a.normal[k] + b.normal[k]) + c.normal[k]) + d.normal[k];
            e.normal[0] = n[0] / sqrtf(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        }
    // Results are packed at the front, 512 to a row. Target i * 512 + j never lies past its first
    // source 2i * 1024 + 2j, which lets a forward sweep work in place.
    downsample_material_surface(s.texels.data(), kSize);
    for (size_t i = 0; i < expected.size(); ++i) {
        ASSERT_EQ(s.texels[i].ao, expected[i].ao) << i;
        ASSERT_EQ(s.texels[i].normal[0], expected[i].normal[0]) << i;
    }
}

}  // namespace
