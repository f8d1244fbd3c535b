// BC7 block writer: turns a chosen solution (mode, partition, endpoints,
// p-bits, selectors) into the 16-byte block layout of any of the eight
// modes. Called by the block encoder once per block.
#pragma once
#include <cstdint>

#include "simd/isa.h"

inline namespace TAVROLE_ISA {

struct Bc7BlockSolution {
    uint32_t mode;
    uint32_t partition;           // modes 0, 1, 2, 3, 7; else 0
    uint8_t selectors[16];        // colour index of texels 0..15
    uint8_t alpha_selectors[16];  // alpha index of texels 0..15 (modes 4, 5)
    uint8_t low[3][4];            // per subset, at the mode's precision, without p-bit
    uint8_t high[3][4];
    uint32_t pbits[3][2];     // low, high per subset; shared p-bit: the first
    uint32_t rotation;        // modes 4, 5
    uint32_t index_selector;  // mode 4
};

// Normalises the solution so that every anchor index has a clear top bit
// (exchanging endpoints and complementing indices where needed), then packs
// it. The solution is taken by value because normalising changes it.
void write_bc7_block(uint8_t out[16], Bc7BlockSolution solution);

}  // namespace TAVROLE_ISA
