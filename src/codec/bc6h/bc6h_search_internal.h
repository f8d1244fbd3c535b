// BC6H shape search: the rough estimate of a (row, shape) and its
// refinement into a finished block (quantisation, index choice, anchor
// flips, the delta transform and fit check, endpoint tuning, and the choice
// between quantised and tuned endpoints). Caller: encode_bc6h_block, which
// drives the rows and shapes; the driver's own steps, select_shapes and
// search_bc6h_block, are declared here too and live in bc6h_encoder.cpp.
//
// Rows are the format's modes in its own order (row r is mode r + 1). Every
// endpoint is quantised, unquantised and searched at the row's base
// precision; only the fit check and the block layout see the narrower
// x, y, z widths.
#pragma once
#include <cstdint>

#include "codec/bc6h/bc6h_palette_internal.h"
#include "simd/isa.h"

inline namespace TAVROLE_ISA {

// Three signed channels r, g, b in c[0..2]; c[3] is always 0 and takes part
// in no comparison.
struct IntRgb {
    int32_t c[4];
};

// The row-independent part of refining one shape at one base precision:
// quantised endpoints, indices and region errors (after the anchor flip),
// and the same for the tuned endpoints once they have been made.
struct Bc6hRefinement {
    bool anchored;       // anchor flips made (only once some row could fit)
    bool indices_ready;  // quantised indices and errors made (only once they fit)
    bool tuned_ready;
    bool tuned_hopeless;  // tuning was cut short: its result could not be written
    uint8_t flipped;      // bit r: region r's endpoints were exchanged
    int32_t quantised[4][3];
    uint8_t quantised_indices[16];
    float quantised_error[2];
    int32_t tuned[4][3];
    uint8_t tuned_indices[16];
    float tuned_error[2];
};

// Two-region rows come in six base precisions (10, 7, 11, 9, 8, 6 bits);
// each keeps its own refinement work per shape.
constexpr int kBc6hTwoRegionPrecisions = 6;

// The search stops before a row once the best error is at most this.
constexpr float kBc6hGoodEnough = 6912.0f;

// Encoder state of one call. The rough estimate of a shape depends only on
// the shape and the palette size, so every row with the same region count
// shares the estimates and the rough endpoints.
struct Bc6hState {
    float best_error;
    const float* texels;  // 16 x (R, G, B, ignored)
    IntRgb pixels[16];
    alignas(16) float pixel_channels[3][16];  // the same as floats, per channel
    IntRgb rough[32][4];                      // [shape][region 0 low, region 0 high, region 1 low, region 1 high]
    IntRgb rough_single[2];                   // the one-region shape: low, high
    // Integer pixels of every region, gathered by the rough estimate.
    Bc6hRegionPixels region_pixels[32][2];
    Bc6hRegionPixels single_pixels;
    Bc6hRefinement refinements[kBc6hTwoRegionPrecisions][32];
    uint32_t refinements_begun[kBc6hTwoRegionPrecisions];  // bit s: refinements[...][s] holds work
    // A result that a refinement later in the search is known to reach if
    // the search gets that far (INFINITY when none is known): a refinement
    // whose floor lies above it and above the good-enough mark can neither
    // give the result nor end the search.
    float later_bound;
    // Lower bounds on the palette error of each region of each shape (see
    // region_error_floor), made when a shape is first refined; negative
    // until then.
    float error_floor[32][2];
    float error_floor_single;

    // The block last chosen: its row, shape, endpoints (absolute, and as
    // the block stores them), indices and, once search_bc6h_block has
    // written it, per texel the palette colour (half pattern) the decoder
    // will give back. Only the last choice of a call is the result, so the
    // block is packed once, at the end.
    int row;
    int shape;
    int32_t endpoints[4][3];
    int32_t stored[4][3];
    uint8_t indices[16];
    uint16_t colours[16][3];
};

// Refinement order of the shapes of one region count: the shape numbers with
// the `keep` lowest rough estimates moved to the front.
struct ShapeOrder {
    uint8_t order[32];
    float least;  // the lowest rough estimate
    bool ready;
};

// Fills pixels from texels and sets the best error to the largest float.
void init_bc6h_state(Bc6hState* state, const float texels[64]);

// Rough estimate of shape s of a row with the given region count (shape 0
// for one region): fits each region's line, stores the rough endpoints and
// returns the summed unquantised palette error.
float rough_estimate(Bc6hState* state, int regions, int shape);

// rough_estimate of every shape of the region count (32 or 1) into rough,
// except that a two-region shape seen to lie above the eighth lowest
// estimate gets a lower value that still lies above it, and its rough
// endpoints and pixels may be left unmade. The partial selection of
// select_shapes gives the same shapes in the same order either way: an
// estimate above the eighth lowest compares as greater than every estimate
// at or below it, whatever its own value, and swaps between two such
// estimates move no lower one.
void rough_estimates(Bc6hState* state, int regions, float rough[32]);

// Estimates every shape of the region count (32 or 1) and moves the 8 (or
// 1) lowest to the front of order, earlier shapes first among equals.
void select_shapes(Bc6hState* state, int regions, ShapeOrder* selection);

// Refines (row, shape) from the stored rough endpoints; records the result
// as the block to write and lowers the best error when it beats it.
void refine_shape(Bc6hState* state, int row, int shape);

// The quantised total of a two-region (row, shape), INFINITY when the
// quantised endpoints do not fit the row. The work is kept for the
// refinement.
float quantised_result(Bc6hState* state, int row, int shape);

// The error a two-region (row, shape) would be chosen with, tuned or
// quantised as refine_shape would choose, INFINITY when neither fits. The
// work, tuning included, is kept for the refinement.
float refinement_result(Bc6hState* state, int row, int shape);

// The floor of the one-region shape (see region_error_floor), or any value
// at most limit when the floor is at most limit.
float one_region_floor(Bc6hState* state, float limit);

// The floor of a two-region shape: the sum of its regions' floors. The
// shapes must have been estimated.
float two_region_floor(Bc6hState* state, int shape);

// Whether a refinement with this floor can be passed over: it cannot beat
// the best error, or cannot reach the later bound and the good-enough mark.
bool refinement_hopeless(const Bc6hState& state, float floor);

// Writes the block last chosen into out and records its colours.
void write_chosen_block(Bc6hState* state, uint8_t out[16]);

// The whole search for one block: fills the state and writes out.
void search_bc6h_block(Bc6hState* state, const float texels[64], uint8_t out[16]);

// encode_bc6h_block (bc6h.h) on the path this file is compiled for.
void encode_bc6h_block(uint8_t out[16], bool is_signed, const float texels[64]);

// Lower bound on the quantised palette error of a region for any endpoints
// at any precision; refine_shape passes over a shape whose regions' bounds
// already reach the best error.
double region_error_floor(const Bc6hRegionPixels& pixels);

// The sum of the members' squared distances to their mean, which
// region_error_floor never exceeds.
double region_spread(const Bc6hRegionPixels& pixels);

// Smallest width holding v: unsigned, or two's complement when is_signed.
int value_width(int32_t v, bool is_signed);

// Region members of every two-region shape and of the one-region shape.
struct Bc6hShapeMembers {
    uint8_t members[2][16];
    uint8_t count[2];
};
const Bc6hShapeMembers& shape_members(int regions, int shape);

}  // namespace TAVROLE_ISA
