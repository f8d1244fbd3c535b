// The probes of the compiled vector paths, each in the namespace of its
// instruction set (simd/isa.h); this file, compiled for the baseline, only
// hands them out.
#include "simd_probe.h"

#define TAVROLE_PROBE_ENTRY                                                                                            \
    void run_simd_probe(SimdProbeOp op, int width, int shift, const uint32_t* a, const uint32_t* b, const uint32_t* c, \
                        uint32_t* out, int count);

#if defined(TAVROLE_SIMD_PATH_SCALAR)
inline namespace isa_scalar {
TAVROLE_PROBE_ENTRY
}  // namespace isa_scalar
#endif
#if defined(TAVROLE_SIMD_PATH_SSE2)
inline namespace isa_sse2 {
TAVROLE_PROBE_ENTRY
}  // namespace isa_sse2
#endif
#if defined(TAVROLE_SIMD_PATH_AVX2)
inline namespace isa_avx2 {
TAVROLE_PROBE_ENTRY
}  // namespace isa_avx2
#endif

SimdProbeFn simd_probe_of(SimdPath path)
{
    switch (path) {
#if defined(TAVROLE_SIMD_PATH_SCALAR)
    case SimdPath::scalar: return isa_scalar::run_simd_probe;
#endif
#if defined(TAVROLE_SIMD_PATH_SSE2)
    case SimdPath::sse2: return isa_sse2::run_simd_probe;
#endif
#if defined(TAVROLE_SIMD_PATH_AVX2)
    case SimdPath::avx2: return isa_avx2::run_simd_probe;
#endif
    default: return nullptr;
    }
}
