// The plain line fit (see plain_line_fit.h).
#include "plain_line_fit.h"

#include <cfloat>
#include <utility>

// Starts from the corners of the members' bounding box, picks the box diagonal with the largest
// spread, then alternates between assigning members to four even steps and moving both endpoints.
// low and high are working state as well as output, so every exit leaves the latest endpoints in
// them. After the diagonal is chosen, low may exceed high in green or blue. With no members the
// inverted starting box is returned.
void plain_line_fit(const float texels[64], const uint8_t* members, int count, float low[3], float high[3])
{
    const float step_c[4] = {1.0f, 2.0f / 3.0f, 1.0f / 3.0f, 0.0f};
    const float step_d[4] = {0.0f, 1.0f / 3.0f, 2.0f / 3.0f, 1.0f};
    for (int c = 0; c < 3; ++c) {
        low[c] = FLT_MAX;
        high[c] = -FLT_MAX;
    }
    for (int m = 0; m < count; ++m) {
        const float* p = texels + members[m] * 4;
        for (int c = 0; c < 3; ++c) {
            if (p[c] < low[c]) low[c] = p[c];
            if (p[c] > high[c]) high[c] = p[c];
        }
    }
    const float ab[3] = {high[0] - low[0], high[1] - low[1], high[2] - low[2]};
    // This is the squared length. Keep the grouping of the sums: another order can round
    // differently and break bit-for-bit comparison.
    const float length = (ab[0] * ab[0] + ab[1] * ab[1]) + ab[2] * ab[2];
    // Identical members end here with low equal to high, before the division.
    if (length < 1.1754944e-38f) return;
    const float inverse = 1.0f / length;
    float dir[3], mid[3];
    for (int c = 0; c < 3; ++c) {
        dir[c] = ab[c] * inverse;
        mid[c] = (low[c] + high[c]) * 0.5f;
    }
    float sums[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    for (int m = 0; m < count; ++m) {
        const float* p = texels + members[m] * 4;
        const float tr = (p[0] - mid[0]) * dir[0];
        const float tg = (p[1] - mid[1]) * dir[1];
        const float tb = (p[2] - mid[2]) * dir[2];
        // Index bit 1 flips green and bit 0 flips blue. Red needs no flip, since reversing all
        // three channels gives the same line.
        const float v[4] = {(tr + tg) + tb, (tr + tg) - tb, (tr - tg) + tb, (tr - tg) - tb};
        for (int k = 0; k < 4; ++k) sums[k] += v[k] * v[k];
    }
    int diagonal = 0;
    for (int k = 1; k < 4; ++k) {
        if (sums[k] > sums[diagonal]) diagonal = k;
    }
    if (diagonal & 2) std::swap(low[1], high[1]);
    if (diagonal & 1) std::swap(low[2], high[2]);
    // The limit on the squared length corresponds to a distance of 1/64; shorter boxes keep their
    // corners unrefined.
    if (length < 1.0f / 4096.0f) return;
    for (int iteration = 0; iteration < 8; ++iteration) {
        float steps[4][3];
        for (int j = 0; j < 4; ++j) {
            for (int c = 0; c < 3; ++c) steps[j][c] = low[c] * step_c[j] + high[c] * step_d[j];
        }
        float d[3] = {high[0] - low[0], high[1] - low[1], high[2] - low[2]};
        const float len = (d[0] * d[0] + d[1] * d[1]) + d[2] * d[2];
        if (len < 1.0f / 4096.0f) break;
        // Scales the projection to 0 at low and 3 at high, so adding 0.5 and truncating picks the
        // nearest step: 1.2 gives step 1.
        const float scale = 3.0f / len;
        for (int c = 0; c < 3; ++c) d[c] = d[c] * scale;
        float d2_low = 0.0f, d2_high = 0.0f;
        float d_low[3] = {0.0f, 0.0f, 0.0f}, d_high[3] = {0.0f, 0.0f, 0.0f};
        for (int m = 0; m < count; ++m) {
            const float* p = texels + members[m] * 4;
            const float dot = ((p[0] - low[0]) * d[0] + (p[1] - low[1]) * d[1]) + (p[2] - low[2]) * d[2];
            // A NaN dot (non-finite input) lands on step 0.
            int j = 0;
            if (dot > 0.0f) j = dot < 3.0f ? static_cast<int>(dot + 0.5f) : 3;
            // The factor 0.125 cancels in the endpoint move but still scales the settled test.
            const float wc = step_c[j] * 0.125f;
            const float wd = step_d[j] * 0.125f;
            d2_low += wc * step_c[j];
            d2_high += wd * step_d[j];
            for (int c = 0; c < 3; ++c) {
                const float diff = steps[j][c] - p[c];
                d_low[c] += wc * diff;
                d_high[c] += wd * diff;
            }
        }
        // The sum is zero when all members sit on the opposite endpoint's step; this endpoint then
        // stays put. Both moves use the steps computed before either endpoint changed.
        if (d2_low > 0.0f) {
            const float r = -1.0f / d2_low;
            for (int c = 0; c < 3; ++c) low[c] = low[c] + d_low[c] * r;
        }
        if (d2_high > 0.0f) {
            const float r = -1.0f / d2_high;
            for (int c = 0; c < 3; ++c) high[c] = high[c] + d_high[c] * r;
        }
        bool settled = true;
        for (int c = 0; c < 3; ++c) {
            // The limit is 2^-16, so each gradient must be below 1/256 in size. The negated
            // comparisons make a NaN count as not settled.
            if (!(d_low[c] * d_low[c] < 1.52587890625e-05f) || !(d_high[c] * d_high[c] < 1.52587890625e-05f))
                settled = false;
        }
        if (settled) break;
    }
}
