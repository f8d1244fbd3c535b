// BC7 encoder speed on one core: blocks per second over a fixed generated
// set of 65,536 blocks in four kinds (16,384 each): smooth gradients,
// photo-like structured noise, hard two-colour edges (all three opaque) and
// the alpha the material cook packs (round(ao x 127) or round(e x 127 +
// 128)) over varied colour. Each kind is reported alone, then the mix, on
// every vector path the machine runs (path:0 scalar, 1 SSE2, 2 AVX2; the
// label names it). One path: --benchmark_filter='path:2'.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "codec/bc7/bc7.h"
#include "material/material_cook.h"
#include "test_random.h"

namespace {

constexpr size_t kBlocksPerKind = 16384;

uint8_t to_byte(float v)
{
    v = v < 0.0f ? 0.0f : (v > 255.0f ? 255.0f : v);
    return static_cast<uint8_t>(std::lrintf(v));
}

void smooth_gradient(Random& rng, uint8_t* block)
{
    float base[3], dx[3], dy[3];
    for (int c = 0; c < 3; ++c) {
        base[c] = static_cast<float>(rng.range(0, 255));
        dx[c] = (rng.unit() - 0.5f) * 24.0f;
        dy[c] = (rng.unit() - 0.5f) * 24.0f;
    }
    for (int k = 0; k < 16; ++k) {
        const float x = static_cast<float>(k % 4), y = static_cast<float>(k / 4);
        for (int c = 0; c < 3; ++c) block[4 * k + c] = to_byte(base[c] + dx[c] * x + dy[c] * y);
        block[4 * k + 3] = 255;
    }
}

// A tinted base with a correlated luminance texture and small chroma noise.
void photo_noise(Random& rng, uint8_t* block)
{
    float base[3];
    for (int c = 0; c < 3; ++c) base[c] = static_cast<float>(rng.range(30, 220));
    const float amplitude = 4.0f + rng.unit() * 40.0f;
    const float slope = (rng.unit() - 0.5f) * 10.0f;
    for (int k = 0; k < 16; ++k) {
        const float lum = (rng.unit() - 0.5f) * amplitude + slope * static_cast<float>(k % 4);
        for (int c = 0; c < 3; ++c) {
            block[4 * k + c] = to_byte(base[c] + lum * (0.8f + 0.1f * static_cast<float>(c)) +
                                       (rng.unit() - 0.5f) * amplitude * 0.25f);
        }
        block[4 * k + 3] = 255;
    }
}

void two_colour_edge(Random& rng, uint8_t* block)
{
    uint8_t a[3], b[3];
    for (int c = 0; c < 3; ++c) {
        a[c] = static_cast<uint8_t>(rng.range(0, 255));
        b[c] = static_cast<uint8_t>(rng.range(0, 255));
    }
    // A random straight edge through the block.
    const float angle = rng.unit() * 6.2831853f;
    const float nx = std::cos(angle), ny = std::sin(angle);
    const float offset = (rng.unit() - 0.5f) * 3.0f;
    for (int k = 0; k < 16; ++k) {
        const float x = static_cast<float>(k % 4) - 1.5f, y = static_cast<float>(k / 4) - 1.5f;
        const uint8_t* src = x * nx + y * ny > offset ? a : b;
        for (int c = 0; c < 3; ++c) block[4 * k + c] = src[c];
        block[4 * k + 3] = 255;
    }
}

// Colour like the other kinds; alpha as the material cook packs it: mostly
// occlusion (round(ao x 127)), sometimes emission (round(e x 127 + 128)),
// sometimes both within one block.
void cook_alpha(Random& rng, uint8_t* block)
{
    switch (rng.next() % 3) {
    case 0: smooth_gradient(rng, block); break;
    case 1: photo_noise(rng, block); break;
    default: two_colour_edge(rng, block); break;
    }
    const uint32_t kind = rng.next() % 4;
    const float ao0 = 0.4f + 0.6f * rng.unit(), ao_slope = (rng.unit() - 0.5f) * 0.2f;
    const float e0 = rng.unit(), e_slope = (rng.unit() - 0.5f) * 0.3f;
    for (int k = 0; k < 16; ++k) {
        const float x = static_cast<float>(k % 4);
        float ao = kind == 0 ? 1.0f : ao0 + ao_slope * x;
        ao = ao < 0.0f ? 0.0f : (ao > 1.0f ? 1.0f : ao);
        float e = kind == 2 || (kind == 3 && k % 4 >= 2) ? e0 + e_slope * x : 0.0f;
        e = e < 0.0f ? 0.0f : (e > 1.0f ? 1.0f : e);
        block[4 * k + 3] = e > 0.0f ? static_cast<uint8_t>(std::nearbyint(e * 127.0f + 128.0f))
                                    : static_cast<uint8_t>(std::nearbyint(ao * 127.0f));
    }
}

using Generator = void (*)(Random&, uint8_t*);

const std::vector<uint8_t>& block_set()
{
    static std::vector<uint8_t> blocks = [] {
        const Generator kinds[4] = {smooth_gradient, photo_noise, two_colour_edge, cook_alpha};
        std::vector<uint8_t> all(4 * kBlocksPerKind * 64);
        Random rng = {0x7a5601eull};
        for (int kind = 0; kind < 4; ++kind) {
            for (size_t i = 0; i < kBlocksPerKind; ++i) kinds[kind](rng, all.data() + (kind * kBlocksPerKind + i) * 64);
        }
        return all;
    }();
    return blocks;
}

// range(0): kind 0..3, or 4 for the whole mixed set; range(1): the vector
// path (SimdPath).
void BM_bc7_encode(benchmark::State& state)
{
    bc7_init_tables();
    const Bc7Params params = material_bc7_params();
    const SimdPath path = static_cast<SimdPath>(state.range(1));
    state.SetLabel(simd_path_name(path));
    const std::vector<uint8_t>& blocks = block_set();
    const int64_t kind = state.range(0);
    const size_t first = kind == 4 ? 0 : static_cast<size_t>(kind) * kBlocksPerKind;
    const size_t count = kind == 4 ? 4 * kBlocksPerKind : kBlocksPerKind;
    uint8_t out[16];
    for (auto _ : state) {
        for (size_t i = 0; i < count; ++i) {
            bc7_encode_block(out, blocks.data() + (first + i) * 64, params, path);
            benchmark::DoNotOptimize(out);
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(count));
    state.counters["blocks/s"] =
        benchmark::Counter(static_cast<double>(count), benchmark::Counter::kIsIterationInvariantRate);
}

// Every kind on every path this machine runs.
void kinds_and_paths(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"kind", "path"});
    for (SimdPath path : kSimdPaths) {
        if (!simd_path_available(path)) continue;
        for (int64_t kind = 0; kind <= 4; ++kind) b->Args({kind, static_cast<int64_t>(path)});
    }
}

BENCHMARK(BM_bc7_encode)->Apply(kinds_and_paths)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
