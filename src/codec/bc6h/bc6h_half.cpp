// Single to half conversion. Works on the binary32 pattern, except below
// the normal half range, where one float rounding (in the default rounding
// mode the whole encoder runs in) gives the subnormal units; the result does
// not depend on the processor's half support.
#include "codec/bc6h/bc6h_half_internal.h"

#include <cstring>

#include "simd/isa.h"

inline namespace TAVROLE_ISA {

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
    // Below 2^-14: a half subnormal counts units of 2^-24, the magnitude
    // times 2^24 rounded to the nearest integer, ties to even. Scaling by
    // 2^24 is exact and the result is below 2^10, so adding and taking away
    // 2^23 rounds it in one step (in the default rounding mode, which the
    // encoder runs in). A result of 1024 is the smallest normal half.
    float magnitude;
    std::memcpy(&magnitude, &x, sizeof magnitude);
    const float units = (magnitude * 16777216.0f + 8388608.0f) - 8388608.0f;
    return static_cast<uint16_t>(sign | static_cast<uint16_t>(units));
}

int32_t float_to_half_integer(float f)
{
    const uint16_t h = float_to_half(f);
    return (h & 0x8000u) ? 0 : static_cast<int32_t>(h);
}

int32_t rough_endpoint_channel(float f)
{
    constexpr int32_t kLargestHalf = 31743;
    if (f != f) return 0;
    const int32_t h = float_to_half_integer(f);
    return h > kLargestHalf ? kLargestHalf : h;
}

}  // namespace TAVROLE_ISA
