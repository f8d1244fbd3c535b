// Radiance prefiltering: the Hammersley sample tables, the tangent frame,
// the progress lines and the lighting cubes of known skies.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "capture_output.h"
#include "reference/irradiance.h"
#include "sky/float_cube.h"
#include "sky/panorama.h"
#include "sky/prefilter.h"

namespace {

// Owns a float cube for the length of a test: allocated by the constructor, freed by the
// destructor, and reached through get or the arrow.
struct Cube {
    FloatCube cube{};
    Cube(uint32_t size, uint32_t min_edge) { EXPECT_TRUE(allocate_float_cube(&cube, size, min_edge)); }
    ~Cube() { free_float_cube(&cube); }
    FloatCube* operator->() { return &cube; }
    FloatCube* get() { return &cube; }
    // Texels of all levels together: the offset of the last level plus its six faces. Edges 16, 8
    // and 4 give 1920 + 6 * 16 = 2016.
    uint32_t texel_count() const
    {
        return cube.mip_offsets[cube.mip_count - 1] +
               6 * (cube.size >> (cube.mip_count - 1)) * (cube.size >> (cube.mip_count - 1));
    }
};

// A cube record with the sky's layout but no texels: the sample tables read
// only its size and level count.
FloatCube sky_layout()
{
    FloatCube c{};
    c.size = 1024;
    c.mip_count = 11;
    return c;
}

// Runs the prefilter without a pool and returns the lines it printed, which also keeps them out of
// the test output.
std::string run_quietly(const FloatCube* source, FloatCube* destination, bool diffuse)
{
    OutputCapture captured_out(Stream::output);
    prefilter_cube(source, destination, diffuse, nullptr);
    return captured_out.finish();
}

TEST(SkyPrefilterSamples, radical_inverse_mirrors_the_bits_about_the_binary_point)
{
    // 6 is binary 110, mirrored to 0.011, which is 0.375. The last case is 1 - 2^-32, which rounds
    // to 1 in float, so the result can reach 1 itself.
    struct Case {
        uint32_t i;
        float value;
    } cases[] = {
        {0, 0.0f},
        {1, 0.5f},
        {2, 0.25f},
        {3, 0.75f},
        {6, 0.375f},
        {1023, 0.99902344f},
        {0x80000000u, 2.3283064e-10f},
        {0xFFFFFFFFu, 1.0f},
    };
    for (const Case& c : cases) EXPECT_EQ(radical_inverse(c.i), c.value) << c.i;
}

TEST(SkyPrefilterSamples, counts_follow_the_roughness_of_each_level)
{
    // The sky cook's levels: diffuse, then GGX roughness i / 6 for i = 1..6.
    struct Case {
        float roughness;
        bool diffuse;
        // set is the number of samples tried and count the number left in the table. The table
        // holds only directions above the surface, so count can be the smaller one.
        uint32_t set, count;
    } cases[] = {
        {1.0f, true, 2048, 2048},        {1.0f / 6.0f, false, 512, 512},  {2.0f / 6.0f, false, 512, 506},
        {3.0f / 6.0f, false, 1024, 964},  // 0.5 takes the larger set
        {4.0f / 6.0f, false, 1024, 856}, {5.0f / 6.0f, false, 1024, 691}, {6.0f / 6.0f, false, 1024, 512},
    };
    FloatCube sky = sky_layout();
    // Sized for the largest set and reused, so only the first count entries belong to the current
    // case.
    std::vector<PrefilterSample> table(kPrefilterMaxSamples);
    for (const Case& c : cases) {
        uint32_t count = build_prefilter_samples(table.data(), &sky, c.roughness, c.diffuse);
        EXPECT_EQ(count, c.count) << c.roughness;
        EXPECT_LE(count, c.set);
        for (uint32_t k = 0; k < count; ++k) {
            const PrefilterSample& s = table[k];
            ASSERT_NEAR(s.x * s.x + s.y * s.y + s.z * s.z, 1.0f, 1e-5f) << c.roughness << " " << k;
            ASSERT_GT(s.z, 0.0f);
            // Diffuse samples are already spread in proportion to the cosine, so they count
            // equally. GGX samples carry the cosine as their weight.
            ASSERT_EQ(s.weight, c.diffuse ? 1.0f : s.z);
            ASSERT_GE(s.lod, 0.0f);
            ASSERT_LE(s.lod, 10.0f);
        }
    }
}

TEST(SkyPrefilterSamples, sparse_samples_read_coarser_levels)
{
    FloatCube sky = sky_layout();
    std::vector<PrefilterSample> table(kPrefilterMaxSamples);
    uint32_t count = build_prefilter_samples(table.data(), &sky, 1.0f, true);
    // Diffuse: the density cos / pi falls towards the horizon, the level rises.
    float lod_near_normal = 0, lod_near_horizon = 0;
    float best_z = 0, worst_z = 1;
    for (uint32_t k = 0; k < count; ++k) {
        if (table[k].z > best_z) best_z = table[k].z, lod_near_normal = table[k].lod;
        if (table[k].z < worst_z) worst_z = table[k].z, lod_near_horizon = table[k].lod;
    }
    // The level is half the log2 of sample solid angle over texel solid angle, as a texel's area
    // grows fourfold per level. At the normal the density is 1 / pi, so the ratio is pi / 2048
    // over 4 * pi / (6 * 1024 * 1024), which is 768, and the level is about 4.79.
    EXPECT_NEAR(lod_near_normal, 0.5f * std::log2(3.1415927f / (2048.0f * 12.566371f / (6.0f * 1024 * 1024))), 1e-3f);
    EXPECT_GT(lod_near_horizon, lod_near_normal + 1.0f);
    // The sharpest GGX lobe reads level 0 at its centre.
    count = build_prefilter_samples(table.data(), &sky, 1.0f / 6.0f, false);
    EXPECT_LT(table[0].lod, 3.0f);
}

// Per-face constant colours make the looked-up face visible in the result.
class SkyFrame : public testing::Test {
protected:
    void SetUp() override
    {
        for (uint32_t i = 0; i < cube.texel_count(); ++i) {
            // Level 0 has 64 texels per face, and level 1 follows with 16 per face. Texel 400 is
            // 16 into level 1, so it belongs to face 1 and holds 2.
            uint32_t face = (i < 6 * 64 ? i / 64 : (i - 6 * 64) / 16);
            for (int c = 0; c < 3; ++c) cube->texels[i * 3 + c] = static_cast<float>(face + 1);
        }
    }
    Cube cube{8, 4};
};

TEST_F(SkyFrame, table_axes_map_onto_the_normal_frame)
{
    struct Case {
        Vec3 normal;
        // The sample's fields are x, y, z, weight and level. A unit sample along one table axis
        // shows where that axis points, since the result is the index of the face it hits plus
        // one.
        PrefilterSample sample;
        float face_value;
    } cases[] = {
        {{1, 0, 0}, {0, 0, 1, 1, 0}, 1},  // z -> the normal itself
        {{1, 0, 0}, {1, 0, 0, 1, 0}, 3},  // x -> T = up x N = +Y
        {{1, 0, 0}, {0, 1, 0, 1, 0}, 5},  // y -> B = N x T = +Z
        {{0, 0, 1}, {0, 0, 1, 1, 0}, 5},  // |N.z| >= 0.999 uses up = +X
        {{0, 0, 1}, {1, 0, 0, 1, 0}, 4},  // T = -Y
        {{0, 0, 1}, {0, 1, 0, 1, 0}, 1},  // B = +X
        {{0, 0, -1}, {0, 0, 1, 1, 0}, 6},
        {{0, 0, -1}, {0, 1, 0, 1, 0}, 1},            // B = +X
        {{0.0447f, 0, 0.999f}, {0, 0, 1, 1, 0}, 5},  // near the pole, still a valid frame
        {{0.0447f, 0, 0.999f}, {1, 0, 0, 1, 0}, 4},
    };
    for (const Case& c : cases) {
        Rgb v = convolve_samples(cube.get(), c.normal, &c.sample, 1);
        EXPECT_EQ(v.r, c.face_value) << c.normal.x << " " << c.normal.y << " " << c.normal.z;
    }
}

TEST_F(SkyFrame, entries_are_averaged_by_their_weights)
{
    // The first entry looks at +X, value 1 with weight 1, and the second at +Y, value 3 with
    // weight 3, so the mean is 10 / 4 = 2.5.
    PrefilterSample two[2] = {{0, 0, 1, 1.0f, 0}, {1, 0, 0, 3.0f, 0}};
    Rgb v = convolve_samples(cube.get(), {1, 0, 0}, two, 2);
    EXPECT_FLOAT_EQ(v.g, (1.0f * 1 + 3.0f * 3) / 4.0f);
}

// The operations exactly as written, one sample and one channel at a time,
// without any shortcut: the reference for the cube sampling steps and the
// convolution loop.
FaceCoord reference_project(Vec3 d)
{
    // Needs a non-zero direction, since the largest component becomes the divisor.
    float ax = std::fabs(d.x), ay = std::fabs(d.y), az = std::fabs(d.z);
    uint32_t face;
    float ma, uc, vc;
    // With >= a tie goes to x before y and to y before z, so (1, 1, 1) lands on +X.
    if (ax >= ay && ax >= az) {
        face = d.x < 0 ? 1 : 0, ma = ax, uc = d.x < 0 ? d.z : -d.z, vc = -d.y;
    } else if (ay >= az) {
        face = d.y < 0 ? 3 : 2, ma = ay, uc = d.x, vc = d.y < 0 ? -d.z : d.z;
    } else {
        face = d.z < 0 ? 5 : 4, ma = az, uc = d.z < 0 ? -d.x : d.x, vc = -d.y;
    }
    // Multiplying by the reciprocal can round differently from dividing each coordinate, and the
    // results are compared bit by bit.
    float k = 1.0f / ma;
    return {face, uc * k * 0.5f + 0.5f, vc * k * 0.5f + 0.5f};
}

Rgb reference_bilinear(const FloatCube* cube, uint32_t face, float u, float v, uint32_t level)
{
    int32_t n = std::max<int32_t>(static_cast<int32_t>(cube->size >> level), 1);
    float fx = static_cast<float>(n) * u - 0.5f, fy = static_cast<float>(n) * v - 0.5f;
    // This must be a floor and not a cast: at u = 0, fx is -0.5, so the pair is columns -1 and 0
    // with weight 0.5. A cast would give column 0 with weight -0.5.
    float x0f = std::floor(fx), y0f = std::floor(fy);
    float wx = fx - x0f, wy = fy - y0f;
    int32_t x0 = static_cast<int32_t>(x0f), y0 = static_cast<int32_t>(y0f);
    Rgb t00 = fetch_cube_texel(cube, level, face, x0, y0);
    Rgb t10 = fetch_cube_texel(cube, level, face, x0 + 1, y0);
    Rgb t01 = fetch_cube_texel(cube, level, face, x0, y0 + 1);
    Rgb t11 = fetch_cube_texel(cube, level, face, x0 + 1, y0 + 1);
    // Blends along the rows first and then between them, in the form a + (b - a) * w. Another
    // order or form would be equal on paper but could change the last bits.
    Rgb top = {t00.r + (t10.r - t00.r) * wx, t00.g + (t10.g - t00.g) * wx, t00.b + (t10.b - t00.b) * wx};
    Rgb bottom = {t01.r + (t11.r - t01.r) * wx, t01.g + (t11.g - t01.g) * wx, t01.b + (t11.b - t01.b) * wx};
    return {top.r + (bottom.r - top.r) * wy, top.g + (bottom.g - top.g) * wy, top.b + (bottom.b - top.b) * wy};
}

Rgb reference_trilinear(const FloatCube* cube, Vec3 d, float lod)
{
    FaceCoord c = reference_project(d);
    float top = static_cast<float>(cube->mip_count - 1);
    // Clamped before the cast below, as converting a float of -1 or less to unsigned is undefined.
    // On the top level l1 equals l0 and t is 0.
    lod = lod < 0.0f ? 0.0f : (lod > top ? top : lod);
    uint32_t l0 = static_cast<uint32_t>(lod);
    uint32_t l1 = std::min(l0 + 1, cube->mip_count - 1);
    Rgb s0 = reference_bilinear(cube, c.face, c.u, c.v, l0);
    Rgb s1 = reference_bilinear(cube, c.face, c.u, c.v, l1);
    float t = lod - static_cast<float>(l0);
    return {s0.r + (s1.r - s0.r) * t, s0.g + (s1.g - s0.g) * t, s0.b + (s1.b - s0.b) * t};
}

Rgb reference_convolve(const FloatCube* source, Vec3 n, const PrefilterSample* table, uint32_t count)
{
    // The cross product with z vanishes for a normal along z and could not be normalised, so x
    // takes over near the poles.
    Vec3 up = std::fabs(n.z) < 0.999f ? Vec3{0, 0, 1} : Vec3{1, 0, 0};
    Vec3 t = {up.y * n.z - up.z * n.y, up.z * n.x - up.x * n.z, up.x * n.y - up.y * n.x};
    float inv = 1.0f / std::sqrt(t.x * t.x + t.y * t.y + t.z * t.z);
    t = {t.x * inv, t.y * inv, t.z * inv};
    Vec3 b = {n.y * t.z - n.z * t.y, n.z * t.x - n.x * t.z, n.x * t.y - n.y * t.x};
    float r = 0, g = 0, bl = 0, sum = 0;
    for (uint32_t k = 0; k < count; ++k) {
        const PrefilterSample& s = table[k];
        Vec3 d = {s.x * t.x + s.y * b.x + s.z * n.x, s.x * t.y + s.y * b.y + s.z * n.y,
                  s.x * t.z + s.y * b.z + s.z * n.z};
        Rgb v = reference_trilinear(source, d, s.lod);
        // Sums in table order with one running total per channel. Float addition is not
        // associative, so regrouping the terms could change the bits.
        r = r + s.weight * v.r;
        g = g + s.weight * v.g;
        bl = bl + s.weight * v.b;
        sum = sum + s.weight;
    }
    return {r / sum, g / sum, bl / sum};
}

void fill_random(FloatCube* cube, uint32_t seed)
{
    uint32_t n = cube->size;
    for (uint32_t i = 0; i < 6 * n * n * 3; ++i) {
        // A linear congruential sequence from a fixed seed, wrapping modulo 2^32, keeps failures
        // repeatable. The upper 24 bits fit a float exactly and give values from 0 to below 100.
        seed = seed * 1664525u + 1013904223u;
        cube->texels[i] = static_cast<float>(seed >> 8) / 16777216.0f * 100.0f;
    }
    downsample_float_cube(cube);
}

bool same_bits(Rgb a, Rgb b)
{
    // Stricter than ==, as it tells 0 from -0, while it accepts NaNs with equal bits.
    return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST(SkyPrefilterConvolve, one_direction_sampling_gives_the_bits_of_the_plain_steps)
{
    Cube source(64, 1);
    fill_random(source.get(), 7);
    uint32_t seed = 5;
    const auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<float>(seed >> 8) / 16777216.0f * 2.0f - 1.0f;
    };
    for (int i = 0; i < 20000; ++i) {
        // Axis-aligned, diagonal (ties between axes) and random directions.
        Vec3 d = {next(), next(), next()};
        // Picks +X, -Y or +Z by i % 3. The negation also leaves a -0 in y when another axis is
        // chosen.
        if (i % 5 == 0)
            d = {static_cast<float>(i % 3 == 0), -static_cast<float>(i % 3 == 1), static_cast<float>(i % 3 == 2)};
        // Makes |x| and |y| equal, so the two tie for the major axis whenever |z| is smaller.
        if (i % 5 == 1) d = {d.x, i % 2 ? d.x : -d.x, d.z};
        if (d.x == 0 && d.y == 0 && d.z == 0) continue;
        // Runs from -5 to below 11 while the source has levels 0 to 6, so both clamps are reached.
        // Rounding every fourth one down gives a blend weight of 0 between levels.
        float lod = next() * 8.0f + 3.0f;
        if (i % 4 == 0) lod = std::floor(lod);
        FaceCoord got = project_to_face(d), want = reference_project(d);
        ASSERT_EQ(got.face, want.face) << i;
        ASSERT_EQ(std::memcmp(&got.u, &want.u, 4), 0) << i;
        ASSERT_EQ(std::memcmp(&got.v, &want.v, 4), 0) << i;
        uint32_t level = static_cast<uint32_t>(i) % source->mip_count;
        ASSERT_TRUE(same_bits(sample_cube_bilinear(source.get(), got.face, got.u, got.v, level),
                              reference_bilinear(source.get(), want.face, want.u, want.v, level)))
            << i;
        ASSERT_TRUE(same_bits(sample_cube_trilinear(source.get(), d, lod), reference_trilinear(source.get(), d, lod)))
            << i;
    }
}

TEST(SkyPrefilterConvolve, gives_the_bits_of_the_sample_by_sample_operations)
{
    Cube source(64, 1);
    fill_random(source.get(), 99);
    std::vector<PrefilterSample> table(kPrefilterMaxSamples);
    // Normals at texel centres of a 16-edge cube (face edges, corners, poles)
    // and a few odd ones.
    std::vector<Vec3> normals;
    for (uint32_t f = 0; f < 6; ++f)
        for (uint32_t i = 0; i < 256; i += 7) {
            // Steps of 7 pick 37 texel centres per face, and as 7 does not divide 16 they fall in
            // different columns from row to row.
            Vec3 d = face_direction(f, (i % 16 + 0.5f) / 8 - 1, (i / 16 + 0.5f) / 8 - 1);
            float inv = 1.0f / std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
            normals.push_back({d.x * inv, d.y * inv, d.z * inv});
        }
    normals.push_back({0, 0, 1});
    normals.push_back({0, 0, -1});
    normals.push_back({0.70710677f, 0.70710677f, 0});
    struct Case {
        float roughness;
        bool diffuse;
    } cases[] = {{1.0f, true}, {1.0f / 6.0f, false}, {0.5f, false}, {1.0f, false}};
    for (const Case& c : cases) {
        uint32_t count = build_prefilter_samples(table.data(), source.get(), c.roughness, c.diffuse);
        // Besides the whole table, its first entry alone and its first six are compared, so short
        // tables must match to the bit as well.
        for (const Vec3& n : normals)
            for (uint32_t used : {count, 1u, 6u}) {
                Rgb want = reference_convolve(source.get(), n, table.data(), used);
                Rgb got = convolve_samples(source.get(), n, table.data(), used);
                ASSERT_TRUE(same_bits(got, want)) << c.roughness << " " << used << ": " << got.r << " vs " << want.r;
            }
    }
    // Levels of detail outside the cube's range, and on whole levels.
    PrefilterSample odd[5] = {{0.6f, 0, 0.8f, 1, -2.0f},
                              {0, 0.6f, 0.8f, 2, 3.0f},
                              {0, 0, 1, 0.5f, 17.0f},
                              {-0.8f, 0, 0.6f, 1, 6.0f},
                              {0.28f, -0.96f, 0, 1, 2.5f}};
    // The source has levels 0 to 6, so -2 and 17 clamp to the ends, while 3 and 6 are whole
    // levels. The unequal weights check the final division too.
    for (const Vec3& n : normals)
        ASSERT_TRUE(same_bits(convolve_samples(source.get(), n, odd, 5), reference_convolve(source.get(), n, odd, 5)));
}

TEST(SkyPrefilterCube, prints_one_flushed_line_per_level)
{
    Cube source(16, 1), diffuse(16, 16), specular(16, 4);
    for (uint32_t i = 0; i < source.texel_count() * 3; ++i) source->texels[i] = 1.0f;
    EXPECT_EQ(run_quietly(source.get(), diffuse.get(), true),
              "Diffuse mip 0: 16 square, roughness 1.000, 2048 samples\n");
    // Roughness runs evenly from 0 to 1 over the levels, here m / 2, and level 0 draws no samples.
    // The counts 964 and 512 equal those for a 1024 sky above, although this source has an edge of
    // 16.
    EXPECT_EQ(run_quietly(source.get(), specular.get(), false),
              "GGX mip 0: 16 square, roughness 0.000, 0 samples\n"
              "GGX mip 1: 8 square, roughness 0.500, 964 samples\n"
              "GGX mip 2: 4 square, roughness 1.000, 512 samples\n");
}

TEST(SkyPrefilterCube, constant_sky_gives_the_constant_in_every_lighting_texel)
{
    const float colour[3] = {0.75f, 12.0f, 40000.0f};
    Cube source(64, 1), diffuse(16, 16), specular(32, 4);
    // All levels are filled directly, so whichever level a sample reads, the weighted mean must
    // return the colour once the weights are divided out.
    for (uint32_t i = 0; i < source.texel_count(); ++i)
        for (int c = 0; c < 3; ++c) source->texels[i * 3 + c] = colour[c];
    run_quietly(source.get(), diffuse.get(), true);
    run_quietly(source.get(), specular.get(), false);
    for (Cube* cube : {&diffuse, &specular})
        for (uint32_t i = 0; i < cube->texel_count(); ++i)
            for (int c = 0; c < 3; ++c) ASSERT_NEAR((*cube)->texels[i * 3 + c], colour[c], colour[c] * 2e-6f) << i;
}

TEST(SkyPrefilterCube, specular_top_level_copies_the_matching_sky_level)
{
    Cube source(64, 1), specular(16, 4);
    uint32_t seed = 12345;
    for (uint32_t i = 0; i < 6 * 64 * 64 * 3; ++i) {
        seed = seed * 1664525u + 1013904223u;
        source->texels[i] = static_cast<float>(seed >> 8) / 16777216.0f;
    }
    downsample_float_cube(source.get());
    // Source level 2 also has edge 16, so the texel centres coincide and the bilinear blend comes
    // down to one texel. This is why the two cubes can be compared texel by texel.
    run_quietly(source.get(), specular.get(), false);
    // Level 0 of the 16-edge specular cube is a lookup at lod log2(64 / 16) = 2.
    for (uint32_t f = 0; f < 6; ++f)
        for (uint32_t y = 0; y < 16; ++y)
            for (uint32_t x = 0; x < 16; ++x)
                for (int c = 0; c < 3; ++c)
                    ASSERT_NEAR(cube_texel(specular.get(), 0, f, x, y)[c], cube_texel(source.get(), 2, f, x, y)[c],
                                1e-5f)
                        << f << " " << x << " " << y;
}

// The diffuse cube of a daylight sky against a brute-force cosine-weighted
// integral over the panorama texels, each weighted by its solid angle. Most
// texels agree to a few parts in a thousand; the largest error sits where a
// normal looks at the dark ground just below a bright horizon: the grazing
// samples have low densities and read the sky's coarsest levels, which mix
// sky into ground (about 2.4 % at the texels beside the -Y centre).
TEST(SkyPrefilterCube, diffuse_cube_matches_cosine_integral_of_the_panorama)
{
    const int w = 512, h = 256;
    std::vector<float> px(static_cast<size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y) {
        double theta = (y + 0.5) / h * M_PI;
        for (int x = 0; x < w; ++x) {
            // The middle of the panorama has phi 0 and looks along +X, and the top row looks along
            // +Y, as the render step expects.
            double phi = ((x + 0.5) / w - 0.5) * 2.0 * M_PI;
            double d[3] = {std::sin(theta) * std::cos(phi), std::cos(theta), std::sin(theta) * std::sin(phi)};
            // Cosine to a sun direction of nearly unit length (0.25 + 0.5 + 0.25). The glow peaks
            // near 40 and falls to 1 / e of that at a cosine of 0.995, under 6 degrees away.
            double sun = d[0] * 0.5 + d[1] * 0.7071 + d[2] * 0.5;
            double glow = 40.0 * std::exp((sun - 1.0) * 200.0);
            float* p = &px[(static_cast<size_t>(y) * w + x) * 3];
            if (d[1] > 0) {
                p[0] = static_cast<float>(0.3 + 0.5 * (1 - d[1]) + glow);
                p[1] = static_cast<float>(0.5 + 0.4 * (1 - d[1]) + glow);
                p[2] = static_cast<float>(1.0 + 0.2 * (1 - d[1]) + glow * 0.9);
            } else {
                p[0] = 0.15f, p[1] = 0.1f, p[2] = 0.05f;
            }
        }
    }
    Panorama pano = {px.data(), w, h};
    Cube sky(1024, 1), diffuse(16, 16);
    SkyRenderJob job = {&pano, sky.get()};
    for (uint32_t i = 0; i < 6 * 1024; ++i) render_sky_face_row(&job, i, 0);
    downsample_float_cube(sky.get());
    run_quietly(sky.get(), diffuse.get(), true);

    // Built from the panorama itself and not from the sky cube, so errors of rendering, reduction
    // and prefiltering all show in the comparison.
    IrradianceReference reference = make_irradiance_reference(px.data(), w, h, 1);
    IrradianceError error = diffuse_cube_error(reference, 16, [&](uint32_t f, uint32_t x, uint32_t y, float rgb[3]) {
        const float* t = cube_texel(diffuse.get(), 0, f, x, y);
        rgb[0] = t[0], rgb[1] = t[1], rgb[2] = t[2];
    });
    // Recorded with the test result, so a change that stays within the limits below can still be
    // seen.
    RecordProperty("worst_relative_error", std::to_string(error.worst));
    RecordProperty("mean_relative_error", std::to_string(error.mean));
    EXPECT_LT(error.worst, 0.03);
    EXPECT_LT(error.mean, 0.003);
}

}  // namespace
