// The worker pool: a fixed set of worker threads that runs data-parallel
// loops for the cooks. The driver starts and stops it; the cooks call
// parallel_for from the thread that started it, which takes part in every job.
// There are no locks: jobs travel through a ring of 15 slots guarded by
// reference counts, and idle workers sleep on one binary semaphore each.
#pragma once
#include <atomic>
#include <cstdint>

#include "platform/threads.h"

// One call per item: (context, item index, thread index). The calling thread
// has index 0, worker k has index k.
using PoolItemFn = void (*)(void* context, uint32_t item, uint32_t thread);

constexpr uint32_t kPoolMaxWorkers = 13;
constexpr uint32_t kPoolMaxThreads = kPoolMaxWorkers + 1;
constexpr uint32_t kPoolRingSlots = 15;

struct WorkerPool;

struct PoolThread {
    PlatformThread handle;
    void (*entry)(WorkerPool* pool, uint32_t index);
    WorkerPool* pool;
    uint32_t index;
    BinarySemaphore wake;
};

// One slot of the job ring. next_item is hammered by every thread of a job,
// so it has the first 128 bytes to itself; the rest is read-mostly.
struct alignas(128) PoolJob {
    alignas(128) std::atomic<uint32_t> next_item;
    // -1 while the submitter fills the slot, 0 free or open, n > 0 held by n workers.
    alignas(128) std::atomic<int32_t> refs;
    // Written only while refs is -1, published by the release stores of refs
    // and of published_sequence.
    PoolItemFn fn;
    void* context;
    uint32_t item_count;
    uint64_t sequence;
};

// Zero-initialise before pool_start (WorkerPool pool{}): zero is "stopped".
struct WorkerPool {
    PoolThread threads[kPoolMaxWorkers];  // worker k uses threads[k - 1]
    PoolJob jobs[kPoolRingSlots];         // job J lives in jobs[J % 15]
    alignas(128) std::atomic<uint64_t> published_sequence;
    alignas(128) std::atomic<uint32_t> completed_items;
    alignas(128) std::atomic<uint32_t> stop_requested;
    alignas(128) std::atomic<uint32_t> sleeping_mask;  // bit k - 1: worker k sleeps or is about to
    uint32_t thread_count;                             // 1 + workers while started, 0 when stopped
};

// requested: 0 = automatic (P - 2 when P > 2, else 1), 1 = no workers, n = n
// threads in all; always capped by P and by 14, where P is the number of
// processors in the process's affinity mask. False, silently and with the
// pool stopped, when P cannot be read or a thread or semaphore cannot be had.
bool pool_start(WorkerPool* pool, uint32_t requested);

// pool_start with P given instead of read from the affinity mask, so that
// tests can check the count rule and run more workers than this machine has
// processors. The processor count is not looked at when requested is 1.
bool pool_start_with_processors(WorkerPool* pool, uint32_t requested, uint32_t processors);

// Stops and joins every worker; does nothing on a pool that is not started.
void pool_stop(WorkerPool* pool);

// Calls fn(context, i, thread) exactly once for every i in 0 .. count - 1 on
// the pool's threads, the caller included, and returns after the last call
// has returned. With one thread the calls run in index order on the caller.
// Only the thread that started the pool may call it, and never from an item.
void parallel_for(WorkerPool* pool, uint32_t count, void* context, PoolItemFn fn);

// The two sides of the sleep handshake, used by parallel_for, pool_stop and
// the worker loop; exposed so that tests can race them against each other.
// Clears sleeping_mask and releases the wake semaphore of every worker whose
// bit was set.
void pool_wake_sleepers(WorkerPool* pool);
// Worker `index` announces itself in sleeping_mask and waits on its wake
// semaphore, unless a job newer than `last` or a stop arrived meanwhile; then
// it withdraws, consuming the release of a waker that already took its bit.
void pool_worker_sleep(WorkerPool* pool, uint32_t index, uint64_t last);
