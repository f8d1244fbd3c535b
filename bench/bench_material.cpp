// Material cook stages on one thread: loading the PNG inputs, seam blending,
// normals and occlusion from heights, the mip reduction, texel packing with
// BC5, and the block encoding of level 0 (BC7 and BC5).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "fixtures.h"
#include "material/material_cook.h"
#include "material/material_surface.h"
#include "material_samples.h"

#include <stb/stb_dxt.h>

namespace {

// Times each stage of the material cook on its own, on one thread. Sample PNG files are written
// once to a scratch folder, and one surface is loaded from them, blended and given normals. Both
// are built on first use and shared by the benchmarks. Stages that write to the surface work on a
// copy, while packing and encoding read the shared one. The job functions are called directly, row
// by row, so no worker pool is involved.
struct Samples {
    std::string dir;
    MaterialSamplePaths paths;
    Samples()
    {
        dir = make_scratch_folder("bench-material");
        if (!write_material_samples(dir, 1, &paths)) abort();
    }
    ~Samples() { remove_tree(dir); }
};

const Samples& samples()
{
    static Samples s;
    return s;
}

// A loaded and blended surface with its heights, as the encoder sees it.
struct Loaded {
    std::vector<MaterialTexel> surface = std::vector<MaterialTexel>(kMaterialTexelCount, kDefaultMaterialTexel);
    std::vector<float> heights = std::vector<float>(kMaterialTexelCount);
    Loaded()
    {
        const MaterialSamplePaths& p = samples().paths;
        if (!load_material_input(p.albedo.c_str(), MaterialInputKind::Albedo, surface.data(), heights.data()) ||
            !load_material_input(p.height.c_str(), MaterialInputKind::Height, surface.data(), heights.data()) ||
            !load_material_input(p.emission.c_str(), MaterialInputKind::Emission, surface.data(), heights.data()))
            abort();
        blend_material_seams(surface.data(), heights.data(), true, false, true);
        MaterialNormalJob job = {surface.data(), heights.data(), 0.01f, true};
        for (uint32_t row = 0; row < kMaterialSize; ++row) derive_normals_from_height(&job, row, 0);
    }
};

const Loaded& loaded()
{
    // Constructing this calls samples(), so the files exist before the first load, and the scratch
    // folder is removed only after this object is destroyed.
    static Loaded l;
    return l;
}

void BM_LoadInput(benchmark::State& state)
{
    const MaterialSamplePaths& p = samples().paths;
    const std::string* paths[] = {&p.albedo, &p.height, &p.normal};
    MaterialInputKind kinds[] = {MaterialInputKind::Albedo, MaterialInputKind::Height, MaterialInputKind::Normal};
    // Indexes both arrays below and picks the label, so their order must match: 1 loads the height
    // file as Height and reports "grey mask".
    int which = int(state.range(0));
    std::vector<MaterialTexel> surface(kMaterialTexelCount, kDefaultMaterialTexel);
    std::vector<float> heights(kMaterialTexelCount);
    for (auto _ : state) {
        if (!load_material_input(paths[which]->c_str(), kinds[which], surface.data(), heights.data())) abort();
        benchmark::DoNotOptimize(surface.data());
    }
    state.SetLabel(which == 0 ? "albedo RGB8" : which == 1 ? "grey mask" : "normal RGB8");
}
BENCHMARK(BM_LoadInput)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_BlendSeams(benchmark::State& state)
{
    // A copy, because blending writes in place. It is made once, so later iterations blend the
    // result of earlier ones.
    Loaded l = loaded();
    for (auto _ : state) blend_material_seams(l.surface.data(), l.heights.data(), true, true, true);
}
BENCHMARK(BM_BlendSeams)->Unit(benchmark::kMillisecond);

void BM_DeriveNormals(benchmark::State& state)
{
    Loaded l = loaded();
    // The job holds bare pointers into the local copy, which must outlive the loop. The last field
    // switches occlusion on for argument 1.
    MaterialNormalJob job = {l.surface.data(), l.heights.data(), 0.01f, state.range(0) != 0};
    for (auto _ : state)
        for (uint32_t row = 0; row < kMaterialSize; ++row) derive_normals_from_height(&job, row, 0);
    state.SetLabel(state.range(0) ? "with occlusion" : "normals only");
}
BENCHMARK(BM_DeriveNormals)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_DownsampleChain(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        // The reduction overwrites the surface, so each iteration needs a fresh level 0; the copy
        // is kept out of the measured time.
        Loaded l = loaded();
        state.ResumeTiming();
        // Each call takes the size of the level it reads, so the last one gets 2 and leaves a
        // single texel.
        for (uint32_t size = kMaterialSize; size > 1; size /= 2) downsample_material_surface(l.surface.data(), size);
    }
}
BENCHMARK(BM_DownsampleChain)->Unit(benchmark::kMillisecond);

void BM_PackAndBc5Level0(benchmark::State& state)
{
    const Loaded& l = loaded();
    std::vector<uint8_t> blocks(kMaterialLevel0Blocks * 16);
    SrgbByteTable srgb;
    make_srgb_byte_table(&srgb);
    for (auto _ : state) {
        for (uint32_t r = 0; r < 256; ++r)
            for (uint32_t c = 0; c < 256; ++c) {
                uint8_t rgba[64], xy[32];
                pack_material_block(l.surface.data(), srgb, kMaterialSize, r, c, rgba, xy);
                // Only the two-channel texels are compressed here. Blocks are 16 bytes in row
                // order: r = 1, c = 2 is block 258, at byte 4128.
                stb_compress_bc5_block(&blocks[(r * 256 + c) * 16], xy);
            }
        benchmark::DoNotOptimize(blocks.data());
    }
}
BENCHMARK(BM_PackAndBc5Level0)->Unit(benchmark::kMillisecond);

void BM_EncodeLevel0(benchmark::State& state)
{
    const Loaded& l = loaded();
    std::vector<uint8_t> color(kMaterialLevel0Blocks * 16), normal(kMaterialLevel0Blocks * 16);
    // Done before the timed loop, so table setup is not counted as encoding.
    bc7_init_tables();
    const Bc7Params bc7 = material_bc7_params();
    SrgbByteTable srgb;
    make_srgb_byte_table(&srgb);
    MaterialBlockJob job = {l.surface.data(), &srgb, color.data(),       normal.data(),
                            kMaterialSize,    bc7,   fastest_simd_path()};
    for (auto _ : state)
        for (uint32_t r = 0; r < 256; ++r) material_block_job(&job, r, 0);
    // The count is per iteration; the library scales it by the iterations and divides by time.
    state.counters["blocks/s"] =
        benchmark::Counter(double(kMaterialLevel0Blocks), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_EncodeLevel0)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
