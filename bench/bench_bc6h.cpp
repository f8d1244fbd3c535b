// BC6H encoder speed on one core: blocks per second on fixed, generated sets
// of 16,384 HDR blocks per kind (see bc6h_content.h): smooth sky gradients,
// noisy high-dynamic-range texture, hard edges such as a sun disk against
// the sky, near-black, the cube faces of a painted cloud sky and of a
// photographed sunrise, and extreme values; each kind alone, the first four
// mixed ("mixed"), and clouds and sunrise mixed ("detailed"); each on every
// vector path the machine runs (path:0 scalar, 1 SSE2, 2 AVX2; the label
// names it). One path: --benchmark_filter='path:2'.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bc6h_content.h"
#include "codec/bc6h/bc6h.h"
#include "simd/simd_path.h"

namespace {

constexpr int kBlocksPerKind = 16384;

// The blocks of one kind; the seed depends only on the kind's place in the
// list, so every run encodes the same blocks.
std::vector<float> kind_blocks(int index)
{
    int count = 0;
    const Bc6hContentKind* kinds = bc6h_content_kinds(&count);
    return make_bc6h_blocks(kinds[index], 0x5eed0000u + static_cast<uint64_t>(index), kBlocksPerKind);
}

// The blocks of several kinds interleaved block by block.
std::vector<float> interleaved_blocks(const std::vector<int>& indices)
{
    std::vector<std::vector<float>> sets;
    for (const int index : indices) sets.push_back(kind_blocks(index));
    std::vector<float> mixed;
    for (int i = 0; i < kBlocksPerKind; ++i) {
        for (const std::vector<float>& set : sets)
            mixed.insert(mixed.end(), set.begin() + i * 64, set.begin() + (i + 1) * 64);
    }
    return mixed;
}

// range(0): the vector path (SimdPath).
void encode_all(benchmark::State& state, const std::vector<float>& set)
{
    const SimdPath path = static_cast<SimdPath>(state.range(0));
    state.SetLabel(simd_path_name(path));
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

// One run per vector path this machine runs.
void each_path(benchmark::internal::Benchmark* b)
{
    b->ArgName("path");
    for (SimdPath path : kSimdPaths) {
        if (simd_path_available(path)) b->Arg(static_cast<int64_t>(path));
    }
}

// One benchmark per kind, then the two mixtures. The blocks are made when a
// benchmark first runs, so a filter that picks one kind makes only that one.
void register_benchmarks()
{
    int count = 0;
    const Bc6hContentKind* kinds = bc6h_content_kinds(&count);
    const auto add = [](const std::string& name, std::vector<int> indices) {
        benchmark::RegisterBenchmark(name.c_str(),
                                     [indices](benchmark::State& state) {
                                         const std::vector<float> set = indices.size() == 1
                                                                            ? kind_blocks(indices[0])
                                                                            : interleaved_blocks(indices);
                                         encode_all(state, set);
                                     })
            ->Apply(each_path)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1);
    };
    for (int i = 0; i < count; ++i) add(std::string("BM_bc6h_") + kinds[i].name, {i});
    add("BM_bc6h_mixed", {0, 1, 2, 3});
    add("BM_bc6h_detailed", {4, 5});
}

}  // namespace

int main(int argc, char** argv)
{
    register_benchmarks();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
