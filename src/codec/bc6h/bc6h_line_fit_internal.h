// Endpoint line fit for the BC6H rough shape estimate: two float RGB
// endpoints such that four evenly spaced points between them represent a
// region's texels well. Caller: the BC6H search (bc6h_search.cpp).
//
// Starts from the colour box, picks the diagonal orientation that best
// follows the data, then takes up to 8 Newton steps on the sum of squared
// distances to the nearest of the four step points. Single precision
// throughout; the result is not clamped. The fit is written once over the
// vector lane type and fits one region per lane: eight at a time where eight
// lanes are one register, four, or one.
#pragma once
#include <cstdint>

#include "simd/isa.h"
#include "simd/simd.h"

inline namespace TAVROLE_ISA {

struct FloatRgb {
    float r, g, b;
};

// texels: 16 texels of four floats (R, G, B, ignored). members: texel numbers
// of the region, count >= 3 for a meaningful fit (any count >= 1 is safe).
// low is the endpoint at step 0, high the one at step 3.
void fit_line_endpoints(const float texels[64], const uint8_t* members, int count, FloatRgb* low, FloatRgb* high);

// Four fits at once, each giving the same bits as fit_line_endpoints on its
// own: lane i fits members[i][0 .. count[i] - 1]. The member lists are read
// up to the largest count, so each must hold that many valid texel numbers
// (padding included).
void fit_line_endpoints4(const float texels[64], const uint8_t* const members[4], const int count[4], FloatRgb low[4],
                         FloatRgb high[4]);

// The fits at once that fill the widest vector: eight where eight lanes are
// one register, else four.
constexpr int kWideLineFits = vfloat_wide::width;

// kWideLineFits fits at once, as fit_line_endpoints4.
void fit_line_endpoints_wide(const float texels[64], const uint8_t* const members[], const int count[], FloatRgb low[],
                             FloatRgb high[]);

}  // namespace TAVROLE_ISA
