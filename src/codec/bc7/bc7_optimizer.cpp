// The BC7 endpoint optimiser, as a pipeline of its stages. A subset of one
// colour is encoded exactly at once in modes 1 and 7. Otherwise a line is
// fitted through the texels and the float endpoints at its ends are
// quantised and scored; the best candidate is then refined by a
// least-squares refit from its selectors, by refits from the selectors with
// the extreme ones nudged inwards, at higher search levels by refits from
// the selector range stretched outwards, and in modes 1 and 7 by the exact
// one-colour encoding of the mean. Any candidate that scores 0 ends the
// search. The texels are turned into floats once for the vector stages,
// and the candidates scored are remembered so that none is scored twice.
// The stages live in their own units; this one holds the order.
#include "codec/bc7/bc7_optimizer_internal.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "codec/bc7/bc7_endpoint_fit_internal.h"
#include "codec/bc7/bc7_one_color_internal.h"
#include "codec/bc7/bc7_quantize_internal.h"
#include "simd/simd.h"

inline namespace TAVROLE_ISA {

// Spreads RGBA texels into float planes, four texels at a time: the four
// texels read as four 32-bit lanes, and channel c taken from each lane's
// byte c (bits 8c .. 8c + 7 on a little-endian machine). Lanes from count
// up to the next multiple of four are zero; later groups are left
// unwritten, since the four-lane stages stop at the group that holds the
// last texel. The same four channel vectors transposed give the texels one
// vector each.
void load_subset_floats(const uint8_t* texels, uint32_t count, Bc7SubsetFloats& floats)
{
    static_assert(std::endian::native == std::endian::little, "texel bytes read as little-endian lanes");
    const vint4 byte_mask(0xFF);
    for (uint32_t g = 0; 4 * g < count; ++g) {
        vint4 packed;
        if (4 * g + 4 <= count) {
            packed = vint4::loadu(reinterpret_cast<const int32_t*>(texels + 16 * g));
        } else {
            int32_t word[4] = {0, 0, 0, 0};
            for (uint32_t i = 0; 4 * g + i < count; ++i) std::memcpy(&word[i], texels + 16 * g + 4 * i, 4);
            packed = vint4(word[0], word[1], word[2], word[3]);
        }
        vfloat4 r = int_to_float(packed & byte_mask);
        vfloat4 gr = int_to_float(shift_right_logical<8>(packed) & byte_mask);
        vfloat4 b = int_to_float(shift_right_logical<16>(packed) & byte_mask);
        vfloat4 a = int_to_float(shift_right_logical<24>(packed));
        store(r, floats.planes[0] + 4 * g);
        store(gr, floats.planes[1] + 4 * g);
        store(b, floats.planes[2] + 4 * g);
        store(a, floats.planes[3] + 4 * g);
        transpose(r, gr, b, a);
        store(r, floats.texels[4 * g]);
        store(gr, floats.texels[4 * g + 1]);
        store(b, floats.texels[4 * g + 2]);
        store(a, floats.texels[4 * g + 3]);
    }
}

namespace {

// True for a mode 1 subset whose texels share R, G and B, or a mode 7
// subset whose texels share R, G, B and A.
bool is_one_color_subset(uint32_t mode, const Bc7SubsetSetup& setup)
{
    if (mode != 1 && mode != 7) return false;
    const uint32_t channels = mode == 1 ? 3 : 4;
    const uint8_t* texels = setup.texels;
    for (uint32_t k = 1; k < setup.pixel_count; ++k) {
        for (uint32_t c = 0; c < channels; ++c) {
            if (texels[4 * k + c] != texels[c]) return false;
        }
    }
    return true;
}

// The one-colour encoding of mode 1 or 7 of colour (RGBA bytes).
uint64_t encode_one_color(uint32_t mode, const uint8_t colour[4], const Bc7SubsetSetup& setup, Bc7SubsetResult& result,
                          uint8_t* selectors)
{
    if (mode == 1) return one_color_mode1(setup, result, colour[0], colour[1], colour[2], selectors);
    return one_color_mode7(setup, result, colour[0], colour[1], colour[2], colour[3], selectors);
}

// Scores fitted endpoints in 0..255 units, the weight-1 endpoint first.
// Returns the best error afterwards.
uint64_t score_fitted(uint32_t mode, const float high[4], const float low[4], const Bc7SubsetSetup& setup,
                      Bc7SubsetResult& result, const Bc7Params& params)
{
    float first[4], second[4];
    for (int c = 0; c < 4; ++c) {
        first[c] = high[c] * kBc7UnitPerLevel;
        second[c] = low[c] * kBc7UnitPerLevel;
    }
    return quantize_and_score(mode, first, second, setup, result, params);
}

// Fits endpoints from candidate selectors and scores them. Returns the best
// error afterwards.
uint64_t refit_and_score(uint32_t mode, const uint8_t* selectors, const Bc7SubsetSetup& setup, Bc7SubsetResult& result,
                         const Bc7Params& params)
{
    float high[4], low[4];
    fit_subset_endpoints(setup, selectors, high, low);
    return score_fitted(mode, high, low, setup, result, params);
}

// 1 in each byte of word that equals value, 0 in the others: a byte's low
// seven bits plus 0x7F carry into its top bit exactly when they are not
// all zero, and never into the next byte.
inline uint64_t bytes_equal_to(uint64_t word, uint8_t value)
{
    constexpr uint64_t low7 = 0x7F7F7F7F7F7F7F7Full;
    const uint64_t x = word ^ (0x0101010101010101ull * value);
    const uint64_t nonzero = ((x & low7) + low7) | x;
    return (~nonzero >> 7) & 0x0101010101010101ull;
}

// The three nudged selector sets byte by byte, as the reference path
// builds them.
void nudged_selectors_plain(const uint8_t found[16], uint32_t count, uint8_t s_min, uint8_t s_max,
                            uint32_t top_selector, uint8_t candidates[3][16])
{
    for (uint32_t k = 0; k < count; ++k) {
        candidates[0][k] = static_cast<uint8_t>(found[k] + (found[k] == s_min && found[k] < top_selector ? 1 : 0));
        candidates[1][k] = static_cast<uint8_t>(found[k] - (found[k] == s_max && found[k] > 0 ? 1 : 0));
        if (found[k] == s_min && found[k] < top_selector) {
            candidates[2][k] = static_cast<uint8_t>(found[k] + 1);
        } else if (found[k] == s_max && found[k] > 0) {
            candidates[2][k] = static_cast<uint8_t>(found[k] - 1);
        } else {
            candidates[2][k] = found[k];
        }
    }
}

// The same eight selectors to a word: a byte of the step masks is 1 where
// its selector moves, and no byte carries into the next.
void nudged_selectors_words(const uint8_t found[16], uint8_t s_min, uint8_t s_max, uint32_t top_selector,
                            uint8_t candidates[3][16])
{
    uint64_t words[2], moved[3][2];
    std::memcpy(words, found, 16);
    for (int w = 0; w < 2; ++w) {
        const uint64_t up = s_min < top_selector ? bytes_equal_to(words[w], s_min) : 0;
        const uint64_t down = s_max > 0 ? bytes_equal_to(words[w], s_max) : 0;
        moved[0][w] = words[w] + up;
        moved[1][w] = words[w] - down;
        moved[2][w] = words[w] + up - (down & ~up);
    }
    std::memcpy(candidates, moved, sizeof(moved));
}

// Three refits from the found selectors with the extreme ones moved inwards:
// the smallest raised, the largest lowered, then both. The three fits are
// computed together, then scored in turn (their selector searches run side
// by side). Returns the best error
// afterwards, 0 as soon as one is exact.
uint64_t nudge_extreme_selectors(uint32_t mode, const uint8_t found[16], const Bc7SubsetSetup& setup,
                                 Bc7SubsetResult& result, const Bc7Params& params)
{
    const uint32_t count = setup.pixel_count;
    const uint32_t top_selector = setup.palette_size - 1;
    uint8_t s_min = found[0], s_max = found[0];
    for (uint32_t k = 1; k < count; ++k) {
        s_min = found[k] < s_min ? found[k] : s_min;
        s_max = found[k] > s_max ? found[k] : s_max;
    }
    uint8_t candidates[3][16] = {};
    if (setup.reference_path) {
        nudged_selectors_plain(found, count, s_min, s_max, top_selector, candidates);
    } else {
        nudged_selectors_words(found, s_min, s_max, top_selector, candidates);
    }
    const uint8_t* const selectors[3] = {candidates[0], candidates[1], candidates[2]};
    float high[3][4], low[3][4];
    fit_subset_endpoints3(setup, selectors, high, low);
    if (setup.reference_path) {
        for (int j = 0; j < 3; ++j) {
            if (score_fitted(mode, high[j], low[j], setup, result, params) == 0) return 0;
        }
        return result.error;
    }
    // The weight-1 endpoint first, as score_fitted passes them.
    float first[3][4], second[3][4];
    for (int j = 0; j < 3; ++j) {
        for (int c = 0; c < 4; ++c) {
            first[j][c] = high[j][c] * kBc7UnitPerLevel;
            second[j][c] = low[j][c] * kBc7UnitPerLevel;
        }
    }
    return quantize_and_score3(mode, first, second, setup, result, params);
}

// Refits from the found selectors remapped so that selector lo goes to 0
// and selector hi to the top one, for lo from -Q to 1 and hi from one below
// the top to Q above it. Returns the best error afterwards, 0 as soon as one
// is exact.
uint64_t stretch_selectors(uint32_t mode, const uint8_t found[16], const Bc7SubsetSetup& setup, Bc7SubsetResult& result,
                           const Bc7Params& params)
{
    const uint32_t count = setup.pixel_count;
    const int64_t q = params.search_level >= 4 ? static_cast<int64_t>(params.search_level) - 2 : 1;
    const int64_t n1 = setup.palette_size - 1;
    for (int64_t lo = -q; lo <= 1; ++lo) {
        for (int64_t hi = n1 - 1; hi <= n1 + q; ++hi) {
            if (lo == 0 && hi == n1) continue;
            uint8_t stretched[16];
            for (uint32_t k = 0; k < count; ++k) {
                const float v = std::floor((static_cast<float>(found[k]) - static_cast<float>(lo)) *
                                               static_cast<float>(n1) / static_cast<float>(hi - lo) +
                                           0.5f);
                const float clamped = v < 0.0f ? 0.0f : (v > static_cast<float>(n1) ? static_cast<float>(n1) : v);
                stretched[k] = static_cast<uint8_t>(clamped);
            }
            if (refit_and_score(mode, stretched, setup, result, params) == 0) return 0;
        }
    }
    return result.error;
}

// The one-colour encoding of the subset's rounded mean; it replaces the
// result when strictly better.
void try_one_color_of_mean(uint32_t mode, const float mean01[4], const Bc7SubsetSetup& setup, Bc7SubsetResult& result)
{
    uint8_t colour[4];
    for (int c = 0; c < 4; ++c) colour[c] = static_cast<uint8_t>(static_cast<int32_t>(255.0f * mean01[c] + 0.5f));
    Bc7SubsetResult trial = result;
    trial.selectors = result.work_selectors;
    if (encode_one_color(mode, colour, setup, trial, result.work_selectors) < result.error) {
        uint8_t* selectors = result.selectors;
        result = trial;
        result.selectors = selectors;
        std::memcpy(result.selectors, result.work_selectors, setup.pixel_count);
    }
}

// The stages after the one-colour check: line fit, refit, nudges,
// stretches and the one-colour encoding of the mean, in that order.
uint64_t run_optimizer_stages(uint32_t mode, const Bc7SubsetSetup& setup, Bc7SubsetResult& result,
                              const Bc7Params& params)
{
    Bc7LineFit line;
    if (setup.line != nullptr && !setup.reference_path) {
        line = *setup.line;
    } else {
        fit_line_endpoints(setup, line);
    }
    if (quantize_and_score(mode, line.first, line.second, setup, result, params) == 0) return 0;
    if (params.least_squares_refit && refit_and_score(mode, result.selectors, setup, result, params) == 0) return 0;

    uint8_t found[16] = {};  // the selectors of the best fit so far, which the nudges and stretches start from
    std::memcpy(found, result.selectors, setup.pixel_count);
    if (params.search_level >= 1 && nudge_extreme_selectors(mode, found, setup, result, params) == 0) return 0;
    const uint64_t stretch_above = (setup.pixel_count * 56) >> 4;
    if (params.search_level >= 2 && result.error > stretch_above &&
        stretch_selectors(mode, found, setup, result, params) == 0) {
        return 0;
    }
    if (mode == 1 || mode == 7) try_one_color_of_mean(mode, line.mean01, setup, result);
    return result.error;
}

}  // namespace

void set_mode_configuration(Bc7SubsetSetup& setup, uint32_t mode, bool has_alpha)
{
    setup.has_alpha = has_alpha;
    switch (mode) {
    case 1:
        setup.palette_size = 8;
        setup.weights = kBc7Weights3;
        setup.weight_terms = kWeightTerms3;
        setup.endpoint_bits = 6;
        setup.has_pbits = true;
        setup.shared_pbit = true;
        break;
    case 5:
        setup.palette_size = 4;
        setup.weights = kBc7Weights2;
        setup.weight_terms = kWeightTerms2;
        setup.endpoint_bits = 7;
        setup.has_pbits = false;
        setup.shared_pbit = false;
        break;
    case 6:
        setup.palette_size = 16;
        setup.weights = kBc7Weights4;
        setup.weight_terms = kWeightTerms4;
        setup.endpoint_bits = 7;
        setup.has_pbits = true;
        setup.shared_pbit = false;
        break;
    default:
        setup.palette_size = 4;
        setup.weights = kBc7Weights2;
        setup.weight_terms = kWeightTerms2;
        setup.endpoint_bits = 5;
        setup.has_pbits = true;
        setup.shared_pbit = false;
        break;
    }
}

uint64_t optimize_subset(uint32_t mode, const Bc7SubsetSetup& caller_setup, Bc7SubsetResult& result,
                         const Bc7Params& params)
{
    result.error = kBc7NoError;
    if (is_one_color_subset(mode, caller_setup)) {
        return encode_one_color(mode, caller_setup.texels, caller_setup, result, result.selectors);
    }
    // A private copy of the setup that carries the texels as floats for the
    // vector stages, and a private list of the candidates scored.
    Bc7SubsetSetup setup = caller_setup;
    Bc7SubsetFloats floats;
    if (setup.floats == nullptr) {
        load_subset_floats(setup.texels, setup.pixel_count, floats);
        setup.floats = &floats;
    }
    Bc7TriedCandidates tried;
    tried.count = 0;
    Bc7TriedCandidates* caller_tried = result.tried;
    result.tried = setup.reference_path ? nullptr : &tried;
    const uint64_t error = run_optimizer_stages(mode, setup, result, params);
    result.tried = caller_tried;
    return error;
}

}  // namespace TAVROLE_ISA
