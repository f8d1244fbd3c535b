// Preconditions: TAVROLE_EXPECT(condition) states what a function's caller
// must guarantee (pointers present, counts in range, buffers large enough).
// In debug, sanitizer and fuzz builds a broken precondition stops the
// program at once with the file, line and condition on standard error, so
// the fault shows where it is made rather than where it does harm; in
// release builds the check is compiled out and costs nothing.
// Callers: every layer, at the top of functions with such conditions.
#pragma once

#if !defined(NDEBUG) || defined(TAVROLE_CHECKS)

#include <cstdio>
#include <cstdlib>

// Prints the broken precondition and aborts.
[[noreturn]] inline void tavrole_expect_failed(const char* file, int line, const char* condition)
{
    std::fprintf(stderr, "%s:%d: precondition failed: %s\n", file, line, condition);
    std::abort();
}

#define TAVROLE_EXPECT(condition) \
    ((condition) ? static_cast<void>(0) : tavrole_expect_failed(__FILE__, __LINE__, #condition))

#else

#define TAVROLE_EXPECT(condition) static_cast<void>(0)

#endif
