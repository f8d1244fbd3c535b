// Placeholder until this unit is implemented: fails loudly, never pretends to succeed.
#include "pool/pool.h"

bool pool_start(WorkerPool* pool, uint32_t) { pool->thread_count = 0; return false; }
void pool_stop(WorkerPool*) {}
void parallel_for(WorkerPool*, uint32_t count, void* context, PoolItemFn fn) { for (uint32_t i = 0; i < count; ++i) fn(context, i, 0); }
