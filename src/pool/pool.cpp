// Worker pool. The submitter reserves a ring slot other than the published
// job's, fills it, opens it and publishes its job number; workers poll the
// published number, take a reference on its slot and claim item indices one
// fetch-and-add at a time. A slot is refilled only when no worker holds it,
// so a late worker either runs the job it saw or finds a newer sequence in
// the slot and leaves it alone. Idle workers spin a while and then sleep on
// their own semaphore after announcing it in sleeping_mask; the submitter
// clears the mask and releases each announced sleeper after publishing.
#include "pool/pool.h"

void pool_wake_sleepers(WorkerPool* pool)
{
    // Sequentially consistent with the store of published_sequence or
    // stop_requested before it: either this sees a sleeper's bit, or that
    // sleeper's re-read sees the news.
    uint32_t mask = pool->sleeping_mask.exchange(0, std::memory_order_seq_cst);
    while (mask != 0) {
        const uint32_t bit = static_cast<uint32_t>(__builtin_ctz(mask));
        mask &= mask - 1;
        semaphore_release(&pool->threads[bit].wake);
    }
}

void pool_worker_sleep(WorkerPool* pool, uint32_t index, uint64_t last)
{
    const uint32_t bit = 1u << (index - 1);
    BinarySemaphore* wake = &pool->threads[index - 1].wake;
    pool->sleeping_mask.fetch_or(bit, std::memory_order_seq_cst);
    if (pool->stop_requested.load(std::memory_order_seq_cst) == 0 &&
        pool->published_sequence.load(std::memory_order_seq_cst) == last) {
        semaphore_wait(wake);
        return;
    }
    // News arrived while announcing: withdraw, unless a waker already took
    // the bit, in which case its release is owed to us and must be consumed
    // so the semaphore never keeps a stale signal.
    uint32_t mask = pool->sleeping_mask.load(std::memory_order_acquire);
    for (;;) {
        if ((mask & bit) == 0) {
            semaphore_wait(wake);
            return;
        }
        if (pool->sleeping_mask.compare_exchange_weak(mask, mask & ~bit, std::memory_order_seq_cst,
                                                      std::memory_order_acquire))
            return;
    }
}

namespace {

// A worker polls this many times without news before it tries to sleep, so
// the short loops a cook issues back to back start without a kernel wait.
constexpr uint32_t kIdlePollsBeforeSleep = 4096;

void run_items(WorkerPool* pool, PoolJob* job, uint32_t thread)
{
    uint32_t item = job->next_item.fetch_add(1, std::memory_order_seq_cst);
    const uint32_t count = job->item_count;
    if (item >= count) return;
    // Results must not depend on which thread ran an item.
    set_default_float_mode();
    do {
        job->fn(job->context, item, thread);
        pool->completed_items.fetch_add(1, std::memory_order_seq_cst);
        item = job->next_item.fetch_add(1, std::memory_order_seq_cst);
    } while (item < count);
}

// A reference fails only while the submitter refills the slot, which means
// the job the worker saw is finished and a newer one is on its way.
bool take_reference(PoolJob* job)
{
    int32_t refs = job->refs.load(std::memory_order_acquire);
    while (refs != -1) {
        if (job->refs.compare_exchange_weak(refs, refs + 1, std::memory_order_seq_cst, std::memory_order_acquire))
            return true;
    }
    return false;
}

void worker_loop(WorkerPool* pool, uint32_t index)
{
    uint64_t last = 0;
    uint32_t idle = 0;
    if (pool->stop_requested.load(std::memory_order_acquire) != 0) return;
    for (;;) {
        const uint64_t seen = pool->published_sequence.load(std::memory_order_acquire);
        if (seen == last) {
            if (++idle == kIdlePollsBeforeSleep) {
                pool_worker_sleep(pool, index, last);
                idle = 0;
            } else {
                cpu_pause();
            }
        } else {
            idle = 0;
            last = seen;
            PoolJob* job = &pool->jobs[seen % kPoolRingSlots];
            if (take_reference(job)) {
                if (job->sequence == seen) run_items(pool, job, index);
                job->refs.fetch_sub(1, std::memory_order_seq_cst);
            }
        }
        if (pool->stop_requested.load(std::memory_order_acquire) != 0) return;
    }
}

void* worker_main(void* argument)
{
    PoolThread* thread = static_cast<PoolThread*>(argument);
    thread->entry(thread->pool, thread->index);
    return nullptr;
}

uint32_t pool_thread_count(uint32_t requested, uint32_t processors)
{
    if (requested == 1) return 1;
    if (processors == 0) return 0;
    uint32_t count = requested;
    if (count == 0) count = processors > 2 ? processors - 2 : 1;
    if (count > processors) count = processors;
    if (count > kPoolMaxThreads) count = kPoolMaxThreads;
    return count;
}

}  // namespace

bool pool_start(WorkerPool* pool, uint32_t requested)
{
    const uint32_t processors = requested == 1 ? 0 : affinity_cpu_count();
    return pool_start_with_processors(pool, requested, processors);
}

bool pool_start_with_processors(WorkerPool* pool, uint32_t requested, uint32_t processors)
{
    const uint32_t count = pool_thread_count(requested, processors);
    if (count == 0) return false;

    pool->published_sequence.store(0, std::memory_order_relaxed);
    pool->completed_items.store(0, std::memory_order_relaxed);
    pool->stop_requested.store(0, std::memory_order_relaxed);
    pool->sleeping_mask.store(0, std::memory_order_relaxed);
    pool->thread_count = 1;
    for (PoolJob& job : pool->jobs) {
        job.next_item.store(0, std::memory_order_relaxed);
        job.refs.store(0, std::memory_order_relaxed);
        job.fn = nullptr;
        job.context = nullptr;
        job.item_count = 0;
        job.sequence = 0;
    }

    for (uint32_t k = 1; k < count; ++k) {
        PoolThread* thread = &pool->threads[k - 1];
        thread->entry = worker_loop;
        thread->pool = pool;
        thread->index = k;
        if (!semaphore_create(&thread->wake)) {
            pool_stop(pool);
            return false;
        }
        if (!thread_create(&thread->handle, worker_main, thread)) {
            semaphore_destroy(&thread->wake);
            *thread = PoolThread{};
            pool_stop(pool);
            return false;
        }
        ++pool->thread_count;
    }
    return true;
}

void pool_stop(WorkerPool* pool)
{
    if (pool->thread_count == 0) return;
    pool->stop_requested.store(1, std::memory_order_seq_cst);
    pool_wake_sleepers(pool);
    for (uint32_t k = 1; k < pool->thread_count; ++k) {
        PoolThread* thread = &pool->threads[k - 1];
        thread_join(&thread->handle);
        semaphore_destroy(&thread->wake);
        *thread = PoolThread{};
    }
    pool->thread_count = 0;
}

void parallel_for(WorkerPool* pool, uint32_t count, void* context, PoolItemFn fn)
{
    if (count == 0) return;
    if (pool->thread_count == 1) {
        set_default_float_mode();
        for (uint32_t item = 0; item < count; ++item) fn(context, item, 0);
        return;
    }

    // Any slot but the published job's: a late worker may still be looking
    // at that one. Workers holding older slots can block all candidates but
    // one, and only for as long as they take to drop their reference.
    const uint64_t published = pool->published_sequence.load(std::memory_order_acquire);
    uint64_t number = 0;
    while (number == 0) {
        for (uint64_t step = 1; step < kPoolRingSlots; ++step) {
            int32_t expected = 0;
            if (pool->jobs[(published + step) % kPoolRingSlots].refs.compare_exchange_strong(
                    expected, -1, std::memory_order_seq_cst, std::memory_order_acquire)) {
                number = published + step;
                break;
            }
        }
        if (number == 0) cpu_pause();
    }

    PoolJob* job = &pool->jobs[number % kPoolRingSlots];
    job->next_item.store(0, std::memory_order_release);
    job->sequence = number;
    job->fn = fn;
    job->context = context;
    job->item_count = count;
    pool->completed_items.store(0, std::memory_order_release);
    job->refs.store(0, std::memory_order_release);
    pool->published_sequence.store(number, std::memory_order_seq_cst);
    pool_wake_sleepers(pool);

    run_items(pool, job, 0);
    while (pool->completed_items.load(std::memory_order_acquire) != count) cpu_pause();
}
