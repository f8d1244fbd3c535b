// Palettes and the early-stop palette search of the BC6H encoder, four
// texels at a time.
#include "codec/bc6h_palette.h"

#include "codec/bc6h_layout.h"
#include "codec/bc6h_simd.h"

namespace {

// Turns a pair of endpoint colours into a palette of float entries and measures texels against it.
// One builder interpolates the endpoints as given; the other unquantises them first and applies
// the final scaling, and a single channel can be rebuilt without touching the other two. Both
// searches walk the entries upward and stop at the first worse one, so the entry found need not be
// the nearest of the whole palette.
constexpr Bc6hFloatWeights make_float_weights(const int32_t* w, int count)
{
    // Zeroing first leaves a[8..15] and b[8..15] at 0 in the 8-entry table.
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
    // Passing false skips the 31/64 scaling, so these entries are not on the same scale as those
    // of build_quantised_palette.
    for (int c = 0; c < 3; ++c) interpolate_channel(bc6h_float_weights(count), count, a[c], b[c], false, palette->entry[c]);
}

void set_palette_channel(Bc6hPalette* palette, int c, int32_t ua, int32_t ub)
{
    // Takes endpoints already unquantised. With ua = ub = 65535 each entry is 65535 after the
    // first shift, then 65535 * 31 >> 6 = 31743.
    interpolate_channel(bc6h_float_weights(palette->count), palette->count, ua, ub, true, palette->entry[c]);
}

void build_quantised_palette(const int32_t a[3], const int32_t b[3], int n, int count, Bc6hPalette* palette)
{
    // Must come first: set_palette_channel reads the count from the palette.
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
        // Distances 5, 3, 3, 4, 1 give index 1: the tie at 2 goes on, the 4 ends the walk and the
        // 1 is never seen.
        if (d > e) break;
        if (d < e) {
            index = j;
            e = d;
        }
    }
    return index;
}

// Squared distances only add to the sum, so once it reaches limit the result can only be read as
// "not below limit". When that happens with indices given, the entries of later groups stay
// unwritten.
float region_palette_error(const Bc6hRegionPixels& pixels, const Bc6hPalette& palette, float limit, uint8_t* indices)
{
    __m128 splat[3][16];
    for (int c = 0; c < 3; ++c) splat_entries(palette.entry[c], palette.count, splat[c]);
    float sum = 0.0f;
    if (!indices) {
        // Errors only: two groups at a time. The padding past the members is
        // zero, so the second group of the last pair may be all dead lanes.
        for (int g = 0; 4 * g < pixels.count; g += 2) {
            const __m128 pr0 = _mm_load_ps(pixels.channel[0] + 4 * g), pr1 = _mm_load_ps(pixels.channel[0] + 4 * g + 4);
            const __m128 pg0 = _mm_load_ps(pixels.channel[1] + 4 * g), pg1 = _mm_load_ps(pixels.channel[1] + 4 * g + 4);
            const __m128 pb0 = _mm_load_ps(pixels.channel[2] + 4 * g), pb1 = _mm_load_ps(pixels.channel[2] + 4 * g + 4);
            const auto distance = [&](int j, __m128* d0, __m128* d1) {
                *d0 = distance4(pr0, pg0, pb0, splat[0][j], splat[1][j], splat[2][j]);
                *d1 = distance4(pr1, pg1, pb1, splat[0][j], splat[1][j], splat[2][j]);
            };
            __m128 e0, e1;
            early_stop_search2(palette.count, dead_lanes(pixels.count, g), dead_lanes(pixels.count, g + 1), distance, &e0,
                               &e1);
            // With 13 texels, g = 2 leaves 5 lanes: four from e0 and one from e1.
            const int lanes = pixels.count - 4 * g;
            sum = add_lanes(sum, e0, lanes < 4 ? lanes : 4);
            if (lanes > 4) sum = add_lanes(sum, e1, lanes < 8 ? lanes - 4 : 4);
            // Tested every eight texels here but every four in the loop below, so sums that reach
            // limit may differ between the two paths.
            if (sum >= limit) return sum;
        }
        return sum;
    }
    for (int g = 0; 4 * g < pixels.count; ++g) {
        const __m128 pr = _mm_load_ps(pixels.channel[0] + 4 * g);
        const __m128 pg = _mm_load_ps(pixels.channel[1] + 4 * g);
        const __m128 pb = _mm_load_ps(pixels.channel[2] + 4 * g);
        const auto distance = [&](int j) { return distance4(pr, pg, pb, splat[0][j], splat[1][j], splat[2][j]); };
        __m128i chosen;
        const __m128 e = early_stop_search(palette.count, dead_lanes(pixels.count, g), distance, &chosen);
        const int lanes = pixels.count - 4 * g < 4 ? pixels.count - 4 * g : 4;
        alignas(16) int32_t v[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(v), chosen);
        // Copies live lanes only, so nothing is written past pixels.count.
        for (int i = 0; i < lanes; ++i) indices[4 * g + i] = static_cast<uint8_t>(v[i]);
        sum = add_lanes(sum, e, lanes);
        if (sum >= limit) return sum;
    }
    return sum;
}
