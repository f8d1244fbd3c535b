// Linux/x86-64 implementation of threads, semaphores and the float control.
#include "platform/threads.h"

#include <cerrno>
#include <sched.h>
#include <xmmintrin.h>

bool thread_create(PlatformThread* thread, PlatformThreadEntry entry, void* argument)
{
    thread->valid = pthread_create(&thread->handle, nullptr, entry, argument) == 0;
    return thread->valid;
}

void thread_join(PlatformThread* thread)
{
    if (!thread->valid) return;
    pthread_join(thread->handle, nullptr);
    thread->valid = false;
}

bool semaphore_create(BinarySemaphore* semaphore)
{
    semaphore->valid = sem_init(&semaphore->sem, 0, 0) == 0;
    return semaphore->valid;
}

void semaphore_release(BinarySemaphore* semaphore)
{
    sem_post(&semaphore->sem);
}

void semaphore_wait(BinarySemaphore* semaphore)
{
    while (sem_wait(&semaphore->sem) != 0 && errno == EINTR) {
    }
}

void semaphore_destroy(BinarySemaphore* semaphore)
{
    if (!semaphore->valid) return;
    sem_destroy(&semaphore->sem);
    semaphore->valid = false;
}

uint32_t affinity_cpu_count()
{
    // The kernel refuses a mask smaller than its own, so grow the set until
    // it fits rather than fail on machines with more than 1024 processors.
    for (int processors = CPU_SETSIZE; processors <= (1 << 20); processors *= 2) {
        cpu_set_t* set = CPU_ALLOC(processors);
        if (set == nullptr) return 0;
        const size_t size = CPU_ALLOC_SIZE(processors);
        CPU_ZERO_S(size, set);
        if (sched_getaffinity(0, size, set) == 0) {
            const int count = CPU_COUNT_S(size, set);
            CPU_FREE(set);
            return static_cast<uint32_t>(count);
        }
        const int error = errno;
        CPU_FREE(set);
        if (error != EINVAL) return 0;
    }
    return 0;
}

void cpu_pause()
{
    _mm_pause();
}

void set_default_float_mode()
{
    // MXCSR: flags in bits 0-5, DAZ bit 6, exception masks bits 7-12,
    // rounding bits 13-14, FTZ bit 15.
    const unsigned int current = _mm_getcsr();
    const unsigned int wanted = (current & 0x3Fu) | 0x1F80u;
    if (current != wanted) _mm_setcsr(wanted);
}
