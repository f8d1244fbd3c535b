// Float cubes: panorama rendering, the solid-angle reduction, fetches across
// face edges and bilinear / trilinear sampling.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "sky/float_cube.h"
#include "sky/panorama.h"

namespace {

// Owns a float cube for the length of a test: the constructor allocates it and the destructor
// frees it. The check is an EXPECT because the ASSERT macros of gtest cannot be used in
// constructors.
struct Cube {
    FloatCube cube{};
    Cube(uint32_t size, uint32_t min_edge) { EXPECT_TRUE(allocate_float_cube(&cube, size, min_edge)); }
    ~Cube() { free_float_cube(&cube); }
    FloatCube* operator->() { return &cube; }
    FloatCube* get() { return &cube; }
    float* at(uint32_t level, uint32_t face, uint32_t x, uint32_t y) { return cube_texel(&cube, level, face, x, y); }
};

void render(const Panorama& pano, FloatCube* cube)
{
    SkyRenderJob job = {&pano, cube};
    // Renders row by row on the calling thread, without a pool. The items are the rows of six
    // faces at full size, so only level 0 is filled and lower levels need downsample_float_cube.
    for (uint32_t i = 0; i < 6 * cube->size; ++i) render_sky_face_row(&job, i, 0);
}

// Every texel of level `level` holds (face, x, y).
void fill_with_coordinates(FloatCube* cube, uint32_t level)
{
    uint32_t n = cube->size >> level;
    for (uint32_t f = 0; f < 6; ++f)
        for (uint32_t y = 0; y < n; ++y)
            for (uint32_t x = 0; x < n; ++x) {
                float* t = cube_texel(cube, level, f, x, y);
                // Small whole numbers are exact in float, so a fetch can be compared with
                // EXPECT_EQ and a blend shows its weights.
                t[0] = static_cast<float>(f), t[1] = static_cast<float>(x), t[2] = static_cast<float>(y);
            }
}

Vec3 unit(Vec3 d)
{
    float l = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    return {d.x / l, d.y / l, d.z / l};
}

// Face coordinate of a texel's centre, where the face spans -1 to 1. Indices off the face work
// too: with n = 8, index 0 gives -0.875, index -1 gives -1.125 and index 8 gives 1.125.
float centre(int32_t i, uint32_t n)
{
    return (static_cast<float>(i) + 0.5f) * 2.0f / static_cast<float>(n) - 1.0f;
}

TEST(SkyCubeLayout, levels_run_from_size_down_to_the_minimum_edge)
{
    struct Case {
        // Offsets count texels, not floats or bytes. For 256 down to 4, the six levels before the
        // last hold 6 * (65536 + 16384 + 4096 + 1024 + 256 + 64) = 524160.
        uint32_t size, min_edge, levels, last_offset;
    } cases[] = {
        {1024, 1, 11, 8388600},
        {16, 16, 1, 0},
        {256, 4, 7, 524160},
    };
    for (const Case& c : cases) {
        Cube cube(c.size, c.min_edge);
        EXPECT_EQ(cube->mip_count, c.levels) << c.size;
        EXPECT_EQ(cube->mip_offsets[c.levels - 1], c.last_offset) << c.size;
        EXPECT_EQ(cube->mip_offsets[0], 0u);
    }
}

// A panorama whose texels hold their own column and row: rendered texels
// then show where on the panorama they looked.
TEST(SkyCubeRender, face_centres_read_the_expected_panorama_texels)
{
    const int w = 64, h = 32;
    std::vector<float> px(w * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            px[(y * w + x) * 3 + 0] = static_cast<float>(x);
            px[(y * w + x) * 3 + 1] = static_cast<float>(y);
            px[(y * w + x) * 3 + 2] = 1.0f;
        }
    Panorama pano = {px.data(), w, h};
    Cube cube(256, 256);
    render(pano, cube.get());

    // Mean of the four texels around the face centre: panorama column and row.
    struct Case {
        uint32_t face;
        // A negative column marks the poles, where the texels around the centre look in different
        // longitudes and share no column, so only the row is checked.
        float column, row;
    } cases[] = {
        {0, w / 2 - 0.5f, h / 2 - 0.5f},      // +X: centre column, middle row
        {4, w * 3 / 4 - 0.5f, h / 2 - 0.5f},  // +Z: three quarters of the width
        {5, w / 4 - 0.5f, h / 2 - 0.5f},      // -Z: one quarter
        {2, -1.0f, 0.0f},                     // +Y: top row (v clamped from -0.5)
        {3, -1.0f, h - 1.0f},                 // -Y: bottom row (v clamped to H - 1)
    };
    for (const Case& c : cases) {
        float column = 0.0f, row = 0.0f;
        for (uint32_t k = 0; k < 4; ++k) {
            // On a 256 edge the centre falls between texels 127 and 128, and the two bits of k
            // pick column and row. The offsets from the centre are opposite, so the mean cancels
            // them: for +X the column is 0.5 * 64 - 0.5 = 31.5.
            const float* t = cube.at(0, c.face, 127 + (k & 1), 127 + (k >> 1));
            column += t[0] / 4, row += t[1] / 4;
            EXPECT_EQ(t[2], 1.0f);
        }
        if (c.column >= 0.0f) {
            EXPECT_NEAR(column, c.column, 1e-3) << "face " << c.face;
            EXPECT_NEAR(row, c.row, 1e-3) << "face " << c.face;
        } else {
            // Near a pole both blended rows clamp to the same one, so the match is exact for each
            // texel.
            for (uint32_t k = 0; k < 4; ++k)
                EXPECT_EQ(cube.at(0, c.face, 127 + (k & 1), 127 + (k >> 1))[1], c.row) << "face " << c.face;
        }
    }
}

TEST(SkyCubeRender, texels_looking_along_minus_x_blend_across_the_panorama_seam)
{
    const int w = 64, h = 32;
    std::vector<float> px(w * h * 3, 0.0f);
    // Only the first and last columns are lit, so a texel reads exactly 2 when both of its blended
    // columns are end columns. A share from any other column would lower it.
    for (int y = 0; y < h; ++y)
        for (int c = 0; c < 3; ++c) px[(y * w + 0) * 3 + c] = px[(y * w + w - 1) * 3 + c] = 2.0f;
    Panorama pano = {px.data(), w, h};
    Cube cube(64, 64);
    render(pano, cube.get());
    for (uint32_t k = 0; k < 4; ++k) {
        uint32_t x = 31 + (k & 1), y = 31 + (k >> 1);
        EXPECT_EQ(cube.at(0, 1, x, y)[0], 2.0f) << "-X centre reads columns W - 1 and 0";
        EXPECT_EQ(cube.at(0, 0, x, y)[0], 0.0f) << "+X centre reads the middle";
    }
}

TEST(SkyCubeReduce, constant_panorama_stays_constant_on_every_level)
{
    const int w = 64, h = 32;
    const float colour[3] = {1.5f, 0.25f, 3000.0f};
    std::vector<float> px(w * h * 3);
    for (int i = 0; i < w * h; ++i)
        for (int c = 0; c < 3; ++c) px[i * 3 + c] = colour[c];
    Panorama pano = {px.data(), w, h};
    Cube cube(32, 1);
    render(pano, cube.get());
    // Weights that did not add up to one would move the colour further with each of the five
    // reductions from edge 32 to 1.
    downsample_float_cube(cube.get());
    for (uint32_t m = 0; m < cube->mip_count; ++m) {
        uint32_t n = 32 >> m;
        for (uint32_t f = 0; f < 6; ++f)
            for (uint32_t y = 0; y < n; ++y)
                for (uint32_t x = 0; x < n; ++x)
                    for (int c = 0; c < 3; ++c)
                        ASSERT_NEAR(cube.at(m, f, x, y)[c], colour[c], colour[c] * 1e-6f) << m << " " << f;
    }
}

TEST(SkyCubeReduce, weights_source_texels_by_solid_angle)
{
    Cube cube(4, 1);
    for (uint32_t f = 0; f < 6; ++f)
        for (uint32_t i = 0; i < 16; ++i)
            for (int c = 0; c < 3; ++c) cube.at(0, f, i % 4, i / 4)[c] = 0.0f;
    cube.at(0, 3, 0, 0)[1] = 1.0f;  // a face corner texel, the smallest solid angle of the four
    downsample_float_cube(cube.get());
    // Solid angle of a texel at face coordinates (s, t), up to a constant factor that cancels in
    // the ratio. On an edge of 4 this corner's centres lie at -0.75 and -0.25, which gives about
    // 0.323 / 2.126 = 0.152 instead of the plain 0.25.
    auto w = [](double s, double t) { return 1.0 / std::pow(1.0 + s * s + t * t, 1.5); };
    double expected = w(-0.75, -0.75) / (w(-0.75, -0.75) + 2 * w(-0.25, -0.75) + w(-0.25, -0.25));
    EXPECT_NEAR(cube.at(1, 3, 0, 0)[1], expected, 1e-6);
    EXPECT_LT(cube.at(1, 3, 0, 0)[1], 0.25f);
    EXPECT_EQ(cube.at(1, 2, 0, 0)[1], 0.0f);
}

TEST(SkyCubeReduce, one_texel_level_is_the_plain_mean_of_four)
{
    Cube cube(2, 1);
    // The four centres lie at plus or minus 0.5, equally far from the face centre, so their solid
    // angles match and the weights are equal: (1 + 2 + 4 + 9) / 4 = 4.
    const float values[4] = {1.0f, 2.0f, 4.0f, 9.0f};
    for (uint32_t f = 0; f < 6; ++f)
        for (uint32_t i = 0; i < 4; ++i)
            for (int c = 0; c < 3; ++c) cube.at(0, f, i % 2, i / 2)[c] = values[i] * static_cast<float>(f + 1 + c);
    downsample_float_cube(cube.get());
    for (uint32_t f = 0; f < 6; ++f)
        for (int c = 0; c < 3; ++c) EXPECT_FLOAT_EQ(cube.at(1, f, 0, 0)[c], 4.0f * static_cast<float>(f + 1 + c)) << f;
}

TEST(SkyCubeFetch, texels_beyond_an_edge_come_from_the_neighbouring_face)
{
    Cube cube(8, 8);
    fill_with_coordinates(cube.get(), 0);
    struct Case {
        uint32_t face;
        int32_t x, y;
        // Expected contents of the fetched texel, which names its own face, column and row.
        float nf, nx, ny;
    } cases[] = {
        {4, -1, 3, 1, 7, 3},  // +Z left edge -> -X right column
        {4, 3, -1, 2, 3, 7},  // +Z top edge -> +Y bottom row
        {4, 8, 3, 0, 0, 3},   // +Z right edge -> +X left column
        {4, 3, 8, 3, 3, 0},   // +Z bottom edge -> -Y top row
        {2, -1, 3, 1, 3, 0},  // +Y left edge -> -X top row
        {0, 8, 3, 5, 0, 3},   // +X right edge -> -Z left column
        {3, 2, 5, 3, 2, 5},   // inside the face
    };
    for (const Case& c : cases) {
        Rgb t = fetch_cube_texel(cube.get(), 0, c.face, c.x, c.y);
        EXPECT_EQ(t.r, c.nf) << c.face << " " << c.x << " " << c.y;
        EXPECT_EQ(t.g, c.nx) << c.face << " " << c.x << " " << c.y;
        EXPECT_EQ(t.b, c.ny) << c.face << " " << c.x << " " << c.y;
    }
}

// Every fetch one texel beyond any edge returns, among the texels of the
// other faces, the one whose centre lies nearest the virtual texel's centre.
TEST(SkyCubeFetch, every_edge_fetch_returns_the_nearest_texel_of_another_face)
{
    const uint32_t n = 8;
    Cube cube(n, n);
    fill_with_coordinates(cube.get(), 0);
    int32_t last = static_cast<int32_t>(n);
    for (uint32_t f = 0; f < 6; ++f)
        for (int32_t i = 0; i < last; ++i) {
            // One texel past the left, right, top and bottom edges. Only one index is outside at a
            // time, so the corners are not probed.
            int32_t probes[4][2] = {{-1, i}, {last, i}, {i, -1}, {i, last}};
            for (auto& p : probes) {
                // The virtual texel lies on the plane of the face, extended past its edge to
                // coordinates of 1.125.
                Vec3 want = unit(face_direction(f, centre(p[0], n), centre(p[1], n)));
                Rgb got = fetch_cube_texel(cube.get(), 0, f, p[0], p[1]);
                ASSERT_NE(got.r, static_cast<float>(f));
                // Lies below any cosine, so the first candidate is taken. The largest dot product
                // of unit vectors means the smallest angle.
                double best = -2.0;
                float bf = 0, bx = 0, by = 0;
                for (uint32_t g = 0; g < 6; ++g) {
                    if (g == f) continue;
                    for (uint32_t y = 0; y < n; ++y)
                        for (uint32_t x = 0; x < n; ++x) {
                            Vec3 d = unit(face_direction(g, centre(x, n), centre(y, n)));
                            double dot = static_cast<double>(d.x) * want.x + static_cast<double>(d.y) * want.y +
                                         static_cast<double>(d.z) * want.z;
                            if (dot > best)
                                best = dot, bf = static_cast<float>(g), bx = static_cast<float>(x),
                                by = static_cast<float>(y);
                        }
                }
                EXPECT_EQ(got.r, bf) << f << " " << p[0] << " " << p[1];
                EXPECT_EQ(got.g, bx) << f << " " << p[0] << " " << p[1];
                EXPECT_EQ(got.b, by) << f << " " << p[0] << " " << p[1];
            }
        }
}

TEST(SkyCubeProject, face_follows_the_major_axis_with_ties_to_the_earlier_axis)
{
    struct Case {
        // The largest component picks the face; the other two are divided by it and mapped from
        // -1..1 to 0..1. For (1, -0.5, 2) that is face 4 with u = 0.5 * 0.5 + 0.5 = 0.75 and v =
        // 0.25 * 0.5 + 0.5 = 0.625.
        Vec3 d;
        uint32_t face;
        float u, v;
    } cases[] = {
        {{1, 0, 0}, 0, 0.5f, 0.5f},  {{-1, 0, 0}, 1, 0.5f, 0.5f},  {{0, 1, 0}, 2, 0.5f, 0.5f},
        {{0, -1, 0}, 3, 0.5f, 0.5f}, {{0, 0, 1}, 4, 0.5f, 0.5f},   {{0, 0, -1}, 5, 0.5f, 0.5f},
        {{1, 1, 1}, 0, 0.0f, 0.0f},  {{0, -1, -1}, 3, 0.5f, 1.0f}, {{-1, 1, 0}, 1, 0.5f, 0.0f},
        {{2, 0, 1}, 0, 0.25f, 0.5f}, {{0, 0, 4}, 4, 0.5f, 0.5f},   {{1, -0.5f, 2}, 4, 0.75f, 0.625f},
    };
    for (const Case& c : cases) {
        FaceCoord p = project_to_face(c.d);
        EXPECT_EQ(p.face, c.face) << c.d.x << " " << c.d.y << " " << c.d.z;
        EXPECT_FLOAT_EQ(p.u, c.u) << c.d.x << " " << c.d.y << " " << c.d.z;
        EXPECT_FLOAT_EQ(p.v, c.v) << c.d.x << " " << c.d.y << " " << c.d.z;
    }
    // Each face direction projects back onto its own face at its own coordinates.
    for (uint32_t f = 0; f < 6; ++f) {
        FaceCoord p = project_to_face(face_direction(f, -0.5f, 0.25f));
        EXPECT_EQ(p.face, f);
        EXPECT_FLOAT_EQ(p.u, 0.25f);
        EXPECT_FLOAT_EQ(p.v, 0.625f);
    }
}

TEST(SkyCubeSample, bilinear_blends_the_four_nearest_texels)
{
    Cube cube(8, 8);
    fill_with_coordinates(cube.get(), 0);
    // fx = 8u - 0.5: texel columns 3 and 4 with weight 0.25 on the second.
    Rgb s = sample_cube_bilinear(cube.get(), 4, 3.75f / 8.0f, 5.125f / 8.0f, 0);
    // All four texels lie on face 4, so the first channel is unchanged. The row is 5.125 - 0.5 =
    // 4.625, which blends rows 4 and 5 with weight 0.625 on the second.
    EXPECT_EQ(s.r, 4.0f);
    EXPECT_FLOAT_EQ(s.g, 3.25f);
    EXPECT_FLOAT_EQ(s.b, 4.625f);
}

TEST(SkyCubeSample, trilinear_clamps_and_blends_levels)
{
    Cube cube(8, 1);  // levels of edge 8, 4, 2, 1 holding 1, 2, 3, 4
    for (uint32_t m = 0; m < cube->mip_count; ++m) {
        uint32_t n = 8 >> m;
        // Walks the texels of all six faces in one run from the level's offset, since the faces of
        // a level lie together.
        for (uint32_t i = 0; i < 6 * n * n; ++i)
            for (int c = 0; c < 3; ++c)
                cube->texels[(cube->mip_offsets[m] + i) * 3 + c] =
                    static_cast<float>(m + 1) * static_cast<float>(c + 1);
    }
    struct Case {
        // The level is clamped to 0..3 and then split: 2.25 gives 3 + 0.25 * (4 - 3) = 3.25, and
        // 7.5 reads level 3 alone.
        float lod, value;
    } cases[] = {
        {-3.0f, 1.0f}, {0.0f, 1.0f}, {0.5f, 1.5f}, {2.25f, 3.25f}, {3.0f, 4.0f}, {7.5f, 4.0f},
    };
    // An axis, a direction inside the -Y face, and a cube corner where the blend reaches onto
    // other faces. Each level is constant, so the result must not depend on the direction.
    const Vec3 dirs[] = {{1, 0, 0}, {0.3f, -0.9f, 0.2f}, {-0.577f, 0.577f, -0.577f}};
    for (const Case& c : cases)
        for (const Vec3& d : dirs) {
            Rgb s = sample_cube_trilinear(cube.get(), d, c.lod);
            EXPECT_FLOAT_EQ(s.r, c.value) << c.lod;
            EXPECT_FLOAT_EQ(s.b, c.value * 3.0f) << c.lod;
        }
}

TEST(SkyCubeSample, trilinear_weights_the_two_levels_by_the_fraction)
{
    Cube cube(8, 1);
    // The offset of the last level plus its six one-texel faces is the whole cube.
    for (uint32_t i = 0; i < cube->mip_offsets[3] + 6; ++i)
        for (int c = 0; c < 3; ++c) cube->texels[i * 3 + c] = 0.0f;
    // Level 2 holds 1 and level 3 holds 0 on face 0: lod 2.25 gives 0.75.
    for (uint32_t i = 0; i < 4; ++i) cube.at(2, 0, i % 2, i / 2)[0] = 1.0f;
    EXPECT_FLOAT_EQ(sample_cube_trilinear(cube.get(), {1, 0.1f, -0.2f}, 2.25f).r, 0.75f);
    EXPECT_FLOAT_EQ(sample_cube_trilinear(cube.get(), {1, 0.1f, -0.2f}, 2.0f).r, 1.0f);
    // Here level 2 is the second of the pair, so the result is 0 + 0.5 * (1 - 0). The direction
    // falls among the four lit texels, so the blend within level 2 stays on face 0.
    EXPECT_FLOAT_EQ(sample_cube_trilinear(cube.get(), {1, 0.1f, -0.2f}, 1.5f).r, 0.5f);
}

}  // namespace
