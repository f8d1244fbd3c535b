// Rough estimates and refinement of one BC6H (row, shape).
#include "codec/bc6h/bc6h_search_internal.h"

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <utility>

#include "codec/bc6h/bc6h_half_internal.h"
#include "codec/bc6h/bc6h_layout_internal.h"
#include "codec/bc6h/bc6h_line_fit_internal.h"
#include "codec/bc6h/bc6h_tuning_internal.h"
#include "simd/isa.h"

inline namespace TAVROLE_ISA {

namespace {

struct MemberTables {
    Bc6hShapeMembers two[32];
    Bc6hShapeMembers one;
};

constexpr MemberTables make_member_tables()
{
    MemberTables t = {};
    for (int s = 0; s < 32; ++s) {
        for (int k = 0; k < 16; ++k) {
            const int r = kBc6hShapes[s][k];
            t.two[s].members[r][t.two[s].count[r]++] = static_cast<uint8_t>(k);
        }
    }
    for (int k = 0; k < 16; ++k) t.one.members[0][k] = static_cast<uint8_t>(k);
    t.one.count[0] = 16;
    return t;
}

constexpr MemberTables kMembers = make_member_tables();

// The regions of the 32 two-region shapes by member count.
struct FitOrder {
    uint8_t shape[64];
    uint8_t region[64];
};

constexpr FitOrder make_fit_order()
{
    FitOrder order = {};
    int next = 0;
    for (int size = 1; size <= 16; ++size) {
        for (int s = 0; s < 32; ++s) {
            for (int r = 0; r < 2; ++r) {
                if (kMembers.two[s].count[r] != size) continue;
                order.shape[next] = static_cast<uint8_t>(s);
                order.region[next] = static_cast<uint8_t>(r);
                ++next;
            }
        }
    }
    return order;
}

constexpr FitOrder kFitOrder = make_fit_order();

void gather_region(const Bc6hState& state, const Bc6hShapeMembers& shape, int r, Bc6hRegionPixels* pixels)
{
    const int count = shape.count[r];
    pixels->count = count;
    // The member tables are zero past the count.
    for (int m = 0; m < 16; ++m) pixels->members[m] = shape.members[r][m];
    for (int c = 0; c < 3; ++c) {
        for (int m = 0; m < count; ++m) pixels->channel[c][m] = state.pixel_channels[c][shape.members[r][m]];
        for (int m = count; m < 16; ++m) pixels->channel[c][m] = 0.0f;
    }
}

// Indices of the region's members written into the per-texel index list.
// Returns the region's quantised error.
float palette_indices(const Bc6hRegionPixels& pixels, const Bc6hPalette& palette, uint8_t indices[16])
{
    uint8_t chosen[16];
    const float error = region_palette_error(pixels, palette, INFINITY, chosen);
    for (int m = 0; m < pixels.count; ++m) indices[pixels.members[m]] = chosen[m];
    return error;
}

float choose_region_indices(const Bc6hRegionPixels& pixels, const int32_t low[3], const int32_t high[3], int n,
                            int count, uint8_t indices[16])
{
    Bc6hPalette palette;
    build_quantised_palette(low, high, n, count, &palette);
    uint8_t chosen[16];
    const float error = region_palette_error(pixels, palette, INFINITY, chosen);
    for (int m = 0; m < pixels.count; ++m) indices[pixels.members[m]] = chosen[m];
    return error;
}

// Makes the anchor index of every region fit in one bit fewer by swapping
// the region's endpoints and mirroring its indices. The mirrored palette is
// the same set of colours, so the error stays.
void anchor_flip(const Bc6hShapeMembers& shape, int regions, int anchor1, int count, int32_t endpoints[4][3],
                 uint8_t indices[16])
{
    for (int r = 0; r < regions; ++r) {
        const int anchor = r == 0 ? 0 : anchor1;
        if (indices[anchor] < count / 2) continue;
        for (int c = 0; c < 3; ++c) {
            const int32_t t = endpoints[2 * r][c];
            endpoints[2 * r][c] = endpoints[2 * r + 1][c];
            endpoints[2 * r + 1][c] = t;
        }
        for (int m = 0; m < shape.count[r]; ++m) {
            const int k = shape.members[r][m];
            indices[k] = static_cast<uint8_t>(count - 1 - indices[k]);
        }
    }
}

// The endpoints as the block stores them: x, y, z as differences from w in
// transformed rows.
void to_stored(const Bc6hMode& mode, const int32_t endpoints[4][3], int32_t stored[4][3])
{
    for (int c = 0; c < 3; ++c) {
        stored[0][c] = endpoints[0][c];
        for (int e = 1; e < 4; ++e)
            stored[e][c] = mode.transformed ? endpoints[e][c] - endpoints[0][c] : endpoints[e][c];
    }
}

// Records the block as the one to write.
void choose_result(Bc6hState* state, int row, int shape, const int32_t endpoints[4][3], const uint8_t indices[16],
                   float error)
{
    state->best_error = error;
    state->row = row;
    state->shape = shape;
    std::memcpy(state->endpoints, endpoints, sizeof state->endpoints);
    to_stored(kBc6hModes[row], endpoints, state->stored);
    std::memcpy(state->indices, indices, sizeof state->indices);
}

// The region floors of a shape, made once per call. Each is scaled down by
// 10^-6 more, so that float sums of floors stay below the float sums of the
// errors they stand for.
const float* shape_error_floors(Bc6hState* state, int regions, int shape, const Bc6hRegionPixels* pixels)
{
    float* floors = regions == 2 ? state->error_floor[shape] : &state->error_floor_single;
    if (floors[0] < 0.0f) {
        for (int r = 0; r < regions; ++r) floors[r] = static_cast<float>(region_error_floor(pixels[r]) * (1.0 - 1e-6));
    }
    return floors;
}

// value_width(v, is_signed) <= bits as a range test (bits >= 1): a negative
// v needs 1 + bit_width(~v) bits either way, at most bits when v >= -2^(bits-1);
// a positive v needs bit_width(v) bits, plus one when signed. The range
// -half .. limit - 1 is tested as one unsigned comparison.
inline bool fits_width(int32_t v, int bits, bool is_signed)
{
    const int32_t half = 1 << (bits - 1);
    const int32_t limit = is_signed ? half : 2 * half;
    return static_cast<uint32_t>(v + half) < static_cast<uint32_t>(half + limit);
}

// Whether absolute endpoints fit the row as the block stores them: w
// unsigned at the base precision, x, y, z at their own widths, as
// differences from w in transformed rows.
bool endpoints_fit(const Bc6hMode& mode, const int32_t endpoints[4][3])
{
    const int endpoint_count = mode.regions * 2;
    for (int c = 0; c < 3; ++c) {
        if (!fits_width(endpoints[0][c], mode.endpoint_bits, false)) return false;
        const int32_t base = mode.transformed ? endpoints[0][c] : 0;
        for (int e = 1; e < endpoint_count; ++e) {
            if (!fits_width(endpoints[e][c] - base, mode.delta_bits[c], mode.transformed)) return false;
        }
    }
    return true;
}

// One region of a rough estimate from its fitted line: stores the rough
// endpoints and the gathered pixels, returns the region error.
float region_estimate(Bc6hState* state, int regions, int shape, int r, const FloatRgb& fit_low,
                      const FloatRgb& fit_high)
{
    const Bc6hShapeMembers& members = shape_members(regions, shape);
    const int count = regions == 2 ? 8 : 16;
    IntRgb* rough = regions == 2 ? state->rough[shape] : state->rough_single;
    IntRgb& low = rough[2 * r];
    IntRgb& high = rough[2 * r + 1];
    low = {
        {rough_endpoint_channel(fit_low.r), rough_endpoint_channel(fit_low.g), rough_endpoint_channel(fit_low.b), 0}};
    high = {{rough_endpoint_channel(fit_high.r), rough_endpoint_channel(fit_high.g), rough_endpoint_channel(fit_high.b),
             0}};

    Bc6hPalette palette;
    build_rough_palette(low.c, high.c, count, &palette);
    Bc6hRegionPixels& pixels = regions == 2 ? state->region_pixels[shape][r] : state->single_pixels;
    gather_region(*state, members, r, &pixels);
    return region_palette_error(pixels, palette, INFINITY, nullptr);
}

// ---- the steps of refine_shape ----

// What refining one (row, shape) works with.
struct ShapeRefinement {
    int row, shape;
    const Bc6hMode* mode;
    int regions;
    int n;        // base precision
    int count;    // palette entries
    int anchor1;  // anchor texel of region 1
    const Bc6hShapeMembers* members;
    const IntRgb* rough;             // rough endpoints: low, high per region
    const Bc6hRegionPixels* pixels;  // per region
    const float* floors;             // region error floors; null until a block is chosen
};

inline ShapeRefinement describe_refinement(Bc6hState* state, int row, int shape)
{
    ShapeRefinement r;
    r.row = row;
    r.shape = shape;
    r.mode = &kBc6hModes[row];
    r.regions = r.mode->regions;
    r.n = r.mode->endpoint_bits;
    r.count = 1 << r.mode->index_bits;
    r.members = &shape_members(r.regions, shape);
    r.anchor1 = r.regions == 2 ? kBc6hAnchorRegion1[shape] : 0;
    r.rough = r.regions == 2 ? state->rough[shape] : state->rough_single;
    r.pixels = r.regions == 2 ? state->region_pixels[shape] : &state->single_pixels;
    // The floors tell when no endpoints at all can bring the shape's error
    // below the best one; before the first block there is nothing to beat.
    const bool beatable = state->best_error < FLT_MAX || state->later_bound < INFINITY;
    r.floors = beatable ? shape_error_floors(state, r.regions, shape, r.pixels) : nullptr;
    return r;
}

float region_sum(const float* values, int regions)
{
    return regions == 2 ? values[0] + values[1] : values[0];
}

// The memo slot of a two-region base precision.
int precision_slot(int n)
{
    switch (n) {
    case 10: return 0;
    case 7: return 1;
    case 11: return 2;
    case 9: return 3;
    case 8: return 4;
    default: return 5;
    }
}

// Starts the work at this precision: the rough endpoints quantised, nothing
// else made yet. Unused endpoints (the second region's of one-region rows)
// stay 0.
void quantise_rough_endpoints(const ShapeRefinement& r, Bc6hRefinement* work)
{
    work->anchored = false;
    work->indices_ready = false;
    work->tuned_ready = false;
    work->flipped = 0;
    for (int e = 0; e < 4; ++e) {
        for (int c = 0; c < 3; ++c) {
            work->quantised[e][c] = e < r.regions * 2 ? quantise_endpoint(r.rough[e].c[c], r.n) : 0;
        }
    }
}

// The anchor flips of the quantised endpoints; false, with nothing done,
// when neither order of region 0 fits this row. The flip of region 1
// exchanges the second region's endpoints, which the fit check treats
// alike, so only region 0's, which decides the absolute endpoint, can
// matter. The flips need only the anchors' indices; the other indices wait
// until the endpoints fit. palettes receives the regions' palettes of the
// endpoints as quantised.
bool flip_anchors(const Bc6hState& state, const ShapeRefinement& r, Bc6hRefinement* work, Bc6hPalette palettes[2])
{
    const Bc6hMode& mode = *r.mode;
    int32_t trial[4][3];
    std::memcpy(trial, work->quantised, sizeof trial);
    if (!endpoints_fit(mode, trial)) {
        for (int c = 0; c < 3; ++c) std::swap(trial[0][c], trial[1][c]);
        if (!endpoints_fit(mode, trial)) return false;
    }
    work->anchored = true;
    for (int region = 0; region < r.regions; ++region) {
        Bc6hPalette& palette = palettes[region];
        build_quantised_palette(work->quantised[2 * region], work->quantised[2 * region + 1], r.n, r.count, &palette);
        const IntRgb& anchor = state.pixels[region == 0 ? 0 : r.anchor1];
        const float pixel[3] = {static_cast<float>(anchor.c[0]), static_cast<float>(anchor.c[1]),
                                static_cast<float>(anchor.c[2])};
        if (pixel_palette_index(palette, pixel) < r.count / 2) continue;
        work->flipped |= static_cast<uint8_t>(1 << region);
        for (int c = 0; c < 3; ++c) std::swap(work->quantised[2 * region][c], work->quantised[2 * region + 1][c]);
    }
    return true;
}

// Indices and errors of the quantised endpoints. They are chosen for the
// endpoints as quantised, before the flip, and mirrored where the flip
// exchanged them. palettes, when not null, holds those endpoints' palettes
// as flip_anchors made them.
void choose_quantised_indices(const ShapeRefinement& r, const Bc6hPalette* palettes, Bc6hRefinement* work)
{
    work->indices_ready = true;
    for (int region = 0; region < r.regions; ++region) {
        const bool flipped = (work->flipped >> region) & 1;
        const int32_t* low = work->quantised[2 * region + (flipped ? 1 : 0)];
        const int32_t* high = work->quantised[2 * region + (flipped ? 0 : 1)];
        work->quantised_error[region] =
            palettes ? palette_indices(r.pixels[region], palettes[region], work->quantised_indices)
                     : choose_region_indices(r.pixels[region], low, high, r.n, r.count, work->quantised_indices);
        if (!flipped) continue;
        for (int m = 0; m < r.members->count[region]; ++m) {
            uint8_t& index = work->quantised_indices[r.members->members[region][m]];
            index = static_cast<uint8_t>(r.count - 1 - index);
        }
    }
}

// Which region to tune first. The tuned pair is written only if its total
// beats to_beat (the quantised total and the best error); once one region
// is tuned, its error plus the other's floor may show that it cannot.
// Tuning never raises a region's error, so only a region whose quantised
// error plus the other's floor reaches the mark can settle it. When both
// can, the one with fewer four-texel groups goes first, as the cheaper to
// tune; otherwise the region whose quantised error stands further above its
// floor, as the likelier to settle it.
int first_region_to_tune(const ShapeRefinement& r, const Bc6hRefinement& work, float to_beat)
{
    if (r.regions != 2 || !r.floors) return 0;
    const float* errors = work.quantised_error;
    const bool settles[2] = {errors[0] + r.floors[1] >= to_beat, errors[1] + r.floors[0] >= to_beat};
    const int groups[2] = {(r.pixels[0].count + 3) / 4, (r.pixels[1].count + 3) / 4};
    if (settles[0] && settles[1] && groups[0] != groups[1]) return groups[0] < groups[1] ? 0 : 1;
    return errors[0] + r.floors[1] >= errors[1] + r.floors[0] ? 0 : 1;
}

// The mark a tuned total must come below to matter: it is written only
// when it beats both the quantised total and the best error. While a later
// refinement is known to reach the later bound, a total above that bound
// and the good-enough mark can neither be the result nor end the search
// (as for refinement_hopeless), so the mark is at most the float just above
// the larger of the two.
float tuning_mark(const Bc6hState& state, float quantised_total)
{
    float mark = quantised_total < state.best_error ? quantised_total : state.best_error;
    if (state.later_bound < INFINITY) {
        const float reach = state.later_bound > kBc6hGoodEnough ? state.later_bound : kBc6hGoodEnough;
        const float beyond = std::nextafter(reach, INFINITY);
        mark = beyond < mark ? beyond : mark;
    }
    return mark;
}

// The tuned endpoints with their indices and errors, anchor flipped; or
// tuned_hopeless when they can be seen not to matter (see tuning_mark). As
// the best error only falls and the later bound stays, a hopeless result
// stays hopeless for later rows too. The regions are tuned apart, so in
// either order.
void tune_refinement(const ShapeRefinement& r, float quantised_total, const Bc6hState& state, Bc6hRefinement* work)
{
    work->tuned_ready = true;
    work->tuned_hopeless = false;
    std::memcpy(work->tuned, work->quantised, sizeof work->tuned);
    const float to_beat = tuning_mark(state, quantised_total);
    const int first = first_region_to_tune(r, *work, to_beat);
    if (r.floors && region_sum(r.floors, r.regions) >= to_beat) work->tuned_hopeless = true;
    // The rest of the shape's error while a region is tuned: nothing in
    // one-region rows; the other region's floor (or 0) while that region is
    // untuned, its tuned error once it is.
    float other = r.regions == 2 && r.floors ? r.floors[1 - first] : 0.0f;
    for (int i = 0; i < r.regions && !work->tuned_hopeless; ++i) {
        const int region = i == 0 ? first : 1 - first;
        float error = work->quantised_error[region];
        if (!tune_endpoints(r.pixels[region], r.n, r.count, &error, &work->tuned[2 * region], other, to_beat) ||
            error + other >= to_beat) {
            work->tuned_hopeless = true;
        }
        other = error;
    }
    if (work->tuned_hopeless) return;
    for (int region = 0; region < r.regions; ++region) {
        const int32_t* low = work->tuned[2 * region];
        const int32_t* high = work->tuned[2 * region + 1];
        work->tuned_error[region] =
            choose_region_indices(r.pixels[region], low, high, r.n, r.count, work->tuned_indices);
    }
    anchor_flip(*r.members, r.regions, r.anchor1, r.count, work->tuned, work->tuned_indices);
}

// Records the tuned endpoints when they fit and beat both the quantised
// total and the best error, otherwise the quantised ones when they beat the
// best error.
void choose_tuned_or_quantised(Bc6hState* state, const ShapeRefinement& r, const Bc6hRefinement& work,
                               float quantised_total)
{
    const float tuned_total = work.tuned_hopeless ? INFINITY : region_sum(work.tuned_error, r.regions);
    if (tuned_total < quantised_total && tuned_total < state->best_error && endpoints_fit(*r.mode, work.tuned)) {
        choose_result(state, r.row, r.shape, work.tuned, work.tuned_indices, tuned_total);
    } else if (quantised_total < state->best_error) {
        choose_result(state, r.row, r.shape, work.quantised, work.quantised_indices, quantised_total);
    }
}

}  // namespace

int value_width(int32_t v, bool is_signed)
{
    if (v == 0) return 0;
    if (v > 0) {
        const int bits = std::bit_width(static_cast<uint32_t>(v));
        return is_signed ? bits + 1 : bits;
    }
    // Two's complement: -1 needs 1 bit, -2 needs 2, -3 and -4 need 3.
    return 1 + std::bit_width(~static_cast<uint32_t>(v));
}

// A lower bound on the quantised palette error of a region, whatever its
// endpoints. Every entry of a quantised palette lies within
// c = 0.7423 * sqrt(3) of a straight line (see the bound in bc6h_tuning.cpp),
// so a member at distance r from that line has an error of at least
// (r - c)^2 >= r^2 - 2 c r. Summed over the n members, with Cauchy-Schwarz,
// that is at least R - 2 c sqrt(n R), where R, the sum of the squared
// distances, is at least the residual R* of the best-fitting line: the two
// smaller eigenvalues of the members' scatter matrix. For R* >= c^2 n the
// bound grows with R, so R* may stand in for R. The largest eigenvalue is
// found from above in double precision with a generous allowance, and the
// result is scaled down well past the float roundings of the error sums.
namespace {

// The members' mean colour.
void region_mean(const Bc6hRegionPixels& pixels, double mean[3])
{
    const int n = pixels.count;
    for (int c = 0; c < 3; ++c) {
        mean[c] = 0.0;
        for (int m = 0; m < n; ++m) mean[c] += pixels.channel[c][m];
        mean[c] /= n;
    }
}

}  // namespace

double region_spread(const Bc6hRegionPixels& pixels)
{
    double mean[3];
    region_mean(pixels, mean);
    double spread = 0.0;
    for (int m = 0; m < pixels.count; ++m) {
        for (int c = 0; c < 3; ++c) {
            const double d = pixels.channel[c][m] - mean[c];
            spread += d * d;
        }
    }
    return spread;
}

double region_error_floor(const Bc6hRegionPixels& pixels)
{
    const int n = pixels.count;
    double mean[3];
    region_mean(pixels, mean);
    double s[3][3] = {};
    for (int m = 0; m < n; ++m) {
        double d[3];
        for (int c = 0; c < 3; ++c) d[c] = pixels.channel[c][m] - mean[c];
        for (int a = 0; a < 3; ++a) {
            for (int b = a; b < 3; ++b) s[a][b] += d[a] * d[b];
        }
    }
    // The largest eigenvalue is the largest root of the characteristic
    // polynomial x^3 - t x^2 + m x - d. The matrix is positive
    // semidefinite, so the roots lie in 0 .. t and the largest is at least
    // t / 3; beyond it the polynomial is increasing and convex, so Newton's
    // steps from x = t stay above it while closing in. The steps stop while
    // the polynomial is still above 10^-8 t^3, a million times its rounding
    // error, so a rounded step overshoots by less than 10^-7 t, well inside
    // the allowance.
    const double trace = s[0][0] + s[1][1] + s[2][2];
    const double minors = (s[0][0] * s[1][1] - s[0][1] * s[0][1]) + (s[0][0] * s[2][2] - s[0][2] * s[0][2]) +
                          (s[1][1] * s[2][2] - s[1][2] * s[1][2]);
    const double det = s[0][0] * (s[1][1] * s[2][2] - s[1][2] * s[1][2]) -
                       s[0][1] * (s[0][1] * s[2][2] - s[1][2] * s[0][2]) +
                       s[0][2] * (s[0][1] * s[1][2] - s[1][1] * s[0][2]);
    const double small = 1e-8 * trace * trace * trace;
    double largest = trace;
    for (int i = 0; i < 40; ++i) {
        const double value = ((largest - trace) * largest + minors) * largest - det;
        const double slope = (3.0 * largest - 2.0 * trace) * largest + minors;
        if (!(value > small) || !(slope > 0.0)) break;
        largest -= value / slope;
    }
    largest += 1e-6 * trace + 1e-3;
    const double residual = trace - largest;
    constexpr double kSpread = 0.7423 * 1.7320508075688772;
    if (residual <= kSpread * kSpread * n) return 0.0;
    return (residual - 2.0 * kSpread * std::sqrt(n * residual)) * (1.0 - 1e-5);
}

const Bc6hShapeMembers& shape_members(int regions, int shape)
{
    return regions == 2 ? kMembers.two[shape] : kMembers.one;
}

void init_bc6h_state(Bc6hState* state, const float texels[64])
{
    state->best_error = FLT_MAX;
    state->texels = texels;
    state->row = -1;
    state->shape = 0;
    state->later_bound = INFINITY;
    for (uint32_t& begun : state->refinements_begun) begun = 0;
    for (float* floors : state->error_floor) floors[0] = -1.0f;
    state->error_floor_single = -1.0f;
    for (int k = 0; k < 16; ++k) {
        for (int c = 0; c < 3; ++c) {
            state->pixels[k].c[c] = float_to_half_integer(texels[k * 4 + c]);
            state->pixel_channels[c][k] = static_cast<float>(state->pixels[k].c[c]);
        }
        state->pixels[k].c[3] = 0;
    }
}

float rough_estimate(Bc6hState* state, int regions, int shape)
{
    const Bc6hShapeMembers& members = shape_members(regions, shape);
    float total = 0.0f;
    for (int r = 0; r < regions; ++r) {
        FloatRgb low, high;
        fit_line_endpoints(state->texels, members.members[r], members.count[r], &low, &high);
        total += region_estimate(state, regions, shape, r, low, high);
    }
    return total;
}

namespace {

// The eight lowest estimates made so far. Their largest is at least the
// eighth lowest of all 32, whatever the later ones are.
struct LowestEstimates {
    float value[8];
    int count = 0;

    float ceiling() const
    {
        if (count < 8) return INFINITY;
        float top = value[0];
        for (int i = 1; i < 8; ++i) top = value[i] > top ? value[i] : top;
        return top;
    }

    void add(float estimate)
    {
        if (count < 8) {
            value[count++] = estimate;
            return;
        }
        int top = 0;
        for (int i = 1; i < 8; ++i) top = value[i] > value[top] ? i : top;
        if (estimate < value[top]) value[top] = estimate;
    }
};

}  // namespace

void rough_estimates(Bc6hState* state, int regions, float rough[32])
{
    if (regions == 1) {
        rough[0] = rough_estimate(state, 1, 0);
        return;
    }
    // The 64 line fits a vector's width at a time, regions of like size
    // together so that few lanes idle.
    FloatRgb low[32][2], high[32][2];
    for (int first = 0; first < 64; first += kWideLineFits) {
        const uint8_t* members[kWideLineFits];
        int count[kWideLineFits];
        for (int i = 0; i < kWideLineFits; ++i) {
            const Bc6hShapeMembers& shape = shape_members(2, kFitOrder.shape[first + i]);
            members[i] = shape.members[kFitOrder.region[first + i]];
            count[i] = shape.count[kFitOrder.region[first + i]];
        }
        FloatRgb batch_low[kWideLineFits], batch_high[kWideLineFits];
        fit_line_endpoints_wide(state->texels, members, count, batch_low, batch_high);
        for (int i = 0; i < kWideLineFits; ++i) {
            low[kFitOrder.shape[first + i]][kFitOrder.region[first + i]] = batch_low[i];
            high[kFitOrder.shape[first + i]][kFitOrder.region[first + i]] = batch_high[i];
        }
    }
    // A region error never exceeds its shape's estimate, so a shape whose
    // larger region alone lies above the eighth lowest estimate so far is
    // out of the selection: its other region is not walked and the larger
    // region's error stands for its estimate (see rough_estimates).
    LowestEstimates lowest;
    for (int s = 0; s < 32; ++s) {
        const Bc6hShapeMembers& shape = shape_members(2, s);
        const int larger = shape.count[1] > shape.count[0] ? 1 : 0;
        float error[2];
        error[larger] = region_estimate(state, 2, s, larger, low[s][larger], high[s][larger]);
        if (error[larger] > lowest.ceiling()) {
            rough[s] = error[larger];
            continue;
        }
        const int other = 1 - larger;
        error[other] = region_estimate(state, 2, s, other, low[s][other], high[s][other]);
        // 0 + error[0] is error[0] exactly (errors are never -0).
        rough[s] = error[0] + error[1];
        lowest.add(rough[s]);
    }
}

namespace {

// The refinement work of (row, shape) up to the quantised indices and
// errors, made once per shape and precision (one-region work goes into
// single); null when the quantised endpoints do not fit the row.
inline Bc6hRefinement* quantised_work(Bc6hState* state, const ShapeRefinement& r, Bc6hRefinement* single)
{
    // Everything but the fit checks depends on the shape and the base
    // precision only, so rows sharing a precision (2 to 4, 6 to 8) reuse the
    // first one's work.
    const int slot = precision_slot(r.n);
    const uint32_t shape_bit = 1u << r.shape;
    Bc6hRefinement& work = r.regions == 2 ? state->refinements[slot][r.shape] : *single;
    if (r.regions == 1 || !(state->refinements_begun[slot] & shape_bit)) {
        quantise_rough_endpoints(r, &work);
        if (r.regions == 2) state->refinements_begun[slot] |= shape_bit;
    }
    // The flips' palettes serve the indices when both are made now.
    Bc6hPalette palettes[2];
    const bool flipping = !work.anchored;
    if (flipping && !flip_anchors(*state, r, &work, palettes)) return nullptr;
    if (!endpoints_fit(*r.mode, work.quantised)) return nullptr;
    if (!work.indices_ready) choose_quantised_indices(r, flipping ? palettes : nullptr, &work);
    return &work;
}

}  // namespace

bool refinement_hopeless(const Bc6hState& state, float floor)
{
    return floor >= state.best_error || (floor > state.later_bound && floor > kBc6hGoodEnough);
}

void refine_shape(Bc6hState* state, int row, int shape)
{
    const ShapeRefinement r = describe_refinement(state, row, shape);
    if (r.floors && refinement_hopeless(*state, region_sum(r.floors, r.regions))) return;
    Bc6hRefinement single;
    Bc6hRefinement* work = quantised_work(state, r, &single);
    if (!work) return;
    const float quantised_total = region_sum(work->quantised_error, r.regions);
    if (!work->tuned_ready) tune_refinement(r, quantised_total, *state, work);
    choose_tuned_or_quantised(state, r, *work, quantised_total);
}

float quantised_result(Bc6hState* state, int row, int shape)
{
    const ShapeRefinement r = describe_refinement(state, row, shape);
    const Bc6hRefinement* work = quantised_work(state, r, nullptr);
    return work ? region_sum(work->quantised_error, r.regions) : INFINITY;
}

float refinement_result(Bc6hState* state, int row, int shape)
{
    const ShapeRefinement r = describe_refinement(state, row, shape);
    Bc6hRefinement* work = quantised_work(state, r, nullptr);
    if (!work) return INFINITY;
    const float quantised_total = region_sum(work->quantised_error, r.regions);
    if (!work->tuned_ready) tune_refinement(r, quantised_total, *state, work);
    if (work->tuned_hopeless) return quantised_total;
    const float tuned_total = region_sum(work->tuned_error, r.regions);
    return tuned_total < quantised_total && endpoints_fit(*r.mode, work->tuned) ? tuned_total : quantised_total;
}

float two_region_floor(Bc6hState* state, int shape)
{
    return region_sum(shape_error_floors(state, 2, shape, state->region_pixels[shape]), 2);
}

float one_region_floor(Bc6hState* state, float limit)
{
    gather_region(*state, shape_members(1, 0), 0, &state->single_pixels);
    // The floor never exceeds the spread, which is much cheaper to make.
    if (region_spread(state->single_pixels) <= limit) return 0.0f;
    return shape_error_floors(state, 1, 0, &state->single_pixels)[0];
}

void write_chosen_block(Bc6hState* state, uint8_t out[16])
{
    if (state->row < 0) return;
    const Bc6hMode& mode = kBc6hModes[state->row];
    const int count = 1 << mode.index_bits;
    const Bc6hShapeMembers& members = shape_members(mode.regions, state->shape);
    for (int r = 0; r < mode.regions; ++r) {
        Bc6hPalette palette;
        build_quantised_palette(state->endpoints[2 * r], state->endpoints[2 * r + 1], mode.endpoint_bits, count,
                                &palette);
        for (int m = 0; m < members.count[r]; ++m) {
            const int k = members.members[r][m];
            for (int c = 0; c < 3; ++c)
                state->colours[k][c] = static_cast<uint16_t>(palette.entry[c][state->indices[k]]);
        }
    }
    write_bc6h_block(out, state->row, state->shape, state->stored, state->indices);
}

}  // namespace TAVROLE_ISA
