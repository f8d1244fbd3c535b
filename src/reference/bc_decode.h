// Reference decoders of the block formats the tool writes, for tests and
// for the codec harness: BC7 (to RGBA8), BC5 (to two 8-bit channels) and
// unsigned BC6H (to half-float bit patterns).
#pragma once
#include <cstdint>

// rgba: 16 texels x 4 bytes, block row-major.
void decode_bc7_block(const uint8_t block[16], uint8_t rgba[64]);

// xy: 16 texels x 2 bytes (red, green), block row-major.
void decode_bc5_block(const uint8_t block[16], uint8_t xy[32]);

// rgb: 16 texels x 3 half-float bit patterns, block row-major.
void decode_bc6h_block(const uint8_t block[16], uint16_t rgb[48]);

float half_to_float(uint16_t half);
