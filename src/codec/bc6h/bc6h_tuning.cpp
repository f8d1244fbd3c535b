// Endpoint nudges of the BC6H encoder. A candidate differs from the current
// pair in one channel of one endpoint only, so before a channel is tuned the
// squared differences of the two fixed channels are worked out once per
// texel and entry; each candidate then adds its own channel's square in the
// same order the full distance (dr^2 + dg^2) + db^2 would, which gives the
// same bits (float addition is commutative).
//
// Most candidates are far worse than the error to beat. Before a candidate's
// palette is walked, two lower bounds on its error are tried (see
// LineBound): the distance of each texel to the straight segment the
// palette lies along, then, for the few that pass, the distance to the
// nearest of the evenly spaced points the entries sit near. A candidate
// whose bound already reaches the error to beat could not have been taken.
//
// The two candidates of one step (v - step and v + step) are judged against
// the same best error, so their bounds, and their palettes when both are
// needed, are evaluated together: texels four to a register, the palette
// walked without branches (a texel's walk ends at its first worse entry,
// after which its lane only carries its error along). Every walked
// candidate's error is therefore the exact running sum, and taking -step
// first and then +step only if it is better still gives the rule's choice.
//
// Everything is instantiated per channel, palette size and number of
// four-texel groups, so the inner loops are straight code.
#include "codec/bc6h/bc6h_tuning_internal.h"

#include <cmath>
#include <type_traits>

#include "simd/simd.h"

inline namespace TAVROLE_ISA {

namespace {

struct TuningRegion {
    const Bc6hRegionPixels* pixels;
    int n;
    Bc6hPalette palette;        // palette of the current pair
    int32_t unquantised[2][3];  // current pair, unquantised
};

// Fixed parts of the distance while channel c varies, per entry and texel.
// For blue: first = dr^2 + dg^2. For red or green: first = the square of
// the other of the two, second = db^2.
struct FixedTerms {
    alignas(32) float first[16][16];
    alignas(32) float second[16][16];
};

template <int kEntries, int kGroups>
void fill_fixed_terms(const TuningRegion& region, int c, FixedTerms* terms)
{
    const Bc6hRegionPixels& pixels = *region.pixels;
    for (int j = 0; j < kEntries; ++j) {
        const vfloat4 er(region.palette.entry[0][j]);
        const vfloat4 eg(region.palette.entry[1][j]);
        const vfloat4 eb(region.palette.entry[2][j]);
        for (int g = 0; g < kGroups; ++g) {
            const vfloat4 dr = vfloat4::load(pixels.channel[0] + 4 * g) - er;
            const vfloat4 dg = vfloat4::load(pixels.channel[1] + 4 * g) - eg;
            const vfloat4 db = vfloat4::load(pixels.channel[2] + 4 * g) - eb;
            const vfloat4 sr = dr * dr;
            const vfloat4 sg = dg * dg;
            const vfloat4 sb = db * db;
            if (c == 2) {
                store(sr + sg, terms->first[j] + 4 * g);
            } else {
                store(c == 0 ? sg : sr, terms->first[j] + 4 * g);
                store(sb, terms->second[j] + 4 * g);
            }
        }
    }
}

// Per-texel errors of kSpan vectors of texels from texel t0 on, for
// kCandidates candidate channels (entry values in channels[i]). V is
// vfloat4 or vfloat8: every lane is one texel on its own, so the width only
// sets how many texels share an instruction. Lanes past the members get
// meaningless values, which the caller does not add.
template <typename V, int kChannel, int kEntries, int kSpan, int kCandidates>
inline void texel_errors(const FixedTerms& terms, const Bc6hRegionPixels& pixels, int t0, const float* const* channels,
                         float (*errors)[16])
{
    using Mask = typename V::mask_type;
    constexpr int kWidth = V::width;
    V p[kSpan];
#pragma GCC unroll 2
    for (int g = 0; g < kSpan; ++g) p[g] = V::loadu(pixels.channel[kChannel] + t0 + kWidth * g);
    V e[kCandidates][kSpan];
    Mask stopped[kCandidates][kSpan];
    // Fully unrolled, so that the errors and stop masks stay in registers.
#pragma GCC unroll 16
    for (int j = 0; j < kEntries; ++j) {
#pragma GCC unroll 2
        for (int i = 0; i < kCandidates; ++i) {
            const V entry(channels[i][j]);
#pragma GCC unroll 2
            for (int g = 0; g < kSpan; ++g) {
                const int t = t0 + kWidth * g;
                const V x = p[g] - entry;
                const V xx = x * x;
                V d;
                if (kChannel == 2) {
                    d = V::load(terms.first[j] + t) + xx;
                } else {
                    d = (xx + V::load(terms.first[j] + t)) + V::load(terms.second[j] + t);
                }
                if (j == 0) {
                    e[i][g] = d;
                    stopped[i][g] = Mask(false);
                    continue;
                }
                // A stopped lane's distance becomes NaN (all bits set), which
                // neither compares greater nor passes minps, so its error
                // stays. A lane whose error is 0 can only meet entries of 0
                // or more: it keeps 0 either way.
                d = nan_where(stopped[i][g], d);
                stopped[i][g] = stopped[i][g] | (d > e[i][g]);
                e[i][g] = min(d, e[i][g]);
            }
        }
    }
#pragma GCC unroll 2
    for (int i = 0; i < kCandidates; ++i) {
#pragma GCC unroll 2
        for (int g = 0; g < kSpan; ++g) storeu(e[i][g], errors[i] + t0 + kWidth * g);
    }
}

// Region errors of kCandidates candidate channels: the members' errors
// summed in member order. Where eight lanes are one register, a region of
// sixteen texels is walked in one pass of two vectors.
template <int kChannel, int kEntries, int kGroups, int kCandidates>
inline void candidate_errors(const FixedTerms& terms, const Bc6hRegionPixels& pixels, const float* const* channels,
                             float* sums)
{
    alignas(32) float errors[kCandidates][16];
    if constexpr (kEightLanesInOneRegister && kGroups >= 2) {
        texel_errors<vfloat8, kChannel, kEntries, kGroups / 2, kCandidates>(terms, pixels, 0, channels, errors);
        if (kGroups == 3) texel_errors<vfloat4, kChannel, kEntries, 1, kCandidates>(terms, pixels, 8, channels, errors);
    } else {
        if (kGroups >= 2) texel_errors<vfloat4, kChannel, kEntries, 2, kCandidates>(terms, pixels, 0, channels, errors);
        if (kGroups == 4) texel_errors<vfloat4, kChannel, kEntries, 2, kCandidates>(terms, pixels, 8, channels, errors);
        if (kGroups == 1 || kGroups == 3)
            texel_errors<vfloat4, kChannel, kEntries, 1, kCandidates>(terms, pixels, 4 * (kGroups - 1), channels,
                                                                      errors);
    }
    for (int i = 0; i < kCandidates; ++i) sums[i] = member_error_sum<kGroups>(errors[i], pixels.count);
}

// Lower bounds on a candidate's region error from the geometry of its
// palette, cheap enough to try before walking the palette.
//
// Entry j of a channel is floor(floor(U + 1/2) * 31 / 64) with
// U = ((64 - w) u_low + w u_high) / 64, which lies within (-0.7422, 0.7422]
// of (31 / 64) U - 1/2. So every entry lies within c = 0.7422 * sqrt(3) of
// the point I_j at w / 64 along the segment S from (31 / 64) u_low - 1/2 to
// (31 / 64) u_high - 1/2, and a texel's distance to entry j is at least
// dist(p, I_j) - c. Squared, and with 2 c dist <= dist^2 / 128 + 128 c^2,
// its error is at least (127 / 128) dist^2 - 128 c^2 (less three roundings
// of 2^-24 each).
//
// For the first bound dist(p, I_j) >= dist(p, S) with dist(p, S)^2 =
// |P - t D|^2 = |P|^2 - t (2 P.D - t |D|^2), P the texel and D the
// direction from the fixed endpoint's end of S, t the projection clamped to
// 0..1. For the second, with t unclamped, dist(p, I_j)^2 = |P|^2 - t P.D +
// (t - w_j / 64)^2 |D|^2, and the weights w_j / 64 lie within 0.0067
// (8 entries) or 0.0073 (16 entries) of the evenly spaced j / (N - 1), so
// |t - w_j / 64| is at least the distance from t (N - 1) to the nearest
// integer in 0 .. N - 1, less 0.047 or 0.11, over N - 1.
//
// All coordinates are exact in float (multiples of 1/64 below 2^15); each
// float result is within 36 * 2^-24 |P|^2 of the true value for the t used
// (every term is at most |P|^2 in size, t |D| included), and an error in a
// clamped t only raises the first bound, by a term of order 2^-48 |P|^2.
// Taking 2^-18 |P|^2 off |P|^2 beforehand covers these. The bound is then
// scaled by 1 - 2^-19 for its own roundings, and the sum of the bounds,
// added in any order and scaled by 1 - 2^-18, stays below the running sum of
// the errors in texel order (at most sixteen non-negative terms, each sum
// within 2^-24). A candidate whose bound reaches the error to beat cannot
// beat it.
//
// The bounds of a region of two or four groups run eight texels to a
// vector where eight lanes are one register; the sums then add in another
// order, which the allowance above covers.
struct LineBound {
    alignas(32) float p[3][16];    // texel minus the fixed endpoint's point, per channel
    alignas(32) float dot[16];     // P.D over the two channels other than c
    alignas(32) float length[16];  // |P|^2 less its rounding allowance; -inf past the members
    float fixed[3];                // the fixed endpoint's point
    float direction[3];            // direction from the fixed endpoint, channel c left open
    float fixed_length;            // |D|^2 without channel c
};

constexpr float kBoundScale = (127.0f / 128.0f) * (1.0f - 1.0f / 524288.0f);
constexpr float kBoundSpread = 212.0f;                // >= 128 * (0.7422 * sqrt(3))^2 = 211.5
constexpr float kBoundAllowance = 1.0f / 262144.0f;   // 2^-18
constexpr float kSumScale = 1.0f - 1.0f / 262144.0f;  // 1 - 2^-18
constexpr float kProbeSlackScale = 1.0f / 32768.0f;   // 2^-15
constexpr float kProbeSlack = 4.0f;

// The vectors the bounds of a region of kGroups groups of four run on: V,
// kVectors of them.
template <int kGroups>
struct BoundLanes {
    static constexpr bool kEight = kEightLanesInOneRegister && kGroups % 2 == 0;
    using V = std::conditional_t<kEight, vfloat8, vfloat4>;
    static constexpr int kVectors = kEight ? kGroups / 2 : kGroups;
    static constexpr int kWidth = V::width;
};

inline float segment_point(int32_t u)
{
    return static_cast<float>(u) * (31.0f / 64.0f) - 0.5f;
}

template <int kChannel, int kGroups>
void setup_line_bound(const TuningRegion& region, int p, LineBound* bound)
{
    const Bc6hRegionPixels& pixels = *region.pixels;
    bound->fixed_length = 0.0f;
    for (int c = 0; c < 3; ++c) {
        bound->fixed[c] = segment_point(region.unquantised[1 - p][c]);
        bound->direction[c] = c == kChannel ? 0.0f : segment_point(region.unquantised[p][c]) - bound->fixed[c];
        bound->fixed_length += bound->direction[c] * bound->direction[c];
    }
    for (int g = 0; g < kGroups; ++g) {
        vfloat4 dot = vfloat4::zero(), length = vfloat4::zero();
        for (int c = 0; c < 3; ++c) {
            const vfloat4 q = vfloat4::load(pixels.channel[c] + 4 * g) - vfloat4(bound->fixed[c]);
            store(q, bound->p[c] + 4 * g);
            dot = dot + q * vfloat4(bound->direction[c]);
            length = length + q * q;
        }
        store(dot, bound->dot + 4 * g);
        length = length - length * vfloat4(kBoundAllowance);
        store(select(lanes_past(pixels.count, 4 * g), vfloat4(-INFINITY), length), bound->length + 4 * g);
    }
}

// Adds each lane's bound on (127/128) dist^2 - 128 c^2 from its squared
// distance, with members' lanes only (the others hold -inf).
template <typename V>
TAVROLE_SIMD_INLINE V add_texel_bounds(V total, V squared)
{
    const V b = squared * V(kBoundScale) - V(kBoundSpread);
    return total + max(b, V::zero());
}

// The first bound for two candidates, channel c of the moving endpoint at
// unquantised u[0] and u[1], over the texels of vectors kFrom .. kTo - 1
// (of the region's kGroups groups): adds their unscaled sums to sums[0] and
// sums[1]. Any part of the texels gives a bound on its own.
template <int kChannel, int kGroups, int kFrom, int kTo>
TAVROLE_SIMD_INLINE void segment_bounds(const LineBound& bound, const int32_t u[2], float sums[2])
{
    using V = typename BoundLanes<kGroups>::V;
    constexpr int kWidth = BoundLanes<kGroups>::kWidth;
    float dc[2], length[2];
    for (int i = 0; i < 2; ++i) {
        dc[i] = segment_point(u[i]) - bound.fixed[kChannel];
        length[i] = bound.fixed_length + dc[i] * dc[i];
    }
    // Both reciprocals in one division; a zero length leaves t at 0.
    const vfloat4 lengths(length[0], length[1], 1.0f, 1.0f);
    const vfloat4 zero = vfloat4::zero(), one(1.0f);
    const vfloat4 inverses = keep_where(lengths > zero, one / lengths);
    const V inverse[2] = {V(inverses.lane<0>()), V(inverses.lane<1>())};
    V total[2] = {V::zero(), V::zero()};
#pragma GCC unroll 2
    for (int i = 0; i < 2; ++i) {
        const V d(dc[i]);
        const V len(length[i]);
#pragma GCC unroll 4
        for (int g = kFrom; g < kTo; ++g) {
            const V dot = V::load(bound.dot + kWidth * g) + V::load(bound.p[kChannel] + kWidth * g) * d;
            const V t = clamp(dot * inverse[i], V::zero(), V(1.0f));
            const V along = t * ((dot + dot) - t * len);
            total[i] = add_texel_bounds(total[i], V::load(bound.length + kWidth * g) - along);
        }
    }
    sums[0] += hadd(total[0]);
    sums[1] += hadd(total[1]);
}

// The first bound of one candidate texel by texel, before summing: lane i of
// texels[g] bounds the error of member kWidth g + i (0 in lanes past the
// members), with the same arithmetic as segment_bounds.
template <int kChannel, int kGroups>
TAVROLE_SIMD_INLINE void texel_segment_bounds(const LineBound& bound, int32_t u,
                                              typename BoundLanes<kGroups>::V texels[])
{
    using V = typename BoundLanes<kGroups>::V;
    constexpr int kWidth = BoundLanes<kGroups>::kWidth;
    const float dc = segment_point(u) - bound.fixed[kChannel];
    const float length = bound.fixed_length + dc * dc;
    const V zero = V::zero(), one(1.0f);
    const V inverse(length > 0.0f ? 1.0f / length : 0.0f);
    const V d(dc), len(length);
#pragma GCC unroll 4
    for (int g = 0; g < BoundLanes<kGroups>::kVectors; ++g) {
        const V dot = V::load(bound.dot + kWidth * g) + V::load(bound.p[kChannel] + kWidth * g) * d;
        const V t = clamp(dot * inverse, zero, one);
        const V along = t * ((dot + dot) - t * len);
        texels[g] = add_texel_bounds(zero, V::load(bound.length + kWidth * g) - along);
    }
}

// The candidate's first bound from its texel bounds, scaled for the sums'
// roundings.
template <int kGroups>
TAVROLE_SIMD_INLINE float sum_texel_bounds(const typename BoundLanes<kGroups>::V texels[])
{
    using V = typename BoundLanes<kGroups>::V;
    V total = V::zero();
    for (int g = 0; g < BoundLanes<kGroups>::kVectors; ++g) total = total + texels[g];
    return hadd(total) * kSumScale;
}

// A bound that holds for every candidate beyond a probe, on the side away
// from the current value. A texel's first bound comes from its squared
// distance to the segment between the fixed endpoint's point and the moving
// one's; as the moving point runs along channel c that distance is
// quasiconvex (the points whose segment passes within r of the texel form a
// convex set: the segment to a point between two such points crosses the
// chord joining their near points), and so is the bound, a non-decreasing
// function of it. Where the probe's bound exceeds the current value's, the
// bound therefore never falls again beyond the probe, and the probe's value
// holds there. The computed bounds are within 2^-16.5 |P|^2 + 1 of the
// exact ones (see LineBound), so a texel counts only when its probe bound
// exceeds the current one by a slack of 2^-15 |P|^2 + 4, and then with the
// slack taken off. Texels that may fall count 0.
template <int kGroups>
TAVROLE_SIMD_INLINE float beyond_probe_bound(const LineBound& bound, const typename BoundLanes<kGroups>::V here[],
                                             const typename BoundLanes<kGroups>::V probe[])
{
    using V = typename BoundLanes<kGroups>::V;
    constexpr int kWidth = BoundLanes<kGroups>::kWidth;
    const V zero = V::zero();
    V total = zero;
    for (int g = 0; g < BoundLanes<kGroups>::kVectors; ++g) {
        const V slack = max(V::load(bound.length + kWidth * g), zero) * V(kProbeSlackScale) + V(kProbeSlack);
        const auto rising = probe[g] > here[g] + slack;
        total = total + keep_where(rising, probe[g] - slack);
    }
    return hadd(total) * kSumScale;
}

// The second bound for one candidate, channel c of the moving endpoint at
// unquantised u. t runs from the fixed endpoint, so when that is high the
// weights are seen mirrored, 64 - w; they are symmetric, so the grid is the
// same.
template <int kChannel, int kEntries, int kGroups>
TAVROLE_SIMD_INLINE float point_bound(const LineBound& bound, int32_t u)
{
    using V = typename BoundLanes<kGroups>::V;
    constexpr int kWidth = BoundLanes<kGroups>::kWidth;
    const float dc = segment_point(u) - bound.fixed[kChannel];
    const float length = bound.fixed_length + dc * dc;
    const V inverse(length > 0.0f ? 1.0f / length : 0.0f);
    constexpr float kSteps = static_cast<float>(kEntries - 1);
    constexpr float kSlack = kEntries == 16 ? 0.11f : 0.047f;
    const V d(dc);
    const V spacing(length * (1.0f / (kSteps * kSteps)));
    const V zero = V::zero(), steps(kSteps), slack(kSlack);
    V total = zero;
#pragma GCC unroll 4
    for (int g = 0; g < BoundLanes<kGroups>::kVectors; ++g) {
        const V dot = V::load(bound.dot + kWidth * g) + V::load(bound.p[kChannel] + kWidth * g) * d;
        const V t = dot * inverse;
        const V q = t * steps;
        const V nearest = int_to_float(round_to_int(clamp(q, zero, steps)));
        const V gap = max(abs(q - nearest) - slack, zero);
        const V squared = (V::load(bound.length + kWidth * g) - t * dot) + (gap * gap) * spacing;
        total = add_texel_bounds(total, squared);
    }
    return hadd(total) * kSumScale;
}

struct Nudge {
    float error;
    int32_t value;
};

// Channel c of the palette as a function of the moving endpoint p's
// unquantised value u: entry j is ((64 - w) * u_low + w * u_high + 32) >> 6,
// finished. Every operand is an integer below 2^23, so the float sums are
// exact in any order and the fixed endpoint's share is made once.
template <int kEntries>
struct MovingChannel {
    alignas(32) float own_weight[kEntries];   // the moving endpoint's weight
    alignas(32) float fixed_share[kEntries];  // the fixed endpoint's weighted value, plus the rounding 32
};

template <int kChannel, int kEntries>
TAVROLE_SIMD_INLINE MovingChannel<kEntries> moving_channel(const TuningRegion& region, int p)
{
    const Bc6hFloatWeights& weights = bc6h_float_weights(kEntries);
    const vfloat4 other(static_cast<float>(region.unquantised[1 - p][kChannel]));
    MovingChannel<kEntries> moving;
    for (int q = 0; q < kEntries / 4; ++q) {
        const vfloat4 low = vfloat4::load(weights.low + 4 * q), high = vfloat4::load(weights.high + 4 * q);
        store(p == 0 ? low : high, moving.own_weight + 4 * q);
        store((p == 0 ? high : low) * other + vfloat4(32.0f), moving.fixed_share + 4 * q);
    }
    return moving;
}

// The channel's entries with the moving endpoint at unquantised u, eight
// at a time where eight lanes are one register (each entry is one lane).
template <int kEntries>
TAVROLE_SIMD_INLINE void interpolate_moving(const MovingChannel<kEntries>& moving, int32_t u, float* channel)
{
    using V = vfloat_wide;
    const V uu(static_cast<float>(u));
    const V sixty_fourth(1.0f / 64.0f), scale(31.0f);
    for (int j = 0; j < kEntries; j += V::width) {
        const V x = V::load(moving.own_weight + j) * uu + V::load(moving.fixed_share + j);
        const V v = int_to_float(truncate_to_int(x * sixty_fourth));
        storeu(int_to_float(truncate_to_int((v * scale) * sixty_fourth)), channel + j);
    }
}

// The two candidates of one step, v - step (down) and v + step (up): their
// unquantised values and whether they lie within 0 .. 2^n - 1.
struct StepCandidates {
    int32_t u[2];
    bool open[2];
};

// The first bound of both open candidates, scaled for the sums' roundings.
// With four groups, the first group's bounds settle most of the far
// candidates alone; the rest is added only while one is still open.
template <int kChannel, int kGroups>
TAVROLE_SIMD_INLINE void segment_lower_bounds(const LineBound& bound, const StepCandidates& step, float best_error,
                                              float lower[2])
{
    constexpr int kVectors = BoundLanes<kGroups>::kVectors;
    constexpr int kFirst = kGroups == 4 ? 1 : kVectors;
    float sums[2] = {0.0f, 0.0f};
    segment_bounds<kChannel, kGroups, 0, kFirst>(bound, step.u, sums);
    lower[0] = sums[0] * kSumScale;
    lower[1] = sums[1] * kSumScale;
    if (kFirst < kVectors && ((step.open[0] && lower[0] < best_error) || (step.open[1] && lower[1] < best_error))) {
        segment_bounds<kChannel, kGroups, kFirst, kVectors>(bound, step.u, sums);
        lower[0] = sums[0] * kSumScale;
        lower[1] = sums[1] * kSumScale;
    }
}

// Exact region errors of the candidates marked in walk (INFINITY for the
// others), both palettes walked together when both are needed.
template <int kChannel, int kEntries, int kGroups>
TAVROLE_SIMD_INLINE void walk_candidates(const FixedTerms& terms, const Bc6hRegionPixels& pixels,
                                         const MovingChannel<kEntries>& moving, const StepCandidates& step,
                                         const bool walk[2], float errors[2])
{
    alignas(16) float below[16], above[16];
    errors[0] = INFINITY;
    errors[1] = INFINITY;
    if (walk[0] && walk[1]) {
        interpolate_moving(moving, step.u[0], below);
        interpolate_moving(moving, step.u[1], above);
        const float* channels[2] = {below, above};
        candidate_errors<kChannel, kEntries, kGroups, 2>(terms, pixels, channels, errors);
    } else if (walk[0]) {
        interpolate_moving(moving, step.u[0], below);
        const float* channels[1] = {below};
        candidate_errors<kChannel, kEntries, kGroups, 1>(terms, pixels, channels, errors);
    } else if (walk[1]) {
        interpolate_moving(moving, step.u[1], above);
        const float* channels[1] = {above};
        candidate_errors<kChannel, kEntries, kGroups, 1>(terms, pixels, channels, errors + 1);
    }
}

// The far steps of a nudge, settled before the step loop by up to two probe
// candidates on each side of the current value v, the nearer first: a
// side's steps larger than a probe's are hopeless when the bound beyond that
// probe reaches the error to beat, and then the farther probe is not needed.
// The probes' own first bounds are kept for their steps.
struct FarSteps {
    int32_t probe[2];   // the near and the far probe step, 0 when there is none
    int32_t beyond[2];  // down, up: steps above this are hopeless while the value is still v
    float lower[2][2];  // [side][probe]: the probe candidates' first bounds (INFINITY when not made)
};

// Nudges shorter than this many bits take every step.
constexpr int kProbeMinBits = 6;
// The probe steps are 2^(n - 7), but at least 2, and 2^(n - 5): the near
// probe settles most nudges of smooth texels, the far one most of the rest.
constexpr int kNearProbeShift = 7;
constexpr int kNearProbeLeast = 1;
constexpr int kFarProbeShift = 5;

template <int kChannel, int kGroups>
TAVROLE_SIMD_INLINE FarSteps settle_far_steps(const LineBound& bound, int n, int32_t value, int32_t unquantised,
                                              float error)
{
    FarSteps far = {{0, 0}, {1 << n, 1 << n}, {{INFINITY, INFINITY}, {INFINITY, INFINITY}}};
    if (n < kProbeMinBits) return far;
    const int near_bits = n - kNearProbeShift > kNearProbeLeast ? n - kNearProbeShift : kNearProbeLeast;
    far.probe[0] = 1 << near_bits;
    far.probe[1] = 1 << (n - kFarProbeShift);
    using V = typename BoundLanes<kGroups>::V;
    V here[BoundLanes<kGroups>::kVectors];
    texel_segment_bounds<kChannel, kGroups>(bound, unquantised, here);
    for (int side = 0; side < 2; ++side) {
        for (int k = 0; k < 2; ++k) {
            const int32_t probe = far.probe[k];
            if (k == 1 && probe <= far.probe[0]) break;
            const int32_t t = side == 0 ? value - probe : value + probe;
            if (t < 0 || t >= 1 << n) {
                // Larger steps leave the range too.
                far.beyond[side] = probe;
                break;
            }
            V at[BoundLanes<kGroups>::kVectors];
            texel_segment_bounds<kChannel, kGroups>(bound, unquantise_endpoint(t, n), at);
            far.lower[side][k] = sum_texel_bounds<kGroups>(at);
            if (beyond_probe_bound<kGroups>(bound, here, at) >= error) {
                far.beyond[side] = probe;
                break;
            }
        }
    }
    return far;
}

// The first bounds of the open candidates of one step (INFINITY for the
// others): the probes' where this step was probed and the value has not
// moved, otherwise made here.
template <int kChannel, int kGroups>
TAVROLE_SIMD_INLINE void first_bounds(const LineBound& bound, const StepCandidates& step, const FarSteps& far,
                                      int32_t size, bool unmoved, float best_error, float lower[2])
{
    const int k = !unmoved                                              ? -1
                  : size == far.probe[0]                                ? 0
                  : size == far.probe[1] && far.probe[1] > far.probe[0] ? 1
                                                                        : -1;
    lower[0] = INFINITY;
    lower[1] = INFINITY;
    if (k >= 0) {
        // A probe side not made is one left out of range, or one beyond a
        // nearer probe that settled it: closed either way.
        lower[0] = far.lower[0][k];
        lower[1] = far.lower[1][k];
    } else if (step.open[0] && step.open[1]) {
        segment_lower_bounds<kChannel, kGroups>(bound, step, best_error, lower);
    } else {
        for (int side = 0; side < 2; ++side) {
            if (!step.open[side]) continue;
            typename BoundLanes<kGroups>::V texels[BoundLanes<kGroups>::kVectors];
            texel_segment_bounds<kChannel, kGroups>(bound, step.u[side], texels);
            lower[side] = sum_texel_bounds<kGroups>(texels);
        }
    }
}

// Best value for channel c of endpoint p, starting from the current pair and
// the error to beat. Each step judges both candidates against the same best
// error: bounds first, palettes only for those the bounds leave open. A tie
// between -step and +step keeps -step. Until the value first moves, the
// steps beyond the probes that settle_far_steps found hopeless are passed
// over; as the value and the error move together, those steps' candidates
// would have been judged against the same error.
template <int kChannel, int kEntries, int kGroups>
Nudge nudge(const TuningRegion& region, const FixedTerms& terms, const int32_t pair[2][3], int p, float error)
{
    const int n = region.n;
    const int32_t limit = 1 << n;
    const MovingChannel<kEntries> moving = moving_channel<kChannel, kEntries>(region, p);
    LineBound bound;
    setup_line_bound<kChannel, kGroups>(region, p, &bound);

    Nudge best = {error, pair[p][kChannel]};
    const int32_t start = best.value;
    const FarSteps far = settle_far_steps<kChannel, kGroups>(bound, n, start, region.unquantised[p][kChannel], error);
    // The steps above both sides' hopeless marks leave the value where it
    // is, so the loop starts at the larger mark (the marks are powers of 2).
    const int32_t widest = far.beyond[0] > far.beyond[1] ? far.beyond[0] : far.beyond[1];
    for (int32_t step = widest < limit / 2 ? widest : limit / 2; step >= 1; step >>= 1) {
        const bool unmoved = best.value == start;
        const int32_t down = best.value - step, up = best.value + step;
        StepCandidates candidates;
        candidates.open[0] = down >= 0 && !(unmoved && step > far.beyond[0]);
        candidates.open[1] = up < limit && !(unmoved && step > far.beyond[1]);
        candidates.u[0] = candidates.open[0] ? unquantise_endpoint(down, n) : 0;
        candidates.u[1] = candidates.open[1] ? unquantise_endpoint(up, n) : 0;
        if (!candidates.open[0] && !candidates.open[1]) continue;
        float lower[2];
        first_bounds<kChannel, kGroups>(bound, candidates, far, step, unmoved, best.error, lower);
        const bool walk[2] = {candidates.open[0] && lower[0] < best.error &&
                                  point_bound<kChannel, kEntries, kGroups>(bound, candidates.u[0]) < best.error,
                              candidates.open[1] && lower[1] < best.error &&
                                  point_bound<kChannel, kEntries, kGroups>(bound, candidates.u[1]) < best.error};
        float e[2];
        walk_candidates<kChannel, kEntries, kGroups>(terms, *region.pixels, moving, candidates, walk, e);
        int32_t moved = 0;
        if (e[0] < best.error) {
            best.error = e[0];
            moved = -step;
        }
        if (e[1] < best.error) {
            best.error = e[1];
            moved = step;
        }
        best.value += moved;
    }
    return best;
}

// Calls body with channel c as a compile-time constant.
template <typename Body>
auto with_channel(int c, Body body)
{
    switch (c) {
    case 0: return body(std::integral_constant<int, 0>());
    case 1: return body(std::integral_constant<int, 1>());
    default: return body(std::integral_constant<int, 2>());
    }
}

template <int kEntries, int kGroups>
Nudge nudge(const TuningRegion& region, const FixedTerms& terms, const int32_t pair[2][3], int p, int c, float error)
{
    return with_channel(c, [&](auto channel) {
        return nudge<decltype(channel)::value, kEntries, kGroups>(region, terms, pair, p, error);
    });
}

void take(TuningRegion* region, int32_t pair[2][3], int p, int c, int32_t value)
{
    pair[p][c] = value;
    region->unquantised[p][c] = unquantise_endpoint(value, region->n);
    set_palette_channel(&region->palette, c, region->unquantised[0][c], region->unquantised[1][c]);
}

// The tuning state of a region at the pair: its unquantised endpoints and
// palette.
TuningRegion tuning_region(const Bc6hRegionPixels& pixels, int n, int count, const int32_t pair[2][3])
{
    TuningRegion region;
    region.pixels = &pixels;
    region.n = n;
    for (int p = 0; p < 2; ++p) {
        for (int c = 0; c < 3; ++c) region.unquantised[p][c] = unquantise_endpoint(pair[p][c], n);
    }
    build_quantised_palette(pair[0], pair[1], n, count, &region.palette);
    return region;
}

// Calls body with the palette size and the region's number of four-texel
// groups as compile-time constants (every 16-entry region has 16 members).
template <typename Body>
auto with_region_size(const Bc6hRegionPixels& pixels, int count, Body body)
{
    using Sixteen = std::integral_constant<int, 16>;
    using Eight = std::integral_constant<int, 8>;
    if (count == 16) return body(Sixteen(), std::integral_constant<int, 4>());
    switch ((pixels.count + 3) / 4) {
    case 1: return body(Eight(), std::integral_constant<int, 1>());
    case 2: return body(Eight(), std::integral_constant<int, 2>());
    case 3: return body(Eight(), std::integral_constant<int, 3>());
    default: return body(Eight(), std::integral_constant<int, 4>());
    }
}

// A lower bound on the region error of every pair that keeps the current
// values of the channels before c (green or blue), whatever the others
// become. A texel's distance to an entry is at least its first fixed term,
// the part from those channels (dr^2, or dr^2 + dg^2, to which the other
// squares are added), and the texel's walk ends at one of the entries, so
// its error is at least the least of its first terms. The members' least
// terms are summed in a tree and scaled by kSumScale, which keeps the sum
// below their running sum in member order.
template <int kEntries, int kGroups>
float settled_channels_floor(const FixedTerms& terms, int count)
{
    vfloat4 total = vfloat4::zero();
    for (int g = 0; g < kGroups; ++g) {
        vfloat4 least = vfloat4::load(terms.first[0] + 4 * g);
        for (int j = 1; j < kEntries; ++j) least = min(least, vfloat4::load(terms.first[j] + 4 * g));
        total = total + keep_where(~lanes_past(count, 4 * g), least);
    }
    return hadd(total) * kSumScale;
}

template <int kEntries, int kGroups>
bool tune(const Bc6hRegionPixels& pixels, int n, float* error, int32_t pair[2][3], float other, float to_beat)
{
    TuningRegion region = tuning_region(pixels, n, kEntries, pair);

    // Only channel c changes while channel c is tuned, so the fixed terms
    // are made once per channel.
    FixedTerms terms;
    float e = *error;
    for (int c = 0; c < 3; ++c) {
        fill_fixed_terms<kEntries, kGroups>(region, c, &terms);
        // The channels before c are final now; when they alone keep the
        // error from coming below the mark, the rest is not wanted.
        if (c > 0 && settled_channels_floor<kEntries, kGroups>(terms, pixels.count) + other >= to_beat) {
            *error = e;
            return false;
        }
        const Nudge a = nudge<kEntries, kGroups>(region, terms, pair, 0, c, e);
        const Nudge b = nudge<kEntries, kGroups>(region, terms, pair, 1, c, e);
        int next;
        if (a.error < b.error) {
            if (a.error >= e) continue;
            take(&region, pair, 0, c, a.value);
            e = a.error;
            next = 1;
        } else {
            if (b.error >= e) continue;
            take(&region, pair, 1, c, b.value);
            e = b.error;
            next = 0;
        }
        for (;;) {
            const Nudge m = nudge<kEntries, kGroups>(region, terms, pair, next, c, e);
            if (m.error >= e) break;
            take(&region, pair, next, c, m.value);
            e = m.error;
            next = 1 - next;
        }
    }
    *error = e;
    return true;
}

template <int kEntries, int kGroups>
float error_floor(const TuningRegion& region, int p, int c, int32_t u)
{
    return with_channel(c, [&](auto channel) {
        constexpr int kChannel = decltype(channel)::value;
        LineBound bound;
        setup_line_bound<kChannel, kGroups>(region, p, &bound);
        const int32_t us[2] = {u, u};
        float segment[2] = {0.0f, 0.0f};
        segment_bounds<kChannel, kGroups, 0, BoundLanes<kGroups>::kVectors>(bound, us, segment);
        segment[0] *= kSumScale;
        const float point = point_bound<kChannel, kEntries, kGroups>(bound, u);
        return segment[0] > point ? segment[0] : point;
    });
}

}  // namespace

bool tune_endpoints(const Bc6hRegionPixels& pixels, int n, int count, float* error, int32_t pair[2][3], float other,
                    float to_beat)
{
    // No candidate's error can lie below 0, so a pair with none stays.
    if (!(*error > 0.0f)) return true;
    return with_region_size(pixels, count, [&](auto entries, auto groups) {
        return tune<decltype(entries)::value, decltype(groups)::value>(pixels, n, error, pair, other, to_beat);
    });
}

float nudge_error_floor(const Bc6hRegionPixels& pixels, int n, int count, const int32_t pair[2][3], int p, int c,
                        int32_t value)
{
    const TuningRegion region = tuning_region(pixels, n, count, pair);
    const int32_t u = unquantise_endpoint(value, n);
    return with_region_size(pixels, count, [&](auto entries, auto groups) {
        return error_floor<decltype(entries)::value, decltype(groups)::value>(region, p, c, u);
    });
}

void nudge_candidate_errors(const Bc6hRegionPixels& pixels, int n, int count, const int32_t pair[2][3], int p, int c,
                            const int32_t values[2], float errors[2])
{
    const TuningRegion region = tuning_region(pixels, n, count, pair);
    StepCandidates step;
    const bool walk[2] = {true, values[1] >= 0};
    for (int i = 0; i < 2; ++i) {
        step.open[i] = walk[i];
        step.u[i] = walk[i] ? unquantise_endpoint(values[i], n) : 0;
    }
    with_region_size(pixels, count, [&](auto entries, auto groups) {
        constexpr int kEntries = decltype(entries)::value;
        constexpr int kGroups = decltype(groups)::value;
        FixedTerms terms;
        fill_fixed_terms<kEntries, kGroups>(region, c, &terms);
        with_channel(c, [&](auto channel) {
            constexpr int kChannel = decltype(channel)::value;
            const MovingChannel<kEntries> moving = moving_channel<kChannel, kEntries>(region, p);
            walk_candidates<kChannel, kEntries, kGroups>(terms, pixels, moving, step, walk, errors);
        });
    });
}

}  // namespace TAVROLE_ISA
