// The worker pool: a fixed set of worker threads that runs data-parallel
// loops for the cooks. One submitting thread (the one that started the
// pool); the caller takes part in every job.
#pragma once
#include <atomic>
#include <cstdint>

#include "platform/threads.h"

using PoolItemFn = void (*)(void* context, uint32_t item, uint32_t thread);

constexpr uint32_t kPoolMaxWorkers = 13;
constexpr uint32_t kPoolRingSlots = 15;

struct WorkerPool;

struct PoolThread {
    PlatformThread handle;
    void (*entry)(WorkerPool* pool, uint32_t index);
    WorkerPool* pool;
    uint32_t index;
    BinarySemaphore wake;
};

struct alignas(128) PoolJob {
    alignas(128) std::atomic<uint32_t> next_item;
    alignas(128) std::atomic<int32_t> refs;
    PoolItemFn fn;
    void* context;
    uint32_t item_count;
    uint64_t sequence;
};

struct WorkerPool {
    PoolThread threads[kPoolMaxWorkers];
    PoolJob jobs[kPoolRingSlots];
    alignas(128) std::atomic<uint64_t> published_sequence;
    alignas(128) std::atomic<uint32_t> completed_items;
    alignas(128) std::atomic<uint32_t> stop_requested;
    alignas(128) std::atomic<uint32_t> sleeping_mask;
    uint32_t thread_count;
};

// requested: 0 = automatic (P - 2 when P > 2, else 1, at most 14), 1 = no
// workers, n = n threads in all (capped by P and 14). False, silently, when
// the processor count or a thread or semaphore cannot be had.
bool pool_start(WorkerPool* pool, uint32_t requested);
void pool_stop(WorkerPool* pool);
void parallel_for(WorkerPool* pool, uint32_t count, void* context, PoolItemFn fn);
