// BC7 selector searches and scoring: builds the palette of one quantised
// endpoint pair, gives each texel of the subset its palette index and sums
// the weighted errors, and keeps the candidate in the running best result
// when it is strictly better. Called by the quantiser (bc7_quantize.cpp) for
// every candidate it does not recognise as the current best.
#pragma once
#include <cstdint>

#include "codec/bc7/bc7_optimizer_internal.h"
#include "simd/isa.h"

inline namespace TAVROLE_ISA {

// A quantised candidate: endpoints without p-bits, and p-bits.
struct Bc7Candidate {
    uint8_t low[4];
    uint8_t high[4];
    uint32_t pbits[2];
};

// Evaluates one quantised candidate; keeps it in result when strictly better.
// Returns the candidate's error, or any value of at least result.error once
// it can no longer win.
uint64_t score_endpoints(const uint8_t low[4], const uint8_t high[4], const uint32_t pbits[2],
                         const Bc7SubsetSetup& setup, Bc7SubsetResult& result, const Bc7Params& params);

// Keeps a candidate whose error total is strictly below result.error in
// result: its endpoints, p-bits and selectors (pixel-count bytes).
void keep_if_better(const uint8_t low[4], const uint8_t high[4], const uint32_t pbits[2], uint64_t total,
                    const uint8_t* selectors, const Bc7SubsetSetup& setup, Bc7SubsetResult& result);

// The errors of up to three candidates, their searches run side by side
// so that their chains of dependent steps overlap: candidate j's selectors
// into work[j] and its error into errors[j], or any value of at least bound
// once its sum reaches bound (its selectors then unfinished). Returns false,
// with nothing done, where the lane search does not apply.
bool evaluate_candidates(const Bc7Candidate* const candidates[], uint32_t n, const Bc7SubsetSetup& setup,
                         const Bc7Params& params, uint64_t bound, uint8_t work[][16], uint64_t errors[]);

}  // namespace TAVROLE_ISA
