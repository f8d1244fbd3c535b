// The build command end to end, on the program itself: a recipe of 32
// materials and a sky, the largest a recipe may be, whose 64 textures and 3
// sky files fill all 67 outputs a run can register. The published level
// folder must hold exactly those files, each with its header and size, the
// textures with their own material's colour and the sky with its light
// from above; the paths are printed last output first after the sky's
// progress lines. Each material is one flat colour, the quickest to cook
// (the 32 cooks take about 10 s of processor time together), and the sky is
// the smallest panorama accepted, so the run holds one sky cook.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "capture_output.h"
#include "common/dds.h"
#include "common/paths.h"
#include "fixtures.h"
#include "hdr_writer.h"
#include "png_writer.h"
#include "reference/bc_decode.h"

namespace {

const std::string kBinary = TAVROLE_BINARY_DIR "/tavrole-cook";

constexpr int kMaterials = 32;
constexpr size_t kTextureBytes = 1398276;
constexpr int kPanoramaWidth = 4096, kPanoramaHeight = 2048;

// The flat sRGB colour of material i; every material has its own.
void material_colour(int i, uint8_t rgb[3])
{
    rgb[0] = uint8_t(20 + i * 7);
    rgb[1] = uint8_t(230 - i * 5);
    rgb[2] = uint8_t(i % 2 ? 60 : 180);
}

std::string material_name(int i)
{
    return "m" + std::to_string(i / 10) + std::to_string(i % 10);
}

class BuildCommand : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(is_program(kBinary)) << "build the tavrole-cook target first";
        dir = make_scratch_folder("build-command");
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override { remove_tree(dir); }

    // The 32 albedos, the panorama and the recipe in dir/src; returns the
    // recipe path.
    std::string write_inputs()
    {
        const std::string src = dir + "/src";
        EXPECT_TRUE(make_directories((src + "/albedo").c_str()));
        std::string recipe = "{\"version\": 1, \"materials\": [";
        std::vector<uint8_t> texels(size_t(1024) * 1024 * 3);
        for (int i = 0; i < kMaterials; ++i) {
            uint8_t rgb[3];
            material_colour(i, rgb);
            for (size_t t = 0; t < texels.size(); ++t) texels[t] = rgb[t % 3];
            const std::string file = "albedo/" + material_name(i) + ".png";
            EXPECT_TRUE(write_png((src + "/" + file).c_str(), 1024, 1024, 3, 8, texels.data())) << file;
            recipe +=
                std::string(i ? ", " : "") + "{\"name\": \"" + material_name(i) + "\", \"albedo\": \"" + file + "\"}";
        }
        // Brighter towards the top: the sky's light comes from above.
        std::vector<float> sky(size_t(kPanoramaWidth) * kPanoramaHeight * 3);
        for (int y = 0; y < kPanoramaHeight; ++y) {
            const float light = 0.1f + 2.0f * float(kPanoramaHeight - y) / kPanoramaHeight;
            for (int x = 0; x < kPanoramaWidth * 3; ++x) sky[size_t(y) * kPanoramaWidth * 3 + size_t(x)] = light;
        }
        EXPECT_TRUE(write_hdr((src + "/dusk.hdr").c_str(), kPanoramaWidth, kPanoramaHeight, sky.data()));
        recipe += "], \"sky\": {\"name\": \"dusk\", \"panorama\": \"dusk.hdr\"}}";
        EXPECT_TRUE(write_file(src + "/recipe.json", recipe));
        return src + "/recipe.json";
    }

    std::string dir;
};

// The final paths in registration order: each material's colour and normal
// texture, then the sky, diffuse and specular cubes.
std::vector<std::string> registered_outputs()
{
    std::vector<std::string> names;
    for (int i = 0; i < kMaterials; ++i) {
        names.push_back("textures/" + material_name(i) + "_color.dds");
        names.push_back("textures/" + material_name(i) + "_normal.dds");
    }
    for (const char* cube : {"sky/dusk_sky.dds", "sky/dusk_diffuse.dds", "sky/dusk_specular.dds"})
        names.push_back(cube);
    return names;
}

void expect_header(const std::string& bytes, uint32_t size, uint32_t levels, uint32_t format, bool cube,
                   const std::string& name)
{
    uint8_t header[kDdsHeaderSize];
    fill_dds_header(header, size, levels, format, cube);
    ASSERT_GE(bytes.size(), kDdsHeaderSize) << name;
    EXPECT_EQ(std::memcmp(bytes.data(), header, kDdsHeaderSize), 0) << name;
}

// Red of texel 0 of a face's first block in a BC6H cube file with the given
// blocks per face.
float cube_face_red(const std::string& bytes, uint32_t face, size_t blocks_per_face)
{
    uint16_t rgb[48];
    decode_bc6h_block(reinterpret_cast<const uint8_t*>(bytes.data()) + kDdsHeaderSize + face * blocks_per_face * 16,
                      rgb);
    return half_to_float(rgb[0]);
}

TEST_F(BuildCommand, recipe_of_32_materials_and_a_sky_publishes_all_67_outputs)
{
    const std::string recipe = write_inputs();
    ASSERT_FALSE(HasFailure());
    const std::string out = dir + "/level";
    const ProgramRun run = run_program(kBinary, {"build", recipe, "--out", out});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");

    // Standard output: the sky's progress lines, then every published path,
    // the last registered first.
    const std::vector<std::string> outputs = registered_outputs();
    ASSERT_EQ(outputs.size(), 67u);
    std::string paths;
    for (auto it = outputs.rbegin(); it != outputs.rend(); ++it) paths += out + "/" + *it + "\n";
    ASSERT_GE(run.out.size(), paths.size());
    EXPECT_EQ(run.out.substr(run.out.size() - paths.size()), paths);
    const std::string progress = run.out.substr(0, run.out.size() - paths.size());
    for (size_t at = 0; at < progress.size(); at = progress.find('\n', at) + 1) {
        const std::string line = progress.substr(at, progress.find('\n', at) - at);
        EXPECT_TRUE(line.rfind("Diffuse mip ", 0) == 0 || line.rfind("GGX mip ", 0) == 0) << line;
    }

    // The level folder: exactly the 67 files, no staging folder.
    EXPECT_EQ(folder_entries(out), (std::vector<std::string>{"sky", "textures"}));
    EXPECT_EQ(folder_entries(out + "/sky"),
              (std::vector<std::string>{"dusk_diffuse.dds", "dusk_sky.dds", "dusk_specular.dds"}));
    std::vector<std::string> textures;
    for (int i = 0; i < 2 * kMaterials; ++i) textures.push_back(outputs[i].substr(9));
    std::sort(textures.begin(), textures.end());
    EXPECT_EQ(folder_entries(out + "/textures"), textures);

    // Each material's textures: sizes, headers, its own flat colour in the
    // first block (alpha 127: open occlusion, no emission) and a flat normal.
    for (int i = 0; i < kMaterials; ++i) {
        const std::string name = material_name(i);
        const std::string colour = read_file(out + "/textures/" + name + "_color.dds");
        const std::string normal = read_file(out + "/textures/" + name + "_normal.dds");
        ASSERT_EQ(colour.size(), kTextureBytes) << name;
        ASSERT_EQ(normal.size(), kTextureBytes) << name;
        expect_header(colour, 1024, 11, kDxgiBc7UnormSrgb, false, name + "_color.dds");
        expect_header(normal, 1024, 11, kDxgiBc5Unorm, false, name + "_normal.dds");
        uint8_t rgb[3], rgba[64], xy[32];
        material_colour(i, rgb);
        decode_bc7_block(reinterpret_cast<const uint8_t*>(colour.data()) + kDdsHeaderSize, rgba);
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(rgba[c], rgb[c], 2) << name << " channel " << c;
        EXPECT_NEAR(rgba[3], 127, 3) << name;
        decode_bc5_block(reinterpret_cast<const uint8_t*>(normal.data()) + kDdsHeaderSize, xy);
        EXPECT_EQ(xy[0], 128) << name;
        EXPECT_EQ(xy[1], 128) << name;
    }

    // The sky files: sizes, cube headers, and the light from above: the +Y
    // face (2) brighter than the -Y face (3) in the sky and in its diffuse
    // light.
    const struct {
        const char* name;
        uint32_t size, levels;
        size_t bytes, blocks_per_face;
    } cubes[] = {
        {"dusk_sky.dds", 1024, 11, 8388916, 1398128 / 16},
        {"dusk_diffuse.dds", 16, 1, 1684, 16},
        {"dusk_specular.dds", 256, 7, 524404, 87376 / 16},
    };
    for (const auto& c : cubes) {
        const std::string bytes = read_file(out + "/sky/" + c.name);
        ASSERT_EQ(bytes.size(), c.bytes) << c.name;
        expect_header(bytes, c.size, c.levels, kDxgiBc6hUf16, true, c.name);
        EXPECT_GT(cube_face_red(bytes, 2, c.blocks_per_face), cube_face_red(bytes, 3, c.blocks_per_face)) << c.name;
    }
}

}  // namespace
