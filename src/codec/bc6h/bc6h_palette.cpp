// Palettes and the early-stop palette search of the BC6H encoder, four or
// eight texels at a time.
#include "codec/bc6h/bc6h_palette_internal.h"

#include "codec/bc6h/bc6h_layout_internal.h"
#include "simd/simd.h"

inline namespace TAVROLE_ISA {

namespace {

constexpr Bc6hFloatWeights make_float_weights(const int32_t* w, int count)
{
    Bc6hFloatWeights f = {};
    for (int j = 0; j < count; ++j) {
        f.low[j] = static_cast<float>(64 - w[j]);
        f.high[j] = static_cast<float>(w[j]);
    }
    return f;
}

constexpr Bc6hFloatWeights kWeights3 = make_float_weights(kBc6hWeights3, 8);
constexpr Bc6hFloatWeights kWeights4 = make_float_weights(kBc6hWeights4, 16);

// Palette channel entries for endpoint channels low and high: (64 - w) * low
// + w * high + 32, shifted right by 6, and, when finished, times 31 shifted
// right by 6 again. The operands stay below 2^23, so the float products and
// sums are exact, and truncating a non-negative float is the integer shift.
// Each entry is one lane on its own, so the widest vector takes them.
TAVROLE_SIMD_INLINE void interpolate_channel(const Bc6hFloatWeights& weights, int count, int32_t low, int32_t high,
                                             bool finished, float* out)
{
    using V = vfloat_wide;
    const V low_value(static_cast<float>(low));
    const V high_value(static_cast<float>(high));
    const V rounding(32.0f);
    const V sixty_fourth(1.0f / 64.0f);
    const V scale(31.0f);
    for (int j = 0; j < count; j += V::width) {
        const V x = (V::loadu(weights.low + j) * low_value + V::loadu(weights.high + j) * high_value) + rounding;
        V v = int_to_float(truncate_to_int(x * sixty_fourth));
        if (finished) v = int_to_float(truncate_to_int((v * scale) * sixty_fourth));
        storeu(v, out + j);
    }
}

}  // namespace

const Bc6hFloatWeights& bc6h_float_weights(int count)
{
    return count == 16 ? kWeights4 : kWeights3;
}

const int32_t* bc6h_weights(int count)
{
    return count == 16 ? kBc6hWeights4 : kBc6hWeights3;
}

void build_rough_palette(const int32_t low[3], const int32_t high[3], int count, Bc6hPalette* palette)
{
    palette->count = count;
    for (int c = 0; c < 3; ++c) {
        interpolate_channel(bc6h_float_weights(count), count, low[c], high[c], false, palette->entry[c]);
    }
}

void set_palette_channel(Bc6hPalette* palette, int c, int32_t unquantised_low, int32_t unquantised_high)
{
    interpolate_channel(bc6h_float_weights(palette->count), palette->count, unquantised_low, unquantised_high, true,
                        palette->entry[c]);
}

void build_quantised_palette(const int32_t low[3], const int32_t high[3], int n, int count, Bc6hPalette* palette)
{
    palette->count = count;
    for (int c = 0; c < 3; ++c) {
        set_palette_channel(palette, c, unquantise_endpoint(low[c], n), unquantise_endpoint(high[c], n));
    }
}

int pixel_palette_index(const Bc6hPalette& palette, const float pixel[3])
{
    const auto distance = [&](int j) {
        const float dr = pixel[0] - palette.entry[0][j];
        const float dg = pixel[1] - palette.entry[1][j];
        const float db = pixel[2] - palette.entry[2][j];
        return (dr * dr + dg * dg) + db * db;
    };
    float e = distance(0);
    int index = 0;
    for (int j = 1; j < palette.count && e > 0.0f; ++j) {
        const float d = distance(j);
        if (d > e) break;
        if (d < e) {
            index = j;
            e = d;
        }
    }
    return index;
}

namespace {

// The palette walk of kSpan vectors of texels from texel t0 on, without
// branches: a lane's walk ends at its first worse entry, after which its
// distances are NaN (all bits set), which neither compares nor passes
// minps, so its error and index stay. A lane whose error is 0 can only meet
// entries of 0 or more: it keeps 0 and its index either way. V is vfloat4
// or vfloat8; every lane is one texel on its own, so the width only sets
// how many texels share an instruction. The chosen indices are carried as
// floats. Lanes past the members get meaningless values, which the caller
// does not use.
template <typename V, int kEntries, int kSpan, bool kIndices>
inline void walk_palette(const Bc6hRegionPixels& pixels, const Bc6hPalette& palette, int t0, float* errors,
                         float* indices)
{
    using Mask = typename V::mask_type;
    constexpr int kWidth = V::width;
    V p[3][kSpan];
    for (int c = 0; c < 3; ++c) {
#pragma GCC unroll 2
        for (int g = 0; g < kSpan; ++g) p[c][g] = V::loadu(pixels.channel[c] + t0 + kWidth * g);
    }
    V e[kSpan];
    Mask stopped[kSpan];
    V chosen[kSpan];
#pragma GCC unroll 16
    for (int j = 0; j < kEntries; ++j) {
        const V er(palette.entry[0][j]);
        const V eg(palette.entry[1][j]);
        const V eb(palette.entry[2][j]);
#pragma GCC unroll 2
        for (int g = 0; g < kSpan; ++g) {
            const V dr = p[0][g] - er;
            const V dg = p[1][g] - eg;
            const V db = p[2][g] - eb;
            V d = (dr * dr + dg * dg) + db * db;
            if (j == 0) {
                e[g] = d;
                stopped[g] = Mask(false);
                chosen[g] = V::zero();
                continue;
            }
            d = nan_where(stopped[g], d);
            stopped[g] = stopped[g] | (d > e[g]);
            if (kIndices) chosen[g] = select(d < e[g], V(static_cast<float>(j)), chosen[g]);
            e[g] = min(d, e[g]);
        }
    }
#pragma GCC unroll 2
    for (int g = 0; g < kSpan; ++g) {
        storeu(e[g], errors + t0 + kWidth * g);
        if (kIndices) storeu(chosen[g], indices + t0 + kWidth * g);
    }
}

// The region's walk: eight texels to a vector where eight lanes are one
// register, four otherwise.
template <int kEntries, int kGroups, bool kIndices>
float region_error(const Bc6hRegionPixels& pixels, const Bc6hPalette& palette, uint8_t* indices)
{
    alignas(32) float errors[16];
    alignas(32) float chosen[16];
    if constexpr (kEightLanesInOneRegister && kGroups >= 2) {
        walk_palette<vfloat8, kEntries, kGroups / 2, kIndices>(pixels, palette, 0, errors, chosen);
        if (kGroups == 3) walk_palette<vfloat4, kEntries, 1, kIndices>(pixels, palette, 8, errors, chosen);
    } else {
        if (kGroups >= 2) walk_palette<vfloat4, kEntries, 2, kIndices>(pixels, palette, 0, errors, chosen);
        if (kGroups == 4) walk_palette<vfloat4, kEntries, 2, kIndices>(pixels, palette, 8, errors, chosen);
        if (kGroups == 1 || kGroups == 3)
            walk_palette<vfloat4, kEntries, 1, kIndices>(pixels, palette, 4 * (kGroups - 1), errors, chosen);
    }
    const float sum = member_error_sum<kGroups>(errors, pixels.count);
    if (kIndices) {
        for (int m = 0; m < pixels.count; ++m) indices[m] = static_cast<uint8_t>(chosen[m]);
    }
    return sum;
}

template <bool kIndices>
float region_error(const Bc6hRegionPixels& pixels, const Bc6hPalette& palette, uint8_t* indices)
{
    if (palette.count == 16) return region_error<16, 4, kIndices>(pixels, palette, indices);
    switch ((pixels.count + 3) / 4) {
    case 1: return region_error<8, 1, kIndices>(pixels, palette, indices);
    case 2: return region_error<8, 2, kIndices>(pixels, palette, indices);
    case 3: return region_error<8, 3, kIndices>(pixels, palette, indices);
    default: return region_error<8, 4, kIndices>(pixels, palette, indices);
    }
}

}  // namespace

// The whole sum is always made; when it reaches limit it is returned as it
// is, which the contract allows.
float region_palette_error(const Bc6hRegionPixels& pixels, const Bc6hPalette& palette, float limit, uint8_t* indices)
{
    (void)limit;
    return indices ? region_error<true>(pixels, palette, indices) : region_error<false>(pixels, palette, nullptr);
}

}  // namespace TAVROLE_ISA
