// BC7 endpoint quantisation with p-bits. A p-bit is the shared lowest bit of
// every channel of an endpoint, so each p-bit value gives its own set of
// reachable levels: the quantiser rounds the float endpoints under both
// values and keeps the one with the smaller rounding error (per endpoint in
// modes 6 and 7, for the pair in mode 1). Rounding goes through the decision
// points of the lookup tables, one truncation and one comparison per
// channel. A pair that quantises to the current best is not scored again.
#include "codec/bc7/bc7_quantize_internal.h"

#include <cmath>
#include <cstring>

#include "codec/bc7/bc7_selectors_internal.h"
#include "codec/bc7/bc7_tables_internal.h"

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

// True when the candidate was scored before in this optimisation; otherwise
// records it (while there is room).
bool tried_before(const uint8_t low[4], const uint8_t high[4], const uint32_t pbits[2], const Bc7SubsetSetup& setup,
                  Bc7TriedCandidates& tried)
{
    uint64_t endpoints;
    uint8_t pbit_key;
    candidate_key(low, high, pbits, setup, &endpoints, &pbit_key);
    for (uint32_t i = 0; i < tried.count; ++i) {
        if (tried.endpoints[i] == endpoints && tried.pbits[i] == pbit_key) return true;
    }
    if (tried.count < Bc7TriedCandidates::capacity) {
        tried.endpoints[tried.count] = endpoints;
        tried.pbits[tried.count] = pbit_key;
        tried.count += 1;
    }
    return false;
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

uint64_t quantize_and_score(uint32_t mode, const float first_in[4], const float second_in[4],
                            const Bc7SubsetSetup& setup, Bc7SubsetResult& result, const Bc7Params& params)
{
    float first[4], second[4];
    for (int c = 0; c < 4; ++c) {
        first[c] = clamp01(first_in[c]);
        second[c] = clamp01(second_in[c]);
    }
    uint8_t low[4], high[4];
    uint32_t pbits[2];
    quantize_pair(mode, first, second, setup, result, params, low, high, pbits);
    separate_equal_endpoints(mode, low, high, first, second, (1u << setup.endpoint_bits) - 1, params);
    if (is_current_best(low, high, pbits, setup, result)) return result.error;
    if (result.tried != nullptr && tried_before(low, high, pbits, setup, *result.tried)) return result.error;
    score_endpoints(low, high, pbits, setup, result, params);
    return result.error;
}
