// BC6H block layout: the format tables (modes with their header bit layout,
// the 32 two-region shapes, region 1 anchors, interpolation weights) and the
// block writer that packs endpoints, shape and indices into 128 bits.
// Caller: the BC6H search (bc6h_search.cpp, bc6h_encoder.cpp) and the tests.
//
// The tables are generated from formats/bc6h.json by
// scripts/gen_bc6h_layout.py; the header bit list of every mode is taken
// verbatim, so odd layouts such as the reversed rw[10:15] of the 16-bit mode
// need no special code here.
#pragma once
#include <cstdint>

#include "simd/isa.h"

inline namespace TAVROLE_ISA {

// Values a header bit can come from: the mode code, the shape number and the
// twelve endpoint channels, endpoint by endpoint (w, x, y, z), then r, g, b.
enum Bc6hField : uint8_t {
    kBc6hField_m,
    kBc6hField_d,
    kBc6hField_rw,
    kBc6hField_gw,
    kBc6hField_bw,
    kBc6hField_rx,
    kBc6hField_gx,
    kBc6hField_bx,
    kBc6hField_ry,
    kBc6hField_gy,
    kBc6hField_by,
    kBc6hField_rz,
    kBc6hField_gz,
    kBc6hField_bz,
    kBc6hFieldCount
};

struct Bc6hHeaderBit {
    uint8_t field;  // Bc6hField
    uint8_t bit;    // bit of that value stored at this block bit
};

// One mode of the format; kBc6hModes[row] is mode row + 1 of the format's
// own numbering.
struct Bc6hMode {
    uint8_t mode_value;     // the mode code as read from the block, low bit first
    uint8_t mode_bits;      // 2 or 5
    uint8_t regions;        // 1 or 2
    bool transformed;       // x, y, z stored as differences from w
    uint8_t index_bits;     // 3 (two regions) or 4 (one region)
    uint8_t endpoint_bits;  // base precision
    uint8_t delta_bits[3];  // stored width of x, y, z per channel
    uint8_t header_bit_count;
    Bc6hHeaderBit header_bits[82];  // header_bits[i] is block bit i
};

#include "codec/bc6h/bc6h_layout_tables.inc"

// Writes one block. endpoints[e][c]: endpoint e (w, x, y, z) channel c, as
// stored: w absolute, x, y, z as differences in transformed modes (only
// their low bits are kept). indices: one per texel; anchor indices must have
// their top bit clear. shape is ignored by one-region modes.
void write_bc6h_block(uint8_t out[16], int row, int shape, const int32_t endpoints[4][3], const uint8_t indices[16]);

}  // namespace TAVROLE_ISA
