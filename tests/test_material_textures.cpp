// Whole material cooks through the stage, the worker pool and the block
// encoders: file layout, decoded contents, colour quality and the material
// command's published files. Each full cook takes about a second, so the
// cases share a few cooks.
#include <gtest/gtest.h>

#include <dirent.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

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

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

constexpr size_t kTextureBytes = 1398276;

std::vector<uint8_t> read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> entries(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Byte offset of level `level` in a 1024 x 1024 texture with 11 levels.
size_t level_offset(uint32_t level)
{
    size_t offset = kDdsHeaderSize;
    for (uint32_t l = 0, size = 1024; l < level; ++l, size /= 2) offset += size_t((size + 3) / 4) * ((size + 3) / 4) * 16;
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
        bool ok = cook_material(pool.get(), stage.get(), spec, in_level_folder);
        pool_stop(pool.get());
        CaptureStdout();
        bool published = publish_output_stage(stage.get(), ok);
        std::string out = GetCapturedStdout();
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
    EXPECT_EQ(entries(dir + "/out"), std::vector<std::string>{"textures"});
    EXPECT_EQ(entries(dir + "/out/textures"), (std::vector<std::string>{"rock_color.dds", "rock_normal.dds"}));
    std::vector<uint8_t> colour = read_file(dir + "/out/textures/rock_color.dds");
    std::vector<uint8_t> normal = read_file(dir + "/out/textures/rock_normal.dds");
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
    std::vector<std::string> args = {"tavrole-cook", "material", "--name", "rock", "--albedo", samples->albedo,
                                     "--height", samples->height, "--ao", samples->ao, "--emission", samples->emission,
                                     "--out", out};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    CaptureStdout();
    CaptureStderr();
    int status = run_command_line(int(argv.size()), argv.data());
    std::string printed = GetCapturedStdout();
    EXPECT_EQ(GetCapturedStderr(), "");
    ASSERT_EQ(status, 0);
    EXPECT_EQ(printed, out + "/rock_normal.dds\n" + out + "/rock_color.dds\n");
    EXPECT_EQ(entries(out), (std::vector<std::string>{"rock_color.dds", "rock_normal.dds"}));
    std::vector<uint8_t> colour = read_file(out + "/rock_color.dds");
    std::vector<uint8_t> normal = read_file(out + "/rock_normal.dds");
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
        EXPECT_TRUE(read_file(dir + "/out/rock_color.dds") == colour) << threads << " threads";
        EXPECT_TRUE(read_file(dir + "/out/rock_normal.dds") == normal) << threads << " threads";
    }
}

// A failing material run leaves the output folder exactly as it was.
TEST_F(MaterialTextures, failed_material_command_leaves_the_output_folder_as_it_was)
{
    std::string out = dir + "/cmd";
    ASSERT_TRUE(make_directories(out.c_str()));
    std::ofstream(out + "/rock_color.dds", std::ios::binary) << "previous colour";
    std::vector<uint8_t> red(size_t(1024) * 1024 * 3, 0);
    for (size_t i = 0; i < red.size(); i += 3) red[i] = 255;
    std::string tinted = dir + "/red.png";
    ASSERT_TRUE(write_png(tinted.c_str(), 1024, 1024, 3, 8, red.data()));
    std::vector<std::string> args = {"tavrole-cook", "material", "--name", "rock", "--albedo", samples->albedo,
                                     "--emission", tinted, "--out", out};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    CaptureStdout();
    CaptureStderr();
    int status = run_command_line(int(argv.size()), argv.data());
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_EQ(GetCapturedStderr(), "Expected grayscale mask: " + tinted + "\nMaterial cook failed: rock\n");
    EXPECT_EQ(status, 1);
    EXPECT_EQ(entries(out), std::vector<std::string>{"rock_color.dds"});
    std::vector<uint8_t> kept = read_file(out + "/rock_color.dds");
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
    CaptureStderr();
    bool ok = cook_material(pool.get(), stage.get(), spec(), false);
    EXPECT_EQ(GetCapturedStderr(), "Material cook failed: rock\n");
    pool_stop(pool.get());
    EXPECT_FALSE(ok);
    CaptureStdout();
    EXPECT_FALSE(publish_output_stage(stage.get(), false));
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_EQ(entries(dir + "/out").size(), 0u);
}

}  // namespace
