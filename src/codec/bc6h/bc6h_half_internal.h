// Single to half precision conversion for the BC6H encoder: the encoder
// measures every error between 16-bit half patterns read as integers.
// Caller: the BC6H search (input pixels and rough endpoints) and the tests.
#pragma once
#include <cstdint>

#include "simd/isa.h"

inline namespace TAVROLE_ISA {

// IEEE 754 binary16 pattern of f: one correctly rounded step (nearest, ties
// to even), overflow to infinity, half subnormals below the normal range,
// zero of the same sign when even those round away. NaN gives a quiet NaN.
uint16_t float_to_half(float f);

// The encoder's integer pixel of f: its half pattern read as a non-negative
// integer, with every pattern that has the sign bit set (negative values,
// minus zero) taken as 0.
int32_t float_to_half_integer(float f);

// A rough endpoint channel from a line-fit result: its integer pixel,
// clamped to the largest finite half (0x7BFF), so that rough endpoints never
// name infinity. Any NaN gives 0, whatever its sign: the fit of texels that
// hold NaN or infinities can end in a NaN whose sign the arithmetic does not
// fix (a compiler may swap the operands of an addition), and the block must
// not depend on the build.
int32_t rough_endpoint_channel(float f);

}  // namespace TAVROLE_ISA
