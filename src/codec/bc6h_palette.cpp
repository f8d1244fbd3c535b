// Palettes and the early-stop palette search of the BC6H encoder.
#include "codec/bc6h_palette.h"

#include "codec/bc6h_layout.h"

int32_t quantise_endpoint(int32_t v, int n)
{
    if (n >= 15) return v;
    return (v << n) / 31744;
}

int32_t unquantise_endpoint(int32_t v, int n)
{
    if (n >= 15) return v;
    if (v == 0) return 0;
    if (v == (1 << n) - 1) return 65535;
    return ((v << 16) + 32768) >> n;
}

const int32_t* bc6h_weights(int count)
{
    return count == 16 ? kBc6hWeights4 : kBc6hWeights3;
}

void build_rough_palette(const int32_t a[3], const int32_t b[3], int count, Bc6hPalette* palette)
{
    const int32_t* w = bc6h_weights(count);
    palette->count = count;
    for (int c = 0; c < 3; ++c) {
        for (int j = 0; j < count; ++j) {
            palette->entry[c][j] = static_cast<float>(((64 - w[j]) * a[c] + w[j] * b[c] + 32) >> 6);
        }
    }
}

void set_palette_channel(Bc6hPalette* palette, int c, int32_t ua, int32_t ub)
{
    const int32_t* w = bc6h_weights(palette->count);
    for (int j = 0; j < palette->count; ++j) {
        const int32_t x = ((64 - w[j]) * ua + w[j] * ub + 32) >> 6;
        palette->entry[c][j] = static_cast<float>((x * 31) >> 6);
    }
}

void build_quantised_palette(const int32_t a[3], const int32_t b[3], int n, int count, Bc6hPalette* palette)
{
    palette->count = count;
    for (int c = 0; c < 3; ++c) set_palette_channel(palette, c, unquantise_endpoint(a[c], n), unquantise_endpoint(b[c], n));
}

float region_palette_error(const Bc6hRegionPixels& pixels, const Bc6hPalette& palette, float limit, uint8_t* indices)
{
    const float* er = palette.entry[0];
    const float* eg = palette.entry[1];
    const float* eb = palette.entry[2];
    float sum = 0.0f;
    for (int m = 0; m < pixels.count; ++m) {
        const float pr = pixels.channel[0][m];
        const float pg = pixels.channel[1][m];
        const float pb = pixels.channel[2][m];
        float dr = pr - er[0], dg = pg - eg[0], db = pb - eb[0];
        float e = (dr * dr + dg * dg) + db * db;
        int index = 0;
        for (int j = 1; j < palette.count && e > 0.0f; ++j) {
            dr = pr - er[j];
            dg = pg - eg[j];
            db = pb - eb[j];
            const float d = (dr * dr + dg * dg) + db * db;
            if (d > e) break;
            if (d < e) {
                index = j;
                e = d;
            }
        }
        if (indices) indices[m] = static_cast<uint8_t>(index);
        sum += e;
        if (sum >= limit) return sum;
    }
    return sum;
}
