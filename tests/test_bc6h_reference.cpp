// The BC6H encoder against a plain, one-texel-at-a-time reading of its rules:
// the line fit (plain_line_fit in the tests' support, which the line fit
// test holds the encoder's fits to) and, kept here, the rough estimates and
// shape ranking, the quantised palettes, the index choice, the anchor flips,
// the fit check, the endpoint nudges (whole palettes rebuilt for every
// candidate) and the choice between quantised and tuned endpoints. The
// encoder takes many shortcuts (shared estimates, SIMD palette walks, lower
// bounds that skip hopeless candidates and shapes); every one must leave all
// 16 bytes unchanged. Only the half conversion and the bit packing of the
// block come from the encoder, both checked on their own elsewhere.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "codec/bc6h/bc6h.h"
#include "codec/bc6h/bc6h_half_internal.h"
#include "codec/bc6h/bc6h_layout_internal.h"
#include "bc6h_content.h"
#include "fixtures.h"
#include "plain_line_fit.h"
#include "test_random.h"

namespace {

// ---------------------------------------------------------------------------
// The plain reading.

struct Members {
    // Only the first count entries are meaningful, and they stand in ascending texel order.
    uint8_t texel[16];
    int count;
};

// With one region the shape is not consulted and all 16 texels are listed. Errors are later summed
// as floats in this list's order, so the ascending order is part of the bit-exact result.
Members region_members(int regions, int shape, int r)
{
    Members m = {};
    for (int k = 0; k < 16; ++k) {
        if (regions == 1 || kBc6hShapes[shape][k] == r) m.texel[m.count++] = static_cast<uint8_t>(k);
    }
    return m;
}

// The squares can pass 2^24 (a difference of 5000 gives 25,000,000), so the float sums round. The
// bracketing, red plus green and then blue, is therefore part of the result and must not be
// rearranged.
float distance(const int32_t p[3], const int32_t e[3])
{
    const float dr = static_cast<float>(p[0] - e[0]);
    const float dg = static_cast<float>(p[1] - e[1]);
    const float db = static_cast<float>(p[2] - e[2]);
    return (dr * dr + dg * dg) + db * db;
}

// The early-stop search of one pixel over a palette.
float pixel_error(const int32_t p[3], const int32_t palette[16][3], int count, int* index)
{
    float e = distance(p, palette[0]);
    *index = 0;
    // The walk ends at an exact hit or at the first entry farther away than the best so far, so a
    // nearer entry beyond a rise is not found. An equal distance keeps the lower index but lets
    // the walk go on: distances 9, 4, 4, 1, 2 choose index 1, pass the tie, choose 3 and stop at
    // 4.
    for (int j = 1; j < count && e > 0.0f; ++j) {
        const float d = distance(p, palette[j]);
        if (d > e) break;
        if (d < e) {
            *index = j;
            e = d;
        }
    }
    return e;
}

const int32_t* weights(int count)
{
    return count == 16 ? kBc6hWeights4 : kBc6hWeights3;
}

// Widens an n-bit endpoint to the 16-bit range. The two end values are special cases because the
// general formula lands inside the range: for n = 10 it would turn 0 into 32 and 1023 into 65504.
// In between, 512 becomes (33554432 + 32768) >> 10 = 32800.
int32_t unquantise(int32_t v, int n)
{
    if (n >= 15) return v;
    if (v == 0) return 0;
    if (v == (1 << n) - 1) return 65535;
    return ((v << 16) + 32768) >> n;
}

void quantised_palette(const int32_t low[3], const int32_t high[3], int n, int count, int32_t palette[16][3])
{
    for (int j = 0; j < count; ++j) {
        const int32_t w = weights(count)[j];
        for (int c = 0; c < 3; ++c) {
            // The two weights add up to 64, so adding 32 before the shift by 6 rounds to nearest.
            const int32_t x = ((64 - w) * unquantise(low[c], n) + w * unquantise(high[c], n) + 32) >> 6;
            // Scales the 16-bit range down to finite half integers, the space the pixels are
            // compared in: 65535 * 31 >> 6 is 31743.
            palette[j][c] = (x * 31) >> 6;
        }
    }
}

struct Encoder {
    const float* texels;
    int32_t pixels[16][3];
    // Starts at the largest float so that the first candidate to pass the fit check gets written;
    // from then on only a strictly smaller error replaces the block.
    float best = FLT_MAX;
    // Endpoints per shape as half integers, low of region r at 2 * r and high at 2 * r + 1. Each
    // mode row overwrites them, so a row's shapes must be refined before the next row is
    // estimated.
    int32_t rough[32][4][3];
    uint8_t out[16];
};

// Scores a shape by the index error of its fitted line before any quantisation, and leaves the
// endpoints in enc->rough, where refine picks them up.
float rough_estimate(Encoder* enc, int regions, int shape, int count)
{
    float total = 0.0f;
    for (int r = 0; r < regions; ++r) {
        const Members members = region_members(regions, shape, r);
        float fit_low[3], fit_high[3];
        plain_line_fit(enc->texels, members.texel, members.count, fit_low, fit_high);
        int32_t* low = enc->rough[shape][2 * r];
        int32_t* high = enc->rough[shape][2 * r + 1];
        // The cap 31743 is the largest finite half (0x7BFF). It also keeps the later division by
        // 31744 below 2^n.
        for (int c = 0; c < 3; ++c) {
            // A NaN from the fit counts as 0 whatever its sign.
            low[c] = std::isnan(fit_low[c]) ? 0 : std::min(float_to_half_integer(fit_low[c]), 31743);
            high[c] = std::isnan(fit_high[c]) ? 0 : std::min(float_to_half_integer(fit_high[c]), 31743);
        }
        int32_t palette[16][3];
        // This palette is interpolated directly between half integers, without the unquantise and
        // 31 / 64 steps of quantised_palette.
        for (int j = 0; j < count; ++j) {
            const int32_t w = weights(count)[j];
            for (int c = 0; c < 3; ++c) palette[j][c] = ((64 - w) * low[c] + w * high[c] + 32) >> 6;
        }
        // Each region is summed from zero and then added to the total; one running sum over both
        // regions could round differently and change the ranking.
        float error = 0.0f;
        for (int m = 0; m < members.count; ++m) {
            int index;
            error += pixel_error(enc->pixels[members.texel[m]], palette, count, &index);
        }
        total += error;
    }
    return total;
}

// Only the entries of this region's texels are written to indices, so one call per region fills a
// shared array. Callers that need just the error pass null.
float region_error(const Encoder& enc, const Members& members, const int32_t low[3], const int32_t high[3], int n,
                   int count, uint8_t indices[16])
{
    int32_t palette[16][3];
    quantised_palette(low, high, n, count, palette);
    float error = 0.0f;
    for (int m = 0; m < members.count; ++m) {
        int index;
        error += pixel_error(enc.pixels[members.texel[m]], palette, count, &index);
        if (indices) indices[members.texel[m]] = static_cast<uint8_t>(index);
    }
    return error;
}

// Searches one channel c of one end p with halving steps while everything else in pair stays
// fixed. The pair itself is not changed; if no step helps, the outputs are the given error and the
// starting value.
void nudge(const Encoder& enc, const Members& members, int n, int count, const int32_t pair[2][3], int p, int c,
           float error, float* best_error, int32_t* best_value)
{
    int32_t v = pair[p][c];
    float best = error;
    // For n = 10 and v = 100, step 512 can only try 612, as -412 is out of range. If that improves
    // the error, step 256 goes on from 612 with 356 and 868; otherwise it goes on from 100.
    for (int32_t step = 1 << (n - 1); step >= 1; step /= 2) {
        int32_t remembered = 0;
        // Both directions start from the same v, which moves only after the two trials. The
        // downward step comes first and the comparison is strict, so on a tie the downward step is
        // kept.
        for (const int32_t delta : {-step, step}) {
            const int32_t t = v + delta;
            if (t < 0 || t >= (1 << n)) continue;
            int32_t trial[2][3];
            std::memcpy(trial, pair, sizeof trial);
            trial[p][c] = t;
            const float e = region_error(enc, members, trial[0], trial[1], n, count, nullptr);
            if (e < best) {
                best = e;
                remembered = delta;
            }
        }
        v += remembered;
    }
    *best_error = best;
    *best_value = v;
}

// The error passed in must be that of the pair as given, since every move is accepted only if it
// falls strictly below it. Channels are handled in order, each starting from the changes of the
// ones before.
void tune(const Encoder& enc, const Members& members, int n, int count, float error, int32_t pair[2][3])
{
    float e = error;
    for (int c = 0; c < 3; ++c) {
        float e_low, e_high;
        int32_t v_low, v_high;
        nudge(enc, members, n, count, pair, 0, c, e, &e_low, &v_low);
        nudge(enc, members, n, count, pair, 1, c, e, &e_high, &v_high);
        int next;
        // Both ends were tried from the same state, but only the better move is applied, because
        // the other was measured against the old opposite end. Equal errors go to the high end.
        if (e_low < e_high) {
            if (e_low >= e) continue;
            pair[0][c] = v_low;
            e = e_low;
            next = 1;
        } else {
            if (e_high >= e) continue;
            pair[1][c] = v_high;
            e = e_high;
            next = 0;
        }
        // The ends now take turns, each searched again after the other has moved. The error
        // strictly falls with every round, and the first round without a gain ends the channel.
        for (;;) {
            float em;
            int32_t vm;
            nudge(enc, members, n, count, pair, next, c, e, &em, &vm);
            if (em >= e) break;
            pair[next][c] = vm;
            e = em;
            next = 1 - next;
        }
    }
}

// BC6H stores the anchor texel's index without its top bit, so that index must lie in the lower
// half. With 8 entries an anchor index of 5 swaps the ends and becomes 7 - 5 = 2. The weights are
// symmetric, so the reversed palette holds the same colours and errors computed earlier remain
// valid.
void flip(int regions, int shape, int count, int32_t endpoints[4][3], uint8_t indices[16])
{
    for (int r = 0; r < regions; ++r) {
        // Texel 0 anchors the first region in every shape; the second region's anchor depends on
        // the shape.
        const int anchor = r == 0 ? 0 : kBc6hAnchorRegion1[shape];
        if (indices[anchor] < count / 2) continue;
        for (int c = 0; c < 3; ++c) std::swap(endpoints[2 * r][c], endpoints[2 * r + 1][c]);
        const Members members = region_members(regions, shape, r);
        for (int m = 0; m < members.count; ++m)
            indices[members.texel[m]] = static_cast<uint8_t>(count - 1 - indices[members.texel[m]]);
    }
}

int width(int32_t v, bool is_signed)
{
    if (v == 0) return 0;
    // A positive value in a signed field needs one more bit for the sign: 5 takes 3 bits unsigned
    // and 4 signed.
    if (v > 0) {
        int bits = 0;
        while ((v >> bits) != 0) ++bits;
        return is_signed ? bits + 1 : bits;
    }
    // Finds the smallest two's complement width, whatever is_signed says: -4 fits in 3 bits and -5
    // needs 4.
    int bits = 1;
    while (v < -(1 << (bits - 1))) ++bits;
    return bits;
}

// Expects the endpoints as they will be stored, so after to_differences. The first endpoint is
// always measured as unsigned; the others count as signed only in transformed modes. Endpoints of
// an absent second region are not looked at.
bool fits(const Bc6hMode& mode, const int32_t e[4][3])
{
    for (int c = 0; c < 3; ++c) {
        if (width(e[0][c], false) > mode.endpoint_bits) return false;
        for (int i = 1; i < 2 * mode.regions; ++i) {
            if (width(e[i][c], mode.transformed) > mode.delta_bits[c]) return false;
        }
    }
    return true;
}

// Must follow flip, which may swap a different endpoint into position 0, the base of all
// differences.
void to_differences(const Bc6hMode& mode, int32_t e[4][3])
{
    if (!mode.transformed) return;
    for (int i = 1; i < 4; ++i) {
        for (int c = 0; c < 3; ++c) e[i][c] -= e[0][c];
    }
}

void refine(Encoder* enc, int row, int shape)
{
    const Bc6hMode& mode = kBc6hModes[row];
    const int regions = mode.regions;
    const int n = mode.endpoint_bits;
    const int count = 1 << mode.index_bits;
    int32_t quantised[4][3] = {};
    // Below 15 bits the half range is scaled to n bits, rounding down: 15360 (the half for 1.0)
    // becomes 15360 * 1024 / 31744 = 495 for n = 10.
    for (int e = 0; e < 2 * regions; ++e) {
        for (int c = 0; c < 3; ++c)
            quantised[e][c] = n >= 15 ? enc->rough[shape][e][c] : (enc->rough[shape][e][c] << n) / 31744;
    }
    uint8_t q_indices[16] = {};
    float q_error[2] = {0.0f, 0.0f};
    for (int r = 0; r < regions; ++r) {
        q_error[r] = region_error(*enc, region_members(regions, shape, r), quantised[2 * r], quantised[2 * r + 1], n,
                                  count, q_indices);
    }
    flip(regions, shape, count, quantised, q_indices);
    to_differences(mode, quantised);
    // The shape is dropped for this row without trying to tune it, even if tuned endpoints might
    // have fitted.
    if (!fits(mode, quantised)) return;
    if (mode.transformed) {
        // Back to absolute values, which tuning and the palettes work on: base 500 and difference
        // -20 give 480 again.
        for (int i = 1; i < 4; ++i) {
            for (int c = 0; c < 3; ++c) quantised[i][c] = (quantised[i][c] + quantised[0][c]) & ((1 << n) - 1);
        }
    }
    int32_t tuned[4][3];
    std::memcpy(tuned, quantised, sizeof tuned);
    // Regions share no texels or endpoints, so each is tuned alone. q_error[r] still describes the
    // pair although flip may have swapped its ends.
    for (int r = 0; r < regions; ++r) {
        int32_t pair[2][3];
        std::memcpy(pair, tuned[2 * r], sizeof pair);
        tune(*enc, region_members(regions, shape, r), n, count, q_error[r], pair);
        std::memcpy(tuned[2 * r], pair, sizeof pair);
    }
    // The nudges keep no indices, so they are chosen afresh for the tuned endpoints, which may in
    // turn need a flip of their own.
    uint8_t t_indices[16] = {};
    float t_error[2] = {0.0f, 0.0f};
    for (int r = 0; r < regions; ++r) {
        t_error[r] =
            region_error(*enc, region_members(regions, shape, r), tuned[2 * r], tuned[2 * r + 1], n, count, t_indices);
    }
    flip(regions, shape, count, tuned, t_indices);
    const float q_total = regions == 2 ? q_error[0] + q_error[1] : q_error[0];
    const float t_total = regions == 2 ? t_error[0] + t_error[1] : t_error[0];
    to_differences(mode, tuned);
    // Tuned endpoints that outgrow the difference fields fall back to the quantised ones. If they
    // fit and beat the quantised error but not the best so far, the second branch cannot succeed
    // either, since q_total is then larger still.
    if (fits(mode, tuned) && t_total < q_total && t_total < enc->best) {
        enc->best = t_total;
        write_bc6h_block(enc->out, row, shape, tuned, t_indices);
    } else if (q_total < enc->best) {
        // The quantised endpoints were made absolute for tuning and must become differences again
        // before packing.
        to_differences(mode, quantised);
        enc->best = q_total;
        write_bc6h_block(enc->out, row, shape, quantised, q_indices);
    }
}

void reference_encode(const float texels[64], uint8_t out[16])
{
    Encoder enc;
    enc.texels = texels;
    for (int k = 0; k < 16; ++k) {
        for (int c = 0; c < 3; ++c) enc.pixels[k][c] = float_to_half_integer(texels[4 * k + c]);
    }
    // Rows are visited as 10 to 13 and then 0 to 9, until the error is at most 6912. The order
    // matters, because an earlier row wins ties and can end the search.
    for (int i = 0; i < 14 && enc.best > 6912.0f; ++i) {
        const int row = (i + 10) % 14;
        const int regions = kBc6hModes[row].regions;
        const int count = 1 << kBc6hModes[row].index_bits;
        const int shapes = regions == 2 ? 32 : 1;
        // Eight of 32 shapes are refined; a single shape gives 1 / 4 = 0, which is raised to 1.
        const int keep = std::max(1, shapes / 4);
        float rough[32];
        int order[32];
        for (int s = 0; s < shapes; ++s) {
            rough[s] = rough_estimate(&enc, regions, s, count);
            order[s] = s;
        }
        // A partial exchange sort that settles only the first keep places. The sequence of swaps
        // decides where equally rated shapes end up, so a library sort could refine different
        // shapes.
        for (int a = 0; a < keep; ++a) {
            for (int b = a + 1; b < shapes; ++b) {
                if (rough[a] > rough[b]) {
                    std::swap(rough[a], rough[b]);
                    std::swap(order[a], order[b]);
                }
            }
        }
        for (int k = 0; k < keep && enc.best > 0.0f; ++k) refine(&enc, row, order[k]);
    }
    std::memcpy(out, enc.out, 16);
}

// ---------------------------------------------------------------------------
// Blocks.

using MakeBlock = void (*)(Random*, float*);

// Log-normal texture spanning many stops around a random exposure: the
// costly kind, where every row and shape is refined and tuned.
void noisy_block(Random* random, float* t)
{
    const float exposure = random->range(-8.0f, 12.0f);
    const float spread = random->range(0.2f, 3.0f);
    for (int k = 0; k < 16; ++k) {
        const float base = exposure + random->range(-spread, spread);
        for (int c = 0; c < 3; ++c) t[4 * k + c] = std::min(64512.0f, std::exp2(base + random->range(-1.0f, 1.0f)));
        t[4 * k + 3] = 1.0f;
    }
}

// Mild texture: a colour with a few per cent of noise per channel.
void mild_block(Random* random, float* t)
{
    float base[3];
    for (int c = 0; c < 3; ++c) base[c] = std::exp2(random->range(-6.0f, 8.0f));
    const float amount = random->range(0.01f, 0.4f);
    for (int k = 0; k < 16; ++k) {
        for (int c = 0; c < 3; ++c) t[4 * k + c] = base[c] * (1.0f + random->range(-amount, amount));
        t[4 * k + 3] = 0.0f;
    }
}

// Near black: half subnormals and small normals.
void dark_block(Random* random, float* t)
{
    // Half subnormals start at 2^-24 and normals at 2^-14, so these levels straddle the boundary.
    const float level = std::exp2(random->range(-24.0f, -10.0f));
    for (int k = 0; k < 16; ++k) {
        for (int c = 0; c < 3; ++c) t[4 * k + c] = level * random->range(0.0f, 2.0f);
        t[4 * k + 3] = 1.0f;
    }
}

// Two noisy colours laid out as a random shape, some far apart.
void shape_block(Random* random, float* t)
{
    const int shape = static_cast<int>(random->next() % 32);
    float colour[2][3];
    for (int r = 0; r < 2; ++r) {
        for (int c = 0; c < 3; ++c) colour[r][c] = std::exp2(random->range(-10.0f, 15.0f));
    }
    const float noise = random->range(0.0f, 0.2f);
    for (int k = 0; k < 16; ++k) {
        for (int c = 0; c < 3; ++c) {
            t[4 * k + c] = std::min(64512.0f, colour[kBc6hShapes[shape][k]][c] * (1.0f + random->range(-noise, noise)));
        }
        t[4 * k + 3] = 1.0f;
    }
}

// Raw values: any accepted float, exact steps, extremes and sky gradients.
void raw_block(Random* random, float* t)
{
    // Runs over all 64 floats, so the fourth value of each texel is arbitrary too and must not
    // influence the block.
    for (int k = 0; k < 64; ++k) {
        float v;
        switch (random->next() % 5) {
        case 0: v = random->range(0.0f, 64512.0f); break;
        case 1: v = std::exp2(random->range(-26.0f, 16.0f)); break;
        case 2: v = static_cast<float>(random->next() % 4) * std::exp2(-14.0f); break;
        case 3: v = (random->next() & 1) ? 64512.0f : 0.0f; break;
        default: v = std::exp2(random->range(-2.0f, 2.0f)); break;
        }
        t[k] = std::min(v, 64512.0f);
    }
}

void sky_block(Random* random, float* t)
{
    const float elevation = random->range(0.0f, 1.0f);
    const float slope = random->range(-0.05f, 0.05f), drift = random->range(-0.02f, 0.02f);
    const float intensity = random->range(0.1f, 20.0f);
    for (int k = 0; k < 16; ++k) {
        // k / 4 is the row and k % 4 the column. e stays within about -0.21 to 1.21, so even the
        // steepest factor, red's 0.9 - 0.6 * e, remains positive.
        const float e = elevation + slope * static_cast<float>(k / 4) + drift * static_cast<float>(k % 4);
        t[4 * k + 0] = intensity * (0.9f - 0.6f * e);
        t[4 * k + 1] = intensity * (1.0f - 0.35f * e);
        t[4 * k + 2] = intensity * (1.0f - 0.3f * e) * 1.2f;
        t[4 * k + 3] = 1.0f;
    }
}

// The benchmark's detailed kinds (painted clouds, a photographed sunrise,
// extreme values), where the search's shortcuts are busiest.
void content_block(Random* random, float* t, const char* name)
{
    // The result is dereferenced directly, so the name has to be one of the existing content
    // kinds.
    find_bc6h_content_kind(name)->make(random, t);
}
void clouds_block(Random* random, float* t)
{
    content_block(random, t, "clouds");
}
void sunrise_block(Random* random, float* t)
{
    content_block(random, t, "sunrise");
}
void extremes_block(Random* random, float* t)
{
    content_block(random, t, "extremes");
}

struct Kind {
    const char* name;
    MakeBlock make;
    int blocks;
};

// The plain reading is slow on noisy blocks (every row, shape and nudge is
// evaluated texel by texel), so the blocks are shared between two threads.
TEST(Bc6hReference, encoder_gives_the_same_blocks_as_the_plain_reading)
{
    const Kind kinds[] = {
        {"noisy", noisy_block, 10000},  {"mild", mild_block, 2000},       {"dark", dark_block, 2000},
        {"shape", shape_block, 2000},   {"raw", raw_block, 2000},         {"sky", sky_block, 2000},
        {"clouds", clouds_block, 2000}, {"sunrise", sunrise_block, 2000}, {"extremes", extremes_block, 2000},
    };
    // One fixed seed feeds all kinds in turn, so changing a block count or the order of the kinds
    // also changes the blocks of every later kind.
    Random random = {0xB6C6AB1E};
    const SimdPath path = fastest_simd_path();
    for (const Kind& kind : kinds) {
        std::vector<float> texels(static_cast<size_t>(kind.blocks) * 64);
        // All blocks are made here, before the threads start, because the generator's state is
        // shared and its sequence must stay repeatable.
        for (int i = 0; i < kind.blocks; ++i) kind.make(&random, texels.data() + 64 * i);
        std::vector<uint8_t> expected(static_cast<size_t>(kind.blocks) * 16), blocks(expected.size());
        // Each thread takes every second block, the helper the odd ones and this thread the even
        // ones. They write separate 16-byte ranges and need no lock, but the comparison has to
        // wait for the join.
        const auto encode = [&](int first) {
            for (int i = first; i < kind.blocks; i += 2) {
                reference_encode(texels.data() + 64 * i, expected.data() + 16 * i);
                encode_bc6h_block(blocks.data() + 16 * i, false, texels.data() + 64 * i, path);
            }
        };
        std::thread helper(encode, 1);
        encode(0);
        helper.join();
        int mismatches = 0;
        for (int i = 0; i < kind.blocks; ++i) {
            // Every mismatch is counted, but only the first five of a kind are printed.
            if (std::memcmp(blocks.data() + 16 * i, expected.data() + 16 * i, 16) != 0 && ++mismatches <= 5) {
                ADD_FAILURE() << kind.name << " block " << i << ": expected " << hex_bytes(expected.data() + 16 * i, 16)
                              << ", got " << hex_bytes(blocks.data() + 16 * i, 16);
            }
        }
        EXPECT_EQ(mismatches, 0) << kind.name;
    }
}

}  // namespace
