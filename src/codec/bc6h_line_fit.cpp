// Line fit of a region's float colours. Every step is one single-precision
// operation in the written order: sums run over the members in list order,
// dot products left to right in R, G, B.
#include "codec/bc6h_line_fit.h"

#include <cfloat>

namespace {

constexpr float kStepC[4] = {1.0f, 2.0f / 3.0f, 1.0f / 3.0f, 0.0f};
constexpr float kStepD[4] = {0.0f, 1.0f / 3.0f, 2.0f / 3.0f, 1.0f};

// Smallest normal float: below it the box is a single colour.
constexpr float kSingleColour = 1.1754944e-38f;
// Below this squared length the endpoints are too close for the Newton steps
// to be worth anything.
constexpr float kNearColours = 1.0f / 4096.0f;
constexpr float kConverged = 1.52587890625e-05f;  // 2^-16

}  // namespace

void fit_line_endpoints(const float texels[64], const uint8_t* members, int count, FloatRgb* x_out, FloatRgb* y_out)
{
    float x[3] = {FLT_MAX, FLT_MAX, FLT_MAX};
    float y[3] = {-FLT_MAX, -FLT_MAX, -FLT_MAX};
    for (int m = 0; m < count; ++m) {
        const float* p = texels + members[m] * 4;
        for (int c = 0; c < 3; ++c) {
            if (p[c] < x[c]) x[c] = p[c];
            if (p[c] > y[c]) y[c] = p[c];
        }
    }

    float ab[3] = {y[0] - x[0], y[1] - x[1], y[2] - x[2]};
    const float length = (ab[0] * ab[0] + ab[1] * ab[1]) + ab[2] * ab[2];
    if (length < kSingleColour) {
        *x_out = {x[0], x[1], x[2]};
        *y_out = {y[0], y[1], y[2]};
        return;
    }

    // The box gives the extent; of its four diagonals keep the one along
    // which the members spread most.
    const float inverse = 1.0f / length;
    float dir[3], mid[3];
    for (int c = 0; c < 3; ++c) {
        dir[c] = ab[c] * inverse;
        mid[c] = (x[c] + y[c]) * 0.5f;
    }
    float sums[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    for (int m = 0; m < count; ++m) {
        const float* p = texels + members[m] * 4;
        const float tr = (p[0] - mid[0]) * dir[0];
        const float tg = (p[1] - mid[1]) * dir[1];
        const float tb = (p[2] - mid[2]) * dir[2];
        const float v0 = (tr + tg) + tb;
        const float v1 = (tr + tg) - tb;
        const float v2 = (tr - tg) + tb;
        const float v3 = (tr - tg) - tb;
        sums[0] += v0 * v0;
        sums[1] += v1 * v1;
        sums[2] += v2 * v2;
        sums[3] += v3 * v3;
    }
    int diagonal = 0;
    for (int k = 1; k < 4; ++k) {
        if (sums[k] > sums[diagonal]) diagonal = k;
    }
    if (diagonal & 2) {
        const float t = x[1];
        x[1] = y[1];
        y[1] = t;
    }
    if (diagonal & 1) {
        const float t = x[2];
        x[2] = y[2];
        y[2] = t;
    }

    if (length >= kNearColours) {
        for (int iteration = 0; iteration < 8; ++iteration) {
            float steps[4][3];
            for (int j = 0; j < 4; ++j) {
                for (int c = 0; c < 3; ++c) steps[j][c] = x[c] * kStepC[j] + y[c] * kStepD[j];
            }
            float d[3] = {y[0] - x[0], y[1] - x[1], y[2] - x[2]};
            const float len = (d[0] * d[0] + d[1] * d[1]) + d[2] * d[2];
            if (len < kNearColours) break;
            const float scale = 3.0f / len;
            for (int c = 0; c < 3; ++c) d[c] = d[c] * scale;

            float d2x = 0.0f, d2y = 0.0f;
            float dx[3] = {0.0f, 0.0f, 0.0f};
            float dy[3] = {0.0f, 0.0f, 0.0f};
            for (int m = 0; m < count; ++m) {
                const float* p = texels + members[m] * 4;
                const float dot = ((p[0] - x[0]) * d[0] + (p[1] - x[1]) * d[1]) + (p[2] - x[2]) * d[2];
                // Written so that a NaN dot (non-finite input) lands on step 0
                // instead of an undefined conversion; identical otherwise.
                int j = 0;
                if (dot > 0.0f) j = dot < 3.0f ? static_cast<int>(dot + 0.5f) : 3;
                const float wc = kStepC[j] * 0.125f;
                const float wd = kStepD[j] * 0.125f;
                d2x += wc * kStepC[j];
                d2y += wd * kStepD[j];
                for (int c = 0; c < 3; ++c) {
                    const float diff = steps[j][c] - p[c];
                    dx[c] += wc * diff;
                    dy[c] += wd * diff;
                }
            }
            if (d2x > 0.0f) {
                const float r = -1.0f / d2x;
                for (int c = 0; c < 3; ++c) x[c] = x[c] + dx[c] * r;
            }
            if (d2y > 0.0f) {
                const float r = -1.0f / d2y;
                for (int c = 0; c < 3; ++c) y[c] = y[c] + dy[c] * r;
            }
            bool settled = true;
            for (int c = 0; c < 3; ++c) {
                if (!(dx[c] * dx[c] < kConverged) || !(dy[c] * dy[c] < kConverged)) settled = false;
            }
            if (settled) break;
        }
    }
    *x_out = {x[0], x[1], x[2]};
    *y_out = {y[0], y[1], y[2]};
}
