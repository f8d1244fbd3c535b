// The public BC7 entries: the encoder of the vector path the caller names.
// Each compiled path's kernels live in the namespace of its instruction set
// (simd/isa.h); this file, compiled once for the baseline, only chooses.
#include "codec/bc7/bc7.h"
#include "codec/bc7/bc7_tables_internal.h"

// The encoder of each compiled path (bc7_encoder_internal.h as that path's
// compilation declares it).
#define TAVROLE_BC7_PATH_ENTRY \
    bool bc7_encode_block(uint8_t out[16], const uint8_t texels[64], const Bc7Params& params);

#if defined(TAVROLE_SIMD_PATH_SCALAR)
inline namespace isa_scalar {
TAVROLE_BC7_PATH_ENTRY
}  // namespace isa_scalar
#endif
#if defined(TAVROLE_SIMD_PATH_SSE2)
inline namespace isa_sse2 {
TAVROLE_BC7_PATH_ENTRY
}  // namespace isa_sse2
#endif
#if defined(TAVROLE_SIMD_PATH_AVX2)
inline namespace isa_avx2 {
TAVROLE_BC7_PATH_ENTRY
}  // namespace isa_avx2
#endif

void bc7_init_tables()
{
    bc7_tables();
}

bool bc7_encode_block(uint8_t out[16], const uint8_t texels[64], const Bc7Params& params, SimdPath path)
{
#if defined(TAVROLE_SIMD_PATH_AVX2)
    if (path == SimdPath::avx2) return isa_avx2::bc7_encode_block(out, texels, params);
#endif
#if defined(TAVROLE_SIMD_PATH_SCALAR)
    if (path == SimdPath::scalar) return isa_scalar::bc7_encode_block(out, texels, params);
#endif
#if defined(TAVROLE_SIMD_PATH_SSE2)
    return isa_sse2::bc7_encode_block(out, texels, params);
#else
    return isa_scalar::bc7_encode_block(out, texels, params);
#endif
}
