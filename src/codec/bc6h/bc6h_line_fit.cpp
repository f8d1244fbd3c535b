// Line fit of a region's float colours. Every step is one single-precision
// operation in the written order: sums run over the members in list order,
// dot products left to right in R, G, B.
#include "codec/bc6h/bc6h_line_fit.h"

#include <emmintrin.h>

#include <cfloat>
#include <type_traits>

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

namespace {

inline __m128 select(__m128 mask, __m128 a, __m128 b)
{
    return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b));
}

}  // namespace

// The scalar fit lane by lane: every lane performs the same operations in
// the same order, lanes that have returned or stopped iterating keep their
// values through masks, and members past a lane's count add exact zeros
// (a running sum that starts at +0 never becomes -0, so adding +0 leaves it
// unchanged) or leave the box as it is.
void fit_line_endpoints4(const float texels[64], const uint8_t* const members[4], const int count[4], FloatRgb x_out[4],
                         FloatRgb y_out[4])
{
    int most = 0;
    for (int i = 0; i < 4; ++i) most = count[i] > most ? count[i] : most;
    __m128 p[16][3];
    __m128 valid[16];
    const __m128i counts = _mm_setr_epi32(count[0], count[1], count[2], count[3]);
    for (int m = 0; m < most; ++m) {
        __m128 t0 = _mm_loadu_ps(texels + 4 * members[0][m]);
        __m128 t1 = _mm_loadu_ps(texels + 4 * members[1][m]);
        __m128 t2 = _mm_loadu_ps(texels + 4 * members[2][m]);
        __m128 t3 = _mm_loadu_ps(texels + 4 * members[3][m]);
        _MM_TRANSPOSE4_PS(t0, t1, t2, t3);
        p[m][0] = t0;
        p[m][1] = t1;
        p[m][2] = t2;
        valid[m] = _mm_castsi128_ps(_mm_cmpgt_epi32(counts, _mm_set1_epi32(m)));
    }

    __m128 x[3], y[3];
    for (int c = 0; c < 3; ++c) {
        x[c] = _mm_set1_ps(FLT_MAX);
        y[c] = _mm_set1_ps(-FLT_MAX);
    }
    for (int m = 0; m < most; ++m) {
        for (int c = 0; c < 3; ++c) {
            // minps(p, x) is p < x ? p : x, maxps(p, y) is p > y ? p : y.
            x[c] = select(valid[m], _mm_min_ps(p[m][c], x[c]), x[c]);
            y[c] = select(valid[m], _mm_max_ps(p[m][c], y[c]), y[c]);
        }
    }

    __m128 ab[3];
    for (int c = 0; c < 3; ++c) ab[c] = _mm_sub_ps(y[c], x[c]);
    const __m128 length =
        _mm_add_ps(_mm_add_ps(_mm_mul_ps(ab[0], ab[0]), _mm_mul_ps(ab[1], ab[1])), _mm_mul_ps(ab[2], ab[2]));
    const __m128 active = _mm_cmpge_ps(length, _mm_set1_ps(kSingleColour));
    // The scalar code returns when length < kSingleColour; a NaN length goes on.
    const __m128 going = _mm_or_ps(active, _mm_cmpunord_ps(length, length));

    const __m128 inverse = _mm_div_ps(_mm_set1_ps(1.0f), length);
    __m128 dir[3], mid[3];
    for (int c = 0; c < 3; ++c) {
        dir[c] = _mm_mul_ps(ab[c], inverse);
        mid[c] = _mm_mul_ps(_mm_add_ps(x[c], y[c]), _mm_set1_ps(0.5f));
    }
    __m128 sums[4] = {_mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps()};
    for (int m = 0; m < most; ++m) {
        const __m128 tr = _mm_mul_ps(_mm_sub_ps(p[m][0], mid[0]), dir[0]);
        const __m128 tg = _mm_mul_ps(_mm_sub_ps(p[m][1], mid[1]), dir[1]);
        const __m128 tb = _mm_mul_ps(_mm_sub_ps(p[m][2], mid[2]), dir[2]);
        const __m128 rg = _mm_add_ps(tr, tg), r_g = _mm_sub_ps(tr, tg);
        const __m128 v[4] = {_mm_add_ps(rg, tb), _mm_sub_ps(rg, tb), _mm_add_ps(r_g, tb), _mm_sub_ps(r_g, tb)};
        for (int k = 0; k < 4; ++k) sums[k] = _mm_add_ps(sums[k], _mm_and_ps(valid[m], _mm_mul_ps(v[k], v[k])));
    }
    __m128 largest = sums[0];
    __m128 swap_g = _mm_setzero_ps(), swap_b = _mm_setzero_ps();
    for (int k = 1; k < 4; ++k) {
        const __m128 larger = _mm_cmpgt_ps(sums[k], largest);
        largest = select(larger, sums[k], largest);
        const __m128 g = (k & 2) ? _mm_castsi128_ps(_mm_set1_epi32(-1)) : _mm_setzero_ps();
        const __m128 b = (k & 1) ? _mm_castsi128_ps(_mm_set1_epi32(-1)) : _mm_setzero_ps();
        swap_g = select(larger, g, swap_g);
        swap_b = select(larger, b, swap_b);
    }
    swap_g = _mm_and_ps(swap_g, going);
    swap_b = _mm_and_ps(swap_b, going);
    {
        const __m128 xg = select(swap_g, y[1], x[1]), yg = select(swap_g, x[1], y[1]);
        const __m128 xb = select(swap_b, y[2], x[2]), yb = select(swap_b, x[2], y[2]);
        x[1] = xg;
        y[1] = yg;
        x[2] = xb;
        y[2] = yb;
    }

    const __m128 near = _mm_set1_ps(kNearColours);
    __m128 iterating = _mm_and_ps(going, _mm_cmpge_ps(length, near));
    const __m128 zero = _mm_setzero_ps(), half = _mm_set1_ps(0.5f), three = _mm_set1_ps(3.0f);
    const __m128 eighth = _mm_set1_ps(0.125f), third = _mm_set1_ps(1.0f / 3.0f);
    bool uniform = true;
    for (int i = 1; i < 4; ++i) uniform = uniform && count[i] == count[0];
    for (int iteration = 0; iteration < 8 && _mm_movemask_ps(iterating) != 0; ++iteration) {
        __m128 d[3];
        for (int c = 0; c < 3; ++c) d[c] = _mm_sub_ps(y[c], x[c]);
        const __m128 len = _mm_add_ps(_mm_add_ps(_mm_mul_ps(d[0], d[0]), _mm_mul_ps(d[1], d[1])), _mm_mul_ps(d[2], d[2]));
        iterating = _mm_andnot_ps(_mm_cmplt_ps(len, near), iterating);
        if (_mm_movemask_ps(iterating) == 0) break;
        const __m128 scale = _mm_div_ps(three, len);
        for (int c = 0; c < 3; ++c) d[c] = _mm_mul_ps(d[c], scale);

        __m128 d2x = zero, d2y = zero;
        __m128 dx[3] = {zero, zero, zero}, dy[3] = {zero, zero, zero};
        // Members past a lane's count add +0: their products are and-ed
        // away before the sums. Batches of like-sized regions mostly have
        // no such members and skip the masks.
        const auto sum_members = [&](auto masked) {
            for (int m = 0; m < most; ++m) {
                const __m128 dot = _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_sub_ps(p[m][0], x[0]), d[0]),
                                                         _mm_mul_ps(_mm_sub_ps(p[m][1], x[1]), d[1])),
                                              _mm_mul_ps(_mm_sub_ps(p[m][2], x[2]), d[2]));
                // The step: dot + 0.5 truncated, within 0..3. Clamping dot + 0.5
                // to 0..3 first gives 0 for dot <= 0 (and NaN: maxps passes its
                // second operand), 3 for dot >= 3, and changes nothing between.
                const __m128 j = _mm_cvtepi32_ps(_mm_cvttps_epi32(_mm_min_ps(_mm_max_ps(_mm_add_ps(dot, half), zero), three)));
                // Step weights C[j] = (3 - j) / 3 and D[j] = j / 3: the products
                // with the rounded third are the rounded thirds themselves
                // (2 * (1/3) is exact, 3 * (1/3) rounds to 1).
                const __m128 sc = _mm_mul_ps(_mm_sub_ps(three, j), third);
                const __m128 sd = _mm_mul_ps(j, third);
                const __m128 wc = _mm_mul_ps(sc, eighth), wd = _mm_mul_ps(sd, eighth);
                const auto live = [&](__m128 v) { return decltype(masked)::value ? _mm_and_ps(valid[m], v) : v; };
                d2x = _mm_add_ps(d2x, live(_mm_mul_ps(wc, sc)));
                d2y = _mm_add_ps(d2y, live(_mm_mul_ps(wd, sd)));
                for (int c = 0; c < 3; ++c) {
                    const __m128 step = _mm_add_ps(_mm_mul_ps(x[c], sc), _mm_mul_ps(y[c], sd));
                    const __m128 diff = _mm_sub_ps(step, p[m][c]);
                    dx[c] = _mm_add_ps(dx[c], live(_mm_mul_ps(wc, diff)));
                    dy[c] = _mm_add_ps(dy[c], live(_mm_mul_ps(wd, diff)));
                }
            }
        };
        if (uniform) {
            sum_members(std::false_type());
        } else {
            sum_members(std::true_type());
        }
        const __m128 move_x = _mm_and_ps(iterating, _mm_cmpgt_ps(d2x, zero));
        const __m128 move_y = _mm_and_ps(iterating, _mm_cmpgt_ps(d2y, zero));
        const __m128 rx = _mm_div_ps(_mm_set1_ps(-1.0f), d2x);
        const __m128 ry = _mm_div_ps(_mm_set1_ps(-1.0f), d2y);
        const __m128 converged = _mm_set1_ps(kConverged);
        __m128 settled = _mm_castsi128_ps(_mm_set1_epi32(-1));
        for (int c = 0; c < 3; ++c) {
            x[c] = select(move_x, _mm_add_ps(x[c], _mm_mul_ps(dx[c], rx)), x[c]);
            y[c] = select(move_y, _mm_add_ps(y[c], _mm_mul_ps(dy[c], ry)), y[c]);
            settled = _mm_and_ps(settled, _mm_cmplt_ps(_mm_mul_ps(dx[c], dx[c]), converged));
            settled = _mm_and_ps(settled, _mm_cmplt_ps(_mm_mul_ps(dy[c], dy[c]), converged));
        }
        iterating = _mm_andnot_ps(settled, iterating);
    }

    alignas(16) float xs[3][4], ys[3][4];
    for (int c = 0; c < 3; ++c) {
        _mm_store_ps(xs[c], x[c]);
        _mm_store_ps(ys[c], y[c]);
    }
    for (int i = 0; i < 4; ++i) {
        x_out[i] = {xs[0][i], xs[1][i], xs[2][i]};
        y_out[i] = {ys[0][i], ys[1][i], ys[2][i]};
    }
}
