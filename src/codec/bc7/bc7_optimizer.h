// BC7 endpoint optimiser: for the texels of one subset under one mode (1, 5,
// 6 or 7) finds quantised endpoints, p-bits and selectors with a low weighted
// error. Called by the block encoder (bc7_encoder.cpp) for every candidate
// mode and subset; texel_error is also used by the partition estimators and
// fit_alpha_endpoints by the mode 5 alpha fit.
#pragma once
#include <cstdint>

#include "codec/bc7/bc7.h"
#include "codec/bc7/bc7_tables.h"

struct Bc7SubsetSetup {
    uint32_t pixel_count;             // 1..16
    const uint8_t* texels;            // pixel_count x RGBA, increasing block position
    uint32_t palette_size;            // 4, 8 or 16
    const uint8_t* weights;           // interpolation weights of that palette size
    const WeightTerms* weight_terms;  // least-squares terms of those weights
    uint32_t endpoint_bits;           // per channel, without p-bit
    uint32_t channel_weights[4];      // effective weights
    bool has_alpha;
    bool has_pbits;
    bool shared_pbit;
    bool luma_chroma_metric;
    // Optional: the texels as float planes R, G, B, A of 16 lanes each
    // (zero past pixel_count) for the vector selector search. optimize_subset
    // fills it; callers may leave it null.
    const float (*planes)[16];
};

struct Bc7SubsetResult {
    uint64_t error;             // ~0 while nothing has been evaluated
    uint8_t low[4];             // palette entry 0, without p-bit
    uint8_t high[4];            // last palette entry, without p-bit
    uint32_t pbits[2];          // low, high; a shared p-bit is pbits[0]
    uint8_t* selectors;         // pixel_count bytes: best solution
    uint8_t* work_selectors;    // pixel_count bytes of scratch
};

// Sets palette size, weights, endpoint bits and p-bit kind of mode 1, 5
// (colour part), 6 or 7, and the has-alpha flag.
void set_mode_configuration(Bc7SubsetSetup& setup, uint32_t mode, bool has_alpha);

// Per-texel distance of palette entry p to texel t over R, G, B, plain or in
// the integer luma/chroma space. Alpha is the caller's.
inline uint32_t texel_error(const int32_t p[4], const uint8_t t[4], bool luma_chroma, const uint32_t w[4])
{
    const int32_t dr = p[0] - t[0], dg = p[1] - t[1], db = p[2] - t[2];
    if (!luma_chroma) {
        return w[0] * static_cast<uint32_t>(dr * dr) + w[1] * static_cast<uint32_t>(dg * dg) +
               w[2] * static_cast<uint32_t>(db * db);
    }
    const int32_t dy_full = 109 * dr + 366 * dg + 37 * db;
    const int32_t dy = dy_full >> 8;
    const int32_t dcr = (512 * dr - dy_full) >> 8;
    const int32_t dcb = (512 * db - dy_full) >> 8;
    return w[0] * static_cast<uint32_t>(dy * dy) + w[1] * static_cast<uint32_t>(dcr * dcr) +
           w[2] * static_cast<uint32_t>(dcb * dcb);
}

uint64_t optimize_subset(uint32_t mode, const Bc7SubsetSetup& setup, Bc7SubsetResult& result, const Bc7Params& params);

// Quantises a float endpoint pair (0..1 units; first becomes low) and scores
// it; returns the result's best error afterwards.
uint64_t quantize_and_score(uint32_t mode, const float first[4], const float second[4], const Bc7SubsetSetup& setup,
                            Bc7SubsetResult& result, const Bc7Params& params);

// Evaluates one quantised candidate; keeps it in result when strictly better.
// Returns the candidate's error, or any value of at least result.error once
// it can no longer win.
uint64_t score_endpoints(const uint8_t low[4], const uint8_t high[4], const uint32_t pbits[2],
                         const Bc7SubsetSetup& setup, Bc7SubsetResult& result, const Bc7Params& params);

void separate_equal_endpoints(uint32_t mode, uint8_t low[4], uint8_t high[4], const float first[4],
                              const float second[4], uint32_t top, const Bc7Params& params);

// Least-squares endpoints from selectors, in 0..255 units: high is the
// endpoint at weight 1, low the one at weight 0.
void fit_endpoints_rgb(uint32_t count, const uint8_t* selectors, const WeightTerms* terms, const uint8_t* texels,
                       float high[4], float low[4]);
void fit_endpoints_rgba(uint32_t count, const uint8_t* selectors, const WeightTerms* terms, const uint8_t* texels,
                        float high[4], float low[4]);
void fit_alpha_endpoints(uint32_t count, const uint8_t* selectors, const WeightTerms* terms, const uint8_t* texels,
                         float* high, float* low);

uint64_t one_color_mode1(const Bc7SubsetSetup& setup, Bc7SubsetResult& result, uint32_t r, uint32_t g, uint32_t b,
                         uint8_t* selectors);
uint64_t one_color_mode7(const Bc7SubsetSetup& setup, Bc7SubsetResult& result, uint32_t r, uint32_t g, uint32_t b,
                         uint32_t a, uint8_t* selectors);
