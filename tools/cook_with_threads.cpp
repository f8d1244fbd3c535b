// Cooks a recipe like `tavrole-cook build`, but with a chosen number of
// pool threads (more than this machine's processors if asked), so that the
// determinism check can compare levels cooked with 1, 2 and 14 threads.
// Usage: cook_with_threads THREADS RECIPE.json OUT_FOLDER
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "common/stage.h"
#include "level/recipe.h"
#include "pool/pool.h"

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "Usage: cook_with_threads THREADS RECIPE.json OUT_FOLDER\n");
        return 1;
    }
    const long threads = std::strtol(argv[1], nullptr, 10);
    if (threads < 1 || threads > 14) {
        std::fprintf(stderr, "Expected 1..14 threads: %s\n", argv[1]);
        return 1;
    }
    static OutputStage stage;
    if (!create_output_stage(&stage, argv[3])) return 1;
    std::unique_ptr<WorkerPool> pool(new WorkerPool());
    bool ok = pool_start_with_processors(pool.get(), static_cast<uint32_t>(threads), 14);
    if (ok) {
        ok = cook_recipe(pool.get(), fastest_simd_path(), &stage, argv[2]);
        pool_stop(pool.get());
    }
    return publish_output_stage(&stage, ok) ? 0 : 1;
}
