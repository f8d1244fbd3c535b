// Owners for the resources a function holds only while it runs: heap
// buffers from malloc and C streams. Each releases its resource when it goes
// out of scope, so a function can return at its first failure without a
// chain of frees and closes; results still travel as bool plus the error
// line. Buffers stay malloc'ed because some leave their owner for C
// libraries that free them (libzip entries, the stb and panorama buffers).
// Callers: the path services, the cooks and the level commands.
#pragma once
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/memory.h"

struct FreeDeleter {
    void operator()(void* block) const { std::free(block); }
};

// A malloc'ed array of T, freed with free.
template <typename T>
using HeapBuffer = std::unique_ptr<T[], FreeDeleter>;

// malloc of count elements of T (uninitialised); null when it fails or the
// byte count would overflow.
template <typename T>
HeapBuffer<T> allocate_buffer(size_t count)
{
    if (count > SIZE_MAX / sizeof(T)) return HeapBuffer<T>();
    return HeapBuffer<T>(static_cast<T*>(std::malloc(count * sizeof(T))));
}

// allocate_buffer for a large working buffer (see platform/memory.h).
template <typename T>
HeapBuffer<T> allocate_large_buffer(size_t count)
{
    if (count > SIZE_MAX / sizeof(T)) return HeapBuffer<T>();
    return HeapBuffer<T>(static_cast<T*>(allocate_large_block(count * sizeof(T))));
}

struct StreamCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};

// An open C stream, closed at the end of its scope. Writers close it with
// close_stream instead, since a failed close means a failed write.
using OwnedStream = std::unique_ptr<FILE, StreamCloser>;

// Closes the stream now; true when it was open and closed without error.
inline bool close_stream(OwnedStream& stream)
{
    FILE* file = stream.release();
    return file != nullptr && std::fclose(file) == 0;
}
