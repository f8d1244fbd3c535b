// BC6H encoder speed on one core: blocks per second on a fixed, generated set
// of 65,536 HDR blocks in four kinds (smooth sky gradients, noisy
// high-dynamic-range texture, hard edges such as a sun disk against the sky,
// near-black), each kind alone and all mixed, on every vector path the
// machine runs (path:0 scalar, 1 SSE2, 2 AVX2; the label names it). One
// path: --benchmark_filter='path:2'.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "codec/bc6h/bc6h.h"
#include "simd/simd_path.h"
#include "test_random.h"

namespace {

constexpr int kBlocksPerKind = 16384;
constexpr int kKinds = 4;

using Block = float[64];

void sky_block(Random* random, float* texels)
{
    // A patch of a clear sky: blue above, paler towards the horizon,
    // brightness varying slowly across the block.
    const float elevation = random->range(0.0f, 1.0f);
    const float slope = random->range(-0.02f, 0.02f);
    const float drift = random->range(-0.01f, 0.01f);
    const float intensity = random->range(0.5f, 8.0f);
    for (int k = 0; k < 16; ++k) {
        const float e = elevation + slope * static_cast<float>(k / 4) + drift * static_cast<float>(k % 4);
        const float blue = 1.0f - 0.3f * e;
        texels[k * 4 + 0] = intensity * (0.9f - 0.6f * e);
        texels[k * 4 + 1] = intensity * (1.0f - 0.35f * e);
        texels[k * 4 + 2] = intensity * blue * 1.2f;
        texels[k * 4 + 3] = 1.0f;
    }
}

void noisy_block(Random* random, float* texels)
{
    // Log-normal texture spanning many stops around a random exposure.
    const float exposure = random->range(-6.0f, 10.0f);
    for (int k = 0; k < 16; ++k) {
        const float base = exposure + random->range(-3.0f, 3.0f);
        for (int c = 0; c < 3; ++c) texels[k * 4 + c] = std::exp2(base + random->range(-1.0f, 1.0f));
        texels[k * 4 + 3] = 1.0f;
    }
}

void edge_block(Random* random, float* texels)
{
    // A sun disk of random centre and radius against a plain sky.
    const float cx = random->range(-2.0f, 6.0f), cy = random->range(-2.0f, 6.0f);
    const float radius = random->range(1.0f, 4.0f);
    const float sun = random->range(5000.0f, 60000.0f);
    const float sky[3] = {random->range(0.2f, 1.0f), random->range(0.4f, 1.5f), random->range(0.8f, 3.0f)};
    for (int k = 0; k < 16; ++k) {
        const float dx = static_cast<float>(k % 4) - cx, dy = static_cast<float>(k / 4) - cy;
        const bool inside = dx * dx + dy * dy < radius * radius;
        texels[k * 4 + 0] = inside ? sun : sky[0];
        texels[k * 4 + 1] = inside ? sun * 0.95f : sky[1];
        texels[k * 4 + 2] = inside ? sun * 0.85f : sky[2];
        texels[k * 4 + 3] = 1.0f;
    }
}

void dark_block(Random* random, float* texels)
{
    // Near-black: values around the half subnormal range with faint noise.
    const float level = std::exp2(random->range(-24.0f, -10.0f));
    for (int k = 0; k < 16; ++k) {
        for (int c = 0; c < 3; ++c) texels[k * 4 + c] = level * random->range(0.0f, 2.0f);
        texels[k * 4 + 3] = 1.0f;
    }
}

// Blocks of one kind, or all four interleaved (kind = kKinds).
const std::vector<float>& blocks(int kind)
{
    static std::vector<float> sets[kKinds + 1];
    std::vector<float>& set = sets[kind];
    if (!set.empty()) return set;
    if (kind == kKinds) {
        for (int i = 0; i < kBlocksPerKind; ++i) {
            for (int k = 0; k < kKinds; ++k)
                set.insert(set.end(), blocks(k).begin() + i * 64, blocks(k).begin() + (i + 1) * 64);
        }
        return set;
    }
    void (*make[kKinds])(Random*, float*) = {sky_block, noisy_block, edge_block, dark_block};
    Random random = {0x5eed0000u + static_cast<uint64_t>(kind)};
    set.resize(static_cast<size_t>(kBlocksPerKind) * 64);
    for (int i = 0; i < kBlocksPerKind; ++i) make[kind](&random, set.data() + i * 64);
    return set;
}

// range(0): the vector path (SimdPath).
void encode_all(benchmark::State& state, int kind)
{
    const SimdPath path = static_cast<SimdPath>(state.range(0));
    state.SetLabel(simd_path_name(path));
    const std::vector<float>& set = blocks(kind);
    const size_t count = set.size() / 64;
    uint8_t out[16];
    for (auto _ : state) {
        for (size_t i = 0; i < count; ++i) {
            encode_bc6h_block(out, false, set.data() + i * 64, path);
            benchmark::DoNotOptimize(out);
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(count));
    state.counters["blocks/s"] =
        benchmark::Counter(static_cast<double>(count), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_bc6h_sky(benchmark::State& state)
{
    encode_all(state, 0);
}
void BM_bc6h_noisy(benchmark::State& state)
{
    encode_all(state, 1);
}
void BM_bc6h_edges(benchmark::State& state)
{
    encode_all(state, 2);
}
void BM_bc6h_dark(benchmark::State& state)
{
    encode_all(state, 3);
}
void BM_bc6h_mixed(benchmark::State& state)
{
    encode_all(state, kKinds);
}

// One run per vector path this machine runs.
void each_path(benchmark::internal::Benchmark* b)
{
    b->ArgName("path");
    for (SimdPath path : kSimdPaths) {
        if (simd_path_available(path)) b->Arg(static_cast<int64_t>(path));
    }
}

}  // namespace

BENCHMARK(BM_bc6h_sky)->Apply(each_path)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_bc6h_noisy)->Apply(each_path)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_bc6h_edges)->Apply(each_path)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_bc6h_dark)->Apply(each_path)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_bc6h_mixed)->Apply(each_path)->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK_MAIN();
