// Whole material cooks through the stage, the worker pool and the block
// encoders: file layout, decoded contents, colour quality and the material
// command's published files. Each full cook takes about a second, so the
// cases share a few cooks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "capture_output.h"
#include "reference/bc_decode.h"
#include "driver/cli.h"
#include "common/stage.h"
#include "fixtures.h"
#include "common/dds.h"
#include "material/material_cook.h"
#include "material/material_surface.h"
#include "material_samples.h"
#include "png_writer.h"
#include "pool/pool.h"

namespace {

constexpr size_t kTextureBytes = 1398276;

// Byte offset of level `level` in a 1024 x 1024 texture with 11 levels.
size_t level_offset(uint32_t level)
{
    size_t offset = kDdsHeaderSize;
    for (uint32_t l = 0, size = 1024; l < level; ++l, size /= 2)
        offset += size_t((size + 3) / 4) * ((size + 3) / 4) * 16;
    return offset;
}

// Decodes level `level` of a colour texture to size x size RGBA texels.
std::vector<uint8_t> decode_colour_level(const std::vector<uint8_t>& file, uint32_t level)
{
    uint32_t size = 1024 >> level, blocks = (size + 3) / 4;
    std::vector<uint8_t> rgba(size_t(size) * size * 4);
    for (uint32_t b = 0; b < blocks * blocks; ++b) {
        uint8_t texels[64];
        decode_bc7_block(&file[level_offset(level) + size_t(b) * 16], texels);
        for (uint32_t k = 0; k < 16; ++k) {
            uint32_t x = (b % blocks) * 4 + k % 4, y = (b / blocks) * 4 + k / 4;
            if (x < size && y < size) std::memcpy(&rgba[(size_t(y) * size + x) * 4], &texels[k * 4], 4);
        }
    }
    return rgba;
}

class MaterialTextures : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        samples_dir = new std::string(make_scratch_folder("material-samples"));
        samples = new MaterialSamplePaths();
        ASSERT_TRUE(write_material_samples(*samples_dir, 3, samples));
    }
    static void TearDownTestSuite()
    {
        remove_tree(*samples_dir);
        delete samples_dir;
        delete samples;
    }
    void SetUp() override
    {
        dir = make_scratch_folder("material-textures");
        ASSERT_FALSE(dir.empty());
        stage.reset(new OutputStage());
        pool.reset(new WorkerPool());
    }
    void TearDown() override { remove_tree(dir); }

    // Cooks the material into dir/out with a pool of `threads` threads and publishes.
    bool cook(const MaterialSpec& spec, uint32_t threads, bool in_level_folder, std::string* printed = nullptr)
    {
        EXPECT_TRUE(create_output_stage(stage.get(), (dir + "/out").c_str()));
        EXPECT_TRUE(pool_start_with_processors(pool.get(), threads, 14));
        bool ok = cook_material(pool.get(), fastest_simd_path(), stage.get(), spec, in_level_folder);
        pool_stop(pool.get());
        OutputCapture captured_out(Stream::output);
        bool published = publish_output_stage(stage.get(), ok);
        std::string out = captured_out.finish();
        if (printed) *printed = out;
        return ok && published;
    }

    MaterialSpec spec() const
    {
        MaterialSpec s = {};
        s.name = "rock";
        s.albedo = samples->albedo.c_str();
        s.relief = kDefaultRelief;
        return s;
    }

    static std::string* samples_dir;
    static MaterialSamplePaths* samples;
    std::string dir;
    std::unique_ptr<OutputStage> stage;
    std::unique_ptr<WorkerPool> pool;
};

std::string* MaterialTextures::samples_dir;
MaterialSamplePaths* MaterialTextures::samples;

// An albedo-only material in a level folder: flat normals, open occlusion,
// and colour that follows the sRGB albedo of every level.
TEST_F(MaterialTextures, albedo_only_material_in_a_level_folder)
{
    ASSERT_TRUE(cook(spec(), 2, true));
    EXPECT_EQ(folder_entries(dir + "/out"), std::vector<std::string>{"textures"});
    EXPECT_EQ(folder_entries(dir + "/out/textures"), (std::vector<std::string>{"rock_color.dds", "rock_normal.dds"}));
    std::vector<uint8_t> colour = read_file_bytes(dir + "/out/textures/rock_color.dds");
    std::vector<uint8_t> normal = read_file_bytes(dir + "/out/textures/rock_normal.dds");
    ASSERT_EQ(colour.size(), kTextureBytes);
    ASSERT_EQ(normal.size(), kTextureBytes);
    uint8_t header[kDdsHeaderSize];
    fill_dds_header(header, 1024, 11, kDxgiBc7UnormSrgb, false);
    EXPECT_EQ(std::memcmp(colour.data(), header, kDdsHeaderSize), 0);
    fill_dds_header(header, 1024, 11, kDxgiBc5Unorm, false);
    EXPECT_EQ(std::memcmp(normal.data(), header, kDdsHeaderSize), 0);

    for (size_t offset = kDdsHeaderSize; offset < normal.size(); offset += 16) {
        uint8_t xy[32];
        decode_bc5_block(&normal[offset], xy);
        for (int k = 0; k < 32; ++k) ASSERT_EQ(xy[k], 128) << "block at " << offset;
    }

    // The expected sRGB texels of every level: the albedo as loaded and
    // blended, reduced level by level.
    std::vector<MaterialTexel> surface(kMaterialTexelCount, kDefaultMaterialTexel);
    ASSERT_TRUE(load_material_input(samples->albedo.c_str(), MaterialInputKind::Albedo, surface.data(), nullptr));
    blend_material_seams(surface.data(), nullptr, false, false, false);
    for (uint32_t level = 0, size = 1024; level < kMaterialLevels; ++level, size /= 2) {
        std::vector<uint8_t> decoded = decode_colour_level(colour, level);
        double squared = 0.0;
        for (uint32_t i = 0; i < size * size; ++i) {
            for (int c = 0; c < 3; ++c) {
                double d = double(decoded[i * 4 + c]) - double(to_unorm8(linear_to_srgb(surface[i].albedo[c])));
                squared += d * d;
            }
            // Every texel packs alpha 127 (ao 1, no emission); BC7 keeps it
            // within a few steps (it may round a flat block to 126 or 128).
            ASSERT_NEAR(decoded[i * 4 + 3], 127, 3) << "level " << level << " texel " << i;
        }
        double mse = squared / (3.0 * size * size);
        double psnr = mse > 0.0 ? 10.0 * log10(255.0 * 255.0 / mse) : 99.0;
        printf("level %2u (%4u): colour PSNR %.2f dB\n", level, size, psnr);
        RecordProperty("psnr_level_" + std::to_string(level), std::to_string(psnr));
        EXPECT_GT(psnr, level < 6 ? 44.0 : 38.0) << "level " << level;
        if (size > 1) downsample_material_surface(surface.data(), size);
    }
}

// The material command with every input but a normal map: both files at the
// top of the output folder, their paths printed normal first, and the same
// bytes as cooks on two and on fourteen threads.
TEST_F(MaterialTextures, material_command_publishes_both_textures_and_threads_do_not_change_them)
{
    std::string out = dir + "/cmd";
    std::vector<std::string> args = {"tavrole-cook",  "material",        "--name",        "rock", "--albedo",
                                     samples->albedo, "--height",        samples->height, "--ao", samples->ao,
                                     "--emission",    samples->emission, "--out",         out};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    OutputCapture captured_out(Stream::output);
    OutputCapture captured_err(Stream::error);
    int status = run_command_line(int(argv.size()), argv.data(), fastest_simd_path());
    std::string printed = captured_out.finish();
    EXPECT_EQ(captured_err.finish(), "");
    ASSERT_EQ(status, 0);
    EXPECT_EQ(printed, out + "/rock_normal.dds\n" + out + "/rock_color.dds\n");
    EXPECT_EQ(folder_entries(out), (std::vector<std::string>{"rock_color.dds", "rock_normal.dds"}));
    std::vector<uint8_t> colour = read_file_bytes(out + "/rock_color.dds");
    std::vector<uint8_t> normal = read_file_bytes(out + "/rock_normal.dds");
    EXPECT_EQ(colour.size(), kTextureBytes);
    EXPECT_EQ(normal.size(), kTextureBytes);

    MaterialSpec s = spec();
    s.height = samples->height.c_str();
    s.ao = samples->ao.c_str();
    s.emission = samples->emission.c_str();
    for (uint32_t threads : {2u, 14u}) {
        std::string listed;
        ASSERT_TRUE(cook(s, threads, false, &listed));
        EXPECT_EQ(listed, dir + "/out/rock_normal.dds\n" + dir + "/out/rock_color.dds\n");
        EXPECT_TRUE(read_file_bytes(dir + "/out/rock_color.dds") == colour) << threads << " threads";
        EXPECT_TRUE(read_file_bytes(dir + "/out/rock_normal.dds") == normal) << threads << " threads";
    }
}

// The material command with a normal map: the normal texture's first level
// holds the map's x and y, renormalised and packed to 0..255, within the
// error of the BC5 blocks; green keeps its direction (it rises downwards
// here, as in the map). The map's smooth slopes keep BC5 within one step.
TEST_F(MaterialTextures, material_command_with_a_normal_map_keeps_its_x_and_y)
{
    std::vector<uint8_t> map(size_t(1024) * 1024 * 3);
    for (size_t y = 0; y < 1024; ++y) {
        for (size_t x = 0; x < 1024; ++x) {
            uint8_t* texel = &map[(y * 1024 + x) * 3];
            texel[0] = uint8_t(48 + x * 160 / 1023);  // red rises to the right
            texel[1] = uint8_t(48 + y * 160 / 1023);  // green rises downwards
            texel[2] = uint8_t(200 + (x + y) * 55 / 2046);
        }
    }
    const std::string normal_map = dir + "/normal.png";
    ASSERT_TRUE(write_png(normal_map.c_str(), 1024, 1024, 3, 8, map.data()));
    const std::string out = dir + "/cmd";
    std::vector<std::string> args = {"tavrole-cook",  "material", "--name",   "rock",  "--albedo",
                                     samples->albedo, "--normal", normal_map, "--out", out};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    OutputCapture captured_out(Stream::output);
    OutputCapture captured_err(Stream::error);
    const int status = run_command_line(int(argv.size()), argv.data(), fastest_simd_path());
    const std::string printed = captured_out.finish();
    EXPECT_EQ(captured_err.finish(), "");
    ASSERT_EQ(status, 0);
    EXPECT_EQ(printed, out + "/rock_normal.dds\n" + out + "/rock_color.dds\n");
    const std::vector<uint8_t> normal = read_file_bytes(out + "/rock_normal.dds");
    ASSERT_EQ(normal.size(), kTextureBytes);
    uint8_t header[kDdsHeaderSize];
    fill_dds_header(header, 1024, 11, kDxgiBc5Unorm, false);
    EXPECT_EQ(std::memcmp(normal.data(), header, kDdsHeaderSize), 0);

    int worst = 0;
    double total = 0.0;
    for (uint32_t b = 0; b < 256 * 256; ++b) {
        uint8_t xy[32];
        decode_bc5_block(&normal[kDdsHeaderSize + size_t(b) * 16], xy);
        for (uint32_t k = 0; k < 16; ++k) {
            const size_t x = (b % 256) * 4 + k % 4, y = (b / 256) * 4 + k / 4;
            const uint8_t* texel = &map[(y * 1024 + x) * 3];
            double n[3], length = 0.0;
            for (int c = 0; c < 3; ++c) {
                n[c] = 2.0 * texel[c] / 255.0 - 1.0;
                length += n[c] * n[c];
            }
            for (int c = 0; c < 2; ++c) {
                const int expected = int(std::lround((0.5 * n[c] / std::sqrt(length) + 0.5) * 255.0));
                const int d = std::abs(int(xy[k * 2 + c]) - expected);
                worst = std::max(worst, d);
                total += d;
            }
        }
    }
    RecordProperty("worst_step", std::to_string(worst));
    EXPECT_LE(worst, 1);
    EXPECT_LT(total / (2.0 * 1024 * 1024), 0.5);
    // The corners show the directions: x and y both low at the top left,
    // both high at the bottom right.
    uint8_t top_left[32], bottom_right[32];
    decode_bc5_block(&normal[kDdsHeaderSize], top_left);
    decode_bc5_block(&normal[kDdsHeaderSize + size_t(256 * 256 - 1) * 16], bottom_right);
    EXPECT_LT(top_left[0], 100);
    EXPECT_LT(top_left[1], 100);
    EXPECT_GT(bottom_right[30], 155);
    EXPECT_GT(bottom_right[31], 155);
}

// A failing material run leaves the output folder exactly as it was.
TEST_F(MaterialTextures, failed_material_command_leaves_the_output_folder_as_it_was)
{
    std::string out = dir + "/cmd";
    ASSERT_TRUE(make_directories(out.c_str()));
    ASSERT_TRUE(write_file(out + "/rock_color.dds", "previous colour"));
    std::vector<uint8_t> red(size_t(1024) * 1024 * 3, 0);
    for (size_t i = 0; i < red.size(); i += 3) red[i] = 255;
    std::string tinted = dir + "/red.png";
    ASSERT_TRUE(write_png(tinted.c_str(), 1024, 1024, 3, 8, red.data()));
    std::vector<std::string> args = {"tavrole-cook",  "material",   "--name", "rock",  "--albedo",
                                     samples->albedo, "--emission", tinted,   "--out", out};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    OutputCapture captured_out(Stream::output);
    OutputCapture captured_err(Stream::error);
    int status = run_command_line(int(argv.size()), argv.data(), fastest_simd_path());
    EXPECT_EQ(captured_out.finish(), "");
    EXPECT_EQ(captured_err.finish(), "Expected grayscale mask: " + tinted + "\nMaterial cook failed: rock\n");
    EXPECT_EQ(status, 1);
    EXPECT_EQ(folder_entries(out), std::vector<std::string>{"rock_color.dds"});
    std::vector<uint8_t> kept = read_file_bytes(out + "/rock_color.dds");
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "previous colour");
}

// With one free output slot left the second texture cannot be registered:
// the cook fails and nothing is published.
TEST_F(MaterialTextures, fails_when_the_stage_has_no_room_for_both_textures)
{
    ASSERT_TRUE(create_output_stage(stage.get(), (dir + "/out").c_str()));
    for (uint32_t i = 0; i + 1 < kMaxStagedOutputs; ++i) {
        std::string name = "filler" + std::to_string(i);
        const char* staged = stage_output_path(stage.get(), name.c_str());
        ASSERT_NE(staged, nullptr);
    }
    ASSERT_TRUE(pool_start(pool.get(), 1));
    OutputCapture captured_err(Stream::error);
    bool ok = cook_material(pool.get(), fastest_simd_path(), stage.get(), spec(), false);
    EXPECT_EQ(captured_err.finish(), "Material cook failed: rock\n");
    pool_stop(pool.get());
    EXPECT_FALSE(ok);
    OutputCapture captured_out(Stream::output);
    EXPECT_FALSE(publish_output_stage(stage.get(), false));
    EXPECT_EQ(captured_out.finish(), "");
    EXPECT_EQ(folder_entries(dir + "/out").size(), 0u);
}

}  // namespace
