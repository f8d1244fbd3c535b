// Threads, binary semaphores, processor count, pause hint and the floating-
// point control of the host (x86-64 Linux with pthreads, or 64-bit Windows).
// Caller: the worker pool.
#pragma once
#include <cstdint>
#ifndef _WIN32
#include <pthread.h>
#include <semaphore.h>
#endif

using PlatformThreadEntry = void* (*)(void*);

// A thread handle; on Windows it also keeps the entry and its argument,
// which the Win32 thread procedure (another signature) passes on. Must stay
// at one address from thread_create to thread_join.
struct PlatformThread {
#ifdef _WIN32
    void* handle;
    PlatformThreadEntry entry;
    void* argument;
#else
    pthread_t handle;
#endif
    bool valid;
};

// Binary semaphore: initial count 0, maximum count 1, released by one.
struct BinarySemaphore {
#ifdef _WIN32
    void* handle;
#else
    sem_t sem;
#endif
    bool valid;
};

// Starts entry(argument) on a new thread with the default stack size.
bool thread_create(PlatformThread* thread, PlatformThreadEntry entry, void* argument);
// Waits for the thread to end, without a time-out, and releases its handle.
void thread_join(PlatformThread* thread);

// Creates the semaphore with count 0; false on failure.
bool semaphore_create(BinarySemaphore* semaphore);
// Raises the count by one.
void semaphore_release(BinarySemaphore* semaphore);
// Waits, without a time-out, until the count is above 0, then lowers it by one.
void semaphore_wait(BinarySemaphore* semaphore);
// Releases a created semaphore; does nothing for one that failed.
void semaphore_destroy(BinarySemaphore* semaphore);

// Number of processors in the process's affinity mask; 0 when it cannot be read.
uint32_t affinity_cpu_count();

// The processor's spin-wait hint.
void cpu_pause();

// Puts the calling thread's floating-point control into the default state:
// round to nearest, all exceptions masked, no flush-to-zero, no
// denormals-are-zero; status flags are kept. Writes only when it differs.
void set_default_float_mode();
