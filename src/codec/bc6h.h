// BC6H block encoder: public entry point. Encodes one 4 x 4 block of linear
// HDR texels as an unsigned half-float BC6H block. Caller: the sky cook and
// the codec harness; safe to call from many threads at once.
#pragma once
#include <cstdint>

// texels: 16 texels of four floats (R, G, B, ignored), block row-major.
void encode_bc6h_block(uint8_t out[16], bool is_signed, const float texels[64]);
