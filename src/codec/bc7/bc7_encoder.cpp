// The BC7 block encoder: splits blocks into opaque ones (modes 6 and 1) and
// ones with alpha (modes 6, 5 and 7), optimises each enabled mode in turn and
// keeps the one with the smallest scaled error, the earlier on a tie. A mode
// that reproduces the block exactly is written at once; a two-subset mode is
// abandoned after its first subset when it can no longer win. On the alpha
// path the line fits of mode 6 and of mode 7's two subsets are made
// together before any mode is tried (their results do not depend on the
// order), so that their long serial chains overlap.
#include "codec/bc7/bc7_encoder_internal.h"

#include <cmath>
#include <cstring>

#include "codec/bc7/bc7_endpoint_fit_internal.h"
#include "codec/bc7/bc7_optimizer_internal.h"
#include "codec/bc7/bc7_partition_internal.h"
#include "codec/bc7/bc7_tables_internal.h"
#include "codec/bc7/bc7_writer_internal.h"
#include "simd/isa.h"

inline namespace TAVROLE_ISA {

namespace {

constexpr uint32_t kNoMode = 8;

inline uint64_t scaled_error(uint64_t error, float factor)
{
    return static_cast<uint64_t>(static_cast<float>(error) * factor + 0.5f);
}

// Working state of one block: the best candidate so far and its solution.
struct BlockState {
    const uint8_t* texels;
    const Bc7Params* params;
    Bc7SubsetSetup setup;
    uint64_t best;
    uint64_t best_raw;
    uint32_t mode;
    Bc7BlockSolution solution;
};

void init_state(BlockState& st, const uint8_t texels[64], const Bc7Params& params)
{
    st.texels = texels;
    st.params = &params;
    std::memset(&st.setup, 0, sizeof(st.setup));
    effective_channel_weights(params, st.setup.channel_weights);
    st.setup.luma_chroma_metric = params.luma_chroma_metric;
    st.best = kBc7NoError;
    st.best_raw = kBc7NoError;
    st.mode = kNoMode;
    std::memset(&st.solution, 0, sizeof(st.solution));
}

void keep_single_subset(BlockState& st, uint32_t mode, const Bc7SubsetResult& r, uint64_t raw, uint64_t scaled)
{
    st.best = scaled;
    st.best_raw = raw;
    st.mode = mode;
    Bc7BlockSolution& s = st.solution;
    s.mode = mode;
    s.partition = 0;
    std::memcpy(s.selectors, r.selectors, 16);
    std::memcpy(s.low[0], r.low, 4);
    std::memcpy(s.high[0], r.high, 4);
    s.pbits[0][0] = r.pbits[0];
    s.pbits[0][1] = r.pbits[1];
}

// A two-subset mode's partition and the texels of its two subsets.
struct TwoSubsetWork {
    uint32_t partition;
    uint8_t texels[2][64];
    uint32_t counts[2];
};

void choose_two_subsets(BlockState& st, uint32_t mode, TwoSubsetWork& work)
{
    work.partition = st.setup.reference_path
                         ? choose_partition_reference(mode, st.texels, st.setup.channel_weights, *st.params)
                         : choose_partition(mode, st.texels, st.setup.channel_weights, *st.params);
    work.counts[0] = split_partition(work.partition, st.texels, work.texels[0], work.texels[1]);
    work.counts[1] = 16 - work.counts[0];
}

// optimize_subset of the block's current subset set-up, with the line fit
// and floats made ahead for it when given.
uint64_t optimize_prepared(uint32_t mode, const BlockState& st, const Bc7LineFit* line, const Bc7SubsetFloats* floats,
                           Bc7SubsetResult& result)
{
    Bc7SubsetSetup setup = st.setup;
    setup.line = line;
    setup.floats = floats;
    return optimize_subset(mode, setup, result, *st.params);
}

// Mode 6 over all 16 texels, from the given line fit and floats when there
// are. Returns true when it is exact (and written).
bool try_mode6(BlockState& st, bool has_alpha, const Bc7LineFit* line, const Bc7SubsetFloats* floats, uint8_t out[16])
{
    uint8_t selectors[16], work[16];
    Bc7SubsetResult r = {};
    r.selectors = selectors;
    r.work_selectors = work;
    st.setup.pixel_count = 16;
    st.setup.texels = st.texels;
    set_mode_configuration(st.setup, 6, has_alpha);
    const uint64_t raw = optimize_prepared(6, st, line, floats, r);
    keep_single_subset(st, 6, r, raw, scaled_error(raw, st.params->mode6_factor));
    if (st.best == 0) {
        write_bc7_block(out, st.solution);
        return true;
    }
    return false;
}

// Mode 1 or 7 on partition p: both subsets, stopping after the first when
// the partial scaled error already exceeds the best. lines and floats,
// when given, hold the line fits and floats of the two subsets.
void try_two_subset_mode(BlockState& st, uint32_t mode, float factor, const TwoSubsetWork& subsets,
                         const Bc7LineFit* lines, const Bc7SubsetFloats* floats)
{
    const uint32_t p = subsets.partition;
    uint8_t selectors[2][16], work[16];
    Bc7SubsetResult results[2] = {};
    uint64_t total = 0, scaled = 0;
    for (uint32_t s = 0; s < 2; ++s) {
        results[s].selectors = selectors[s];
        results[s].work_selectors = work;
        st.setup.pixel_count = subsets.counts[s];
        st.setup.texels = subsets.texels[s];
        set_mode_configuration(st.setup, mode, mode == 7);
        total += optimize_prepared(mode, st, lines ? &lines[s] : nullptr, floats ? &floats[s] : nullptr, results[s]);
        scaled = scaled_error(total, factor);
        if (scaled > st.best) return;
    }
    if (scaled >= st.best) return;
    st.best = scaled;
    st.best_raw = total;
    st.mode = mode;
    Bc7BlockSolution& sol = st.solution;
    sol.mode = mode;
    sol.partition = p;
    uint32_t next[2] = {0, 0};
    for (uint32_t k = 0; k < 16; ++k) {
        const uint32_t s = kBc7Partitions2[p][k];
        sol.selectors[k] = selectors[s][next[s]++];
    }
    for (uint32_t s = 0; s < 2; ++s) {
        std::memcpy(sol.low[s], results[s].low, 4);
        std::memcpy(sol.high[s], results[s].high, 4);
        sol.pbits[s][0] = results[s].pbits[0];
        sol.pbits[s][1] = results[s].pbits[1];
    }
}

// The alpha palette of mode 5 between low and high: each texel takes the
// nearest entry (the lowest index on a tie) into indices. Returns the
// weighted error.
uint64_t select_mode5_alpha(const uint8_t texels[64], int32_t low, int32_t high, uint32_t alpha_weight,
                            uint8_t indices[16])
{
    const int32_t palette[4] = {low, (43 * low + 21 * high + 32) >> 6, (21 * low + 43 * high + 32) >> 6, high};
    uint64_t err = 0;
    for (uint32_t k = 0; k < 16; ++k) {
        const int32_t alpha = texels[4 * k + 3];
        uint32_t best_j = 0;
        int32_t best_d = alpha - palette[0] < 0 ? palette[0] - alpha : alpha - palette[0];
        for (uint32_t j = 1; j < 4; ++j) {
            const int32_t d = alpha - palette[j] < 0 ? palette[j] - alpha : alpha - palette[j];
            if (d < best_d) {
                best_d = d;
                best_j = j;
            }
        }
        indices[k] = static_cast<uint8_t>(best_j);
        err += alpha_weight * static_cast<uint32_t>(best_d * best_d);
    }
    return err;
}

// The alpha endpoints of mode 5 by least squares from the indices, rounded,
// clamped to 0..255 and in increasing order.
void refit_mode5_alpha(const uint8_t texels[64], const uint8_t indices[16], int32_t* low, int32_t* high)
{
    float fit_high, fit_low;
    fit_alpha_endpoints(16, indices, kWeightTerms2, texels, &fit_high, &fit_low);
    float fh = std::floor(fit_high + 0.5f), fl = std::floor(fit_low + 0.5f);
    fh = fh < 0.0f ? 0.0f : (fh > 255.0f ? 255.0f : fh);
    fl = fl < 0.0f ? 0.0f : (fl > 255.0f ? 255.0f : fl);
    const int32_t a = static_cast<int32_t>(fh), b = static_cast<int32_t>(fl);
    *low = a < b ? a : b;
    *high = a < b ? b : a;
}

// Mode 5's alpha: a 2-bit palette between the alpha extremes, refitted by
// least squares between passes (at most three) until the endpoints settle.
// Fills the alpha endpoints and selectors of the solution; returns the
// alpha error.
uint64_t fit_mode5_alpha(const BlockState& st, uint32_t a_min, uint32_t a_max, Bc7BlockSolution& solution)
{
    if (a_min == a_max) {
        solution.low[0][3] = static_cast<uint8_t>(a_min);
        solution.high[0][3] = static_cast<uint8_t>(a_max);
        std::memset(solution.alpha_selectors, 0, 16);
        return 0;
    }
    const uint32_t passes = st.params->search_level >= 1 ? 3 : 2;
    int32_t low = static_cast<int32_t>(a_min), high = static_cast<int32_t>(a_max);
    uint64_t alpha_error = kBc7NoError;
    for (uint32_t pass = 0; pass < passes; ++pass) {
        uint8_t indices[16];
        const uint64_t err = select_mode5_alpha(st.texels, low, high, st.setup.channel_weights[3], indices);
        if (err < alpha_error) {
            alpha_error = err;
            solution.low[0][3] = static_cast<uint8_t>(low);
            solution.high[0][3] = static_cast<uint8_t>(high);
            std::memcpy(solution.alpha_selectors, indices, 16);
        }
        if (pass + 1 == passes) break;
        int32_t new_low, new_high;
        refit_mode5_alpha(st.texels, indices, &new_low, &new_high);
        if (new_low == low && new_high == high) break;
        low = new_low;
        high = new_high;
    }
    return alpha_error;
}

// Mode 5: colour by the optimiser, alpha by its own small palette fit.
// Returns the sum of both errors and fills the solution fields of mode 5 in
// `solution`.
uint64_t try_mode5(BlockState& st, uint32_t a_min, uint32_t a_max, Bc7BlockSolution& solution)
{
    uint8_t work[16];
    Bc7SubsetResult r = {};
    r.selectors = solution.selectors;
    r.work_selectors = work;
    st.setup.pixel_count = 16;
    st.setup.texels = st.texels;
    set_mode_configuration(st.setup, 5, false);
    const uint64_t color_error = optimize_subset(5, st.setup, r, *st.params);
    solution.mode = 5;
    solution.partition = 0;
    std::memcpy(solution.low[0], r.low, 3);
    std::memcpy(solution.high[0], r.high, 3);
    return color_error + fit_mode5_alpha(st, a_min, a_max, solution);
}

void try_opaque_modes(BlockState& st, uint8_t out[16])
{
    const Bc7Params& params = *st.params;
    if (params.enabled_modes & (1u << 6)) {
        if (try_mode6(st, false, nullptr, nullptr, out)) return;
    }
    if ((params.enabled_modes & (1u << 1)) && params.partition_limit >= 1) {
        TwoSubsetWork subsets;
        choose_two_subsets(st, 1, subsets);
        try_two_subset_mode(st, 1, params.mode1_factor, subsets, nullptr, nullptr);
    }
    if (st.mode != kNoMode) {
        write_bc7_block(out, st.solution);
    } else {
        // No opaque candidate is enabled: a block without a mode bit, which
        // decodes to zero, rather than leaving the caller's bytes as they were.
        std::memset(out, 0, 16);
    }
}

// The subsets of the alpha path whose lines are fitted ahead: mode 6 over
// the block, then mode 7's two subsets. Their serial direction sums run
// side by side, and each subset's floats serve its optimisation too.
struct AlphaPathLines {
    Bc7SubsetFloats floats[3];
    Bc7LineFit fits[3];
    int32_t mode6;  // index of mode 6's subset, -1 when not fitted
    int32_t mode7;  // index of mode 7's first subset, -1 when not fitted
};

void fit_alpha_path_lines(const BlockState& st, bool mode6, const TwoSubsetWork* mode7, AlphaPathLines& lines)
{
    Bc7SubsetSetup setups[3];
    const Bc7SubsetSetup* list[3] = {nullptr, nullptr, nullptr};
    uint32_t n = 0;
    const auto add = [&](const uint8_t* texels, uint32_t count) {
        setups[n] = st.setup;
        setups[n].pixel_count = count;
        setups[n].texels = texels;
        setups[n].has_alpha = true;
        load_subset_floats(texels, count, lines.floats[n]);
        setups[n].floats = &lines.floats[n];
        list[n] = &setups[n];
        return static_cast<int32_t>(n++);
    };
    lines.mode6 = mode6 ? add(st.texels, 16) : -1;
    lines.mode7 = -1;
    if (mode7) {
        lines.mode7 = add(mode7->texels[0], mode7->counts[0]);
        add(mode7->texels[1], mode7->counts[1]);
    }
    if (n > 0) fit_line_endpoints_together(list, n, lines.fits);
}

void try_alpha_modes(BlockState& st, uint8_t out[16])
{
    const Bc7Params& params = *st.params;
    const bool mode6 = (params.enabled_modes & (1u << 6)) != 0;
    const bool mode7 = (params.enabled_modes & (1u << 7)) != 0;
    // Mode 7's partition depends on the texels alone, so it is chosen first
    // and its subsets' lines are fitted together with mode 6's.
    TwoSubsetWork subsets;
    if (mode7) choose_two_subsets(st, 7, subsets);
    AlphaPathLines lines;
    lines.mode6 = lines.mode7 = -1;
    if (!st.setup.reference_path) fit_alpha_path_lines(st, mode6, mode7 ? &subsets : nullptr, lines);
    if (mode6) {
        const bool fitted = lines.mode6 >= 0;
        if (try_mode6(st, true, fitted ? &lines.fits[lines.mode6] : nullptr,
                      fitted ? &lines.floats[lines.mode6] : nullptr, out)) {
            return;
        }
    }
    if (params.enabled_modes & (1u << 5)) {
        uint32_t a_min = 255, a_max = 0;
        for (uint32_t k = 0; k < 16; ++k) {
            const uint32_t a = st.texels[4 * k + 3];
            if (a < a_min) a_min = a;
            if (a > a_max) a_max = a;
        }
        Bc7BlockSolution candidate = {};
        const uint64_t raw = try_mode5(st, a_min, a_max, candidate);
        const uint64_t scaled = scaled_error(raw, params.mode5_factor);
        if (scaled < st.best) {
            st.best = scaled;
            st.best_raw = raw;
            st.mode = 5;
            st.solution = candidate;
            if (scaled == 0) {
                write_bc7_block(out, st.solution);
                return;
            }
        }
    }
    if (mode7) {
        const bool fitted = lines.mode7 >= 0;
        try_two_subset_mode(st, 7, params.mode7_factor, subsets, fitted ? &lines.fits[lines.mode7] : nullptr,
                            fitted ? &lines.floats[lines.mode7] : nullptr);
    }
    if (st.mode != kNoMode) write_bc7_block(out, st.solution);
}

}  // namespace

void effective_channel_weights(const Bc7Params& params, uint32_t weights[4])
{
    const uint32_t* w = params.channel_weights;
    if (!params.luma_chroma_metric) {
        for (int c = 0; c < 4; ++c) weights[c] = w[c];
        return;
    }
    weights[0] = static_cast<uint32_t>(static_cast<float>(w[0]) * 4.0f);
    weights[1] = static_cast<uint32_t>(static_cast<float>(w[1]) * 4.0f * 0.40322658f);
    weights[2] = static_cast<uint32_t>(static_cast<float>(w[2]) * 4.0f * 0.29042318f);
    weights[3] = w[3] * 4;
}

namespace {

void encode_block_on_path(uint8_t out[16], const uint8_t texels[64], const Bc7Params& params, bool reference_path,
                          Bc7BlockReport* report)
{
    BlockState st;
    init_state(st, texels, params);
    st.setup.reference_path = reference_path;
    bool opaque = !params.always_alpha_path;
    for (uint32_t k = 0; k < 16 && opaque; ++k) opaque = texels[4 * k + 3] == 255;
    if (opaque) {
        try_opaque_modes(st, out);
    } else {
        try_alpha_modes(st, out);
    }
    if (report) {
        report->mode = st.mode;
        report->raw_error = st.best_raw;
        report->scaled_error = st.best;
        report->alpha_path = !opaque;
    }
}

}  // namespace

void bc7_encode_block_report(uint8_t out[16], const uint8_t texels[64], const Bc7Params& params, Bc7BlockReport* report)
{
    encode_block_on_path(out, texels, params, false, report);
}

void bc7_encode_block_reference(uint8_t out[16], const uint8_t texels[64], const Bc7Params& params,
                                Bc7BlockReport* report)
{
    encode_block_on_path(out, texels, params, true, report);
}

bool bc7_encode_block(uint8_t out[16], const uint8_t texels[64], const Bc7Params& params)
{
    Bc7BlockReport report;
    bc7_encode_block_report(out, texels, params, &report);
    return report.alpha_path;
}

}  // namespace TAVROLE_ISA
