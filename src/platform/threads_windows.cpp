// Windows (x86-64) implementation of threads, semaphores, the processor
// count and the float control, with the Win32 calls.
#include "platform/threads.h"

#include <xmmintrin.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace {

// The Win32 thread procedure: runs the entry kept in the PlatformThread.
DWORD WINAPI thread_start(LPVOID parameter)
{
    PlatformThread* thread = static_cast<PlatformThread*>(parameter);
    thread->entry(thread->argument);
    return 0;
}

}  // namespace

bool thread_create(PlatformThread* thread, PlatformThreadEntry entry, void* argument)
{
    thread->entry = entry;
    thread->argument = argument;
    thread->handle = CreateThread(nullptr, 0, thread_start, thread, 0, nullptr);
    thread->valid = thread->handle != nullptr;
    return thread->valid;
}

void thread_join(PlatformThread* thread)
{
    if (!thread->valid) return;
    WaitForSingleObject(thread->handle, INFINITE);
    CloseHandle(thread->handle);
    thread->valid = false;
}

bool semaphore_create(BinarySemaphore* semaphore)
{
    semaphore->handle = CreateSemaphoreW(nullptr, 0, 1, nullptr);
    semaphore->valid = semaphore->handle != nullptr;
    return semaphore->valid;
}

void semaphore_release(BinarySemaphore* semaphore)
{
    ReleaseSemaphore(semaphore->handle, 1, nullptr);
}

void semaphore_wait(BinarySemaphore* semaphore)
{
    WaitForSingleObject(semaphore->handle, INFINITE);
}

void semaphore_destroy(BinarySemaphore* semaphore)
{
    if (!semaphore->valid) return;
    CloseHandle(semaphore->handle);
    semaphore->valid = false;
}

uint32_t affinity_cpu_count()
{
    // The mask covers the process's processor group, at most 64 processors.
    DWORD_PTR process_mask = 0;
    DWORD_PTR system_mask = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask)) return 0;
    return static_cast<uint32_t>(__builtin_popcountll(static_cast<unsigned long long>(process_mask)));
}

void cpu_pause()
{
    _mm_pause();
}

void set_default_float_mode()
{
    // MXCSR: flags in bits 0-5, DAZ bit 6, exception masks bits 7-12,
    // rounding bits 13-14, FTZ bit 15. Float arithmetic is SSE only, so the
    // x87 control word plays no part.
    const unsigned int current = _mm_getcsr();
    const unsigned int wanted = (current & 0x3Fu) | 0x1F80u;
    if (current != wanted) _mm_setcsr(wanted);
}
