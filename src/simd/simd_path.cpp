// Which vector paths the build holds and which this processor can run. The
// processor is asked through CPUID and XGETBV: AVX2 counts only when the
// operating system saves the 256-bit registers on a context switch.
#include "simd/simd_path.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace {

#if defined(__x86_64__) || defined(__i386__)

// Bits of CPUID leaf 1 (ECX) and leaf 7 sub-leaf 0 (EBX).
constexpr uint32_t kSse3 = 1u << 0, kSsse3 = 1u << 9, kSse41 = 1u << 19, kSse42 = 1u << 20, kPopcnt = 1u << 23,
                   kOsxsave = 1u << 27, kAvx = 1u << 28;
constexpr uint32_t kAvx2 = 1u << 5;
// XCR0: the OS saves the SSE (bit 1) and AVX (bit 2) register state.
constexpr uint32_t kXmmYmmState = 0x6u;

uint32_t read_xcr0()
{
    uint32_t low, high;
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return low;
}

bool processor_runs_avx2()
{
    unsigned eax, ebx, ecx, edx;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
    // -mavx2 also enables SSE3 to SSE4.2 and POPCNT.
    const uint32_t needed = kSse3 | kSsse3 | kSse41 | kSse42 | kPopcnt | kOsxsave | kAvx;
    if ((ecx & needed) != needed) return false;
    if ((read_xcr0() & kXmmYmmState) != kXmmYmmState) return false;
    if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
    return (ebx & kAvx2) != 0;
}

#else

bool processor_runs_avx2()
{
    return false;
}

#endif

}  // namespace

bool simd_path_compiled(SimdPath path)
{
    switch (path) {
#if defined(TAVROLE_SIMD_PATH_SCALAR)
    case SimdPath::scalar: return true;
#endif
#if defined(TAVROLE_SIMD_PATH_SSE2)
    case SimdPath::sse2: return true;
#endif
#if defined(TAVROLE_SIMD_PATH_AVX2)
    case SimdPath::avx2: return true;
#endif
    default: return false;
    }
}

bool simd_path_available(SimdPath path)
{
    if (!simd_path_compiled(path)) return false;
    return path != SimdPath::avx2 || processor_runs_avx2();
}

SimdPath fastest_simd_path()
{
    if (simd_path_available(SimdPath::avx2)) return SimdPath::avx2;
    if (simd_path_compiled(SimdPath::sse2)) return SimdPath::sse2;
    return SimdPath::scalar;
}

const char* simd_path_name(SimdPath path)
{
    switch (path) {
    case SimdPath::scalar: return "scalar";
    case SimdPath::sse2: return "sse2";
    case SimdPath::avx2: return "avx2";
    }
    return "unknown";
}

bool simd_path_from_name(const char* name, SimdPath* path)
{
    for (SimdPath p : kSimdPaths) {
        if (std::strcmp(name, simd_path_name(p)) == 0) {
            *path = p;
            return true;
        }
    }
    return false;
}
