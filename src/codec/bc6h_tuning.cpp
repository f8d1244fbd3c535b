// Endpoint nudges of the BC6H encoder. The pair under test differs from the
// current pair in one channel of one endpoint only, so the palette keeps the
// other channels and rebuilds just that one per candidate.
#include "codec/bc6h_tuning.h"

namespace {

struct Nudge {
    float error;
    int32_t value;
};

struct TuningRegion {
    const Bc6hRegionPixels* pixels;
    int n;
    Bc6hPalette palette;     // palette of the current pair
    int32_t unquantised[2][3];  // current pair, unquantised
};

// Best value for channel c of endpoint p, starting from the current pair and
// the error to beat.
Nudge nudge(TuningRegion* region, const int32_t pair[2][3], int p, int c, float error)
{
    const int n = region->n;
    const int32_t limit = 1 << n;
    Bc6hPalette& palette = region->palette;
    const int32_t other = region->unquantised[1 - p][c];

    Nudge best = {error, pair[p][c]};
    for (int32_t step = 1 << (n - 1); step >= 1; step >>= 1) {
        int32_t moved = 0;
        for (int32_t delta = -step; delta <= step; delta += 2 * step) {
            const int32_t t = best.value + delta;
            if (t < 0 || t >= limit) continue;
            const int32_t u = unquantise_endpoint(t, n);
            set_palette_channel(&palette, c, p == 0 ? u : other, p == 0 ? other : u);
            const float e = region_palette_error(*region->pixels, palette, best.error, nullptr);
            if (e < best.error) {
                best.error = e;
                moved = delta;
            }
        }
        best.value += moved;
    }
    // Leave the palette as the current pair has it.
    set_palette_channel(&palette, c, region->unquantised[0][c], region->unquantised[1][c]);
    return best;
}

void take(TuningRegion* region, int32_t pair[2][3], int p, int c, int32_t value)
{
    pair[p][c] = value;
    region->unquantised[p][c] = unquantise_endpoint(value, region->n);
    set_palette_channel(&region->palette, c, region->unquantised[0][c], region->unquantised[1][c]);
}

}  // namespace

void tune_endpoints(const Bc6hRegionPixels& pixels, int n, int count, float* error, int32_t pair[2][3])
{
    TuningRegion region;
    region.pixels = &pixels;
    region.n = n;
    for (int p = 0; p < 2; ++p) {
        for (int c = 0; c < 3; ++c) region.unquantised[p][c] = unquantise_endpoint(pair[p][c], n);
    }
    build_quantised_palette(pair[0], pair[1], n, count, &region.palette);

    float e = *error;
    for (int c = 0; c < 3; ++c) {
        const Nudge a = nudge(&region, pair, 0, c, e);
        const Nudge b = nudge(&region, pair, 1, c, e);
        int next;
        if (a.error < b.error) {
            if (a.error >= e) continue;
            take(&region, pair, 0, c, a.value);
            e = a.error;
            next = 1;
        } else {
            if (b.error >= e) continue;
            take(&region, pair, 1, c, b.value);
            e = b.error;
            next = 0;
        }
        for (;;) {
            const Nudge m = nudge(&region, pair, next, c, e);
            if (m.error >= e) break;
            take(&region, pair, next, c, m.value);
            e = m.error;
            next = 1 - next;
        }
    }
    *error = e;
}
