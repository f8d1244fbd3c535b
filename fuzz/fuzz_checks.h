// The fuzz targets' invariant check and input files. A broken invariant
// aborts with its name, so that libFuzzer keeps the input that broke it;
// so does a file that cannot be written, which would make the run
// meaningless.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fixtures.h"

// Aborts, naming the invariant, unless condition holds.
inline void require(bool condition, const char* what)
{
    if (condition) return;
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

// Creates or replaces the file with exactly these bytes, or aborts.
inline void write_input(const std::string& path, const std::string& bytes)
{
    if (!write_file(path, bytes)) std::abort();
}

// The same for size bytes at data.
inline void write_input(const std::string& path, const uint8_t* data, size_t size)
{
    write_input(path, std::string(reinterpret_cast<const char*>(data), size));
}
