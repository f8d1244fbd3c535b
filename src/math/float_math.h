// Single-precision elementary functions of our own, so that every build of
// the cooker computes the same bits whatever C library it links: powf,
// log2f, sinf, cosf, atan2f and acosf differ between C libraries in the last
// bit for some arguments. Each function here is evaluated in double and
// double-double arithmetic with only +, -, *, / and sqrt (all exactly
// rounded in IEEE double, so the same on every x86-64 with SSE2) and then
// rounded once to float. The result is the correctly rounded value unless
// the exact value lies within about 2^-56 (relative) of the midpoint between
// two floats, which no argument among millions tested has hit; so it agrees
// with any C library wherever that library rounds correctly.
// Special values (zeros, infinities, NaN, the edge cases of pow and atan2)
// follow C99 Annex F.
// Callers: the material and sky cooks; the lowest layer, it needs nothing.
#pragma once

// x^y.
float cr_powf(float x, float y);

// Base-2 logarithm.
float cr_log2f(float x);

// Sine of x radians.
float cr_sinf(float x);

// Cosine of x radians.
float cr_cosf(float x);

// Angle of the point (x, y) in radians, in [-pi, pi].
float cr_atan2f(float y, float x);

// Arc cosine in radians, in [0, pi].
float cr_acosf(float x);
