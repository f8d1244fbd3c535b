// The endpoint line fit of the BC6H rough estimate as its rules read, one
// member and one channel at a time: the box of the members, the diagonal
// orientation, the early returns and up to eight Newton steps. Callers: the
// line fit test, which holds the encoder's lane-wise fits to it bit for bit,
// and the BC6H reference test's plain encoder.
#pragma once
#include <cstdint>

// Fits the line through the members (texel numbers) of texels (16 x R, G, B,
// ignored) and writes its two endpoints.
void plain_line_fit(const float texels[64], const uint8_t* members, int count, float low[3], float high[3]);
