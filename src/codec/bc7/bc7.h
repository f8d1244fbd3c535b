// BC7 block encoder: public entry points. Encodes one 4 x 4 block of RGBA8
// texels with modes 1, 5, 6 and 7. Callers: the material cook and the codec
// harness. The lookup tables are built on first use.
//
// The encoder is compiled once per vector path (simd/simd_path.h); the
// caller names the path, and every path writes the same bytes. Within the
// codec and its tests, bc7_encoder_internal.h declares the encoder of the
// path a file is compiled for.
#pragma once
#include <cstdint>

#include "simd/simd_path.h"

struct Bc7Params {
    uint32_t enabled_modes;
    uint32_t partition_limit;
    uint32_t channel_weights[4];
    uint32_t search_level;
    bool luma_chroma_metric;
    bool least_squares_refit;
    bool partition_prefilter;
    bool always_alpha_path;
    bool use_fixed_selectors;
    uint8_t fixed_selectors[16];
    bool coarse_mode6_endpoints;
    bool mode1_pbit_from_brightness;
    float pbit_one_factor;
    float mode1_factor;
    float mode5_factor;
    float mode6_factor;
    float mode7_factor;
    float early_partition_factor;
};

// Builds the process-wide lookup tables (shared by every vector path) now
// rather than on the first block that needs them; later calls return at
// once. Optional.
void bc7_init_tables();

// Encodes 16 RGBA texels (block row-major, 4 bytes each) into out with the
// kernels of path (one the processor runs: simd_path_available; for a path
// the build does not hold, the baseline path's kernels run). Returns
// true when the alpha path was taken (some alpha below 255, or
// always_alpha_path). Writes all 16 bytes, except on the alpha path with
// modes 5, 6 and 7 all disabled, where out is left as it was; an opaque block
// with neither mode 6 nor mode 1 available gets a block without a mode bit
// (decodes to zero). Re-entrant; reads only the tables and params.
bool bc7_encode_block(uint8_t out[16], const uint8_t texels[64], const Bc7Params& params, SimdPath path);
