// The seeded pseudo-random generator of the tests and benchmarks: a 64-bit
// linear congruential generator whose high bits give the values, so every
// seed makes the same inputs on every machine.
#pragma once
#include <cstdint>

struct Random {
    uint64_t state;

    uint32_t next()
    {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<uint32_t>(state >> 33);
    }
    // 0 .. 1 - 2^-24 from the top 24 of the 31 bits.
    float uniform() { return static_cast<float>(next() >> 8) * (1.0f / 16777216.0f); }
    // 0 .. 1 - 2^-24 from the low 24 bits.
    float unit() { return static_cast<float>(next() & 0xFFFFFF) / 16777216.0f; }
    float range(float lo, float hi) { return lo + (hi - lo) * uniform(); }
    // lo .. hi, both included.
    int range(int lo, int hi) { return lo + static_cast<int>(next() % static_cast<uint32_t>(hi - lo + 1)); }
    // 0 .. n - 1.
    int32_t below(int32_t n) { return static_cast<int32_t>(next() % static_cast<uint32_t>(n)); }
    uint8_t byte() { return static_cast<uint8_t>(next() >> 7); }
};
