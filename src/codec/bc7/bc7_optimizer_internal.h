// BC7 endpoint optimiser: for the texels of one subset under one mode (1, 5,
// 6 or 7) finds quantised endpoints, p-bits and selectors with a low weighted
// error. This header owns what every stage of the optimiser shares: the
// subset set-up, the running best result and the per-texel error metric.
// The stages have their own units: the endpoint fits
// (bc7_endpoint_fit_internal.h), the quantisation with p-bits
// (bc7_quantize_internal.h), the selector searches and scoring
// (bc7_selectors_internal.h) and the one-colour encodings
// (bc7_one_color_internal.h). Called by the block encoder (bc7_encoder.cpp)
// for every candidate mode and subset; texel_error is also used by the
// partition estimates.
#pragma once
#include <cstdint>

#include "codec/bc7/bc7.h"
#include "codec/bc7/bc7_tables_internal.h"
#include "simd/isa.h"

inline namespace TAVROLE_ISA {

// The error of a result that holds no candidate yet, and of a block without
// a chosen mode: larger than any sum of texel errors.
constexpr uint64_t kBc7NoError = ~0ull;

// 1 / 255 in single precision: 8-bit units to 0..1 units.
constexpr float kBc7UnitPerLevel = 0.003921569f;

// A subset's texels as floats in the two layouts the vector stages read,
// filled once per optimisation.
struct Bc7SubsetFloats {
    // Channel c of texel k at [c][k]; lanes from the texel count up to the
    // next multiple of four are zero, later ones unused.
    alignas(16) float planes[4][16];
    // Texel k's R, G, B, A, for the texel count only.
    alignas(16) float texels[16][4];
};

struct Bc7LineFit;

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
    // Optional: the texels as floats for the four-lane stages (line fit,
    // least-squares fits, selector search). optimize_subset fills its own
    // when the caller leaves it null.
    const Bc7SubsetFloats* floats;
    // Every stage texel by texel and channel by channel, as written out in
    // the plain reference code, instead of on vector lanes: the same
    // results, slower. For the tests that hold the two against each other.
    bool reference_path;
    // Optional: the subset's line fit made beforehand (by
    // fit_line_endpoints_together, with other subsets); optimize_subset
    // fits the line itself when it is null.
    const Bc7LineFit* line;
};

// The quantised candidates one optimisation has scored. A candidate met
// again is not scored twice: its error cannot beat the best, which has been
// at most that error since it was first scored.
struct Bc7TriedCandidates {
    static constexpr uint32_t capacity = 16;  // later candidates are scored even if met before
    uint32_t count;
    uint64_t endpoints[capacity];  // low bytes in bits 0..31, high bytes in bits 32..63
    uint8_t pbits[capacity];       // low p-bit + 2 x high p-bit; 0 without p-bits
};

struct Bc7SubsetResult {
    uint64_t error;             // kBc7NoError while nothing has been evaluated
    uint8_t low[4];             // palette entry 0, without p-bit
    uint8_t high[4];            // last palette entry, without p-bit
    uint32_t pbits[2];          // low, high; a shared p-bit is pbits[0]
    uint8_t* selectors;         // pixel_count bytes: best solution
    uint8_t* work_selectors;    // 16 bytes of scratch (the four-lane search fills all 16)
    Bc7TriedCandidates* tried;  // optional: the candidates scored so far
};

// Fills both float layouts of count texels (RGBA bytes).
void load_subset_floats(const uint8_t* texels, uint32_t count, Bc7SubsetFloats& floats);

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

inline float clamp01(float x)
{
    return x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x);
}

// Finds endpoints, p-bits and selectors of one subset under one mode; fills
// result and returns its error (0: exact).
uint64_t optimize_subset(uint32_t mode, const Bc7SubsetSetup& setup, Bc7SubsetResult& result, const Bc7Params& params);

}  // namespace TAVROLE_ISA
