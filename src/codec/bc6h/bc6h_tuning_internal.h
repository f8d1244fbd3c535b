// BC6H endpoint tuning: improves one region's quantised endpoints channel by
// channel with logarithmic nudges, each judged by the region's quantised
// palette error. Caller: the BC6H search (refinement of a shape).
//
// For each channel both endpoints are nudged from the current pair; the
// better one is taken if it lowers the error, then the two endpoints take
// turns until a nudge brings nothing. A nudge tries -step and +step around
// the current value for step = 2^(n-1) down to 1, moving to the better side
// whenever it beats the best error so far.
#pragma once
#include <cmath>
#include <cstdint>

#include "codec/bc6h/bc6h_palette_internal.h"
#include "simd/isa.h"

inline namespace TAVROLE_ISA {

// pair[0] = low (the format's A), pair[1] = high (B), channels at base
// precision n, tuned in place.
// error: the pair's quantised error on entry, the tuned pair's on return.
// count: palette entries (8 or 16).
// The tuned error is wanted only if it plus other can come below to_beat:
// once the channels already tuned show that it cannot, the tuning stops and
// returns false, leaving a partly tuned pair. Returns true when it ran to
// the end.
bool tune_endpoints(const Bc6hRegionPixels& pixels, int n, int count, float* error, int32_t pair[2][3],
                    float other = 0.0f, float to_beat = INFINITY);

// Lower bound on the quantised palette error (count entries) of the pair
// with channel c of endpoint p set to value (the rest as given): the larger
// of the two bounds by which the nudges pass over hopeless candidates
// without walking their palettes. Exposed for the tests, which hold it
// against the exact error.
float nudge_error_floor(const Bc6hRegionPixels& pixels, int n, int count, const int32_t pair[2][3], int p, int c,
                        int32_t value);

// The exact quantised palette errors the nudges find, by their palette
// walk, for the pair with channel c of endpoint p set to values[0] and to
// values[1], the two walked side by side; values[0] alone (errors[1] left
// INFINITY) when values[1] is negative. Exposed for the tests, which hold
// the walk against the plain rule.
void nudge_candidate_errors(const Bc6hRegionPixels& pixels, int n, int count, const int32_t pair[2][3], int p, int c,
                            const int32_t values[2], float errors[2]);

}  // namespace TAVROLE_ISA
