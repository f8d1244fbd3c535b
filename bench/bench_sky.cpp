// Sky cook stages, each on the calling thread (as the cook runs on a machine
// of one or two processors): loading the panorama, rendering the top level,
// the reduction, the diffuse and the GGX prefiltering, and the BC6H encoding
// of one face-level and of each whole file's blocks.
//
// The panorama is a generated 4096 x 2048 daylight sky, or the file named by
// TAVROLE_BENCH_PANORAMA (e.g. the sample sky, or one written by
// make_sample_level --detail-sky), which gives the split of a real cook.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "pool/pool.h"
#include "sky/float_cube.h"
#include "sky/panorama.h"
#include "sky/prefilter.h"
#include "sky/sky_cook.h"

namespace {

// A daylight sky: blue gradient above the horizon, brown ground, a soft sun.
std::vector<float> make_sky_pixels(int w, int h)
{
    std::vector<float> px(static_cast<size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y) {
        double theta = (y + 0.5) / h * M_PI;
        for (int x = 0; x < w; ++x) {
            double phi = ((x + 0.5) / w - 0.5) * 2.0 * M_PI;
            double dx = sin(theta) * cos(phi), dy = cos(theta), dz = sin(theta) * sin(phi);
            double sun = dx * 0.5 + dy * 0.7071 + dz * 0.5;
            double glow = 40.0 * exp((sun - 1.0) * 200.0);
            float* p = &px[(static_cast<size_t>(y) * w + x) * 3];
            if (dy > 0) {
                p[0] = static_cast<float>(0.3 + 0.5 * (1 - dy) + glow);
                p[1] = static_cast<float>(0.5 + 0.4 * (1 - dy) + glow);
                p[2] = static_cast<float>(1.0 + 0.2 * (1 - dy) + glow * 0.9);
            } else {
                p[0] = 0.15f, p[1] = 0.1f, p[2] = 0.05f;
            }
        }
    }
    return px;
}

const char* panorama_file()
{
    return std::getenv("TAVROLE_BENCH_PANORAMA");
}

struct SkyFixture {
    std::vector<float> pixels;
    Panorama panorama;
    FloatCube sky, diffuse, specular;
    bool ready = false;
    SkyFixture()
    {
        if (const char* path = panorama_file()) {
            Panorama loaded = {};
            if (!load_panorama(path, &loaded)) {
                free(loaded.pixels);
                return;
            }
            pixels.assign(loaded.pixels, loaded.pixels + static_cast<size_t>(loaded.width) * loaded.height * 3);
            free(loaded.pixels);
            panorama = {pixels.data(), loaded.width, loaded.height};
        } else {
            pixels = make_sky_pixels(4096, 2048);
            panorama = {pixels.data(), 4096, 2048};
        }
        allocate_float_cube(&sky, 1024, 1);
        SkyRenderJob job = {&panorama, &sky};
        for (uint32_t i = 0; i < 6 * 1024; ++i) render_sky_face_row(&job, i, 0);
        downsample_float_cube(&sky);
        allocate_float_cube(&diffuse, 16, 16);
        allocate_float_cube(&specular, 256, 4);
        prefilter_cube(&sky, &diffuse, true, nullptr);
        prefilter_cube(&sky, &specular, false, nullptr);
        ready = true;
    }
    ~SkyFixture()
    {
        free_float_cube(&sky);
        free_float_cube(&diffuse);
        free_float_cube(&specular);
    }
};

SkyFixture& fixture()
{
    static SkyFixture f;
    return f;
}

// Skips a benchmark whose panorama file could not be loaded.
bool have_fixture(benchmark::State& state)
{
    if (fixture().ready) return true;
    state.SkipWithError("cannot load the panorama");
    return false;
}

// Every block of every face and level, as the cook writes a file.
void encode_cube_blocks(const FloatCube& cube, std::vector<uint8_t>& blocks)
{
    for (uint32_t face = 0; face < 6; ++face) {
        for (uint32_t m = 0; m < cube.mip_count; ++m) {
            uint32_t n = cube.size >> m;
            SkyBlockJob job = {cube_texel(&cube, m, face, 0, 0), blocks.data(), n, fastest_simd_path()};
            for (uint32_t by = 0; by < (n + 3) / 4; ++by) sky_block_job(&job, by, 0);
        }
    }
}

void BM_load_panorama(benchmark::State& state)
{
    const char* path = panorama_file();
    if (!path) {
        state.SkipWithError("TAVROLE_BENCH_PANORAMA is not set");
        return;
    }
    for (auto _ : state) {
        Panorama loaded = {};
        bool ok = load_panorama(path, &loaded);
        free(loaded.pixels);
        if (!ok) {
            state.SkipWithError("cannot load the panorama");
            return;
        }
    }
}

void BM_render_sky(benchmark::State& state)
{
    if (!have_fixture(state)) return;
    SkyFixture& f = fixture();
    SkyRenderJob job = {&f.panorama, &f.sky};
    for (auto _ : state)
        for (uint32_t i = 0; i < 6 * 1024; ++i) render_sky_face_row(&job, i, 0);
}

void BM_downsample_sky(benchmark::State& state)
{
    if (!have_fixture(state)) return;
    SkyFixture& f = fixture();
    for (auto _ : state) downsample_float_cube(&f.sky);
}

void BM_prefilter_diffuse(benchmark::State& state)
{
    if (!have_fixture(state)) return;
    SkyFixture& f = fixture();
    FloatCube diffuse;
    allocate_float_cube(&diffuse, 16, 16);
    for (auto _ : state) prefilter_cube(&f.sky, &diffuse, true, nullptr);
    free_float_cube(&diffuse);
}

void BM_prefilter_specular(benchmark::State& state)
{
    if (!have_fixture(state)) return;
    SkyFixture& f = fixture();
    FloatCube specular;
    allocate_float_cube(&specular, 256, 4);
    for (auto _ : state) prefilter_cube(&f.sky, &specular, false, nullptr);
    free_float_cube(&specular);
}

void BM_encode_sky_face(benchmark::State& state)
{
    if (!have_fixture(state)) return;
    SkyFixture& f = fixture();
    std::vector<uint8_t> blocks(1024 * 1024);
    SkyBlockJob job = {cube_texel(&f.sky, 0, 2, 0, 0), blocks.data(), 1024, fastest_simd_path()};
    for (auto _ : state)
        for (uint32_t by = 0; by < 256; ++by) sky_block_job(&job, by, 0);
}

// The three files' blocks: sky (6 x 11 levels), diffuse, specular.
void BM_encode_file(benchmark::State& state)
{
    if (!have_fixture(state)) return;
    SkyFixture& f = fixture();
    const FloatCube* cubes[3] = {&f.sky, &f.diffuse, &f.specular};
    const FloatCube& cube = *cubes[state.range(0)];
    std::vector<uint8_t> blocks(static_cast<size_t>(cube.size) * cube.size + 16);
    for (auto _ : state) encode_cube_blocks(cube, blocks);
}

}  // namespace

BENCHMARK(BM_load_panorama)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_render_sky)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_downsample_sky)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_prefilter_diffuse)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_prefilter_specular)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_encode_sky_face)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_encode_file)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->ArgName("sky_diffuse_specular")
    ->DenseRange(0, 2);
BENCHMARK_MAIN();
