// BC7 endpoint quantisation with p-bits. A p-bit is the shared lowest bit of
// every channel of an endpoint, so each p-bit value gives its own set of
// reachable levels: the quantiser rounds the float endpoints under both
// values and keeps the one with the smaller rounding error (per endpoint in
// modes 6 and 7, for the pair in mode 1). Rounding goes through the decision
// points of the lookup tables, one truncation and one comparison per
// channel; the lane form rounds the four channels of both endpoints under
// both p-bits at once, computing the decision points in the lanes by the
// steps that fill the tables. A pair that quantises to the current best, or
// to any candidate scored before in the same optimisation, is not scored
// again: its error cannot beat the best.
#include "codec/bc7/bc7_quantize_internal.h"

#include <cmath>
#include <cstring>

#include "codec/bc7/bc7_selectors_internal.h"
#include "codec/bc7/bc7_tables_internal.h"
#include "simd/simd.h"
#include "simd/isa.h"

inline namespace TAVROLE_ISA {

namespace {

inline int32_t clamp_int(int32_t v, int32_t lo, int32_t hi)
{
    return v < lo ? lo : (v > hi ? hi : v);
}

// Expansion of a (bits + 1)-bit value (endpoint plus p-bit) to 8 bits.
inline uint32_t expand_with_pbit(uint32_t v, uint32_t bits)
{
    const uint32_t shifted = v << (7 - bits);
    return shifted | (shifted >> (bits + 1));
}

// k / 255 in single precision for every 8-bit k: the same values as the
// division, looked up.
struct UnitTable {
    float v[256];
};

constexpr UnitTable make_unit_table()
{
    UnitTable t = {};
    for (int k = 0; k < 256; ++k) t.v[k] = static_cast<float>(k) / 255.0f;
    return t;
}

constexpr UnitTable kUnit = make_unit_table();

// Shared p-bit rule of 6-bit endpoints: round through the decision points.
inline uint32_t quantize_mode1_channel(const Bc7Tables& tables, float x, uint32_t p)
{
    int32_t q = static_cast<int32_t>(63.0f * x);
    q += static_cast<int32_t>(x > tables.mode1_thresholds[q][p]);
    return static_cast<uint32_t>(clamp_int(2 * q + static_cast<int32_t>(p), p, 126 + p));
}

inline uint32_t quantize_mode7_channel(const Bc7Tables& tables, float x, uint32_t p)
{
    int32_t q = static_cast<int32_t>(31.0f * x);
    q += static_cast<int32_t>(x > tables.mode7_thresholds[q][p]);
    return static_cast<uint32_t>(clamp_int(2 * q + static_cast<int32_t>(p), p, 62 + p));
}

// The general p-bit rule for an endpoint of `bits` bits: the nearest value
// with the given lowest bit.
inline uint32_t quantize_general_channel(float x, uint32_t p, uint32_t bits)
{
    const int32_t top = (1 << (bits + 1)) - 1;
    const float scaled = x * static_cast<float>(top) - static_cast<float>(p);
    const int32_t v = static_cast<int32_t>(p) + 2 * static_cast<int32_t>(scaled * 0.5f + 0.5f);
    return static_cast<uint32_t>(clamp_int(v, p, top - 1 + p));
}

// Mode 1: one p-bit shared by both endpoints, chosen by the smaller
// quantisation error in 0..1 units, or from the brightest channel.
void quantize_shared_pbit(const Bc7Tables& tables, uint32_t mode, const float first[4], const float second[4],
                          uint32_t n, const Bc7Params& params, uint8_t low[4], uint8_t high[4], uint32_t pbits[2])
{
    if (mode == 1 && params.mode1_pbit_from_brightness) {
        float m = 0.0f;
        for (int c = 0; c < 3; ++c) {
            if (first[c] > m) m = first[c];
            if (second[c] > m) m = second[c];
        }
        const uint32_t p = m > 0.99215686f ? 1 : 0;
        for (int c = 0; c < 4; ++c) {
            low[c] = static_cast<uint8_t>(quantize_mode1_channel(tables, first[c], p) >> 1);
            high[c] = static_cast<uint8_t>(quantize_mode1_channel(tables, second[c], p) >> 1);
        }
        pbits[0] = pbits[1] = p;
        return;
    }
    float best = 1e9f;
    for (uint32_t p = 0; p < 2; ++p) {
        uint32_t low_v[4], high_v[4];
        for (int c = 0; c < 4; ++c) {
            low_v[c] = quantize_mode1_channel(tables, first[c], p);
            high_v[c] = quantize_mode1_channel(tables, second[c], p);
        }
        float err = 0.0f;
        for (uint32_t c = 0; c < n; ++c) {
            const float dl = kUnit.v[expand7(low_v[c])] - first[c];
            const float dh = kUnit.v[expand7(high_v[c])] - second[c];
            err = err + (dl * dl + dh * dh);
        }
        if (p == 1) err = err * params.pbit_one_factor;
        if (err < best) {
            best = err;
            for (int c = 0; c < 4; ++c) {
                low[c] = static_cast<uint8_t>(low_v[c] >> 1);
                high[c] = static_cast<uint8_t>(high_v[c] >> 1);
            }
            pbits[0] = pbits[1] = p;
        }
    }
}

// Modes 6 and 7: each endpoint takes the p-bit with the smaller error in
// 8-bit units.
template <uint32_t BITS, uint32_t N_CHANNELS>
void quantize_endpoint_pbits(const Bc7Tables& tables, const float first[4], const float second[4],
                             const Bc7Params& params, uint8_t low[4], uint8_t high[4], uint32_t pbits[2])
{
    // Both p-bits are quantised; the choice at the end is a select rather
    // than a branch, since it goes either way about as often. The p-bit 0
    // candidate always beats the 1e9 start (its error is at most 4 x 255^2),
    // so p-bit 1 is kept exactly when its error is smaller.
    uint8_t low_at[2][4], high_at[2][4];
    float err_low[2], err_high[2];
    for (uint32_t p = 0; p < 2; ++p) {
        uint32_t low_v[4], high_v[4];
        for (int c = 0; c < 4; ++c) {
            low_v[c] =
                BITS == 5 ? quantize_mode7_channel(tables, first[c], p) : quantize_general_channel(first[c], p, BITS);
            high_v[c] =
                BITS == 5 ? quantize_mode7_channel(tables, second[c], p) : quantize_general_channel(second[c], p, BITS);
            low_at[p][c] = static_cast<uint8_t>(low_v[c] >> 1);
            high_at[p][c] = static_cast<uint8_t>(high_v[c] >> 1);
        }
        float el = 0.0f, eh = 0.0f;
        for (uint32_t c = 0; c < N_CHANNELS; ++c) {
            const float dl = static_cast<float>(expand_with_pbit(low_v[c], BITS)) - 255.0f * first[c];
            const float dh = static_cast<float>(expand_with_pbit(high_v[c], BITS)) - 255.0f * second[c];
            el = el + dl * dl;
            eh = eh + dh * dh;
        }
        if (p == 1) {
            el = el * params.pbit_one_factor;
            eh = eh * params.pbit_one_factor;
        }
        err_low[p] = el;
        err_high[p] = eh;
    }
    const uint32_t pl = err_low[1] < err_low[0] ? 1 : 0;
    const uint32_t ph = err_high[1] < err_high[0] ? 1 : 0;
    uint32_t packed_low[2], packed_high[2];
    std::memcpy(packed_low, low_at, 8);
    std::memcpy(packed_high, high_at, 8);
    const uint32_t chosen_low = pl ? packed_low[1] : packed_low[0];
    const uint32_t chosen_high = ph ? packed_high[1] : packed_high[0];
    std::memcpy(low, &chosen_low, 4);
    std::memcpy(high, &chosen_high, 4);
    pbits[0] = pl;
    pbits[1] = ph;
}

// Mode 6 with coarse endpoints: the coarse table's value for each channel,
// p-bit 0 for low and 1 for high.
void quantize_coarse_mode6(const Bc7Tables& tables, const float first[4], const float second[4], uint8_t low[4],
                           uint8_t high[4], uint32_t pbits[2])
{
    for (int c = 0; c < 4; ++c) {
        low[c] = tables.mode6_coarse[static_cast<int32_t>(2047.0f * first[c] + 0.5f)][0];
        high[c] = tables.mode6_coarse[static_cast<int32_t>(2047.0f * second[c] + 0.5f)][1];
    }
    pbits[0] = 0;
    pbits[1] = 1;
}

void quantize_no_pbits(const Bc7Tables& tables, const float first[4], const float second[4], uint32_t bits,
                       uint8_t low[4], uint8_t high[4])
{
    for (int c = 0; c < 4; ++c) {
        if (bits == 7) {
            int32_t ql = static_cast<int32_t>(127.0f * first[c]);
            ql += static_cast<int32_t>(first[c] > tables.mode5_thresholds[ql]);
            int32_t qh = static_cast<int32_t>(127.0f * second[c]);
            qh += static_cast<int32_t>(second[c] > tables.mode5_thresholds[qh]);
            low[c] = static_cast<uint8_t>(clamp_int(ql, 0, 127));
            high[c] = static_cast<uint8_t>(clamp_int(qh, 0, 127));
        } else {
            const float top = static_cast<float>((1u << bits) - 1);
            low[c] = static_cast<uint8_t>(clamp_int(static_cast<int32_t>(first[c] * top + 0.5f), 0, 255));
            high[c] = static_cast<uint8_t>(clamp_int(static_cast<int32_t>(second[c] * top + 0.5f), 0, 255));
        }
    }
}

// ---- The same rules four channels at a time: lanes are R, G, B, A. ----
//
// The decision points are computed in the lanes with the same
// single-precision steps that fill the lookup tables, rather than looked up
// one channel at a time. With every channel in 0..1 the rounded values stay
// inside their ranges (the top decision point is 1), so only the general
// rule of mode 6 needs its clamp.

// 8-bit expansion of (BITS + 1)-bit values, lane by lane.
template <uint32_t BITS>
inline vint4 expand_with_pbit_lanes(vint4 v)
{
    const vint4 shifted = shift_left<7 - BITS>(v);
    return shifted | shift_right_logical<BITS + 1>(shifted);
}

// The decision point above each lane's value q: halfway between the 8-bit
// expansions of the (BITS + 1)-bit values below and above (p-bit or lowest
// bit already in place), in 0..1 units; 1 where q is the top value.
template <uint32_t BITS>
inline vfloat4 decision_points(vint4 q, vint4 below, vint4 above, int32_t top)
{
    const vfloat4 unit(255.0f);
    const vfloat4 mid = (int_to_float(expand_with_pbit_lanes<BITS>(above)) / unit +
                         int_to_float(expand_with_pbit_lanes<BITS>(below)) / unit) *
                        vfloat4(0.5f);
    return select(q == vint4(top), vfloat4(1.0f), mid);
}

// Endpoint values with p-bit p (0 or 1 in every lane) through the decision
// points of BITS-bit endpoints (5: mode 7, 6: mode 1): 2q + p.
template <uint32_t BITS>
inline vint4 quantize_pbit_lanes(vfloat4 x, vint4 p)
{
    constexpr int32_t top = (1 << BITS) - 1;
    vint4 q = truncate_to_int(vfloat4(static_cast<float>(top)) * x);
    const vint4 below = shift_left<1>(q) | p;
    const vint4 above = shift_left<1>(q + vint4(1)) | p;
    q = q - mask_as_int(x > decision_points<BITS>(q, below, above, top));
    return shift_left<1>(q) | p;
}

// The general p-bit rule of 7-bit endpoints (mode 6): p + 2 trunc((255 x -
// p) / 2 + 1/2), at most 254 + p; returned as floats, which are also the
// values' 8-bit expansions.
inline vfloat4 quantize_general_lanes(vfloat4 x, float p)
{
    const vfloat4 scaled = x * vfloat4(255.0f) - vfloat4(p);
    const vfloat4 q = int_to_float(truncate_to_int(scaled * vfloat4(0.5f) + vfloat4(0.5f)));
    return min(vfloat4(p) + (q + q), vfloat4(254.0f + p));
}

// Squared rounding errors in 8-bit units of the four channels.
inline vfloat4 squared_errors(vfloat4 expanded, vfloat4 x)
{
    const vfloat4 d = expanded - vfloat4(255.0f) * x;
    return d * d;
}

// Channel sums of four error vectors, each in channel order ((c0 + c1) +
// c2) + c3 over the first n channels: lane i sums vector i.
inline vfloat4 ordered_channel_sums(vfloat4 a, vfloat4 b, vfloat4 c, vfloat4 d, uint32_t n)
{
    transpose(a, b, c, d);
    const vfloat4 three = (a + b) + c;
    return n == 4 ? three + d : three;
}

// The bytes of four lanes of endpoint values (p-bit dropped), written as
// one word so that later word reads of the endpoint need not wait for four
// byte stores.
inline void store_endpoint(vint4 values, uint8_t out[4])
{
    alignas(16) int32_t v[4];
    store(shift_right_logical<1>(values), v);
    const uint32_t word = static_cast<uint32_t>(v[0]) | (static_cast<uint32_t>(v[1]) << 8) |
                          (static_cast<uint32_t>(v[2]) << 16) | (static_cast<uint32_t>(v[3]) << 24);
    std::memcpy(out, &word, 4);
}

// Modes 6 and 7 on lanes: each endpoint takes the p-bit with the smaller
// error in 8-bit units.
template <uint32_t BITS>
void quantize_endpoint_pbits_lanes(const float first[4], const float second[4], uint32_t n, float pbit_one_factor,
                                   uint8_t low[4], uint8_t high[4], uint32_t pbits[2])
{
    const vfloat4 f = vfloat4::loadu(first), s = vfloat4::loadu(second);
    vint4 f0, f1, s0, s1;
    vfloat4 ef0, ef1, es0, es1;  // expansions
    if (BITS == 7) {
        const vfloat4 qf0 = quantize_general_lanes(f, 0.0f), qf1 = quantize_general_lanes(f, 1.0f);
        const vfloat4 qs0 = quantize_general_lanes(s, 0.0f), qs1 = quantize_general_lanes(s, 1.0f);
        f0 = truncate_to_int(qf0);
        f1 = truncate_to_int(qf1);
        s0 = truncate_to_int(qs0);
        s1 = truncate_to_int(qs1);
        ef0 = qf0;
        ef1 = qf1;
        es0 = qs0;
        es1 = qs1;
    } else {
        f0 = quantize_pbit_lanes<BITS>(f, vint4(0));
        f1 = quantize_pbit_lanes<BITS>(f, vint4(1));
        s0 = quantize_pbit_lanes<BITS>(s, vint4(0));
        s1 = quantize_pbit_lanes<BITS>(s, vint4(1));
        ef0 = int_to_float(expand_with_pbit_lanes<BITS>(f0));
        ef1 = int_to_float(expand_with_pbit_lanes<BITS>(f1));
        es0 = int_to_float(expand_with_pbit_lanes<BITS>(s0));
        es1 = int_to_float(expand_with_pbit_lanes<BITS>(s1));
    }
    // Lanes: first at p-bit 0, second at 0, first at 1, second at 1.
    const vfloat4 sums = ordered_channel_sums(squared_errors(ef0, f), squared_errors(es0, s), squared_errors(ef1, f),
                                              squared_errors(es1, s), n) *
                         vfloat4(1.0f, 1.0f, pbit_one_factor, pbit_one_factor);
    alignas(16) float err[4];
    store(sums, err);
    pbits[0] = err[2] < err[0] ? 1 : 0;
    pbits[1] = err[3] < err[1] ? 1 : 0;
    store_endpoint(pbits[0] ? f1 : f0, low);
    store_endpoint(pbits[1] ? s1 : s0, high);
}

// Mode 1 on lanes: one p-bit for both endpoints, by the smaller error in
// 0..1 units summed over both.
void quantize_shared_pbit_lanes(const float first[4], const float second[4], uint32_t n, float pbit_one_factor,
                                uint8_t low[4], uint8_t high[4], uint32_t pbits[2])
{
    const vfloat4 f = vfloat4::loadu(first), s = vfloat4::loadu(second);
    const vint4 f0 = quantize_pbit_lanes<6>(f, vint4(0)), f1 = quantize_pbit_lanes<6>(f, vint4(1));
    const vint4 s0 = quantize_pbit_lanes<6>(s, vint4(0)), s1 = quantize_pbit_lanes<6>(s, vint4(1));
    const vfloat4 unit(255.0f);
    const auto pair_error = [&](vint4 fv, vint4 sv) {
        const vfloat4 dl = int_to_float(expand_with_pbit_lanes<6>(fv)) / unit - f;
        const vfloat4 dh = int_to_float(expand_with_pbit_lanes<6>(sv)) / unit - s;
        return dl * dl + dh * dh;
    };
    const vfloat4 sums =
        ordered_channel_sums(pair_error(f0, s0), pair_error(f1, s1), vfloat4::zero(), vfloat4::zero(), n);
    alignas(16) float err[4];
    store(sums, err);
    const uint32_t p = err[1] * pbit_one_factor < err[0] ? 1 : 0;
    store_endpoint(p ? f1 : f0, low);
    store_endpoint(p ? s1 : s0, high);
    pbits[0] = pbits[1] = p;
}

// Mode 5 on lanes: 7-bit endpoints without p-bits through the decision
// points.
void quantize_no_pbits_lanes(const float first[4], const float second[4], uint8_t low[4], uint8_t high[4])
{
    const auto round7 = [](vfloat4 x) {
        const vint4 q = truncate_to_int(vfloat4(127.0f) * x);
        return q - mask_as_int(x > decision_points<6>(q, q, q + vint4(1), 127));
    };
    // The values are at most 127: stored doubled, so that the shared
    // byte store's halving gives them back.
    store_endpoint(shift_left<1>(round7(vfloat4::loadu(first))), low);
    store_endpoint(shift_left<1>(round7(vfloat4::loadu(second))), high);
}

// The lane form of quantize_pair where there is one: true when it
// quantised the pair.
bool quantize_pair_lanes(uint32_t mode, const float first[4], const float second[4], const Bc7SubsetSetup& setup,
                         const Bc7Params& params, uint8_t low[4], uint8_t high[4], uint32_t pbits[2])
{
    const uint32_t bits = setup.endpoint_bits;
    const uint32_t channels = setup.has_alpha ? 4 : 3;
    if (!setup.has_pbits) {
        if (bits != 7) return false;
        quantize_no_pbits_lanes(first, second, low, high);
    } else if (setup.shared_pbit) {
        if (bits != 6 || (mode == 1 && params.mode1_pbit_from_brightness)) return false;
        quantize_shared_pbit_lanes(first, second, channels, params.pbit_one_factor, low, high, pbits);
    } else if (bits == 7 && !params.coarse_mode6_endpoints) {
        quantize_endpoint_pbits_lanes<7>(first, second, channels, params.pbit_one_factor, low, high, pbits);
    } else if (bits == 5) {
        quantize_endpoint_pbits_lanes<5>(first, second, channels, params.pbit_one_factor, low, high, pbits);
    } else {
        return false;
    }
    return true;
}

// Quantises a clamped float pair under the mode's p-bit rule. Without
// p-bits the result's current p-bits are handed on unused.
void quantize_pair(uint32_t mode, const float first[4], const float second[4], const Bc7SubsetSetup& setup,
                   const Bc7SubsetResult& result, const Bc7Params& params, uint8_t low[4], uint8_t high[4],
                   uint32_t pbits[2])
{
    const Bc7Tables& tables = bc7_tables();
    const uint32_t bits = setup.endpoint_bits;
    const uint32_t channels = setup.has_alpha ? 4 : 3;
    if (!setup.has_pbits) {
        quantize_no_pbits(tables, first, second, bits, low, high);
        pbits[0] = result.pbits[0];
        pbits[1] = result.pbits[1];
    } else if (setup.shared_pbit) {
        quantize_shared_pbit(tables, mode, first, second, channels, params, low, high, pbits);
    } else if (bits == 7 && params.coarse_mode6_endpoints) {
        quantize_coarse_mode6(tables, first, second, low, high, pbits);
    } else if (bits == 7) {
        if (setup.has_alpha) {
            quantize_endpoint_pbits<7, 4>(tables, first, second, params, low, high, pbits);
        } else {
            quantize_endpoint_pbits<7, 3>(tables, first, second, params, low, high, pbits);
        }
    } else if (setup.has_alpha) {
        quantize_endpoint_pbits<5, 4>(tables, first, second, params, low, high, pbits);
    } else {
        quantize_endpoint_pbits<5, 3>(tables, first, second, params, low, high, pbits);
    }
}

// True when the candidate is the result's best already (endpoints and, with
// p-bits, both p-bits).
bool is_current_best(const uint8_t low[4], const uint8_t high[4], const uint32_t pbits[2], const Bc7SubsetSetup& setup,
                     const Bc7SubsetResult& result)
{
    return result.error != kBc7NoError && std::memcmp(low, result.low, 4) == 0 &&
           std::memcmp(high, result.high, 4) == 0 &&
           (!setup.has_pbits || (pbits[0] == result.pbits[0] && pbits[1] == result.pbits[1]));
}

// The candidate as one key of the tried list: endpoints, and p-bits where
// the mode has them.
void candidate_key(const uint8_t low[4], const uint8_t high[4], const uint32_t pbits[2], const Bc7SubsetSetup& setup,
                   uint64_t* endpoints, uint8_t* pbit_key)
{
    uint32_t low_word, high_word;
    std::memcpy(&low_word, low, 4);
    std::memcpy(&high_word, high, 4);
    *endpoints = low_word | (static_cast<uint64_t>(high_word) << 32);
    *pbit_key = setup.has_pbits ? static_cast<uint8_t>(pbits[0] + 2 * pbits[1]) : 0;
}

// True when the candidate's key is in the tried list.
bool in_tried_list(uint64_t endpoints, uint8_t pbit_key, const Bc7TriedCandidates& tried)
{
    for (uint32_t i = 0; i < tried.count; ++i) {
        if (tried.endpoints[i] == endpoints && tried.pbits[i] == pbit_key) return true;
    }
    return false;
}

// True when the candidate was scored before in this optimisation; otherwise
// records it (while there is room).
bool tried_before(const uint8_t low[4], const uint8_t high[4], const uint32_t pbits[2], const Bc7SubsetSetup& setup,
                  Bc7TriedCandidates& tried)
{
    uint64_t endpoints;
    uint8_t pbit_key;
    candidate_key(low, high, pbits, setup, &endpoints, &pbit_key);
    if (in_tried_list(endpoints, pbit_key, tried)) return true;
    if (tried.count < Bc7TriedCandidates::capacity) {
        tried.endpoints[tried.count] = endpoints;
        tried.pbits[tried.count] = pbit_key;
        tried.count += 1;
    }
    return false;
}

// True when the candidate is in the result's tried list (nothing recorded).
bool listed_as_tried(const Bc7Candidate& candidate, const Bc7SubsetSetup& setup, const Bc7SubsetResult& result)
{
    if (result.tried == nullptr) return false;
    uint64_t endpoints;
    uint8_t pbit_key;
    candidate_key(candidate.low, candidate.high, candidate.pbits, setup, &endpoints, &pbit_key);
    return in_tried_list(endpoints, pbit_key, *result.tried);
}

// quantize_candidate, inlined into quantize_and_score.
inline void quantize_into(uint32_t mode, const float first_in[4], const float second_in[4], const Bc7SubsetSetup& setup,
                          const Bc7SubsetResult& result, const Bc7Params& params, Bc7Candidate& candidate)
{
    alignas(16) float first[4], second[4];
    if (setup.reference_path) {
        for (int c = 0; c < 4; ++c) {
            first[c] = clamp01(first_in[c]);
            second[c] = clamp01(second_in[c]);
        }
    } else {
        // clamp01 on lanes: max and min pass their second operand through
        // when it is a NaN or a zero of either sign, as clamp01 does.
        store(min(vfloat4(1.0f), max(vfloat4(0.0f), vfloat4::loadu(first_in))), first);
        store(min(vfloat4(1.0f), max(vfloat4(0.0f), vfloat4::loadu(second_in))), second);
    }
    uint8_t* low = candidate.low;
    uint8_t* high = candidate.high;
    uint32_t* pbits = candidate.pbits;
    pbits[0] = result.pbits[0];
    pbits[1] = result.pbits[1];
    if (setup.reference_path || !quantize_pair_lanes(mode, first, second, setup, params, low, high, pbits)) {
        quantize_pair(mode, first, second, setup, result, params, low, high, pbits);
    }
    separate_equal_endpoints(mode, low, high, first, second, (1u << setup.endpoint_bits) - 1, params);
}

inline bool same_candidate(const Bc7Candidate& a, const Bc7Candidate& b)
{
    return std::memcmp(a.low, b.low, 4) == 0 && std::memcmp(a.high, b.high, 4) == 0 && a.pbits[0] == b.pbits[0] &&
           a.pbits[1] == b.pbits[1];
}

// scored_before, inlined into quantize_and_score.
inline bool seen_before(const Bc7Candidate& candidate, const Bc7SubsetSetup& setup, Bc7SubsetResult& result)
{
    if (is_current_best(candidate.low, candidate.high, candidate.pbits, setup, result)) return true;
    return result.tried != nullptr &&
           tried_before(candidate.low, candidate.high, candidate.pbits, setup, *result.tried);
}

}  // namespace

void separate_equal_endpoints(uint32_t mode, uint8_t low[4], uint8_t high[4], const float first[4],
                              const float second[4], uint32_t top, const Bc7Params& params)
{
    if (!(mode == 1 || (mode == 6 && params.coarse_mode6_endpoints))) return;
    for (int c = 0; c < 3; ++c) {
        if (low[c] != high[c] || !(std::fabs(first[c] - second[c]) > 0.0f)) continue;
        if (low[c] > top / 2) {
            --low[c];
        } else if (high[c] < top) {
            ++high[c];
        } else if (low[c] > 0) {
            --low[c];
        }
    }
}

void quantize_candidate(uint32_t mode, const float first_in[4], const float second_in[4], const Bc7SubsetSetup& setup,
                        const Bc7SubsetResult& result, const Bc7Params& params, Bc7Candidate& candidate)
{
    quantize_into(mode, first_in, second_in, setup, result, params, candidate);
}

bool scored_before(const Bc7Candidate& candidate, const Bc7SubsetSetup& setup, Bc7SubsetResult& result)
{
    return seen_before(candidate, setup, result);
}

uint64_t quantize_and_score(uint32_t mode, const float first_in[4], const float second_in[4],
                            const Bc7SubsetSetup& setup, Bc7SubsetResult& result, const Bc7Params& params)
{
    Bc7Candidate candidate;
    quantize_into(mode, first_in, second_in, setup, result, params, candidate);
    if (seen_before(candidate, setup, result)) return result.error;
    score_endpoints(candidate.low, candidate.high, candidate.pbits, setup, result, params);
    return result.error;
}

uint64_t quantize_and_score3(uint32_t mode, const float first[3][4], const float second[3][4],
                             const Bc7SubsetSetup& setup, Bc7SubsetResult& result, const Bc7Params& params)
{
    Bc7Candidate candidates[3];
    for (uint32_t j = 0; j < 3; ++j) quantize_into(mode, first[j], second[j], setup, result, params, candidates[j]);
    // The candidates that are sure to be scored in turn: not the best, not
    // tried before, and not a repeat of an earlier one. Whatever the turns
    // before them keep, they are scored (the list of tried candidates only
    // grows, and the best only changes to one of them). Their errors are
    // found at once against the best as it stands: the best only falls, so
    // a sum that stopped at this bound could not have been kept later
    // either, and a full sum is the candidate's error.
    constexpr uint32_t kNotAhead = 3;
    uint32_t slot[3] = {kNotAhead, kNotAhead, kNotAhead};
    const Bc7Candidate* ahead[3];
    uint32_t n = 0;
    for (uint32_t j = 0; j < 3; ++j) {
        bool repeat = false;
        for (uint32_t i = 0; i < j; ++i) repeat = repeat || same_candidate(candidates[i], candidates[j]);
        if (repeat || is_current_best(candidates[j].low, candidates[j].high, candidates[j].pbits, setup, result) ||
            listed_as_tried(candidates[j], setup, result)) {
            continue;
        }
        slot[j] = n;
        ahead[n++] = &candidates[j];
    }
    uint8_t work[3][16];
    uint64_t errors[3];
    if (n < 2 || !evaluate_candidates(ahead, n, setup, params, result.error, work, errors)) {
        for (uint32_t j = 0; j < 3; ++j) slot[j] = kNotAhead;
    }
    // The turns as quantize_and_score takes them.
    for (uint32_t j = 0; j < 3; ++j) {
        const Bc7Candidate& c = candidates[j];
        if (seen_before(c, setup, result)) continue;
        if (slot[j] == kNotAhead) {
            score_endpoints(c.low, c.high, c.pbits, setup, result, params);
        } else {
            keep_if_better(c.low, c.high, c.pbits, errors[slot[j]], work[slot[j]], setup, result);
        }
        if (result.error == 0) return 0;
    }
    return result.error;
}

}  // namespace TAVROLE_ISA
