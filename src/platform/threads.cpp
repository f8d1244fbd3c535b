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
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 0;
    return static_cast<uint32_t>(CPU_COUNT(&set));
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
