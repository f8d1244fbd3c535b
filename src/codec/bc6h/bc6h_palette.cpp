// Palettes and the early-stop palette search of the BC6H encoder, four
// texels at a time.
#include "codec/bc6h/bc6h_palette.h"

#include "codec/bc6h/bc6h_layout.h"
#include "codec/bc6h/bc6h_simd.h"

namespace {

constexpr Bc6hFloatWeights make_float_weights(const int32_t* w, int count)
{
    Bc6hFloatWeights f = {};
    for (int j = 0; j < count; ++j) {
        f.a[j] = static_cast<float>(64 - w[j]);
        f.b[j] = static_cast<float>(w[j]);
    }
    return f;
}

constexpr Bc6hFloatWeights kWeights3 = make_float_weights(kBc6hWeights3, 8);
constexpr Bc6hFloatWeights kWeights4 = make_float_weights(kBc6hWeights4, 16);

}  // namespace

const Bc6hFloatWeights& bc6h_float_weights(int count)
{
    return count == 16 ? kWeights4 : kWeights3;
}

const int32_t* bc6h_weights(int count)
{
    return count == 16 ? kBc6hWeights4 : kBc6hWeights3;
}

void build_rough_palette(const int32_t a[3], const int32_t b[3], int count, Bc6hPalette* palette)
{
    palette->count = count;
    for (int c = 0; c < 3; ++c) interpolate_channel(bc6h_float_weights(count), count, a[c], b[c], false, palette->entry[c]);
}

void set_palette_channel(Bc6hPalette* palette, int c, int32_t ua, int32_t ub)
{
    interpolate_channel(bc6h_float_weights(palette->count), palette->count, ua, ub, true, palette->entry[c]);
}

void build_quantised_palette(const int32_t a[3], const int32_t b[3], int n, int count, Bc6hPalette* palette)
{
    palette->count = count;
    for (int c = 0; c < 3; ++c) set_palette_channel(palette, c, unquantise_endpoint(a[c], n), unquantise_endpoint(b[c], n));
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

// The palette walk of groups g0 .. g0 + kSpan - 1, without branches: a
// lane's walk ends at its first worse entry, after which its distances are
// NaN (all bits set), which neither compares nor passes minps, so its error
// and index stay. A lane whose error is 0 can only meet entries of 0 or
// more: it keeps 0 and its index either way. Lanes past the members get
// meaningless values, which the caller does not use.
template <int kEntries, int kSpan, bool kIndices>
inline void walk_palette(const Bc6hRegionPixels& pixels, const Bc6hPalette& palette, int g0, float* errors,
                         int32_t* indices)
{
    __m128 p[3][kSpan];
    for (int c = 0; c < 3; ++c) {
#pragma GCC unroll 2
        for (int g = 0; g < kSpan; ++g) p[c][g] = _mm_load_ps(pixels.channel[c] + 4 * (g0 + g));
    }
    __m128 e[kSpan], stopped[kSpan];
    __m128i chosen[kSpan];
#pragma GCC unroll 16
    for (int j = 0; j < kEntries; ++j) {
        const __m128 er = _mm_set1_ps(palette.entry[0][j]);
        const __m128 eg = _mm_set1_ps(palette.entry[1][j]);
        const __m128 eb = _mm_set1_ps(palette.entry[2][j]);
#pragma GCC unroll 2
        for (int g = 0; g < kSpan; ++g) {
            __m128 d = distance4(p[0][g], p[1][g], p[2][g], er, eg, eb);
            if (j == 0) {
                e[g] = d;
                stopped[g] = _mm_setzero_ps();
                chosen[g] = _mm_setzero_si128();
                continue;
            }
            d = _mm_or_ps(d, stopped[g]);
            stopped[g] = _mm_or_ps(stopped[g], _mm_cmpgt_ps(d, e[g]));
            if (kIndices) {
                const __m128i better = _mm_castps_si128(_mm_cmplt_ps(d, e[g]));
                chosen[g] = _mm_or_si128(_mm_and_si128(better, _mm_set1_epi32(j)), _mm_andnot_si128(better, chosen[g]));
            }
            e[g] = _mm_min_ps(d, e[g]);
        }
    }
#pragma GCC unroll 2
    for (int g = 0; g < kSpan; ++g) {
        _mm_store_ps(errors + 4 * (g0 + g), e[g]);
        if (kIndices) _mm_store_si128(reinterpret_cast<__m128i*>(indices + 4 * (g0 + g)), chosen[g]);
    }
}

template <int kEntries, int kGroups, bool kIndices>
float region_error(const Bc6hRegionPixels& pixels, const Bc6hPalette& palette, uint8_t* indices)
{
    alignas(16) float errors[16];
    alignas(16) int32_t chosen[16];
    if (kGroups >= 2) walk_palette<kEntries, 2, kIndices>(pixels, palette, 0, errors, chosen);
    if (kGroups == 4) walk_palette<kEntries, 2, kIndices>(pixels, palette, 2, errors, chosen);
    if (kGroups == 1 || kGroups == 3) walk_palette<kEntries, 1, kIndices>(pixels, palette, kGroups - 1, errors, chosen);
    float sum = 0.0f;
    for (int m = 0; m < pixels.count; ++m) sum += errors[m];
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
