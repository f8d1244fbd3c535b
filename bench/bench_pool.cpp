// Cost of one parallel_for with empty items, back to back so the workers
// stay in their spin phase: the per-job overhead a cook pays for every small
// loop (one per cube face and mip level, one per block row).
#include <benchmark/benchmark.h>

#include "pool/pool.h"

namespace {

void empty_item(void*, uint32_t, uint32_t) {}

// Arguments: items per job, threads in the pool (capped by this machine's processors).
void BM_parallel_for_empty_job(benchmark::State& state)
{
    const uint32_t items = static_cast<uint32_t>(state.range(0));
    WorkerPool pool{};
    if (!pool_start(&pool, static_cast<uint32_t>(state.range(1)))) {
        state.SkipWithError("pool_start failed");
        return;
    }
    for (auto _ : state) parallel_for(&pool, items, nullptr, empty_item);
    state.counters["threads"] = pool.thread_count;
    state.SetItemsProcessed(state.iterations() * items);
    pool_stop(&pool);
}
BENCHMARK(BM_parallel_for_empty_job)
    ->ArgNames({"items", "threads"})
    ->Args({1, 1})
    ->Args({1, 2})
    ->Args({256, 1})
    ->Args({256, 2})
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
