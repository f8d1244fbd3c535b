// Threads, binary semaphores, processor count, pause hint and the floating-
// point control of the host (Linux, x86-64). Caller: the worker pool.
#pragma once
#include <cstdint>
#include <pthread.h>
#include <semaphore.h>

struct PlatformThread {
    pthread_t handle;
    bool valid;
};

// Binary semaphore: initial count 0, maximum count 1, released by one.
struct BinarySemaphore {
    sem_t sem;
    bool valid;
};

using PlatformThreadEntry = void* (*)(void*);

bool thread_create(PlatformThread* thread, PlatformThreadEntry entry, void* argument);
void thread_join(PlatformThread* thread);

bool semaphore_create(BinarySemaphore* semaphore);
void semaphore_release(BinarySemaphore* semaphore);
void semaphore_wait(BinarySemaphore* semaphore);
void semaphore_destroy(BinarySemaphore* semaphore);

// Number of processors in the process's affinity mask; 0 when it cannot be read.
uint32_t affinity_cpu_count();

// The processor's spin-wait hint.
void cpu_pause();

// Puts the calling thread's floating-point control into the default state:
// round to nearest, all exceptions masked, no flush-to-zero, no
// denormals-are-zero; status flags are kept. Writes only when it differs.
void set_default_float_mode();
