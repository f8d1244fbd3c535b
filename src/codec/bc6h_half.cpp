// Bit-level single to half conversion. Works on the binary32 pattern so the
// result does not depend on the processor's half support or its rounding mode.
#include "codec/bc6h_half.h"

#include <cstring>

uint16_t float_to_half(float f)
{
    uint32_t x;
    std::memcpy(&x, &f, sizeof x);
    const uint16_t sign = static_cast<uint16_t>((x >> 16) & 0x8000u);
    x &= 0x7FFFFFFFu;

    if (x > 0x7F800000u) return static_cast<uint16_t>(sign | 0x7E00u);
    // 65520 is half-way between the largest half (65504) and 2^16; the tie
    // goes to the even neighbour, which is past the range.
    if (x >= 0x477FF000u) return static_cast<uint16_t>(sign | 0x7C00u);
    if (x >= 0x38800000u) {
        // Normal half: rebias the exponent, round the 13 dropped mantissa bits.
        const uint32_t rounded = x + 0x0FFFu + ((x >> 13) & 1u);
        return static_cast<uint16_t>(sign | ((rounded - 0x38000000u) >> 13));
    }
    // Below 2^-14: a half subnormal counts units of 2^-24. The value is
    // mantissa * 2^(exponent - 150), so it is mantissa >> (126 - exponent)
    // units; binary32 subnormals are far below half a unit.
    const uint32_t exponent = x >> 23;
    if (exponent < 102) return sign;
    const uint32_t mantissa = (x & 0x7FFFFFu) | 0x800000u;
    const uint32_t shift = 126u - exponent;
    uint32_t units = mantissa >> shift;
    const uint32_t rest = mantissa & ((1u << shift) - 1u);
    const uint32_t half = 1u << (shift - 1u);
    if (rest > half || (rest == half && (units & 1u))) ++units;
    return static_cast<uint16_t>(sign | units);
}

int32_t float_to_half_integer(float f)
{
    const uint16_t h = float_to_half(f);
    return (h & 0x8000u) ? 0 : static_cast<int32_t>(h);
}
