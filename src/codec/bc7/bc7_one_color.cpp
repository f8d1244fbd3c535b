// BC7 one-colour encodings. For every 8-bit value the tables hold the
// endpoint pair whose palette entry at index 2 (mode 1, 3-bit weights) or
// index 1 (mode 7, 2-bit weights) comes closest, per p-bit choice. A colour
// is then encoded channel by channel: the p-bit choice with the smallest
// summed table error wins (the first exact one at once), and the subset's
// error is measured against the palette entry those endpoints give.
#include "codec/bc7/bc7_one_color_internal.h"

#include "codec/bc7/bc7_tables_internal.h"
#include "simd/isa.h"

inline namespace TAVROLE_ISA {

namespace {

// The shared p-bit with the smallest summed error of the three channels:
// the first exact one, else the smaller, p-bit 0 on a tie.
uint32_t best_mode1_pbit(const Bc7Tables& tables, const uint32_t colour[3])
{
    uint32_t best_p = 0;
    uint32_t best_error = 0;
    for (uint32_t p = 0; p < 2; ++p) {
        uint32_t e = 0;
        for (int c = 0; c < 3; ++c) e += one_color_error(tables.mode1_one_color[colour[c]][p]);
        if (e == 0) return p;
        if (p == 0 || e < best_error) {
            best_error = e;
            best_p = p;
        }
    }
    return best_p;
}

// The p-bit pair i (high p-bit i >> 1, low p-bit i & 1) with the smallest
// summed error of the four channels: the first exact one, else the
// smallest, the lowest i on a tie.
uint32_t best_mode7_pbits(const Bc7Tables& tables, const uint32_t colour[4])
{
    uint32_t best_i = 0;
    uint32_t best_error = 0;
    for (uint32_t i = 0; i < 4; ++i) {
        uint32_t e = 0;
        for (int c = 0; c < 4; ++c) e += one_color_error(tables.mode7_one_color[colour[c]][i >> 1][i & 1]);
        if (e == 0) return i;
        if (i == 0 || e < best_error) {
            best_error = e;
            best_i = i;
        }
    }
    return best_i;
}

}  // namespace

uint64_t one_color_mode1(const Bc7SubsetSetup& setup, Bc7SubsetResult& result, uint32_t r, uint32_t g, uint32_t b,
                         uint8_t* selectors)
{
    const Bc7Tables& tables = bc7_tables();
    const uint32_t colour[3] = {r, g, b};
    const uint32_t p = best_mode1_pbit(tables, colour);
    int32_t entry[4] = {0, 0, 0, 0};
    for (int c = 0; c < 3; ++c) {
        const OneColorEntry e = tables.mode1_one_color[colour[c]][p];
        result.low[c] = one_color_low(e);
        result.high[c] = one_color_high(e);
        const int32_t low8 = static_cast<int32_t>(expand7((static_cast<uint32_t>(result.low[c]) << 1) | p));
        const int32_t high8 = static_cast<int32_t>(expand7((static_cast<uint32_t>(result.high[c]) << 1) | p));
        entry[c] = (46 * low8 + 18 * high8 + 32) >> 6;
    }
    result.low[3] = 0;
    result.high[3] = 0;
    result.pbits[0] = p;
    result.pbits[1] = 0;
    uint64_t total = 0;
    for (uint32_t i = 0; i < setup.pixel_count; ++i) {
        selectors[i] = 2;
        total += texel_error(entry, setup.texels + 4 * i, setup.luma_chroma_metric, setup.channel_weights);
    }
    result.error = total;
    return total;
}

uint64_t one_color_mode7(const Bc7SubsetSetup& setup, Bc7SubsetResult& result, uint32_t r, uint32_t g, uint32_t b,
                         uint32_t a, uint8_t* selectors)
{
    const Bc7Tables& tables = bc7_tables();
    const uint32_t colour[4] = {r, g, b, a};
    const uint32_t best_i = best_mode7_pbits(tables, colour);
    const uint32_t low_p = best_i & 1, high_p = best_i >> 1;
    int32_t entry[4];
    for (int c = 0; c < 4; ++c) {
        const OneColorEntry e = tables.mode7_one_color[colour[c]][high_p][low_p];
        result.low[c] = one_color_low(e);
        result.high[c] = one_color_high(e);
        const int32_t low8 = static_cast<int32_t>(expand6((static_cast<uint32_t>(result.low[c]) << 1) | low_p));
        const int32_t high8 = static_cast<int32_t>(expand6((static_cast<uint32_t>(result.high[c]) << 1) | high_p));
        entry[c] = (43 * low8 + 21 * high8 + 32) >> 6;
    }
    result.pbits[0] = low_p;
    result.pbits[1] = high_p;
    uint64_t total = 0;
    for (uint32_t i = 0; i < setup.pixel_count; ++i) {
        const uint8_t* t = setup.texels + 4 * i;
        selectors[i] = 1;
        const int32_t da = entry[3] - t[3];
        total += texel_error(entry, t, setup.luma_chroma_metric, setup.channel_weights) +
                 setup.channel_weights[3] * static_cast<uint32_t>(da * da);
    }
    result.error = total;
    return total;
}

}  // namespace TAVROLE_ISA
