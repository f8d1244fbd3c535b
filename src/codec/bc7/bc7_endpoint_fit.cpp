// BC7 endpoint fits. The line fit takes the subset's mean and principal
// axis (power iteration on the colour covariance without alpha, a running
// direction sum with alpha, a fixed grey or luma axis when the texels show
// no direction) and puts the float endpoints at the extreme projections of
// the texels on that line. The least-squares fit solves, per channel, for
// the two endpoints that best reproduce the texels from the interpolation
// weights of their selectors. Every float step is single precision in a
// fixed order, so the output is the same on every machine.
#include "codec/bc7/bc7_endpoint_fit_internal.h"

#include <cmath>
#include <cstring>

#include "simd/simd.h"

inline namespace TAVROLE_ISA {

namespace {

inline float length_squared4(const float v[4])
{
    return v[0] * v[0] + v[1] * v[1] + v[2] * v[2] + v[3] * v[3];
}

inline float largest_magnitude3(const float v[3])
{
    float m = std::fabs(v[0]);
    if (std::fabs(v[1]) > m) m = std::fabs(v[1]);
    if (std::fabs(v[2]) > m) m = std::fabs(v[2]);
    return m;
}

// True when the vector stages may read the subset's floats.
inline bool use_floats(const Bc7SubsetSetup& setup)
{
    return setup.floats != nullptr && !setup.reference_path;
}

// The per-channel sums of the texels: integers, so their float sums are
// exact in any order.
void channel_sums(const Bc7SubsetSetup& setup, float sum[4])
{
    if (!use_floats(setup)) {
        uint32_t total[4] = {0, 0, 0, 0};
        for (uint32_t k = 0; k < setup.pixel_count; ++k) {
            for (int c = 0; c < 4; ++c) total[c] += setup.texels[4 * k + c];
        }
        for (int c = 0; c < 4; ++c) sum[c] = static_cast<float>(total[c]);
        return;
    }
    const float(*planes)[16] = setup.floats->planes;
    vfloat4 lanes[4];
    for (int c = 0; c < 4; ++c) {
        lanes[c] = vfloat4::load(planes[c]);
        for (uint32_t g = 1; 4 * g < setup.pixel_count; ++g) lanes[c] = lanes[c] + vfloat4::load(planes[c] + 4 * g);
    }
    transpose(lanes[0], lanes[1], lanes[2], lanes[3]);
    storeu((lanes[0] + lanes[1]) + (lanes[2] + lanes[3]), sum);
}

// The mean in 8-bit units and, clamped, in 0..1 units.
void subset_mean(const Bc7SubsetSetup& setup, float mean[4], float mean01[4])
{
    float sum[4];
    channel_sums(setup, sum);
    const float inv_count = 1.0f / static_cast<float>(setup.pixel_count);
    const float inv_count255 = 1.0f / static_cast<float>(setup.pixel_count * 255);
    for (int c = 0; c < 4; ++c) {
        mean[c] = sum[c] * inv_count;
        mean01[c] = clamp01(sum[c] * inv_count255);
    }
}

// Texel k as floats, R, G, B, A in lanes.
inline vfloat4 texel_vector(const Bc7SubsetSetup& setup, uint32_t k)
{
    if (use_floats(setup)) return vfloat4::load(setup.floats->texels[k]);
    return int_to_float(vint4::load_bytes(setup.texels + 4 * k));
}

// a0 b0 + a1 b1 + a2 b2 + a3 b3, summed left to right.
inline float dot4(vfloat4 a, vfloat4 b)
{
    const vfloat4 p = a * b;
    return ((p.lane<0>() + p.lane<1>()) + p.lane<2>()) + p.lane<3>();
}

// With alpha: each texel's offset from the mean, projected on the direction
// summed so far, adds its weighted offset to that sum.
void principal_axis_rgba(const Bc7SubsetSetup& setup, const float mean[4], float axis[4])
{
    const vfloat4 centre = vfloat4::loadu(mean);
    vfloat4 acc = vfloat4::zero();
    for (uint32_t k = 0; k < setup.pixel_count; ++k) {
        const vfloat4 d = texel_vector(setup, k) - centre;
        vfloat4 v = k == 0 ? d : acc;
        const float len2 = dot4(v, v);
        if (len2 != 0.0f) v = v / vfloat4(std::sqrt(len2));
        acc = acc + d * vfloat4(dot4(d, v));
    }
    const float len2 = dot4(acc, acc);
    storeu(len2 != 0.0f ? acc / vfloat4(std::sqrt(len2)) : vfloat4::zero(), axis);
}

// The same direction sums for up to four subsets with alpha at once, one
// subset per lane and one vector per channel. Lane j repeats
// principal_axis_rgba on subset j operation for operation (every channel
// sum adds in the same order, now across the channel vectors), so each
// axis has the bits it has when fitted alone; the chains of dependent
// steps, a square root and a division per texel, overlap instead of
// running one after the other. A lane whose subset has no texel left keeps
// its sum. Each subset needs its floats.
void principal_axes_rgba_lanes(const Bc7SubsetSetup* const setups[], uint32_t n, const float means[][4],
                               float axes[][4])
{
    alignas(16) static constexpr float kNoTexel[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    alignas(16) float centre[4][4] = {};
    alignas(16) int32_t counts[4] = {0, 0, 0, 0};
    const float(*rows[4])[4] = {nullptr, nullptr, nullptr, nullptr};
    uint32_t longest = 0;
    for (uint32_t j = 0; j < n; ++j) {
        counts[j] = static_cast<int32_t>(setups[j]->pixel_count);
        rows[j] = setups[j]->floats->texels;
        longest = setups[j]->pixel_count > longest ? setups[j]->pixel_count : longest;
        for (int c = 0; c < 4; ++c) centre[c][j] = means[j][c];
    }
    const vint4 count_lanes = vint4::load(counts);
    vfloat4 mean[4], acc[4];
    for (int c = 0; c < 4; ++c) {
        mean[c] = vfloat4::load(centre[c]);
        acc[c] = vfloat4::zero();
    }
    for (uint32_t k = 0; k < longest; ++k) {
        vfloat4 d[4];
#pragma GCC unroll 4
        for (uint32_t j = 0; j < 4; ++j) {
            d[j] = vfloat4::load(static_cast<int32_t>(k) < counts[j] ? rows[j][k] : kNoTexel);
        }
        transpose(d[0], d[1], d[2], d[3]);
        vfloat4 v[4];
#pragma GCC unroll 4
        for (int c = 0; c < 4; ++c) {
            d[c] = d[c] - mean[c];
            v[c] = k == 0 ? d[c] : acc[c];
        }
        const vfloat4 len2 = ((v[0] * v[0] + v[1] * v[1]) + v[2] * v[2]) + v[3] * v[3];
        const vmask4 nonzero = len2 != vfloat4::zero();
        const vfloat4 len = sqrt(len2);
#pragma GCC unroll 4
        for (int c = 0; c < 4; ++c) v[c] = select(nonzero, v[c] / len, v[c]);
        const vfloat4 along = ((d[0] * v[0] + d[1] * v[1]) + d[2] * v[2]) + d[3] * v[3];
        const vmask4 active = vint4(static_cast<int32_t>(k)) < count_lanes;
#pragma GCC unroll 4
        for (int c = 0; c < 4; ++c) acc[c] = select(active, acc[c] + d[c] * along, acc[c]);
    }
    const vfloat4 len2 = ((acc[0] * acc[0] + acc[1] * acc[1]) + acc[2] * acc[2]) + acc[3] * acc[3];
    const vmask4 nonzero = len2 != vfloat4::zero();
    const vfloat4 len = sqrt(len2);
    for (int c = 0; c < 4; ++c) acc[c] = select(nonzero, acc[c] / len, vfloat4::zero());
    transpose(acc[0], acc[1], acc[2], acc[3]);
    for (uint32_t j = 0; j < n; ++j) storeu(acc[j], axes[j]);
}

// The colour covariance of the subset: cov[i][j] sums the products of the
// offsets from the mean of channels i and j, in texel order. The six sums
// run side by side in the lanes of two vectors: (rr, rg, rb, gg) and
// (gb, bb, -, -). The products of four texels are formed on the channel
// planes and transposed into one vector per texel.
void colour_covariance(const Bc7SubsetSetup& setup, const float mean[4], float cov[3][3])
{
    const vfloat4 centre(mean[0], mean[1], mean[2], 0.0f);
    vfloat4 sums_a = vfloat4::zero(), sums_b = vfloat4::zero();
    const uint32_t count = setup.pixel_count;
    if (use_floats(setup)) {
        const float(*planes)[16] = setup.floats->planes;
        for (uint32_t g = 0; 4 * g < count; ++g) {
            const vfloat4 r = vfloat4::load(planes[0] + 4 * g) - vfloat4(mean[0]);
            const vfloat4 gr = vfloat4::load(planes[1] + 4 * g) - vfloat4(mean[1]);
            const vfloat4 b = vfloat4::load(planes[2] + 4 * g) - vfloat4(mean[2]);
            vfloat4 a0 = r * r, a1 = r * gr, a2 = r * b, a3 = gr * gr;
            vfloat4 b0 = gr * b, b1 = b * b, b2 = vfloat4::zero(), b3 = vfloat4::zero();
            transpose(a0, a1, a2, a3);
            transpose(b0, b1, b2, b3);
            const vfloat4 products_a[4] = {a0, a1, a2, a3}, products_b[4] = {b0, b1, b2, b3};
            const uint32_t in_group = count - 4 * g < 4 ? count - 4 * g : 4;
            for (uint32_t i = 0; i < in_group; ++i) {
                sums_a = sums_a + products_a[i];
                sums_b = sums_b + products_b[i];
            }
        }
    } else {
        for (uint32_t k = 0; k < count; ++k) {
            const vfloat4 d = int_to_float(vint4::load_bytes(setup.texels + 4 * k)) - centre;
            const float r = d.lane<0>(), g = d.lane<1>(), b = d.lane<2>();
            sums_a = sums_a + vfloat4(r, r, r, g) * vfloat4(r, g, b, g);
            sums_b = sums_b + vfloat4(g, b, b, b) * vfloat4(b, b, b, b);
        }
    }
    alignas(16) float a[4], b[4];
    store(sums_a, a);
    store(sums_b, b);
    cov[0][0] = a[0];
    cov[0][1] = cov[1][0] = a[1];
    cov[0][2] = cov[2][0] = a[2];
    cov[1][1] = a[3];
    cov[1][2] = cov[2][1] = b[0];
    cov[2][2] = b[1];
}

// The power iteration on the colour covariance from a fixed start vector,
// channel by channel, as the reference path runs it.
void power_iteration_plain(const float cov[3][3], float axis[4])
{
    const float start[3] = {0.9f, 1.0f, 0.7f};
    float v[3];
    for (int i = 0; i < 3; ++i) v[i] = cov[i][0] * start[0] + cov[i][1] * start[1] + cov[i][2] * start[2];
    for (int iteration = 0; iteration < 2; ++iteration) {
        const float m = largest_magnitude3(v);
        if (m > 1e-10f) {
            for (int i = 0; i < 3; ++i) v[i] = v[i] / m;
        }
        float next[3];
        for (int i = 0; i < 3; ++i) next[i] = cov[i][0] * v[0] + cov[i][1] * v[1] + cov[i][2] * v[2];
        for (int i = 0; i < 3; ++i) v[i] = next[i];
    }
    const float m = largest_magnitude3(v);
    if (m > 1e-10f) {
        for (int i = 0; i < 3; ++i) v[i] = v[i] / m;
    }
    const float len2 = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
    if (len2 < 1e-10f) {
        axis[0] = axis[1] = axis[2] = 0.0f;
    } else {
        const float len = std::sqrt(len2);
        for (int i = 0; i < 3; ++i) axis[i] = v[i] / len;
    }
    axis[3] = 0.0f;
}

// The same power iteration with the three channels in vector lanes: the
// matrix is symmetric, so column i is row i, and lane i of col0 x0 +
// col1 x1 + col2 x2 is row i times x, summed in the same order; each step's
// three divisions are one vector division.
void power_iteration_lanes(const float cov[3][3], float axis[4])
{
    const vfloat4 col[3] = {vfloat4(cov[0][0], cov[1][0], cov[2][0], 0.0f),
                            vfloat4(cov[0][1], cov[1][1], cov[2][1], 0.0f),
                            vfloat4(cov[0][2], cov[1][2], cov[2][2], 0.0f)};
    const auto times = [&](vfloat4 x) {
        return (col[0] * vfloat4(x.lane<0>()) + col[1] * vfloat4(x.lane<1>())) + col[2] * vfloat4(x.lane<2>());
    };
    const auto largest_magnitude = [](vfloat4 x) {
        const float lanes[3] = {x.lane<0>(), x.lane<1>(), x.lane<2>()};
        return largest_magnitude3(lanes);
    };
    vfloat4 v = times(vfloat4(0.9f, 1.0f, 0.7f, 0.0f));
    for (int iteration = 0; iteration < 2; ++iteration) {
        const float m = largest_magnitude(v);
        if (m > 1e-10f) v = v / vfloat4(m);
        v = times(v);
    }
    const float m = largest_magnitude(v);
    if (m > 1e-10f) v = v / vfloat4(m);
    const float v0 = v.lane<0>(), v1 = v.lane<1>(), v2 = v.lane<2>();
    const float len2 = v0 * v0 + v1 * v1 + v2 * v2;
    if (len2 < 1e-10f) {
        axis[0] = axis[1] = axis[2] = 0.0f;
    } else {
        storeu(v / vfloat4(std::sqrt(len2)), axis);
    }
    axis[3] = 0.0f;
}

// Without alpha: power iteration on the colour covariance.
void principal_axis_rgb(const Bc7SubsetSetup& setup, const float mean[4], float axis[4])
{
    float cov[3][3];
    colour_covariance(setup, mean, cov);
    if (use_floats(setup)) {
        power_iteration_lanes(cov, axis);
    } else {
        power_iteration_plain(cov, axis);
    }
}

// A subset without a clear direction (all texels alike, or offsets that
// cancel) gets the grey axis, or the luma axis under the luma/chroma metric.
void replace_flat_axis(const Bc7SubsetSetup& setup, float axis[4])
{
    if (length_squared4(axis) >= 0.5f) return;
    if (setup.luma_chroma_metric) {
        axis[0] = 0.213f;
        axis[1] = 0.715f;
        axis[2] = 0.072f;
        axis[3] = setup.has_alpha ? 0.715f : 0.0f;
    } else {
        axis[0] = axis[1] = axis[2] = 1.0f;
        axis[3] = setup.has_alpha ? 1.0f : 0.0f;
    }
    const float len = std::sqrt(length_squared4(axis));
    for (int c = 0; c < 4; ++c) axis[c] = axis[c] / len;
}

// The smallest and the largest lane, lanes (0, 2) and (1, 3) paired first.
inline float lowest_lane(vfloat4 v)
{
    alignas(16) float lane[4];
    store(v, lane);
    const float even = lane[0] < lane[2] ? lane[0] : lane[2];
    const float odd = lane[1] < lane[3] ? lane[1] : lane[3];
    return even < odd ? even : odd;
}

inline float highest_lane(vfloat4 v)
{
    alignas(16) float lane[4];
    store(v, lane);
    const float even = lane[0] > lane[2] ? lane[0] : lane[2];
    const float odd = lane[1] > lane[3] ? lane[1] : lane[3];
    return even > odd ? even : odd;
}

// Smallest and largest projection (t - mean) . axis over the texels, each
// summed over the four channels in order, four texels at a time. Lanes past
// the count hold the neutral start values. (The smallest and largest do not
// depend on the order they are taken in: only a zero's sign could, and it
// vanishes when the endpoints add the mean.)
void projection_range(const Bc7SubsetSetup& setup, const float mean[4], const float axis[4], float* t_min, float* t_max)
{
    const uint32_t count = setup.pixel_count;
    if (!use_floats(setup)) {
        float lowest = 1e9f, highest = -1e9f;
        for (uint32_t k = 0; k < count; ++k) {
            const uint8_t* t = setup.texels + 4 * k;
            float p = (static_cast<float>(t[0]) - mean[0]) * axis[0];
            for (int c = 1; c < 4; ++c) p = p + (static_cast<float>(t[c]) - mean[c]) * axis[c];
            lowest = p < lowest ? p : lowest;
            highest = p > highest ? p : highest;
        }
        *t_min = lowest;
        *t_max = highest;
        return;
    }
    const float(*planes)[16] = setup.floats->planes;
    const vfloat4 none_lower(1e9f), none_higher(-1e9f);
    vfloat4 lowest = none_lower, highest = none_higher;
    for (uint32_t g = 0; 4 * g < count; ++g) {
        vfloat4 p = (vfloat4::load(planes[0] + 4 * g) - vfloat4(mean[0])) * vfloat4(axis[0]);
        for (int c = 1; c < 4; ++c) p = p + (vfloat4::load(planes[c] + 4 * g) - vfloat4(mean[c])) * vfloat4(axis[c]);
        const vmask4 past = lanes_past(static_cast<int>(count), static_cast<int>(4 * g));
        lowest = min(lowest, select(past, none_lower, p));
        highest = max(highest, select(past, none_higher, p));
    }
    *t_min = lowest_lane(lowest);
    *t_max = highest_lane(highest);
}

// Least-squares fit of the channels FIRST .. FIRST + COUNT - 1. The running
// sums of the weight terms and of every channel sit side by side in vector
// lanes, each adding in texel order. The texels come as floats when given,
// else from their bytes.
// The least-squares sums of one set of selectors: the weight terms, the
// texels and the weighted texels, each summed in texel order.
struct FitSums {
    vfloat4 terms, t, wt;
};

// Endpoints of the channels FIRST .. FIRST + COUNT - 1 from their sums.
template <int FIRST, int COUNT>
void solve_fit(const FitSums& sums, uint32_t pixel_count, const uint8_t* texels, float* high, float* low)
{
    alignas(16) float term_sum[4], sum_t[4], sum_wt[4];
    store(sums.terms, term_sum);
    store(sums.t, sum_t);
    store(sums.wt, sum_wt);
    const float s2 = term_sum[0], s1 = term_sum[1], s0 = term_sum[2];
    const float det = s0 * s2 - s1 * s1;
    const float f = det != 0.0f ? 1.0f / det : 0.0f;
    const float h_x = -s1 * f, h_y = s0 * f, l_x = s2 * f, l_y = -s1 * f;
    for (int c = 0; c < COUNT; ++c) {
        const float x = sum_t[FIRST + c] - sum_wt[FIRST + c];
        const float y = sum_wt[FIRST + c];
        float h = h_x * x + h_y * y;
        float l = l_x * x + l_y * y;
        if (h < 0.0f || l > 255.0f) {
            const uint8_t v = texels[FIRST + c];
            bool uniform = true;
            for (uint32_t k = 1; k < pixel_count; ++k) {
                if (texels[4 * k + FIRST + c] != v) {
                    uniform = false;
                    break;
                }
            }
            if (uniform) h = l = static_cast<float>(v);
        }
        high[c] = h;
        low[c] = l;
    }
}

template <int FIRST, int COUNT>
void fit_channels(uint32_t pixel_count, const uint8_t* selectors, const WeightTerms* terms, const uint8_t* texels,
                  const Bc7SubsetFloats* floats, float* high, float* low)
{
    FitSums sums = {vfloat4::zero(), vfloat4::zero(), vfloat4::zero()};
    for (uint32_t k = 0; k < pixel_count; ++k) {
        const WeightTerms& w = terms[selectors[k]];
        const vfloat4 t = floats ? vfloat4::load(floats->texels[k]) : int_to_float(vint4::load_bytes(texels + 4 * k));
        sums.terms = sums.terms + vfloat4::loadu(&w.w_squared);
        sums.t = sums.t + t;
        sums.wt = sums.wt + vfloat4(w.w) * t;
    }
    solve_fit<FIRST, COUNT>(sums, pixel_count, texels, high, low);
}

// Three sets of selectors at once: their sums run side by side, so that
// the chains of additions overlap; the texel sums are shared.
template <int FIRST, int COUNT>
void fit_channels3(uint32_t pixel_count, const uint8_t* const selectors[3], const WeightTerms* terms,
                   const uint8_t* texels, const Bc7SubsetFloats& floats, float high[3][4], float low[3][4])
{
    FitSums sums[3];
    for (int j = 0; j < 3; ++j) sums[j] = {vfloat4::zero(), vfloat4::zero(), vfloat4::zero()};
    vfloat4 t_sum = vfloat4::zero();
    for (uint32_t k = 0; k < pixel_count; ++k) {
        const vfloat4 t = vfloat4::load(floats.texels[k]);
        t_sum = t_sum + t;
#pragma GCC unroll 3
        for (int j = 0; j < 3; ++j) {
            const WeightTerms& w = terms[selectors[j][k]];
            sums[j].terms = sums[j].terms + vfloat4::loadu(&w.w_squared);
            sums[j].wt = sums[j].wt + vfloat4(w.w) * t;
        }
    }
    for (int j = 0; j < 3; ++j) {
        sums[j].t = t_sum;
        solve_fit<FIRST, COUNT>(sums[j], pixel_count, texels, high[j], low[j]);
    }
}

// The line's endpoints from the mean and the axis: the extreme
// projections, clamped, the one with the smaller channel sum first.
void endpoints_on_axis(const Bc7SubsetSetup& setup, const float mean[4], float axis[4], Bc7LineFit& fit)
{
    replace_flat_axis(setup, axis);
    float t_min, t_max;
    projection_range(setup, mean, axis, &t_min, &t_max);
    float at_min[4], at_max[4];
    const float s_min = t_min * kBc7UnitPerLevel, s_max = t_max * kBc7UnitPerLevel;
    for (int c = 0; c < 4; ++c) {
        at_min[c] = clamp01(fit.mean01[c] + axis[c] * s_min);
        at_max[c] = clamp01(fit.mean01[c] + axis[c] * s_max);
    }
    const float sum_min = at_min[0] + at_min[1] + at_min[2] + at_min[3];
    const float sum_max = at_max[0] + at_max[1] + at_max[2] + at_max[3];
    const bool min_first = sum_min <= sum_max;
    std::memcpy(fit.first, min_first ? at_min : at_max, sizeof(fit.first));
    std::memcpy(fit.second, min_first ? at_max : at_min, sizeof(fit.second));
}

}  // namespace

void fit_line_endpoints(const Bc7SubsetSetup& setup, Bc7LineFit& fit)
{
    float mean[4];
    subset_mean(setup, mean, fit.mean01);
    float axis[4];
    if (setup.has_alpha) {
        principal_axis_rgba(setup, mean, axis);
    } else {
        principal_axis_rgb(setup, mean, axis);
    }
    endpoints_on_axis(setup, mean, axis, fit);
}

void fit_line_endpoints_together(const Bc7SubsetSetup* const setups[], uint32_t n, Bc7LineFit fits[])
{
    float means[4][4], axes[4][4];
    for (uint32_t j = 0; j < n; ++j) subset_mean(*setups[j], means[j], fits[j].mean01);
    principal_axes_rgba_lanes(setups, n, means, axes);
    for (uint32_t j = 0; j < n; ++j) endpoints_on_axis(*setups[j], means[j], axes[j], fits[j]);
}

void fit_endpoints_rgb(uint32_t count, const uint8_t* selectors, const WeightTerms* terms, const uint8_t* texels,
                       float high[4], float low[4])
{
    fit_channels<0, 3>(count, selectors, terms, texels, nullptr, high, low);
    high[3] = 255.0f;
    low[3] = 255.0f;
}

void fit_endpoints_rgba(uint32_t count, const uint8_t* selectors, const WeightTerms* terms, const uint8_t* texels,
                        float high[4], float low[4])
{
    fit_channels<0, 4>(count, selectors, terms, texels, nullptr, high, low);
}

void fit_alpha_endpoints(uint32_t count, const uint8_t* selectors, const WeightTerms* terms, const uint8_t* texels,
                         float* high, float* low)
{
    fit_channels<3, 1>(count, selectors, terms, texels, nullptr, high, low);
}

void fit_subset_endpoints3(const Bc7SubsetSetup& setup, const uint8_t* const selectors[3], float high[3][4],
                           float low[3][4])
{
    if (!use_floats(setup)) {
        for (int j = 0; j < 3; ++j) fit_subset_endpoints(setup, selectors[j], high[j], low[j]);
        return;
    }
    if (setup.has_alpha) {
        fit_channels3<0, 4>(setup.pixel_count, selectors, setup.weight_terms, setup.texels, *setup.floats, high, low);
    } else {
        fit_channels3<0, 3>(setup.pixel_count, selectors, setup.weight_terms, setup.texels, *setup.floats, high, low);
        for (int j = 0; j < 3; ++j) high[j][3] = low[j][3] = 255.0f;
    }
}

void fit_subset_endpoints(const Bc7SubsetSetup& setup, const uint8_t* selectors, float high[4], float low[4])
{
    const Bc7SubsetFloats* floats = use_floats(setup) ? setup.floats : nullptr;
    if (setup.has_alpha) {
        fit_channels<0, 4>(setup.pixel_count, selectors, setup.weight_terms, setup.texels, floats, high, low);
    } else {
        fit_channels<0, 3>(setup.pixel_count, selectors, setup.weight_terms, setup.texels, floats, high, low);
        high[3] = 255.0f;
        low[3] = 255.0f;
    }
}

}  // namespace TAVROLE_ISA
