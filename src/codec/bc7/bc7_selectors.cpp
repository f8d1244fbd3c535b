// BC7 selector searches. Four ways to give each texel its palette index:
// the fixed selectors of the parameters; a full search of every entry under
// the luma/chroma metric; and, for the plain metric, a projection of the
// texel on the endpoint difference that leaves only two neighbouring entries
// to compare, written once texel by texel and once four texels at a time
// over the vector layer. The four-lane search gives the same indices and
// sums as the texel-by-texel one; it applies while every sum it forms stays
// an exact float integer, and the texel-by-texel one takes larger weights
// and the reference path. Both stop a candidate's sum once it can no longer
// beat the best.
#include "codec/bc7/bc7_selectors_internal.h"

#include <cstring>

#include "simd/simd.h"

inline namespace TAVROLE_ISA {

namespace {

// Expansion of a b-bit value to 8 bits.
inline int32_t expand_bits(uint32_t v, uint32_t b)
{
    return static_cast<int32_t>((v << (8 - b)) | (v >> (2 * b - 8)));
}

// The 8-bit endpoints of a quantised pair of B-bit values (p-bits already
// appended): the four channels' expansions, with B a constant.
template <uint32_t B>
inline void expand_pair(const uint32_t low[4], const uint32_t high[4], int32_t low8[4], int32_t high8[4])
{
    for (int c = 0; c < 4; ++c) {
        low8[c] = static_cast<int32_t>((low[c] << (8 - B)) | (low[c] >> (2 * B - 8)));
        high8[c] = static_cast<int32_t>((high[c] << (8 - B)) | (high[c] >> (2 * B - 8)));
    }
}

// The 8-bit endpoints of a quantised pair, p-bits appended where the mode
// has them.
void expand_endpoints(const uint8_t low[4], const uint8_t high[4], const uint32_t pbits[2], const Bc7SubsetSetup& setup,
                      int32_t low8[4], int32_t high8[4])
{
    uint32_t l[4], h[4];
    uint32_t b = setup.endpoint_bits;
    if (setup.has_pbits) {
        const uint32_t pl = pbits[0], ph = setup.shared_pbit ? pbits[0] : pbits[1];
        for (int c = 0; c < 4; ++c) {
            l[c] = (static_cast<uint32_t>(low[c]) << 1) | pl;
            h[c] = (static_cast<uint32_t>(high[c]) << 1) | ph;
        }
        b += 1;
    } else {
        for (int c = 0; c < 4; ++c) {
            l[c] = low[c];
            h[c] = high[c];
        }
    }
    switch (b) {
    case 8: expand_pair<8>(l, h, low8, high8); break;
    case 7: expand_pair<7>(l, h, low8, high8); break;
    case 6: expand_pair<6>(l, h, low8, high8); break;
    case 5: expand_pair<5>(l, h, low8, high8); break;
    default:
        for (int c = 0; c < 4; ++c) {
            low8[c] = expand_bits(l[c], b);
            high8[c] = expand_bits(h[c], b);
        }
        break;
    }
}

// Palette entries between the 8-bit endpoints by the mode's weights.
void build_palette(const int32_t low8[4], const int32_t high8[4], const Bc7SubsetSetup& setup, int32_t palette[16][4])
{
    const uint32_t count = setup.palette_size;
    for (int c = 0; c < 4; ++c) {
        palette[0][c] = low8[c];
        palette[count - 1][c] = high8[c];
    }
    for (uint32_t k = 1; k + 1 < count; ++k) {
        const int32_t w = setup.weights[k];
        for (int c = 0; c < 4; ++c) palette[k][c] = (low8[c] * (64 - w) + high8[c] * w + 32) >> 6;
    }
}

// The plain selector search: each texel's projection on the endpoint
// difference gives a palette index s; s - 1 is taken instead when it is
// strictly closer.
template <uint32_t N, bool ALPHA>
uint64_t select_by_projection(const int32_t (*palette)[4], const Bc7SubsetSetup& setup, uint8_t* work)
{
    const uint32_t* cw = setup.channel_weights;
    const uint32_t w0 = cw[0], w1 = cw[1], w2 = cw[2], w3 = cw[3];
    const int32_t d0 = palette[N - 1][0] - palette[0][0];
    const int32_t d1 = palette[N - 1][1] - palette[0][1];
    const int32_t d2 = palette[N - 1][2] - palette[0][2];
    const int32_t d3 = ALPHA ? palette[N - 1][3] - palette[0][3] : 0;
    const int32_t d2sum = d0 * d0 + d1 * d1 + d2 * d2 + d3 * d3;
    const float f = static_cast<float>(N) / (static_cast<float>(d2sum) + 1.25e-6f);
    const int32_t p0 = palette[0][0], p1 = palette[0][1], p2 = palette[0][2], p3 = palette[0][3];
    uint64_t total = 0;
    const uint8_t* t = setup.texels;
    for (uint32_t i = 0; i < setup.pixel_count; ++i, t += 4) {
        const int32_t r = t[0], g = t[1], b = t[2], a = t[3];
        int32_t dot = (r - p0) * d0 + (g - p1) * d1 + (b - p2) * d2;
        if (ALPHA) dot += (a - p3) * d3;
        int32_t s = static_cast<int32_t>(static_cast<float>(dot) * f + 0.5f);
        s = s < 1 ? 1 : s;
        s = s > static_cast<int32_t>(N) - 1 ? static_cast<int32_t>(N) - 1 : s;
        const int32_t* below = palette[s - 1];
        const int32_t* at = palette[s];
        uint32_t e_below = w0 * static_cast<uint32_t>((below[0] - r) * (below[0] - r)) +
                           w1 * static_cast<uint32_t>((below[1] - g) * (below[1] - g)) +
                           w2 * static_cast<uint32_t>((below[2] - b) * (below[2] - b));
        uint32_t e_at = w0 * static_cast<uint32_t>((at[0] - r) * (at[0] - r)) +
                        w1 * static_cast<uint32_t>((at[1] - g) * (at[1] - g)) +
                        w2 * static_cast<uint32_t>((at[2] - b) * (at[2] - b));
        if (ALPHA) {
            e_below += w3 * static_cast<uint32_t>((below[3] - a) * (below[3] - a));
            e_at += w3 * static_cast<uint32_t>((at[3] - a) * (at[3] - a));
        }
        const bool take_below = e_below < e_at;
        work[i] = static_cast<uint8_t>(s - (take_below ? 1 : 0));
        total += take_below ? e_below : e_at;
    }
    return total;
}

template <uint32_t N>
uint64_t select_by_projection(const int32_t (*palette)[4], const Bc7SubsetSetup& setup, uint8_t* work)
{
    return setup.has_alpha ? select_by_projection<N, true>(palette, setup, work)
                           : select_by_projection<N, false>(palette, setup, work);
}

// The selectors of four groups (each lane 0..15) as 16 bytes in texel
// order: after the transpose, vector j holds texel j of each group in lane
// g, and shifting vector j into byte j packs each group's four selectors
// into one word.
inline void store_selector_bytes(const vint4 chosen[4], uint8_t* work)
{
    vfloat4 r0 = int_as_float(chosen[0]), r1 = int_as_float(chosen[1]);
    vfloat4 r2 = int_as_float(chosen[2]), r3 = int_as_float(chosen[3]);
    transpose(r0, r1, r2, r3);
    const vint4 words = float_as_int(r0) | shift_left<8>(float_as_int(r1)) | shift_left<16>(float_as_int(r2)) |
                        shift_left<24>(float_as_int(r3));
    storeu(words, reinterpret_cast<int32_t*>(work));
}

// The plain selector search four texels at a time. Every value it handles
// is exact in single precision (integers below 2^24: products of 8-bit
// differences, weighted squares while the weights sum to at most 256; and
// multiples of 1/64 below 512), so the result matches the texel-by-texel
// search bit for bit, and sums may be formed in any order: the projection
// (t - low) . d is t . d - low . d. Palette entries come from the index
// through the weight formula W(s) = (64 s + (N - 1) / 2) / (N - 1), which
// reproduces the three weight tables; the quotient's integer part is taken
// after a multiply by 1 / (N - 1) + 2^-20, which for these small numerators
// lands in the same integer as the division (on an exact quotient just
// above it, elsewhere at least 1 / 15 below the next integer). Then
// (low (64 - W) + high W + 32) >> 6 is the integer part of low + 1/2 +
// d (W / 64). A texel takes s - 1 when its error is strictly smaller, so
// its error is the smaller of the two. With UNIT_WEIGHTS the colour
// weights are 1 and their multiplies are left out. Returns early, with the
// partial sum, once the sum reaches bound.
// One candidate's palette as the lane search reads it, every value
// broadcast to all lanes of V.
template <int C, typename V>
struct ProjectionPalette {
    V f;           // N / (|d|^2 + 1.25e-6): projection to index
    V low_dot;     // low . d
    V d[C];        // high - low per channel
    V half_up[C];  // low + 1/2 per channel
    V weight[C];   // the channel weights
};

template <uint32_t N, int C, typename V>
void prepare_projection(const int32_t low8[4], const int32_t high8[4], const uint32_t weights[4],
                        ProjectionPalette<C, V>& pal)
{
    int32_t d2sum = 0, low_dot = 0;
    for (int c = 0; c < C; ++c) {
        const int32_t d = high8[c] - low8[c];
        d2sum += d * d;
        low_dot += low8[c] * d;
        pal.d[c] = V(static_cast<float>(d));
        pal.half_up[c] = V(static_cast<float>(low8[c]) + 0.5f);
        pal.weight[c] = V(static_cast<float>(weights[c]));
    }
    pal.f = V(static_cast<float>(N) / (static_cast<float>(d2sum) + 1.25e-6f));
    pal.low_dot = V(static_cast<float>(low_dot));
}

// Texels 4g .. 4g + V::width - 1 against the candidate: each texel's error
// at its chosen entry (lanes past the count zero), and the chosen indices
// into chosen. Every lane is one texel on its own, so V may be four or
// eight lanes wide.
template <uint32_t N, int C, bool UNIT_WEIGHTS, typename V>
inline typename V::int_type group_selection(const float (*planes)[16], uint32_t g, uint32_t count,
                                            const ProjectionPalette<C, V>& pal, typename V::int_type* chosen)
{
    using Int = typename V::int_type;
    const V half(0.5f), one(1.0f), top(static_cast<float>(N - 1)), k64(64.0f), inv64(0.015625f);
    const V per_step(1.0f / static_cast<float>(N - 1) + 0x1p-20f);
    const V round_at(static_cast<float>((N - 1) / 2));
    const V round_below(static_cast<float>((N - 1) / 2) - 64.0f);
    V t[4];
#pragma GCC unroll 4
    for (int c = 0; c < C; ++c) t[c] = V::loadu(planes[c] + 4 * g);
    V dot = t[0] * pal.d[0] + t[1] * pal.d[1];
    dot = C == 4 ? dot + (t[2] * pal.d[2] + t[3] * pal.d[3]) : dot + t[2] * pal.d[2];
    dot = dot - pal.low_dot;
    const Int s = truncate_to_int(clamp(dot * pal.f + half, one, top));
    const V s64 = int_to_float(s) * k64;
    // The high endpoint's share W / 64 of the entries at s and s - 1.
    const V share_at = int_to_float(truncate_to_int((s64 + round_at) * per_step)) * inv64;
    const V share_below = int_to_float(truncate_to_int((s64 + round_below) * per_step)) * inv64;
    V below[4], at[4];
#pragma GCC unroll 4
    for (int c = 0; c < C; ++c) {
        const V d_below = int_to_float(truncate_to_int(pal.half_up[c] + pal.d[c] * share_below)) - t[c];
        const V d_at = int_to_float(truncate_to_int(pal.half_up[c] + pal.d[c] * share_at)) - t[c];
        below[c] = d_below * d_below;
        at[c] = d_at * d_at;
        if (!UNIT_WEIGHTS || c == 3) {
            below[c] = below[c] * pal.weight[c];
            at[c] = at[c] * pal.weight[c];
        }
    }
    const V e_below = C == 4 ? (below[0] + below[1]) + (below[2] + below[3]) : (below[0] + below[1]) + below[2];
    const V e_at = C == 4 ? (at[0] + at[1]) + (at[2] + at[3]) : (at[0] + at[1]) + at[2];
    *chosen = s + mask_as_int(e_below < e_at);
    const Int err = truncate_to_int(min(e_below, e_at));
    if (4 * g + V::width <= count) return err;
    return select(lanes_past<V>(static_cast<int>(count), static_cast<int>(4 * g)), Int::zero(), err);
}

// The lane search two groups of texels a step, so that their chains of
// dependent steps overlap (one eight-lane vector where that is one
// register); returns early, with the partial sum, once the sum reaches
// bound. A group past the count keeps its selectors at 0.
template <uint32_t N, bool ALPHA, bool UNIT_WEIGHTS>
uint64_t select_by_projection_lanes(const int32_t low8[4], const int32_t high8[4], const Bc7SubsetSetup& setup,
                                    uint64_t bound, uint8_t* work)
{
    constexpr int C = ALPHA ? 4 : 3;
    const float(*planes)[16] = setup.floats->planes;
    const uint32_t count = setup.pixel_count;
    vint4 chosen[4] = {vint4::zero(), vint4::zero(), vint4::zero(), vint4::zero()};
    if constexpr (kEightLanesInOneRegister) {
        ProjectionPalette<C, vfloat8> pal;
        prepare_projection<N, C>(low8, high8, setup.channel_weights, pal);
        vint8 total = vint8::zero();
        for (uint32_t g = 0; 4 * g < count; g += 2) {
            vint8 pair;
            total = total + group_selection<N, C, UNIT_WEIGHTS>(planes, g, count, pal, &pair);
            chosen[g] = low_half(pair);
            if (4 * g + 4 < count) chosen[g + 1] = high_half(pair);
            if (4 * g + 8 < count && unsigned_lane_sum(total) >= bound) return unsigned_lane_sum(total);
        }
        store_selector_bytes(chosen, work);
        return unsigned_lane_sum(total);
    }
    ProjectionPalette<C, vfloat4> pal;
    prepare_projection<N, C>(low8, high8, setup.channel_weights, pal);
    vint4 total = vint4::zero();
    for (uint32_t g = 0; 4 * g < count; g += 2) {
        total = total + group_selection<N, C, UNIT_WEIGHTS>(planes, g, count, pal, &chosen[g]);
        if (4 * g + 4 < count)
            total = total + group_selection<N, C, UNIT_WEIGHTS>(planes, g + 1, count, pal, &chosen[g + 1]);
        if (4 * g + 8 < count && unsigned_lane_sum(total) >= bound) return unsigned_lane_sum(total);
    }
    store_selector_bytes(chosen, work);
    return unsigned_lane_sum(total);
}

template <uint32_t N>
uint64_t select_by_projection_lanes(const int32_t low8[4], const int32_t high8[4], const Bc7SubsetSetup& setup,
                                    uint64_t bound, uint8_t* work)
{
    const uint32_t* cw = setup.channel_weights;
    const bool unit = cw[0] == 1 && cw[1] == 1 && cw[2] == 1;
    if (setup.has_alpha) {
        return unit ? select_by_projection_lanes<N, true, true>(low8, high8, setup, bound, work)
                    : select_by_projection_lanes<N, true, false>(low8, high8, setup, bound, work);
    }
    return unit ? select_by_projection_lanes<N, false, true>(low8, high8, setup, bound, work)
                : select_by_projection_lanes<N, false, false>(low8, high8, setup, bound, work);
}

// Up to three candidates against the subset at once: for each group of
// texels, every candidate still below bound takes its step before the next
// group, so that the candidates' chains overlap. Each candidate's steps are
// those of select_by_projection_lanes; a candidate stops once its sum
// reaches bound.
template <uint32_t N, bool ALPHA, bool UNIT_WEIGHTS>
void select_candidates_lanes(const int32_t (*low8)[4], const int32_t (*high8)[4], uint32_t n,
                             const Bc7SubsetSetup& setup, uint64_t bound, uint8_t (*work)[16], uint64_t* errors)
{
    constexpr int C = ALPHA ? 4 : 3;
    using V = vfloat_wide;
    using Int = typename V::int_type;
    constexpr uint32_t kGroupsPerVector = V::width / 4;
    const float(*planes)[16] = setup.floats->planes;
    const uint32_t count = setup.pixel_count;
    ProjectionPalette<C, V> pal[3];
    vint4 chosen[3][4];
    Int total[3];
    bool going[3] = {false, false, false};
    for (uint32_t j = 0; j < n; ++j) {
        prepare_projection<N, C>(low8[j], high8[j], setup.channel_weights, pal[j]);
        for (vint4& c : chosen[j]) c = vint4::zero();
        total[j] = Int::zero();
        going[j] = true;
    }
    for (uint32_t g = 0; 4 * g < count; g += kGroupsPerVector) {
#pragma GCC unroll 3
        for (uint32_t j = 0; j < 3; ++j) {
            if (!going[j]) continue;
            if constexpr (V::width == 8) {
                vint8 pair;
                total[j] = total[j] + group_selection<N, C, UNIT_WEIGHTS>(planes, g, count, pal[j], &pair);
                chosen[j][g] = low_half(pair);
                if (4 * g + 4 < count) chosen[j][g + 1] = high_half(pair);
            } else {
                total[j] = total[j] + group_selection<N, C, UNIT_WEIGHTS>(planes, g, count, pal[j], &chosen[j][g]);
            }
        }
        if (4 * g + 4 * kGroupsPerVector >= count) break;
        for (uint32_t j = 0; j < n; ++j) going[j] = going[j] && unsigned_lane_sum(total[j]) < bound;
    }
    for (uint32_t j = 0; j < n; ++j) {
        store_selector_bytes(chosen[j], work[j]);
        errors[j] = unsigned_lane_sum(total[j]);
    }
}

template <uint32_t N>
void select_candidates_lanes(const int32_t (*low8)[4], const int32_t (*high8)[4], uint32_t n,
                             const Bc7SubsetSetup& setup, uint64_t bound, uint8_t (*work)[16], uint64_t* errors)
{
    const uint32_t* cw = setup.channel_weights;
    const bool unit = cw[0] == 1 && cw[1] == 1 && cw[2] == 1;
    if (setup.has_alpha) {
        if (unit) return select_candidates_lanes<N, true, true>(low8, high8, n, setup, bound, work, errors);
        return select_candidates_lanes<N, true, false>(low8, high8, n, setup, bound, work, errors);
    }
    if (unit) return select_candidates_lanes<N, false, true>(low8, high8, n, setup, bound, work, errors);
    return select_candidates_lanes<N, false, false>(low8, high8, n, setup, bound, work, errors);
}

// True when the four-lane search applies: floats present, not the
// reference path, and weights small enough for exact float sums.
inline bool lane_search_fits(const Bc7SubsetSetup& setup)
{
    const uint32_t* cw = setup.channel_weights;
    const uint64_t sum = static_cast<uint64_t>(cw[0]) + cw[1] + cw[2] + (setup.has_alpha ? cw[3] : 0);
    return setup.floats != nullptr && !setup.reference_path && sum <= 256;
}

// Every palette entry tried, the lowest index kept on a tie.
uint64_t select_by_full_search(const int32_t (*palette)[4], const Bc7SubsetSetup& setup, uint8_t* work)
{
    const uint32_t* cw = setup.channel_weights;
    uint64_t total = 0;
    for (uint32_t i = 0; i < setup.pixel_count; ++i) {
        const uint8_t* t = setup.texels + 4 * i;
        uint32_t best = ~0u, best_k = 0;
        for (uint32_t k = 0; k < setup.palette_size; ++k) {
            uint32_t err = texel_error(palette[k], t, true, cw);
            if (setup.has_alpha) {
                const int32_t da = palette[k][3] - t[3];
                err += cw[3] * static_cast<uint32_t>(da * da);
            }
            if (err < best) {
                best = err;
                best_k = k;
            }
        }
        work[i] = static_cast<uint8_t>(best_k);
        total += best;
    }
    return total;
}

uint64_t select_fixed(const int32_t (*palette)[4], const Bc7SubsetSetup& setup, const Bc7Params& params, uint8_t* work)
{
    const uint32_t* cw = setup.channel_weights;
    const uint32_t count = setup.palette_size;
    uint64_t total = 0;
    for (uint32_t i = 0; i < setup.pixel_count; ++i) {
        const uint8_t* t = setup.texels + 4 * i;
        // Out-of-range fixed selectors would index past the palette and
        // spill into the neighbouring index fields of the block.
        const uint32_t s = params.fixed_selectors[i] < count ? params.fixed_selectors[i] : count - 1;
        uint32_t err = texel_error(palette[s], t, setup.luma_chroma_metric, cw);
        if (setup.has_alpha) {
            const int32_t da = palette[s][3] - t[3];
            err += cw[3] * static_cast<uint32_t>(da * da);
        }
        work[i] = static_cast<uint8_t>(s);
        total += err;
    }
    return total;
}

// Chooses the selectors of one candidate into work and returns their
// error, or any value of at least bound once the sum reaches it.
uint64_t select_for_endpoints(const int32_t low8[4], const int32_t high8[4], const Bc7SubsetSetup& setup,
                              const Bc7Params& params, uint64_t bound, uint8_t* work)
{
    const uint32_t count = setup.palette_size;
    if (!params.use_fixed_selectors && !setup.luma_chroma_metric && lane_search_fits(setup)) {
        if (count == 16) return select_by_projection_lanes<16>(low8, high8, setup, bound, work);
        if (count == 8) return select_by_projection_lanes<8>(low8, high8, setup, bound, work);
        return select_by_projection_lanes<4>(low8, high8, setup, bound, work);
    }
    int32_t palette[16][4];
    build_palette(low8, high8, setup, palette);
    if (params.use_fixed_selectors) return select_fixed(palette, setup, params, work);
    if (setup.luma_chroma_metric) return select_by_full_search(palette, setup, work);
    if (count == 16) return select_by_projection<16>(palette, setup, work);
    if (count == 8) return select_by_projection<8>(palette, setup, work);
    return select_by_projection<4>(palette, setup, work);
}

}  // namespace

bool evaluate_candidates(const Bc7Candidate* const candidates[], uint32_t n, const Bc7SubsetSetup& setup,
                         const Bc7Params& params, uint64_t bound, uint8_t work[][16], uint64_t errors[])
{
    if (params.use_fixed_selectors || setup.luma_chroma_metric || !lane_search_fits(setup)) return false;
    int32_t low8[3][4], high8[3][4];
    for (uint32_t j = 0; j < n; ++j) {
        expand_endpoints(candidates[j]->low, candidates[j]->high, candidates[j]->pbits, setup, low8[j], high8[j]);
    }
    if (setup.palette_size == 16) {
        select_candidates_lanes<16>(low8, high8, n, setup, bound, work, errors);
    } else if (setup.palette_size == 8) {
        select_candidates_lanes<8>(low8, high8, n, setup, bound, work, errors);
    } else {
        select_candidates_lanes<4>(low8, high8, n, setup, bound, work, errors);
    }
    return true;
}

uint64_t score_endpoints(const uint8_t low[4], const uint8_t high[4], const uint32_t pbits[2],
                         const Bc7SubsetSetup& setup, Bc7SubsetResult& result, const Bc7Params& params)
{
    int32_t low8[4], high8[4];
    expand_endpoints(low, high, pbits, setup, low8, high8);
    const uint64_t total = select_for_endpoints(low8, high8, setup, params, result.error, result.work_selectors);
    keep_if_better(low, high, pbits, total, result.work_selectors, setup, result);
    return total;
}

void keep_if_better(const uint8_t low[4], const uint8_t high[4], const uint32_t pbits[2], uint64_t total,
                    const uint8_t* selectors, const Bc7SubsetSetup& setup, Bc7SubsetResult& result)
{
    if (total >= result.error) return;
    result.error = total;
    std::memcpy(result.low, low, 4);
    std::memcpy(result.high, high, 4);
    result.pbits[0] = pbits[0];
    result.pbits[1] = pbits[1];
    std::memcpy(result.selectors, selectors, setup.pixel_count);
}

}  // namespace TAVROLE_ISA
