// The whole sky cook on a generated 4096 x 2048 daylight panorama, staged and
// published as the sky command does it: the progress lines and published
// paths, the three files' sizes and headers, and the decoded lighting cubes
// against the sky itself (specular level 0) and against a brute-force
// cosine-weighted integral of the panorama (diffuse). The decoded diffuse
// cube carries, on top of the prefilter's own error (mean about 0.1 %, at
// most about 2.4 % beside the dark ground), the BC6H encoder's error: its
// search accepts a block once the squared half-float error sum is at most
// 6912, and the 16 x 16 faces' blocks span 22 degrees of strongly curved
// irradiance near the horizon and the sun.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "capture_output.h"
#include "reference/bc_decode.h"
#include "common/stage.h"
#include "exr_writer.h"
#include "hdr_writer.h"
#include "reference/irradiance.h"
#include "fixtures.h"
#include "common/dds.h"
#include "pool/pool.h"
#include "sky/float_cube.h"
#include "sky/sky_cook.h"

namespace {

constexpr int kWidth = 4096, kHeight = 2048;

// Blue sky brightening towards the horizon, a dark ground and a soft sun
// 45 degrees up.
void sky_radiance(double dx, double dy, double dz, float out[3])
{
    double sun = dx * 0.5 + dy * 0.7071 + dz * 0.5;
    double glow = 40.0 * std::exp((sun - 1.0) * 200.0);
    if (dy > 0) {
        out[0] = static_cast<float>(0.3 + 0.5 * (1 - dy) + glow);
        out[1] = static_cast<float>(0.5 + 0.4 * (1 - dy) + glow);
        out[2] = static_cast<float>(1.0 + 0.2 * (1 - dy) + glow * 0.9);
    } else {
        out[0] = 0.15f, out[1] = 0.1f, out[2] = 0.05f;
    }
}

void texel_direction(int x, int y, double d[3])
{
    double theta = (y + 0.5) / kHeight * M_PI;
    double phi = ((x + 0.5) / kWidth - 0.5) * 2.0 * M_PI;
    d[0] = std::sin(theta) * std::cos(phi);
    d[1] = std::cos(theta);
    d[2] = std::sin(theta) * std::sin(phi);
}

const char* const kProgress =
    "Diffuse mip 0: 16 square, roughness 1.000, 2048 samples\n"
    "GGX mip 0: 256 square, roughness 0.000, 0 samples\n"
    "GGX mip 1: 128 square, roughness 0.167, 512 samples\n"
    "GGX mip 2: 64 square, roughness 0.333, 506 samples\n"
    "GGX mip 3: 32 square, roughness 0.500, 964 samples\n"
    "GGX mip 4: 16 square, roughness 0.667, 856 samples\n"
    "GGX mip 5: 8 square, roughness 0.833, 691 samples\n"
    "GGX mip 6: 4 square, roughness 1.000, 512 samples\n";

struct CookRun {
    bool cooked, published;
    std::string stdout_text;
};

// What the sky command does between parsing and exit: stage, pool, cook,
// stop, publish.
CookRun run_sky_command(const std::string& panorama, const std::string& out)
{
    CookRun run{};
    std::unique_ptr<OutputStage> stage(new OutputStage());
    if (!create_output_stage(stage.get(), out.c_str())) return run;
    std::unique_ptr<WorkerPool> pool(new WorkerPool());
    if (!pool_start(pool.get(), 0)) return run;
    OutputCapture captured_out(Stream::output);
    run.cooked = cook_sky(pool.get(), fastest_simd_path(), stage.get(), "alps", panorama.c_str(), false);
    pool_stop(pool.get());
    run.published = publish_output_stage(stage.get(), run.cooked);
    run.stdout_text = captured_out.finish();
    return run;
}

// Decoded RGB of texel (x, y) on face-level data starting at blocks.
void decode_texel(const uint8_t* blocks, uint32_t edge, uint32_t x, uint32_t y, float rgb[3])
{
    uint32_t b = (edge + 3) / 4;
    uint16_t half[48];
    decode_bc6h_block(blocks + ((y / 4) * b + x / 4) * 16, half);
    uint32_t k = (y % 4) * 4 + x % 4;
    for (int c = 0; c < 3; ++c) rgb[c] = half_to_float(half[k * 3 + c]);
}

// Blocks of one face of a cube file with `levels` levels from `edge` down.
uint32_t blocks_per_face(uint32_t edge, uint32_t levels)
{
    uint32_t total = 0;
    for (uint32_t m = 0; m < levels; ++m) {
        uint32_t b = ((edge >> m) + 3) / 4;
        total += b * b;
    }
    return total;
}

std::vector<float> make_panorama_pixels()
{
    std::vector<float> pixels(static_cast<size_t>(kWidth) * kHeight * 3);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            double d[3];
            texel_direction(x, y, d);
            sky_radiance(d[0], d[1], d[2], &pixels[(static_cast<size_t>(y) * kWidth + x) * 3]);
        }
    return pixels;
}

void expect_published_cube_files(const CookRun& run, const std::string& out)
{
    EXPECT_TRUE(run.cooked);
    EXPECT_TRUE(run.published);
    EXPECT_EQ(run.stdout_text,
              kProgress + out + "/alps_specular.dds\n" + out + "/alps_diffuse.dds\n" + out + "/alps_sky.dds\n");
    struct Case {
        const char* name;
        uint32_t size, levels;
        size_t bytes;
    } cases[] = {
        {"alps_sky.dds", 1024, 11, 8388916},
        {"alps_diffuse.dds", 16, 1, 1684},
        {"alps_specular.dds", 256, 7, 524404},
    };
    for (const Case& c : cases) {
        std::string bytes = read_file(out + "/" + c.name);
        EXPECT_EQ(bytes.size(), c.bytes) << c.name;
        uint8_t header[kDdsHeaderSize];
        fill_dds_header(header, c.size, c.levels, kDxgiBc6hUf16, true);
        ASSERT_GE(bytes.size(), kDdsHeaderSize);
        EXPECT_EQ(std::memcmp(bytes.data(), header, kDdsHeaderSize), 0) << c.name;
    }
}

// Specular level 0 is the sky's 256 level up to float rounding; those tiny
// differences rarely change a BC6H block, and then only within the
// encoder's own error.
void expect_specular_top_level_equals_sky_level(const std::string& out)
{
    std::string sky = read_file(out + "/alps_sky.dds"), specular = read_file(out + "/alps_specular.dds");
    ASSERT_EQ(sky.size(), 8388916u);
    ASSERT_EQ(specular.size(), 524404u);
    const uint8_t* s = reinterpret_cast<const uint8_t*>(sky.data()) + kDdsHeaderSize;
    const uint8_t* g = reinterpret_cast<const uint8_t*>(specular.data()) + kDdsHeaderSize;
    uint32_t sky_face = blocks_per_face(1024, 11), spec_face = blocks_per_face(256, 7);
    uint32_t sky_level2 = blocks_per_face(1024, 2);
    uint32_t same = 0;
    for (uint32_t f = 0; f < 6; ++f)
        for (uint32_t i = 0; i < 64 * 64; ++i)
            same += std::memcmp(s + (f * sky_face + sky_level2 + i) * 16, g + (f * spec_face + i) * 16, 16) == 0;
    testing::Test::RecordProperty("identical_blocks", std::to_string(same));
    EXPECT_GE(same, 6 * 64 * 64 * 99 / 100);

    double worst = 0;
    for (uint32_t f = 0; f < 6; ++f)
        for (uint32_t y = 0; y < 256; ++y)
            for (uint32_t x = 0; x < 256; ++x) {
                float a[3], b[3];
                decode_texel(s + (f * sky_face + sky_level2) * 16, 256, x, y, a);
                decode_texel(g + f * spec_face * 16, 256, x, y, b);
                for (int c = 0; c < 3; ++c) worst = std::max(worst, std::fabs(double(a[c]) - b[c]) / double(a[c]));
            }
    testing::Test::RecordProperty("worst_relative_difference", std::to_string(worst));
    EXPECT_LT(worst, 0.05);
}

void expect_diffuse_matches_cosine_integral(const std::vector<float>& pixels, const std::string& out)
{
    // The panorama summed over 8 x 8 texel tiles keeps the integral quick.
    IrradianceReference reference = make_irradiance_reference(pixels.data(), kWidth, kHeight, 8);
    std::string diffuse = read_file(out + "/alps_diffuse.dds");
    ASSERT_EQ(diffuse.size(), 1684u);
    const uint8_t* blocks = reinterpret_cast<const uint8_t*>(diffuse.data()) + kDdsHeaderSize;
    IrradianceError error = diffuse_cube_error(reference, 16, [&](uint32_t f, uint32_t x, uint32_t y, float rgb[3]) {
        decode_texel(blocks + f * 16 * 16, 16, x, y, rgb);
    });
    testing::Test::RecordProperty("worst_relative_error", std::to_string(error.worst));
    testing::Test::RecordProperty("mean_relative_error", std::to_string(error.mean));
    EXPECT_LT(error.mean, 0.01);
    EXPECT_LT(error.worst, 0.06);
}

// The panorama file formats the sky command reads, each written from the
// same generated sky.
struct PanoramaFormat {
    const char* name;
    const char* file;
    bool (*write)(const char* path, const std::vector<float>& pixels);
};

const PanoramaFormat kFormats[] = {
    {"openexr", "alps.exr",
     [](const char* path, const std::vector<float>& pixels) {
         ExrWriteOptions options;
         options.type = ExrSampleType::Float;
         return write_exr(path, kWidth, kHeight, pixels.data(), options);
     }},
    // RGBE keeps 8 bits per channel under a shared exponent: the panorama
    // the cook reads differs from the generated sky by up to about 1 % in
    // its largest channel, well inside the diffuse bounds.
    {"radiance_hdr", "alps.hdr",
     [](const char* path, const std::vector<float>& pixels) {
         return write_hdr(path, kWidth, kHeight, pixels.data());
     }},
};

class SkyCommand : public ::testing::TestWithParam<PanoramaFormat> {
protected:
    void SetUp() override
    {
        dir = make_scratch_folder("skycommand");
        ASSERT_FALSE(dir.empty());
        pixels = make_panorama_pixels();
    }
    void TearDown() override { remove_tree(dir); }
    std::string dir;
    std::vector<float> pixels;
};

// One cook per format: each test is a whole sky command.
TEST_P(SkyCommand, cooks_a_sky_into_three_accurate_cube_files)
{
    const PanoramaFormat& format = GetParam();
    const std::string panorama = dir + "/" + format.file, out = dir + "/out";
    ASSERT_TRUE(format.write(panorama.c_str(), pixels));
    CookRun run = run_sky_command(panorama, out);
    expect_published_cube_files(run, out);
    expect_specular_top_level_equals_sky_level(out);
    expect_diffuse_matches_cosine_integral(pixels, out);
}

INSTANTIATE_TEST_SUITE_P(Formats, SkyCommand, ::testing::ValuesIn(kFormats),
                         [](const ::testing::TestParamInfo<PanoramaFormat>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
