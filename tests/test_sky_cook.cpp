// Sky cook outputs on small cubes: the cube DDS layout (face-major, every
// level of a face before the next face), small levels replicating their last
// row and column, refusals, and the same bytes whatever the thread count.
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
#include "fixtures.h"
#include "posix_files.h"
#include "common/dds.h"
#include "pool/pool.h"
#include "sky/float_cube.h"
#include "sky/panorama.h"
#include "sky/prefilter.h"
#include "sky/sky_cook.h"

namespace {

// Decoded texel (0..15) of a block, as floats.
void decode_block(const uint8_t* block, float rgb[48])
{
    // The decoder writes 48 half floats, three channels for each of 16 texels, so channel c of
    // texel k is at k * 3 + c.
    uint16_t half[48];
    decode_bc6h_block(block, half);
    for (int i = 0; i < 48; ++i) rgb[i] = half_to_float(half[i]);
}

// Gives each test its own scratch folder, an output stage on that folder and a started worker
// pool.
class SkyCook : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = make_scratch_folder("skycook");
        ASSERT_FALSE(dir.empty());
        stage.reset(new OutputStage());
        ASSERT_TRUE(create_output_stage(stage.get(), dir.c_str()));
        pool.reset(new WorkerPool());
        ASSERT_TRUE(pool_start(pool.get(), 1));
    }
    // The pool stops first, and the folder goes last because the stage was created on it.
    void TearDown() override
    {
        pool_stop(pool.get());
        publish_output_stage(stage.get(), false);
        remove_tree(dir);
    }
    std::string dir;
    std::unique_ptr<OutputStage> stage;
    std::unique_ptr<WorkerPool> pool;
};

// Every face-level holds one value that names it: 1 + face * 8 + level.
TEST_F(SkyCook, cube_file_stores_each_face_with_all_its_levels)
{
    FloatCube cube;
    ASSERT_TRUE(allocate_float_cube(&cube, 8, 1));
    for (uint32_t m = 0; m < cube.mip_count; ++m) {
        uint32_t n = 8 >> m;
        // The four levels fit within the face step of 8, so no two face-levels share a value. Face
        // 2, level 1 holds 1 + 16 + 1 = 18, and its channels are 18, 36 and 54.
        for (uint32_t f = 0; f < 6; ++f)
            for (uint32_t i = 0; i < n * n; ++i)
                for (int c = 0; c < 3; ++c)
                    cube_texel(&cube, m, f, i % n, i / n)[c] = static_cast<float>(1 + f * 8 + m) * (c + 1);
    }
    ASSERT_TRUE(write_cube_dds(pool.get(), fastest_simd_path(), stage.get(), "alps", "sky", &cube, cube.mip_count));
    free_float_cube(&cube);

    std::string bytes = read_file(stage->outputs[0].staged_path);
    // After the 148 header bytes each face has 4 blocks for edge 8 and one each for edges 4, 2 and
    // 1. At 16 bytes a block that is 148 + 672 = 820.
    ASSERT_EQ(bytes.size(), 148u + 6 * (4 + 1 + 1 + 1) * 16);
    uint8_t header[kDdsHeaderSize];
    // The expected header comes from a shared helper, so this pins the values the file must carry:
    // edge 8, four levels, the unsigned BC6H format and the cube flag.
    fill_dds_header(header, 8, 4, kDxgiBc6hUf16, true);
    EXPECT_EQ(std::memcmp(bytes.data(), header, kDdsHeaderSize), 0);
    EXPECT_STREQ(stage->outputs[0].final_path, (dir + "/alps_sky.dds").c_str());

    const uint8_t* block = reinterpret_cast<const uint8_t*>(bytes.data()) + kDdsHeaderSize;
    // Walks the file once in storage order. A level-major file would fail at the fifth block,
    // where 2 is wanted but the 9 of face 1 would stand.
    for (uint32_t f = 0; f < 6; ++f)
        for (uint32_t m = 0; m < 4; ++m)
            for (uint32_t b = 0; b < (m == 0 ? 4u : 1u); ++b, block += 16) {
                float rgb[48];
                decode_block(block, rgb);
                // The closest values, 43 and 44, differ by over 2 %, so a 1 % tolerance still
                // tells the face-levels apart.
                float want = static_cast<float>(1 + f * 8 + m);
                for (int k = 0; k < 16; ++k)
                    for (int c = 0; c < 3; ++c)
                        ASSERT_NEAR(rgb[k * 3 + c], want * (c + 1), want * (c + 1) * 0.01f) << f << " " << m;
            }
}

TEST_F(SkyCook, blocks_of_small_levels_repeat_the_last_row_and_column)
{
    FloatCube cube;
    ASSERT_TRUE(allocate_float_cube(&cube, 2, 1));
    const float level0[4] = {1.0f, 8.0f, 64.0f, 512.0f};  // texels (0,0), (1,0), (0,1), (1,1)
    for (uint32_t f = 0; f < 6; ++f) {
        for (uint32_t i = 0; i < 4; ++i)
            for (int c = 0; c < 3; ++c) cube_texel(&cube, 0, f, i % 2, i / 2)[c] = level0[i];
        for (int c = 0; c < 3; ++c) cube_texel(&cube, 1, f, 0, 0)[c] = 100.0f;
    }
    ASSERT_TRUE(write_cube_dds(pool.get(), fastest_simd_path(), stage.get(), "alps", "sky", &cube, 2));
    free_float_cube(&cube);
    std::string bytes = read_file(stage->outputs[0].staged_path);
    // Edges 2 and 1 both round up to a single block, so each face has two blocks.
    ASSERT_EQ(bytes.size(), 148u + 6 * 2 * 16);
    const uint8_t* blocks = reinterpret_cast<const uint8_t*>(bytes.data()) + kDdsHeaderSize;
    float rgb[48];
    decode_block(blocks, rgb);
    // Four far-apart values need not survive BC6H exactly; each decoded texel
    // must still be nearest to the source texel it replicates.
    for (int k = 0; k < 16; ++k) {
        // Column 0 and row 0 stand for themselves, and 1 to 3 for the last one. Decoded texel 6 is
        // column 2, row 1, so it maps to (1,1) and must be nearest to 512.
        int x = k % 4 < 1 ? 0 : 1, y = k / 4 < 1 ? 0 : 1;
        float error = std::fabs(rgb[k * 3] - level0[y * 2 + x]);
        for (int other = 0; other < 4; ++other) {
            if (other != y * 2 + x) {
                EXPECT_LT(error, std::fabs(rgb[k * 3] - level0[other])) << "texel " << k;
            }
        }
    }
    // The second block is level 1 of face 0, since the levels of a face lie together. Its single
    // texel must fill all 16 places.
    decode_block(blocks + 16, rgb);
    for (int k = 0; k < 16; ++k) EXPECT_NEAR(rgb[k * 3 + 1], 100.0f, 0.5f) << "texel " << k;
}

TEST_F(SkyCook, refused_cube_file_prints_its_name)
{
    FloatCube cube;
    ASSERT_TRUE(allocate_float_cube(&cube, 4, 4));
    for (uint32_t i = 0; i < 6 * 16 * 3; ++i) cube.texels[i] = 1.0f;
    ASSERT_EQ(mkdir((dir + "/sky").c_str(), 0777), 0);
    // A folder already holds the name the cube file would take, which makes the write fail. Its
    // parent is made first because mkdir creates one level at a time.
    ASSERT_EQ(mkdir((dir + "/sky/alps_diffuse.dds").c_str(), 0777), 0);
    OutputCapture captured_err(Stream::error);
    EXPECT_FALSE(write_cube_dds(pool.get(), fastest_simd_path(), stage.get(), "sky/alps", "diffuse", &cube, 1));
    EXPECT_EQ(captured_err.finish(), "Cannot write cubemap: sky/alps_diffuse.dds\n");
    free_float_cube(&cube);
}

TEST_F(SkyCook, refused_panorama_prints_no_progress_and_registers_nothing)
{
    std::string path = dir + "/scene.png";
    // The file exists, so the refusal is about its kind and not about a missing file.
    ASSERT_TRUE(write_file(path, "not a panorama"));
    OutputCapture captured_out(Stream::output);
    OutputCapture captured_err(Stream::error);
    EXPECT_FALSE(cook_sky(pool.get(), fastest_simd_path(), stage.get(), "alps", path.c_str(), false));
    std::string err = captured_err.finish();
    EXPECT_EQ(captured_out.finish(), "");
    EXPECT_EQ(err, "Expected .exr or .hdr panorama: " + path + "\n");
    EXPECT_EQ(stage->count, 0u);
}

// Rendering, prefiltering and encoding give the same bytes with one thread
// and with two or fourteen.
TEST(SkyThreads, results_do_not_depend_on_the_thread_count)
{
    const int w = 256, h = 128;
    std::vector<float> px(w * h * 3);
    for (int i = 0; i < w * h * 3; ++i) {
        int x = i / 3 % w, y = i / 3 / w, c = i % 3;
        // Values stay between 1 and 3, as the unsigned block format cannot hold negative ones.
        px[i] = 2.0f + std::sin(0.11f * x + c) * std::cos(0.07f * y);
    }
    Panorama pano = {px.data(), w, h};
    const uint32_t counts[3] = {1, 2, 14};
    std::string files[3];
    for (int run = 0; run < 3; ++run) {
        const uint32_t threads = counts[run];
        WorkerPool pool{};
        ASSERT_TRUE(pool_start_with_processors(&pool, threads, 14));
        FloatCube sky, specular;
        ASSERT_TRUE(allocate_float_cube(&sky, 64, 1));
        ASSERT_TRUE(allocate_float_cube(&specular, 32, 4));
        SkyRenderJob job = {&pano, &sky};
        parallel_for(&pool, 6 * 64, &job, render_sky_face_row);
        // Has to follow the rendering of level 0 and come before the prefilter and the writes,
        // which read the lower levels.
        downsample_float_cube(&sky);
        OutputCapture captured_out(Stream::output);
        prefilter_cube(&sky, &specular, false, &pool);
        captured_out.finish();

        std::string dir = make_scratch_folder("skythreads");
        std::unique_ptr<OutputStage> stage(new OutputStage());
        ASSERT_TRUE(create_output_stage(stage.get(), dir.c_str()));
        EXPECT_TRUE(write_cube_dds(&pool, fastest_simd_path(), stage.get(), "t", "sky", &sky, sky.mip_count));
        EXPECT_TRUE(
            write_cube_dds(&pool, fastest_simd_path(), stage.get(), "t", "specular", &specular, specular.mip_count));
        files[run] = read_file(stage->outputs[0].staged_path) + read_file(stage->outputs[1].staged_path);
        publish_output_stage(stage.get(), false);
        remove_tree(dir);
        pool_stop(&pool);
        free_float_cube(&sky);
        free_float_cube(&specular);
    }
    // Sky edges 64 to 1 take 343 blocks a face and specular edges 32 to 4 take 85, which gives
    // 41384 bytes. Without this check, three empty reads would compare equal.
    EXPECT_EQ(files[0].size(), 2 * 148u + 6 * (256 + 64 + 16 + 4 + 1 + 1 + 1) * 16 + 6 * (64 + 16 + 4 + 1) * 16);
    // Compared inside EXPECT_TRUE so that a mismatch does not print whole binary files.
    EXPECT_TRUE(files[0] == files[1]);
    EXPECT_TRUE(files[0] == files[2]);
}

}  // namespace
