// BC7 one-colour encodings of modes 1 and 7: the endpoints and p-bits whose
// palette entry at one fixed index comes closest to a single colour, read
// from the exhaustive one-colour tables, with every selector at that index.
// Called by optimize_subset (bc7_optimizer.cpp) for a subset of one colour
// and for the rounded mean of any subset of modes 1 and 7.
#pragma once
#include <cstdint>

#include "codec/bc7/bc7_optimizer_internal.h"
#include "simd/isa.h"

inline namespace TAVROLE_ISA {

// Mode 1: writes the endpoints, the shared p-bit and the error of colour
// (r, g, b) into result and every selector (2) into selectors; returns the
// error over the subset's texels.
uint64_t one_color_mode1(const Bc7SubsetSetup& setup, Bc7SubsetResult& result, uint32_t r, uint32_t g, uint32_t b,
                         uint8_t* selectors);

// Mode 7: the same for colour (r, g, b, a) with both p-bits and selector 1.
uint64_t one_color_mode7(const Bc7SubsetSetup& setup, Bc7SubsetResult& result, uint32_t r, uint32_t g, uint32_t b,
                         uint32_t a, uint8_t* selectors);

}  // namespace TAVROLE_ISA
