// The vector paths of a build and the one a run takes. The codec kernels
// are compiled once per path (cmake/simd_paths.cmake: plain scalar, SSE2,
// AVX2); the program asks fastest_simd_path() once at start-up and passes
// the answer down to the encoders as a value, which call the kernels of that
// path. Every path gives the same bytes. Callers: the program entries, the
// codec harness, tests and benchmarks.
#pragma once
#include <cstdint>

enum class SimdPath : uint8_t { scalar, sse2, avx2 };

constexpr int kSimdPathCount = 3;

// The paths in order, slowest first, for loops over them.
constexpr SimdPath kSimdPaths[kSimdPathCount] = {SimdPath::scalar, SimdPath::sse2, SimdPath::avx2};

// True when the build holds the path's kernels (cmake/simd_paths.cmake: the
// options TAVROLE_SIMD_MAX and TAVROLE_SIMD_SCALAR decide, and sanitizer
// builds hold the baseline path alone). The baseline path, SSE2 on x86-64,
// is always there.
bool simd_path_compiled(SimdPath path);

// True when the path is compiled in and this processor and its operating
// system can run it (AVX2 needs the instructions and the OS saving the
// 256-bit registers).
bool simd_path_available(SimdPath path);

// The fastest available path: AVX2, else SSE2, else scalar (the baseline of
// a build for another processor or of TAVROLE_SIMD_SCALAR). Reads the
// processor each call; ask once and keep the answer.
SimdPath fastest_simd_path();

// "scalar", "sse2" or "avx2".
const char* simd_path_name(SimdPath path);

// The path of that name into *path; false (and *path unchanged) for any
// other text.
bool simd_path_from_name(const char* name, SimdPath* path);
