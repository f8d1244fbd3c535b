// BC7 endpoint quantisation with p-bits: turns a float endpoint pair into
// the mode's integer endpoints and p-bits (a shared p-bit in mode 1, one per
// endpoint in modes 6 and 7, none in mode 5), keeps equal endpoints apart
// where the mode needs it, and scores the result unless it is the current
// best again. Called by optimize_subset (bc7_optimizer.cpp) for the line fit
// and every refit.
#pragma once
#include <cstdint>

#include "codec/bc7/bc7_optimizer_internal.h"
#include "codec/bc7/bc7_selectors_internal.h"
#include "simd/isa.h"

inline namespace TAVROLE_ISA {

// Quantises a float endpoint pair (0..1 units; first becomes low, second
// high) and scores it; returns the result's best error afterwards.
uint64_t quantize_and_score(uint32_t mode, const float first[4], const float second[4], const Bc7SubsetSetup& setup,
                            Bc7SubsetResult& result, const Bc7Params& params);

// quantize_and_score of three float endpoint pairs in turn, with the same
// result; the errors of the candidates that are sure to be scored are
// found side by side first. Returns the best error afterwards, 0 as soon
// as one is exact.
uint64_t quantize_and_score3(uint32_t mode, const float first[3][4], const float second[3][4],
                             const Bc7SubsetSetup& setup, Bc7SubsetResult& result, const Bc7Params& params);

// The quantisation step of quantize_and_score alone: the clamped pair
// under the mode's p-bit rule, equal endpoints kept apart. Without p-bits
// the result's current p-bits are handed on.
void quantize_candidate(uint32_t mode, const float first_in[4], const float second_in[4], const Bc7SubsetSetup& setup,
                        const Bc7SubsetResult& result, const Bc7Params& params, Bc7Candidate& candidate);

// True when the candidate is the result's best or was scored before in
// this optimisation (then its error cannot beat the best); otherwise
// records it as scored.
bool scored_before(const Bc7Candidate& candidate, const Bc7SubsetSetup& setup, Bc7SubsetResult& result);

// In mode 1, and in mode 6 with coarse endpoints, moves apart each colour
// channel whose quantised low and high came out equal although first and
// second differ. top is the largest endpoint value.
void separate_equal_endpoints(uint32_t mode, uint8_t low[4], uint8_t high[4], const float first[4],
                              const float second[4], uint32_t top, const Bc7Params& params);

}  // namespace TAVROLE_ISA
