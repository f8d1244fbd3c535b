// The public BC6H entry: the encoder of the vector path the caller names.
// Each compiled path's kernels live in the namespace of its instruction set
// (simd/isa.h); this file, compiled once for the baseline, only chooses.
#include "codec/bc6h/bc6h.h"

// The entry of each compiled path (bc6h_search_internal.h as that path's
// compilation declares it).
#define TAVROLE_BC6H_PATH_ENTRIES void encode_bc6h_block(uint8_t out[16], bool is_signed, const float texels[64]);

#if defined(TAVROLE_SIMD_PATH_SCALAR)
inline namespace isa_scalar {
TAVROLE_BC6H_PATH_ENTRIES
}  // namespace isa_scalar
#endif
#if defined(TAVROLE_SIMD_PATH_SSE2)
inline namespace isa_sse2 {
TAVROLE_BC6H_PATH_ENTRIES
}  // namespace isa_sse2
#endif
#if defined(TAVROLE_SIMD_PATH_AVX2)
inline namespace isa_avx2 {
TAVROLE_BC6H_PATH_ENTRIES
}  // namespace isa_avx2
#endif

void encode_bc6h_block(uint8_t out[16], bool is_signed, const float texels[64], SimdPath path)
{
#if defined(TAVROLE_SIMD_PATH_AVX2)
    if (path == SimdPath::avx2) return isa_avx2::encode_bc6h_block(out, is_signed, texels);
#endif
#if defined(TAVROLE_SIMD_PATH_SCALAR)
    if (path == SimdPath::scalar) return isa_scalar::encode_bc6h_block(out, is_signed, texels);
#endif
#if defined(TAVROLE_SIMD_PATH_SSE2)
    isa_sse2::encode_bc6h_block(out, is_signed, texels);
#else
    isa_scalar::encode_bc6h_block(out, is_signed, texels);
#endif
}
