// Builds the BC7 lookup tables once per process, on first use. The
// one-colour tables hold, for every colour, the first endpoint pair of the
// exhaustive search over all pairs that comes nearest it; they are read off
// a table of the first pair giving each value, without the search. The
// thresholds are the midpoints between neighbouring expanded endpoint
// values, so rounding a float endpoint is one truncation and one comparison.
// The tables live in a function-local static: its initialisation runs once,
// and any thread that asks meanwhile waits for it, so no caller has to set
// them up first and nothing can change them afterwards. Compiled once, for
// the baseline: every vector path reads the same tables.
#include <cmath>

#include "codec/bc7/bc7.h"
#include "codec/bc7/bc7_tables_internal.h"
#include "simd/isa.h"

inline namespace TAVROLE_ISA {

namespace {

OneColorEntry make_one_color_entry(uint32_t error, uint32_t low, uint32_t high)
{
    return error | (low << 16) | (high << 24);
}

void fill_thresholds(Bc7Tables& t)
{
    for (uint32_t i = 0; i < 32; ++i) {
        for (uint32_t p = 0; p < 2; ++p) {
            t.mode7_thresholds[i][p] = i == 31 ? 1.0f
                                               : (static_cast<float>(expand6(((i + 1) << 1) | p)) / 255.0f +
                                                  static_cast<float>(expand6((i << 1) | p)) / 255.0f) *
                                                     0.5f;
        }
    }
    for (uint32_t i = 0; i < 64; ++i) {
        for (uint32_t p = 0; p < 2; ++p) {
            t.mode1_thresholds[i][p] = i == 63 ? 1.0f
                                               : (static_cast<float>(expand7(((i + 1) << 1) | p)) / 255.0f +
                                                  static_cast<float>(expand7((i << 1) | p)) / 255.0f) *
                                                     0.5f;
        }
    }
    for (uint32_t i = 0; i < 128; ++i) {
        t.mode5_thresholds[i] =
            i == 127 ? 1.0f
                     : (static_cast<float>(expand7(i + 1)) / 255.0f + static_cast<float>(expand7(i)) / 255.0f) * 0.5f;
    }
}

// Mode 6 coarse endpoints use only 64 of the 128 seven-bit values, spread
// evenly over the range.
void fill_mode6_coarse(Bc7Tables& t)
{
    for (uint32_t p = 0; p < 2; ++p) {
        float level[64];  // each coarse value with the p-bit, in 0..1 units
        for (uint32_t j = 0; j < 64; ++j) level[j] = static_cast<float>(2 * ((127 * j + 31) / 63) + p) / 255.0f;
        for (uint32_t l = 0; l < 2048; ++l) {
            const float f = static_cast<float>(l) / 2047.0f;
            float best = 0.0f;
            uint32_t best_v = 0;
            for (uint32_t j = 0; j < 64; ++j) {
                const uint32_t v = (127 * j + 31) / 63;
                const float distance = std::fabs(level[j] - f);
                if (j == 0 || distance < best) {
                    best = distance;
                    best_v = v;
                }
            }
            t.mode6_coarse[l][p] = static_cast<uint8_t>(best_v);
        }
    }
}

// The one-colour entries of one set of endpoint pairs: for every colour c,
// the pair that the search over all pairs, low-major, keeps first among
// those whose value lies nearest c. value[i] is the value of pair i (low
// i / side, high i % side). A pair is kept only when strictly better, so
// the kept pair is the first to give a value at the smallest distance d:
// the earlier of the first pairs of c - d and c + d.
void nearest_first_pairs(const uint8_t* value, uint32_t pairs, uint32_t side, OneColorEntry entry[256])
{
    int32_t first[256];
    for (int32_t& f : first) f = -1;
    for (uint32_t i = 0; i < pairs; ++i) {
        if (first[value[i]] < 0) first[value[i]] = static_cast<int32_t>(i);
    }
    for (int c = 0; c < 256; ++c) {
        for (int d = 0;; ++d) {
            const int32_t below = c - d >= 0 ? first[c - d] : -1;
            const int32_t above = c + d <= 255 ? first[c + d] : -1;
            const int32_t pair = below < 0 ? above : (above < 0 || below < above ? below : above);
            if (pair < 0) continue;
            const uint32_t i = static_cast<uint32_t>(pair);
            entry[c] = make_one_color_entry(static_cast<uint32_t>(d * d), i / side, i % side);
            break;
        }
    }
}

// The one-colour entries of one palette entry and p-bit choice: pairs of
// side x side endpoint values, each expanded with its p-bit, whose entry
// is (low_weight low8 + high_weight high8 + 32) >> 6.
void one_color_entries(uint32_t side, uint32_t (*expand)(uint32_t), int low_weight, int high_weight, uint32_t low_pbit,
                       uint32_t high_pbit, OneColorEntry entry[256])
{
    uint8_t value[64 * 64];
    for (uint32_t low = 0; low < side; ++low) {
        const int low8 = static_cast<int>(expand((low << 1) | low_pbit));
        for (uint32_t high = 0; high < side; ++high) {
            const int high8 = static_cast<int>(expand((high << 1) | high_pbit));
            value[low * side + high] = static_cast<uint8_t>((low_weight * low8 + high_weight * high8 + 32) >> 6);
        }
    }
    nearest_first_pairs(value, side * side, side, entry);
}

uint32_t expand_seven_bits(uint32_t v)
{
    return expand7(v);
}

uint32_t expand_six_bits(uint32_t v)
{
    return expand6(v);
}

void fill_mode1_one_color(Bc7Tables& t)
{
    for (uint32_t p = 0; p < 2; ++p) {
        OneColorEntry entry[256];
        one_color_entries(64, expand_seven_bits, 46, 18, p, p, entry);
        for (int c = 0; c < 256; ++c) t.mode1_one_color[c][p] = entry[c];
    }
}

void fill_mode7_one_color(Bc7Tables& t)
{
    for (uint32_t hp = 0; hp < 2; ++hp) {
        for (uint32_t lp = 0; lp < 2; ++lp) {
            OneColorEntry entry[256];
            one_color_entries(32, expand_six_bits, 43, 21, lp, hp, entry);
            for (int c = 0; c < 256; ++c) t.mode7_one_color[c][hp][lp] = entry[c];
        }
    }
}

void fill_partition2_lists(Bc7Tables& t)
{
    for (uint32_t p = 0; p < 64; ++p) {
        const Bc7PartitionSplit& split = kBc7Partition2Splits[p];
        const uint32_t counts[2] = {split.count0, 16u - split.count0};
        const uint8_t* lists[2] = {split.texels, split.texels + split.count0};
        for (uint32_t s = 0; s < 2; ++s) {
            for (uint32_t i = 0; i < 16; ++i) t.partition2_lists[p][s][i] = lists[s][i < counts[s] ? i : counts[s] - 1];
        }
    }
}

Bc7Tables build_tables()
{
    Bc7Tables t = {};
    fill_thresholds(t);
    fill_mode6_coarse(t);
    fill_mode1_one_color(t);
    fill_mode7_one_color(t);
    fill_partition2_lists(t);
    t.tables_ready = true;
    return t;
}

}  // namespace

}  // namespace TAVROLE_ISA

const Bc7Tables& bc7_tables()
{
    static const Bc7Tables tables = build_tables();
    return tables;
}
