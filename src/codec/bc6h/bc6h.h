// BC6H block encoder: public entry point. Encodes one 4 x 4 block of linear
// HDR texels as an unsigned half-float BC6H block. Caller: the sky cook and
// the codec harness; safe to call from many threads at once. The encoder is
// compiled once per vector path (simd/simd_path.h); the caller names the
// path, and every path writes the same bytes.
//
// The encoder is split by stage, each with an internal header
// (bc6h_<stage>_internal.h) for the other stages and the tests: half
// conversion (half), the line fit of the rough estimate (line_fit), palettes
// and the palette search (palette), the shape search and refinement
// (search), endpoint tuning (tuning) and the block layout (layout); the
// search driver is bc6h_encoder.cpp. Endpoint pairs are named low (the
// endpoint at palette weight 0, the format's A) and high (weight 64, B).
#pragma once
#include <cstdint>

#include "simd/simd_path.h"

// texels: 16 texels of four floats (R, G, B, ignored), block row-major.
// Only the unsigned variant is produced: with is_signed set, out is filled
// with 16 zero bytes (a valid block that decodes to black in either
// variant) and nothing is encoded. path: the vector path whose kernels run
// (one the processor runs: simd_path_available; for a path the build does
// not hold, the baseline path's kernels run).
void encode_bc6h_block(uint8_t out[16], bool is_signed, const float texels[64], SimdPath path);
