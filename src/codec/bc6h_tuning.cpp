// Endpoint nudges of the BC6H encoder. A candidate differs from the current
// pair in one channel of one endpoint only, so before a nudge the squared
// differences of the two fixed channels are worked out once per texel and
// entry; each candidate then adds its own channel's square in the same
// order the full distance (dr^2 + dg^2) + db^2 would, which gives the same
// bits (float addition is commutative).
#include "codec/bc6h_tuning.h"

#include "codec/bc6h_simd.h"

namespace {

struct TuningRegion {
    const Bc6hRegionPixels* pixels;
    int n;
    int count;                  // palette entries
    Bc6hPalette palette;        // palette of the current pair
    int32_t unquantised[2][3];  // current pair, unquantised
};

// Fixed parts of the distance while channel c varies. For blue:
// first = dr^2 + dg^2. For red or green: first = the square of the other of
// the two, second = db^2.
struct FixedTerms {
    __m128 first[16][4];
    __m128 second[16][4];
};

void fill_fixed_terms(const TuningRegion& region, int c, FixedTerms* terms)
{
    const Bc6hRegionPixels& pixels = *region.pixels;
    // Whole pairs of groups, as candidate_error takes them.
    const int groups = (pixels.count + 7) / 8 * 2;
    for (int j = 0; j < region.count; ++j) {
        const __m128 er = _mm_set1_ps(region.palette.entry[0][j]);
        const __m128 eg = _mm_set1_ps(region.palette.entry[1][j]);
        const __m128 eb = _mm_set1_ps(region.palette.entry[2][j]);
        for (int g = 0; g < groups; ++g) {
            const __m128 dr = _mm_sub_ps(_mm_load_ps(pixels.channel[0] + 4 * g), er);
            const __m128 dg = _mm_sub_ps(_mm_load_ps(pixels.channel[1] + 4 * g), eg);
            const __m128 db = _mm_sub_ps(_mm_load_ps(pixels.channel[2] + 4 * g), eb);
            const __m128 sr = _mm_mul_ps(dr, dr);
            const __m128 sg = _mm_mul_ps(dg, dg);
            const __m128 sb = _mm_mul_ps(db, db);
            if (c == 2) {
                terms->first[j][g] = _mm_add_ps(sr, sg);
            } else {
                terms->first[j][g] = c == 0 ? sg : sr;
                terms->second[j][g] = sb;
            }
        }
    }
}

// Distances of the texels of groups g and g + 1 to entry j of the candidate
// palette, where only channel c differs from the current one.
template <int kChannel>
struct CandidateDistance {
    const FixedTerms& terms;
    const __m128* splat;
    __m128 p0, p1;
    int g;

    void operator()(int j, __m128* d0, __m128* d1) const
    {
        const __m128 x0 = _mm_sub_ps(p0, splat[j]);
        const __m128 x1 = _mm_sub_ps(p1, splat[j]);
        if (kChannel == 2) {
            *d0 = _mm_add_ps(terms.first[j][g], _mm_mul_ps(x0, x0));
            *d1 = _mm_add_ps(terms.first[j][g + 1], _mm_mul_ps(x1, x1));
        } else {
            *d0 = _mm_add_ps(_mm_add_ps(_mm_mul_ps(x0, x0), terms.first[j][g]), terms.second[j][g]);
            *d1 = _mm_add_ps(_mm_add_ps(_mm_mul_ps(x1, x1), terms.first[j][g + 1]), terms.second[j][g + 1]);
        }
    }
};

// Region error with channel c of the palette replaced by channel; stops
// summing once the sum reaches limit (see region_palette_error). Groups of
// four texels go two at a time; a group past the members is all dead lanes.
template <int kChannel>
float candidate_error(const TuningRegion& region, const FixedTerms& terms, const float* channel, float limit)
{
    const Bc6hRegionPixels& pixels = *region.pixels;
    __m128 splat[16];
    splat_entries(channel, region.count, splat);
    float sum = 0.0f;
    for (int g = 0; 4 * g < pixels.count; g += 2) {
        const CandidateDistance<kChannel> distance = {terms, splat, _mm_load_ps(pixels.channel[kChannel] + 4 * g),
                                                      _mm_load_ps(pixels.channel[kChannel] + 4 * g + 4), g};
        __m128 e0, e1;
        early_stop_search2(region.count, dead_lanes(pixels.count, g), dead_lanes(pixels.count, g + 1), distance, &e0, &e1);
        const int lanes = pixels.count - 4 * g;
        sum = add_lanes(sum, e0, lanes < 4 ? lanes : 4);
        if (lanes > 4) sum = add_lanes(sum, e1, lanes < 8 ? lanes - 4 : 4);
        if (sum >= limit) return sum;
    }
    return sum;
}

float candidate_error(const TuningRegion& region, const FixedTerms& terms, int c, const float* channel, float limit)
{
    switch (c) {
    case 0: return candidate_error<0>(region, terms, channel, limit);
    case 1: return candidate_error<1>(region, terms, channel, limit);
    default: return candidate_error<2>(region, terms, channel, limit);
    }
}

struct Nudge {
    float error;
    int32_t value;
};

// Best value for channel c of endpoint p, starting from the current pair and
// the error to beat. A tie between -step and +step keeps -step.
Nudge nudge(const TuningRegion& region, const FixedTerms& terms, const int32_t pair[2][3], int p, int c, float error)
{
    const int n = region.n;
    const int32_t limit = 1 << n;
    const int32_t other = region.unquantised[1 - p][c];
    const Bc6hFloatWeights& weights = bc6h_float_weights(region.count);
    alignas(16) float channel[16];

    Nudge best = {error, pair[p][c]};
    for (int32_t step = 1 << (n - 1); step >= 1; step >>= 1) {
        int32_t moved = 0;
        for (int32_t delta = -step; delta <= step; delta += 2 * step) {
            const int32_t t = best.value + delta;
            if (t < 0 || t >= limit) continue;
            const int32_t u = unquantise_endpoint(t, n);
            interpolate_channel(weights, region.count, p == 0 ? u : other, p == 0 ? other : u, true, channel);
            const float e = candidate_error(region, terms, c, channel, best.error);
            if (e < best.error) {
                best.error = e;
                moved = delta;
            }
        }
        best.value += moved;
    }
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
    region.count = count;
    for (int p = 0; p < 2; ++p) {
        for (int c = 0; c < 3; ++c) region.unquantised[p][c] = unquantise_endpoint(pair[p][c], n);
    }
    build_quantised_palette(pair[0], pair[1], n, count, &region.palette);

    // Only channel c changes while channel c is tuned, so the fixed terms
    // are made once per channel.
    FixedTerms terms;
    float e = *error;
    for (int c = 0; c < 3; ++c) {
        fill_fixed_terms(region, c, &terms);
        const Nudge a = nudge(region, terms, pair, 0, c, e);
        const Nudge b = nudge(region, terms, pair, 1, c, e);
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
            const Nudge m = nudge(region, terms, pair, next, c, e);
            if (m.error >= e) break;
            take(&region, pair, next, c, m.value);
            e = m.error;
            next = 1 - next;
        }
    }
    *error = e;
}
