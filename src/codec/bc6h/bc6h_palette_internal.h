// BC6H palettes and the palette search: endpoint quantisation and the
// decoder's unquantisation, the rough and the quantised palette of one
// region, and the per-texel index search with its early stop.
// Callers: the BC6H search (estimate, index choice) and the endpoint tuning.
//
// All errors are squared distances between half patterns read as integers,
// computed in single precision: each channel difference is converted to
// float, squared and summed as (r + g) + b; a region's error is the running
// sum of its members' errors in texel order.
#pragma once
#include <cstdint>

#include "simd/isa.h"
#include "simd/simd.h"

inline namespace TAVROLE_ISA {

// A region's integer pixels in member (increasing texel) order, held as
// floats: every value is an integer below 2^16, so float differences are the
// integer differences exactly.
struct Bc6hRegionPixels {
    alignas(16) float channel[3][16];
    uint8_t members[16];  // texel number of each member
    int count;
};

// Palette entries of one region per channel, as floats (integers below 2^16).
struct Bc6hPalette {
    alignas(16) float entry[3][16];
    int count;  // 8 or 16
};

// Endpoint channel v (0..31743) at precision n.
inline int32_t quantise_endpoint(int32_t v, int n)
{
    if (n >= 15) return v;
    return (v << n) / 31744;
}

// The decoder's unsigned unquantisation of v at precision n.
inline int32_t unquantise_endpoint(int32_t v, int n)
{
    if (n >= 15) return v;
    if (v == 0) return 0;
    if (v == (1 << n) - 1) return 65535;
    return ((v << 16) + 32768) >> n;
}

// Interpolation weights of a palette with count entries (8 or 16).
const int32_t* bc6h_weights(int count);

// The same weights as floats, for the four-lane palette arithmetic: the
// weight of the low endpoint (64 - w) and of the high endpoint (w).
struct Bc6hFloatWeights {
    alignas(16) float low[16];
    alignas(16) float high[16];
};

const Bc6hFloatWeights& bc6h_float_weights(int count);

// Palette of the rough estimate: endpoints interpolated in half-bit space,
// without unquantisation or the final scaling. low is the endpoint at
// weight 0 (the format's A), high the one at weight 64 (B).
void build_rough_palette(const int32_t low[3], const int32_t high[3], int count, Bc6hPalette* palette);

// The decoder's palette for quantised endpoints low, high at precision n.
void build_quantised_palette(const int32_t low[3], const int32_t high[3], int n, int count, Bc6hPalette* palette);

// Sets channel c of every entry as the decoder would for unquantised channel
// values of the low and high endpoints; the other channels stay as they are.
void set_palette_channel(Bc6hPalette* palette, int c, int32_t unquantised_low, int32_t unquantised_high);

// The index the palette search gives one pixel (channels as floats).
int pixel_palette_index(const Bc6hPalette& palette, const float pixel[3]);

// Below this every integer is a float, and so is the sum of two such floats
// that stays below it.
constexpr float kBc6hExactIntegers = 16777216.0f;  // 2^24

// The members' errors (count of them, in 4 * kGroups slots, 16-byte
// aligned) summed as a running sum in member order. The errors are
// non-negative, so when a sum made in any order stays below 2^24, every
// error and every partial sum in any order was an integer below 2^24 (an
// error of 2^24 or more would have carried the sum that far, and a distance
// whose terms are below 2^24 is an integer made exactly), so every order
// gives that same sum and the lanes add in a tree. Otherwise they add one by
// one.
template <int kGroups>
TAVROLE_SIMD_INLINE float member_error_sum(const float* errors, int count)
{
    vfloat4 total = vfloat4::zero();
    for (int g = 0; g < kGroups; ++g)
        total = total + keep_where(~lanes_past(count, 4 * g), vfloat4::load(errors + 4 * g));
    const float sum = hadd(total);
    if (sum < kBc6hExactIntegers) return sum;
    float ordered = 0.0f;
    for (int m = 0; m < count; ++m) ordered += errors[m];
    return ordered;
}

// Sum over the members of each one's palette error: entry 0, then upward
// while the error is above 0, stopping at the first entry that is worse; a
// tie keeps the lower index. indices (per member, may be null) receive the
// chosen entries. limit is kept for callers that only need to know whether
// the sum reaches it: the result is exact whenever it is below limit, and at
// least limit otherwise (at present the whole sum is always made). Pass
// INFINITY to get every index.
float region_palette_error(const Bc6hRegionPixels& pixels, const Bc6hPalette& palette, float limit, uint8_t* indices);

}  // namespace TAVROLE_ISA
