// Worker pool: thread-count rule, exactly-once item delivery, sleep and wake
// handshake, start/stop lifecycle and the per-job float mode reset. This
// machine may have two processors only, so most cases start the pool with an
// explicit processor count to get real workers.
#include <gtest/gtest.h>

#include <xmmintrin.h>
#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <semaphore.h>
#endif

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "pool/pool.h"

namespace {

// Releases pending on a binary semaphore (0 or 1). On Windows, which has no
// call that reads the count, a pending release is taken and given back.
int pending_count(BinarySemaphore* semaphore)
{
#ifdef _WIN32
    if (WaitForSingleObject(semaphore->handle, 0) != WAIT_OBJECT_0) return 0;
    LONG previous = 0;
    ReleaseSemaphore(semaphore->handle, 1, &previous);
    return static_cast<int>(previous) + 1;
#else
    int value = -1;
    sem_getvalue(&semaphore->sem, &value);
    return value;
#endif
}

constexpr uint32_t kDefaultCsr = 0x1F80;  // nearest, all masked, no FTZ/DAZ
constexpr uint32_t kCsrFlags = 0x3F;
// Flush-to-zero, denormals-are-zero, round down, all masked, invalid flag set.
constexpr uint32_t kOddCsr = 0x8000 | 0x0040 | 0x2000 | 0x1F80 | 0x0001;

// Every wait of these tests for another thread gives up after this long and
// fails the test with a message, so a pool that hangs shows as a failure
// long before the ctest time-out, even on a loaded machine.
constexpr std::chrono::seconds kLongestWait{60};

struct Deadline {
    std::chrono::steady_clock::time_point end = std::chrono::steady_clock::now() + kLongestWait;
    bool passed() const { return std::chrono::steady_clock::now() > end; }
};

// Starts a pool with the given number of threads regardless of this machine.
struct StartedPool {
    explicit StartedPool(uint32_t threads) { ok = pool_start_with_processors(&pool, threads, kPoolMaxThreads); }
    ~StartedPool() { pool_stop(&pool); }
    uint32_t all_sleeping_mask() const { return (1u << (pool.thread_count - 1)) - 1; }
    // False when the workers were not all asleep within the longest wait.
    [[nodiscard]] bool wait_until_all_workers_sleep()
    {
        const Deadline deadline;
        while (pool.sleeping_mask.load() != all_sleeping_mask()) {
            if (deadline.passed()) return false;
            std::this_thread::yield();
        }
        return true;
    }
    WorkerPool pool{};
    bool ok = false;
};

// Counts the calls per item and remembers the highest thread index seen.
struct ItemCounts {
    explicit ItemCounts(uint32_t n) : calls(new std::atomic<uint32_t>[n]), count(n)
    {
        for (uint32_t i = 0; i < n; ++i) calls[i] = 0;
    }
    static void run(void* context, uint32_t item, uint32_t thread)
    {
        ItemCounts* self = static_cast<ItemCounts*>(context);
        self->calls[item].fetch_add(1);
        uint32_t seen = self->max_thread.load();
        while (thread > seen && !self->max_thread.compare_exchange_weak(seen, thread)) {
        }
    }
    // Index of the first item not called exactly once, or count.
    uint32_t first_wrong() const
    {
        for (uint32_t i = 0; i < count; ++i)
            if (calls[i].load() != 1) return i;
        return count;
    }
    std::unique_ptr<std::atomic<uint32_t>[]> calls;
    uint32_t count;
    std::atomic<uint32_t> max_thread{0};
};

// A job of exactly `threads` items in which every item waits for all the
// others to start: each thread of the pool must then run exactly one item.
// An item that waits longer than the longest wait gives up and marks the
// job as timed out.
struct Rendezvous {
    static void run(void* context, uint32_t item, uint32_t thread)
    {
        Rendezvous* self = static_cast<Rendezvous*>(context);
        if (self->on_entry) self->on_entry(self, item, thread);
        self->thread_of_item[item] = thread;
        self->arrived.fetch_add(1);
        const Deadline deadline;
        while (self->arrived.load() < self->threads) {
            if (deadline.passed()) {
                self->timed_out = true;
                return;
            }
            std::this_thread::yield();
        }
    }
    uint32_t threads = 0;
    std::atomic<uint32_t> arrived{0};
    std::atomic<bool> timed_out{false};
    uint32_t thread_of_item[kPoolMaxThreads] = {};
    uint32_t csr_of_item[kPoolMaxThreads] = {};
    void (*on_entry)(Rendezvous* self, uint32_t item, uint32_t thread) = nullptr;
};

// Runs a rendezvous job and checks that threads 0 .. threads - 1 each ran one item.
void expect_every_thread_takes_part(WorkerPool* pool, Rendezvous* job)
{
    job->threads = pool->thread_count;
    parallel_for(pool, job->threads, job, Rendezvous::run);
    ASSERT_FALSE(job->timed_out.load()) << "only " << job->arrived.load() << " of " << job->threads
                                        << " threads took part within " << kLongestWait.count() << " s";
    bool seen[kPoolMaxThreads] = {};
    for (uint32_t i = 0; i < job->threads; ++i) {
        ASSERT_LT(job->thread_of_item[i], job->threads);
        EXPECT_FALSE(seen[job->thread_of_item[i]]) << "thread " << job->thread_of_item[i] << " ran two items";
        seen[job->thread_of_item[i]] = true;
    }
}

void expect_ring_settled(const WorkerPool& pool)
{
    for (const PoolJob& job : pool.jobs) {
        EXPECT_GE(job.refs.load(), 0);
        EXPECT_LE(job.refs.load(), static_cast<int32_t>(kPoolMaxWorkers));
    }
}

TEST(PoolStart, thread_count_follows_processor_count_and_request)
{
    struct Case {
        uint32_t requested, processors, threads;
    } cases[] = {
        {0, 1, 1}, {0, 2, 1},  {0, 3, 1}, {0, 4, 2}, {0, 8, 6}, {0, 15, 13},  {0, 16, 14},  {0, 64, 14},
        {1, 0, 1}, {1, 64, 1}, {2, 2, 2}, {3, 2, 2}, {5, 8, 5}, {14, 64, 14}, {20, 64, 14}, {0xFFFFFFFFu, 16, 14},
    };
    for (const Case& c : cases) {
        WorkerPool pool{};
        ASSERT_TRUE(pool_start_with_processors(&pool, c.requested, c.processors))
            << c.requested << " of " << c.processors;
        EXPECT_EQ(pool.thread_count, c.threads) << c.requested << " of " << c.processors;
        for (uint32_t k = 0; k < kPoolMaxWorkers; ++k)
            EXPECT_EQ(pool.threads[k].handle.valid, k + 1 < c.threads) << "worker " << k + 1;
        pool_stop(&pool);
        EXPECT_EQ(pool.thread_count, 0u);
    }
}

TEST(PoolStart, fails_without_processors_and_leaves_pool_stopped)
{
    for (uint32_t requested : {0u, 2u, 14u}) {
        WorkerPool pool{};
        EXPECT_FALSE(pool_start_with_processors(&pool, requested, 0)) << requested;
        EXPECT_EQ(pool.thread_count, 0u);
        pool_stop(&pool);
    }
}

TEST(PoolStart, automatic_count_uses_this_machines_affinity_mask)
{
    const uint32_t processors = affinity_cpu_count();
    ASSERT_GE(processors, 1u);
    const uint32_t expected = processors > 16 ? 14 : processors > 2 ? processors - 2 : 1;
    WorkerPool pool{};
    ASSERT_TRUE(pool_start(&pool, 0));
    EXPECT_EQ(pool.thread_count, expected);
    ItemCounts counts(1000);
    parallel_for(&pool, counts.count, &counts, ItemCounts::run);
    EXPECT_EQ(counts.first_wrong(), counts.count);
    pool_stop(&pool);
}

TEST(PoolJobs, zero_items_return_at_once_without_touching_the_ring)
{
    for (uint32_t threads : {1u, 3u}) {
        StartedPool p(threads);
        ASSERT_TRUE(p.ok);
        parallel_for(&p.pool, 0, nullptr, [](void*, uint32_t, uint32_t) { FAIL() << "called"; });
        EXPECT_EQ(p.pool.published_sequence.load(), 0u);
        for (const PoolJob& job : p.pool.jobs) {
            EXPECT_EQ(job.sequence, 0u);
            EXPECT_EQ(job.refs.load(), 0);
        }
    }
}

TEST(PoolJobs, single_thread_runs_items_in_order_on_the_caller)
{
    struct Order {
        std::vector<uint32_t> items;
        std::thread::id caller = std::this_thread::get_id();
        bool wrong_thread = false;
    } order;
    WorkerPool pool{};
    ASSERT_TRUE(pool_start(&pool, 1));
    EXPECT_EQ(pool.thread_count, 1u);
    parallel_for(&pool, 100, &order, [](void* context, uint32_t item, uint32_t thread) {
        Order* o = static_cast<Order*>(context);
        o->items.push_back(item);
        if (thread != 0 || std::this_thread::get_id() != o->caller) o->wrong_thread = true;
    });
    pool_stop(&pool);
    ASSERT_EQ(order.items.size(), 100u);
    for (uint32_t i = 0; i < 100; ++i) EXPECT_EQ(order.items[i], i);
    EXPECT_FALSE(order.wrong_thread);
}

TEST(PoolJobs, every_item_runs_exactly_once)
{
    // Includes jobs with fewer items than threads.
    const uint32_t item_counts[] = {1, 2, 3, 7, 64, 1000, 100000};
    for (uint32_t threads : {2u, 3u, 4u, 14u}) {
        StartedPool p(threads);
        ASSERT_TRUE(p.ok);
        for (uint32_t n : item_counts) {
            ItemCounts counts(n);
            parallel_for(&p.pool, n, &counts, ItemCounts::run);
            EXPECT_EQ(counts.first_wrong(), n) << threads << " threads, " << n << " items";
            EXPECT_LT(counts.max_thread.load(), threads);
        }
        expect_ring_settled(p.pool);
    }
}

TEST(PoolJobs, every_thread_takes_part_in_a_job)
{
    for (uint32_t threads : {2u, 4u, 14u}) {
        StartedPool p(threads);
        ASSERT_TRUE(p.ok);
        for (int round = 0; round < 3; ++round) {
            Rendezvous job;
            expect_every_thread_takes_part(&p.pool, &job);
        }
    }
}

TEST(PoolJobs, thousands_of_tiny_jobs_back_to_back)
{
    for (uint32_t threads : {2u, 4u, 14u}) {
        StartedPool p(threads);
        ASSERT_TRUE(p.ok);
        ItemCounts counts(1);
        ItemCounts pair(2);
        for (uint32_t job = 0; job < 3000; ++job) {
            if (job % 3 == 2) {
                parallel_for(&p.pool, 2, &pair, ItemCounts::run);
                ASSERT_EQ(pair.calls[0].exchange(0) + pair.calls[1].exchange(0), 2u) << "job " << job;
            } else {
                parallel_for(&p.pool, 1, &counts, ItemCounts::run);
                ASSERT_EQ(counts.calls[0].exchange(0), 1u) << "job " << job;
            }
        }
        // Held slots are skipped, so job numbers may grow by more than one.
        EXPECT_GE(p.pool.published_sequence.load(), 3000u);
        expect_ring_settled(p.pool);
    }
}

TEST(PoolSleep, sleeping_workers_wake_for_a_new_job)
{
    for (uint32_t threads : {2u, 4u, 14u}) {
        StartedPool p(threads);
        ASSERT_TRUE(p.ok);
        for (int round = 0; round < 5; ++round) {
            ASSERT_TRUE(p.wait_until_all_workers_sleep())
                << "workers still awake after " << kLongestWait.count() << " s";
            // Every sleeper took its bit back or consumed its release: none is pending.
            for (uint32_t k = 1; k < p.pool.thread_count; ++k) {
                EXPECT_EQ(pending_count(&p.pool.threads[k - 1].wake), 0) << "worker " << k;
            }
            Rendezvous job;
            expect_every_thread_takes_part(&p.pool, &job);
        }
    }
}

TEST(PoolSleep, jobs_published_around_the_sleep_threshold_all_complete)
{
    // The submitter idles for a varying while between jobs so that jobs land
    // before, during and after the workers' attempts to sleep.
    StartedPool p(4);
    ASSERT_TRUE(p.ok);
    ItemCounts counts(5);
    uint32_t idle = 1;
    for (uint32_t job = 0; job < 600; ++job) {
        idle = idle * 1103515245u + 12345u;
        const uint32_t pauses = (idle >> 8) % 12000;
        for (uint32_t i = 0; i < pauses; ++i) cpu_pause();
        if (job % 50 == 0) {
            Rendezvous all;
            expect_every_thread_takes_part(&p.pool, &all);
        }
        const uint32_t n = 1 + job % 5;
        parallel_for(&p.pool, n, &counts, ItemCounts::run);
        for (uint32_t i = 0; i < n; ++i) ASSERT_EQ(counts.calls[i].exchange(0), 1u) << "job " << job;
    }
    ASSERT_TRUE(p.wait_until_all_workers_sleep()) << "workers still awake after " << kLongestWait.count() << " s";
    for (uint32_t k = 1; k < p.pool.thread_count; ++k) {
        EXPECT_EQ(pending_count(&p.pool.threads[k - 1].wake), 0) << "worker " << k;
    }
}

// Both sides of the handshake on a pool without workers of its own: the test
// thread plays worker 1, another thread plays the submitter.
struct HandshakePool {
    HandshakePool() { created = semaphore_create(&pool.threads[0].wake); }
    ~HandshakePool() { semaphore_destroy(&pool.threads[0].wake); }
    int pending_releases() { return pending_count(&pool.threads[0].wake); }
    WorkerPool pool{};
    bool created = false;
};

TEST(PoolSleep, worker_withdraws_without_waiting_when_news_came_first)
{
    struct Case {
        uint64_t published;
        uint32_t stop;
    } cases[] = {{1, 0}, {0, 1}, {5, 1}};
    for (const Case& c : cases) {
        HandshakePool h;
        ASSERT_TRUE(h.created);
        h.pool.published_sequence = c.published;
        h.pool.stop_requested = c.stop;
        pool_worker_sleep(&h.pool, 1, 0);  // would block forever if it waited
        EXPECT_EQ(h.pool.sleeping_mask.load(), 0u);
        EXPECT_EQ(h.pending_releases(), 0);
    }
}

TEST(PoolSleep, woken_worker_consumes_its_release)
{
    HandshakePool h;
    ASSERT_TRUE(h.created);
    bool worker_never_slept = false;
    std::thread waker([&] {
        const Deadline deadline;
        while ((h.pool.sleeping_mask.load() & 1) == 0) {
            if (deadline.passed()) {
                // Release the worker anyway, so the test ends and fails.
                worker_never_slept = true;
                h.pool.published_sequence = 1;
                semaphore_release(&h.pool.threads[0].wake);
                return;
            }
            std::this_thread::yield();
        }
        h.pool.published_sequence = 1;
        pool_wake_sleepers(&h.pool);
    });
    pool_worker_sleep(&h.pool, 1, 0);
    waker.join();
    ASSERT_FALSE(worker_never_slept) << "the worker did not mark itself asleep within " << kLongestWait.count() << " s";
    EXPECT_EQ(h.pool.sleeping_mask.load(), 0u);
    EXPECT_EQ(h.pending_releases(), 0);
}

TEST(PoolSleep, withdrawing_worker_races_a_waker_without_leaving_a_stale_release)
{
    // With news already published every sleep attempt withdraws. The waker
    // below does what pool_wake_sleepers does, counting the times it took
    // the bit from under a withdrawing worker; the race runs until that has
    // happened often, so the path where the worker must consume the release
    // is certain to run (or, failing the test, until the longest wait).
    HandshakePool h;
    ASSERT_TRUE(h.created);
    h.pool.published_sequence = 1;
    std::atomic<bool> done{false};
    std::atomic<uint32_t> taken{0};
    std::thread waker([&] {
        while (!done.load()) {
            if (h.pool.sleeping_mask.exchange(0) & 1) {
                semaphore_release(&h.pool.threads[0].wake);
                taken.fetch_add(1);
            }
        }
    });
    const Deadline deadline;
    for (uint32_t attempt = 0; (attempt < 10000 || taken.load() < 1000) && !deadline.passed(); ++attempt)
        pool_worker_sleep(&h.pool, 1, 0);
    done = true;
    waker.join();
    EXPECT_GE(taken.load(), 1000u) << "the waker won only " << taken.load() << " races in " << kLongestWait.count()
                                   << " s";
    EXPECT_EQ(h.pool.sleeping_mask.load(), 0u);
    EXPECT_EQ(h.pending_releases(), 0);
}

TEST(PoolLifecycle, start_stop_cycles)
{
    WorkerPool pool{};
    for (uint32_t cycle = 0; cycle < 60; ++cycle) {
        const uint32_t threads = 1 + cycle % 5;
        ASSERT_TRUE(pool_start_with_processors(&pool, threads, kPoolMaxThreads));
        ASSERT_EQ(pool.thread_count, threads);
        if (cycle % 2 == 0) {
            ItemCounts counts(50);
            parallel_for(&pool, counts.count, &counts, ItemCounts::run);
            EXPECT_EQ(counts.first_wrong(), counts.count) << "cycle " << cycle;
        }
        pool_stop(&pool);
        ASSERT_EQ(pool.thread_count, 0u);
    }
}

TEST(PoolLifecycle, stop_joins_sleeping_workers)
{
    for (uint32_t threads : {2u, 14u}) {
        StartedPool p(threads);
        ASSERT_TRUE(p.ok);
        ItemCounts counts(10);
        parallel_for(&p.pool, counts.count, &counts, ItemCounts::run);
        ASSERT_TRUE(p.wait_until_all_workers_sleep()) << "workers still awake after " << kLongestWait.count() << " s";
        pool_stop(&p.pool);
        EXPECT_EQ(p.pool.thread_count, 0u);
        EXPECT_EQ(p.pool.sleeping_mask.load(), 0u);
        for (const PoolThread& t : p.pool.threads) EXPECT_FALSE(t.handle.valid);
    }
}

TEST(PoolLifecycle, stop_on_a_stopped_pool_does_nothing)
{
    WorkerPool never_started{};
    pool_stop(&never_started);
    EXPECT_EQ(never_started.thread_count, 0u);
    EXPECT_EQ(never_started.stop_requested.load(), 0u);

    WorkerPool pool{};
    ASSERT_TRUE(pool_start_with_processors(&pool, 3, kPoolMaxThreads));
    pool_stop(&pool);
    pool_stop(&pool);
    EXPECT_EQ(pool.thread_count, 0u);
}

// Saves the caller's MXCSR and puts it back, whatever the test did to it.
struct CsrGuard {
    CsrGuard() : saved(_mm_getcsr()) {}
    ~CsrGuard() { _mm_setcsr(saved); }
    uint32_t saved;
};

TEST(PoolFloatMode, single_thread_resets_the_callers_mode)
{
    CsrGuard guard;
    WorkerPool pool{};
    ASSERT_TRUE(pool_start(&pool, 1));
    _mm_setcsr(kOddCsr);
    uint32_t csr = 0;
    parallel_for(&pool, 1, &csr,
                 [](void* context, uint32_t, uint32_t) { *static_cast<uint32_t*>(context) = _mm_getcsr(); });
    pool_stop(&pool);
    EXPECT_EQ(csr & ~kCsrFlags, kDefaultCsr);
    EXPECT_NE(csr & 0x1, 0u) << "status flags must be kept";
}

TEST(PoolFloatMode, every_thread_resets_its_mode_before_its_first_item)
{
    CsrGuard guard;
    for (uint32_t threads : {2u, 4u}) {
        StartedPool p(threads);
        ASSERT_TRUE(p.ok);
        // One job leaves an odd mode on every thread, the next one looks at
        // it on entry to each thread's first (and only) item.
        Rendezvous spoil;
        spoil.on_entry = [](Rendezvous*, uint32_t, uint32_t) { _mm_setcsr(kOddCsr); };
        expect_every_thread_takes_part(&p.pool, &spoil);
        Rendezvous look;
        look.on_entry = [](Rendezvous* self, uint32_t item, uint32_t) { self->csr_of_item[item] = _mm_getcsr(); };
        expect_every_thread_takes_part(&p.pool, &look);
        for (uint32_t i = 0; i < threads; ++i) {
            EXPECT_EQ(look.csr_of_item[i] & ~kCsrFlags, kDefaultCsr) << "thread " << look.thread_of_item[i];
            EXPECT_NE(look.csr_of_item[i] & 0x1, 0u) << "status flags must be kept";
        }
    }
}

}  // namespace
