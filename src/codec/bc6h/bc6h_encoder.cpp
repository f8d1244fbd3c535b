// BC6H search driver. One-region rows come first (10, 11, 12, 13), then the
// two-region rows 0..9; the search stops before a row once the best error is
// at most 6912 (a mean squared error of 432 half steps per texel), and
// within a row once it reaches 0. Of the 32 two-region shapes only the 8 with
// the lowest rough estimates are refined.
#include <cmath>
#include <cstring>

#include "codec/bc6h/bc6h.h"
#include "codec/bc6h/bc6h_layout_internal.h"
#include "codec/bc6h/bc6h_search_internal.h"
#include "simd/isa.h"

inline namespace TAVROLE_ISA {

namespace {

// The two-region row looked ahead at: 7-bit endpoints with 6-bit
// differences, which fit most blocks with detail and often give the result.
constexpr int kLookAheadRow = 1;

// The look-ahead tunes its refinement only when the quantised total times
// this lies below the one-region floor: tuning seldom gains more.
constexpr float kTuningHope = 0.6f;

// A one-region rough estimate above this makes the look-ahead worth trying;
// below it the first row often ends the search, and blocks that go on past
// it seldom gain from it.
constexpr float kEarlyLookAhead = 4.0f * kBc6hGoodEnough;

// When the one-region floor lies above the good-enough mark, no one-region
// result can end the search, so the two-region rows will be searched and
// their shapes are chosen now. The look-ahead row's refinement of the shape
// with the lowest estimate then gives a later bound: its quantised total,
// or, when that is not yet below the one-region floor but may come below
// it when tuned, its result. The work is kept, so it is not made twice.
// Returns whether the remaining one-region rows can be passed over: their
// floor lies above the later bound too.
bool look_ahead(Bc6hState* state, ShapeOrder* two_regions)
{
    const float floor = one_region_floor(state, kBc6hGoodEnough);
    if (!(floor > kBc6hGoodEnough)) return false;
    select_shapes(state, 2, two_regions);
    const int shape = two_regions->order[0];
    if (!(two_region_floor(state, shape) < floor)) return false;
    float bound = quantised_result(state, kLookAheadRow, shape);
    if (!(floor > bound) && bound * kTuningHope < floor) bound = refinement_result(state, kLookAheadRow, shape);
    state->later_bound = bound;
    return refinement_hopeless(*state, floor);
}

}  // namespace

void select_shapes(Bc6hState* state, int regions, ShapeOrder* selection)
{
    const int n = regions == 2 ? 32 : 1;
    const int keep = n / 4 > 1 ? n / 4 : 1;
    float rough[32];
    rough_estimates(state, regions, rough);
    for (int s = 0; s < n; ++s) selection->order[s] = static_cast<uint8_t>(s);
    // Partial selection sort: strict comparison, so an equal estimate never
    // displaces the shape already in place.
    for (int a = 0; a < keep; ++a) {
        for (int b = a + 1; b < n; ++b) {
            if (rough[a] > rough[b]) {
                const float t = rough[a];
                rough[a] = rough[b];
                rough[b] = t;
                const uint8_t o = selection->order[a];
                selection->order[a] = selection->order[b];
                selection->order[b] = o;
            }
        }
    }
    selection->least = rough[0];
    selection->ready = true;
}

void search_bc6h_block(Bc6hState* state, const float texels[64], uint8_t out[16])
{
    init_bc6h_state(state, texels);
    // The estimates depend only on the shape and the palette size, which are
    // the same for all rows of one region count, so each is made once.
    ShapeOrder selections[2] = {};
    select_shapes(state, 1, &selections[0]);
    const bool pass_one_region = selections[0].least > kEarlyLookAhead && look_ahead(state, &selections[1]);
    for (int i = 0; i < 14 && state->best_error > kBc6hGoodEnough; ++i) {
        const int row = (i + 10) % 14;
        const int regions = kBc6hModes[row].regions;
        if (regions == 1 && pass_one_region) continue;
        const int keep = regions == 2 ? 8 : 1;
        ShapeOrder& selection = selections[regions - 1];
        if (!selection.ready) select_shapes(state, regions, &selection);
        for (int k = 0; k < keep && state->best_error > 0.0f; ++k) refine_shape(state, row, selection.order[k]);
    }
    write_chosen_block(state, out);
}

void encode_bc6h_block(uint8_t out[16], bool is_signed, const float texels[64])
{
    // Only the unsigned variant is produced; a signed request gets an
    // all-zero block, which decodes to black in either variant.
    if (is_signed) {
        std::memset(out, 0, 16);
        return;
    }
    Bc6hState state;
    search_bc6h_block(&state, texels, out);
}

}  // namespace TAVROLE_ISA
