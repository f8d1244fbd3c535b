// BC7 endpoint fits in float: the line through a subset's texels (mean and
// principal axis) whose extreme projections give the first endpoint pair,
// and the least-squares endpoints that best reproduce the texels from given
// selectors. Called by optimize_subset (bc7_optimizer.cpp); the alpha fit
// also by the mode 5 alpha fit of the block encoder.
#pragma once
#include <cstdint>

#include "codec/bc7/bc7_optimizer_internal.h"
#include "codec/bc7/bc7_tables_internal.h"
#include "simd/isa.h"

inline namespace TAVROLE_ISA {

// The line fit of one subset, in 0..1 units.
struct Bc7LineFit {
    float mean01[4];  // the texels' mean, clamped to 0..1
    float first[4];   // the endpoint with the smaller channel sum (at the smaller projection on a tie)
    float second[4];  // the other endpoint
};

// Fits a line through the subset's texels and takes the endpoints at the
// smallest and largest projection on it.
void fit_line_endpoints(const Bc7SubsetSetup& setup, Bc7LineFit& fit);

// fit_line_endpoints of up to four subsets with alpha, with the same
// results; the per-texel steps of their direction sums run side by side.
// Every setup must carry its floats.
void fit_line_endpoints_together(const Bc7SubsetSetup* const setups[], uint32_t n, Bc7LineFit fits[]);

// Least-squares endpoints from selectors, in 0..255 units: high is the
// endpoint at weight 1, low the one at weight 0. The RGB fit sets both
// alphas to 255; the alpha fit fits channel 3 alone.
void fit_endpoints_rgb(uint32_t count, const uint8_t* selectors, const WeightTerms* terms, const uint8_t* texels,
                       float high[4], float low[4]);
void fit_endpoints_rgba(uint32_t count, const uint8_t* selectors, const WeightTerms* terms, const uint8_t* texels,
                        float high[4], float low[4]);
void fit_alpha_endpoints(uint32_t count, const uint8_t* selectors, const WeightTerms* terms, const uint8_t* texels,
                         float* high, float* low);

// The least-squares fit of the subset's colour: fit_endpoints_rgba with
// alpha, else fit_endpoints_rgb, reading the texels as floats when the
// setup has them (and is not on the reference path).
void fit_subset_endpoints(const Bc7SubsetSetup& setup, const uint8_t* selectors, float high[4], float low[4]);
// fit_subset_endpoints of three sets of selectors, their sums side by side.
void fit_subset_endpoints3(const Bc7SubsetSetup& setup, const uint8_t* const selectors[3], float high[3][4],
                           float low[3][4]);

}  // namespace TAVROLE_ISA
