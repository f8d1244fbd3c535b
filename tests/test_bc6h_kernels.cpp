// The BC6H encoder's four-lane palette search and candidate evaluation
// against plain one-texel-at-a-time readings of the same rules, on data
// made to hit ties, zero errors and every region size; and the lower bounds
// by which the encoder passes over candidates and shapes, held against the
// exact errors they stand in for.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "codec/bc6h/bc6h_palette_internal.h"
#include "codec/bc6h/bc6h_search_internal.h"
#include "codec/bc6h/bc6h_tuning_internal.h"
#include "test_random.h"

namespace {

float texel_error(const Bc6hRegionPixels& pixels, int m, const Bc6hPalette& palette, int* index)
{
    float e = 0.0f;
    *index = 0;
    for (int j = 0; j < palette.count; ++j) {
        float d[3];
        for (int c = 0; c < 3; ++c) d[c] = pixels.channel[c][m] - palette.entry[c][j];
        const float dist = (d[0] * d[0] + d[1] * d[1]) + d[2] * d[2];
        if (j == 0) {
            e = dist;
            continue;
        }
        if (!(e > 0.0f) || dist > e) break;
        if (dist < e) {
            *index = j;
            e = dist;
        }
    }
    return e;
}

float reference_error(const Bc6hRegionPixels& pixels, const Bc6hPalette& palette, uint8_t* indices)
{
    float sum = 0.0f;
    for (int m = 0; m < pixels.count; ++m) {
        int index;
        sum += texel_error(pixels, m, palette, &index);
        if (indices) indices[m] = static_cast<uint8_t>(index);
    }
    return sum;
}

void random_region(Random* random, int count, int32_t spread, Bc6hRegionPixels* pixels)
{
    std::memset(pixels, 0, sizeof *pixels);
    pixels->count = count;
    for (int m = 0; m < count; ++m) {
        pixels->members[m] = static_cast<uint8_t>(m);
        for (int c = 0; c < 3; ++c) pixels->channel[c][m] = static_cast<float>(random->below(spread));
    }
}

TEST(Bc6hKernels, palette_search_matches_the_texel_by_texel_rule)
{
    Random random = {3};
    for (int trial = 0; trial < 20000; ++trial) {
        const int count = 1 + random.below(16);
        const int entries = (trial & 1) ? 16 : 8;
        // Small spreads give many ties and zero errors, large ones the
        // rounding of big squares.
        const int32_t spread = (trial % 3 == 0) ? 6 : (trial % 3 == 1) ? 300 : 32000;
        Bc6hRegionPixels pixels;
        random_region(&random, count, spread, &pixels);
        Bc6hPalette palette = {};
        palette.count = entries;
        for (int c = 0; c < 3; ++c) {
            for (int j = 0; j < entries; ++j) palette.entry[c][j] = static_cast<float>(random.below(spread));
        }
        uint8_t expected_indices[16], indices[16];
        const float expected = reference_error(pixels, palette, expected_indices);
        ASSERT_EQ(region_palette_error(pixels, palette, INFINITY, indices), expected) << "trial " << trial;
        for (int m = 0; m < count; ++m)
            ASSERT_EQ(indices[m], expected_indices[m]) << "trial " << trial << " member " << m;
        // A limit only cuts the sum short when the full sum would reach it.
        const float limit = static_cast<float>(random.below(static_cast<int32_t>(expected) + 2));
        const float limited = region_palette_error(pixels, palette, limit, nullptr);
        if (expected < limit) {
            ASSERT_EQ(limited, expected) << "trial " << trial;
        } else {
            ASSERT_GE(limited, limit) << "trial " << trial;
        }
    }
}

// The tuning rule read plainly: whole palettes rebuilt for every candidate.
float pair_error(const Bc6hRegionPixels& pixels, const int32_t pair[2][3], int n, int count)
{
    Bc6hPalette palette;
    build_quantised_palette(pair[0], pair[1], n, count, &palette);
    return reference_error(pixels, palette, nullptr);
}

struct Candidate {
    float error;
    int32_t value;
};

Candidate reference_nudge(const Bc6hRegionPixels& pixels, const int32_t pair[2][3], int n, int count, int p, int c,
                          float error)
{
    Candidate best = {error, pair[p][c]};
    for (int32_t step = 1 << (n - 1); step >= 1; step /= 2) {
        int32_t moved = 0;
        for (int32_t delta : {-step, step}) {
            const int32_t t = best.value + delta;
            if (t < 0 || t >= (1 << n)) continue;
            int32_t trial[2][3];
            std::memcpy(trial, pair, sizeof trial);
            trial[p][c] = t;
            const float e = pair_error(pixels, trial, n, count);
            if (e < best.error) {
                best.error = e;
                moved = delta;
            }
        }
        best.value += moved;
    }
    return best;
}

void reference_tuning(const Bc6hRegionPixels& pixels, int n, int count, float* error, int32_t pair[2][3])
{
    float e = *error;
    for (int c = 0; c < 3; ++c) {
        const Candidate low = reference_nudge(pixels, pair, n, count, 0, c, e);
        const Candidate high = reference_nudge(pixels, pair, n, count, 1, c, e);
        const bool take_low = low.error < high.error;
        const Candidate first = take_low ? low : high;
        if (first.error >= e) continue;
        int next = take_low ? 1 : 0;
        pair[1 - next][c] = first.value;
        e = first.error;
        for (;;) {
            const Candidate m = reference_nudge(pixels, pair, n, count, next, c, e);
            if (m.error >= e) break;
            pair[next][c] = m.value;
            e = m.error;
            next = 1 - next;
        }
    }
    *error = e;
}

// One trial's precision and palette size (cycling through all of them with
// the trial number), member count and endpoint pair.
struct TrialPair {
    int n, count, members;
    int32_t pair[2][3];
};

TrialPair draw_trial_pair(Random* random, int trial)
{
    static const int kPrecisions[] = {6, 7, 8, 9, 10, 11, 12, 16};
    TrialPair t;
    t.n = kPrecisions[trial % 8];
    t.count = (trial & 8) ? 16 : 8;
    t.members = t.count == 16 ? 16 : 3 + random->below(11);
    for (int p = 0; p < 2; ++p) {
        for (int c = 0; c < 3; ++c) t.pair[p][c] = random->below(1 << t.n);
    }
    return t;
}

TEST(Bc6hKernels, tuning_matches_the_plain_reading_of_the_nudges)
{
    Random random = {9};
    for (int trial = 0; trial < 1500; ++trial) {
        TrialPair trial_pair = draw_trial_pair(&random, trial);
        const int n = trial_pair.n, count = trial_pair.count, members = trial_pair.members;
        int32_t(&pair)[2][3] = trial_pair.pair;
        Bc6hRegionPixels pixels;
        if (trial % 3 == 0) {
            random_region(&random, members, (trial & 16) ? 31744 : 2000, &pixels);
        } else {
            // Texels a step or two off the pair's own palette: tiny errors,
            // ties, and the rounding wiggles that make the first worse
            // entry differ from the nearest one.
            Bc6hPalette palette;
            build_quantised_palette(pair[0], pair[1], n, count, &palette);
            random_region(&random, members, 1, &pixels);
            for (int m = 0; m < members; ++m) {
                const int j = random.below(count);
                for (int c = 0; c < 3; ++c) {
                    const float v = palette.entry[c][j] + static_cast<float>(random.below(5) - 2);
                    pixels.channel[c][m] = v < 0.0f ? 0.0f : v;
                }
            }
        }
        int32_t expected[2][3];
        std::memcpy(expected, pair, sizeof pair);
        float error = pair_error(pixels, pair, n, count);
        float expected_error = error;
        reference_tuning(pixels, n, count, &expected_error, expected);
        tune_endpoints(pixels, n, count, &error, pair);
        ASSERT_EQ(error, expected_error) << "trial " << trial;
        ASSERT_EQ(std::memcmp(pair, expected, sizeof pair), 0) << "trial " << trial;
    }
}

TEST(Bc6hKernels, nudge_walk_matches_the_plain_rule_on_ties)
{
    // Endpoints a few steps apart at full precision give entries a few
    // units apart, and texels among them meet equal distances on the way
    // down: a walk must go on past an equal entry and stop at the first
    // farther one. Each trial walks one candidate alone and two together.
    Random random = {41};
    for (int trial = 0; trial < 6000; ++trial) {
        const int n = (trial & 1) ? 16 : 12;
        const int count = (trial & 2) ? 16 : 8;
        const int members = count == 16 ? 16 : 1 + random.below(16);
        const int32_t base = random.below(30000);
        int32_t pair[2][3];
        for (int e = 0; e < 2; ++e) {
            for (int c = 0; c < 3; ++c) {
                const int32_t v = base + random.below(n == 16 ? 120 : 3);
                pair[e][c] = n == 16 ? v : quantise_endpoint(v, n);
            }
        }
        const int p = random.below(2), c = random.below(3);
        const int32_t values[2] = {pair[p][c] + random.below(5) - 2, pair[p][c] + random.below(5) - 2};
        int32_t trial_pair[2][2][3];
        Bc6hPalette palettes[2];
        for (int i = 0; i < 2; ++i) {
            std::memcpy(trial_pair[i], pair, sizeof pair);
            trial_pair[i][p][c] = values[i] < 0 ? 0 : values[i];
            build_quantised_palette(trial_pair[i][0], trial_pair[i][1], n, count, &palettes[i]);
        }
        Bc6hRegionPixels pixels;
        random_region(&random, members, 1, &pixels);
        for (int m = 0; m < members; ++m) {
            const int j = random.below(count);
            for (int k = 0; k < 3; ++k) {
                const float v = palettes[m & 1].entry[k][j] + static_cast<float>(random.below(7) - 3);
                pixels.channel[k][m] = v < 0.0f ? 0.0f : v;
            }
        }
        const float expected[2] = {reference_error(pixels, palettes[0], nullptr),
                                   reference_error(pixels, palettes[1], nullptr)};
        const int32_t both[2] = {trial_pair[0][p][c], trial_pair[1][p][c]};
        float errors[2];
        nudge_candidate_errors(pixels, n, count, pair, p, c, both, errors);
        ASSERT_EQ(errors[0], expected[0]) << "trial " << trial;
        ASSERT_EQ(errors[1], expected[1]) << "trial " << trial;
        const int32_t alone[2] = {trial_pair[1][p][c], -1};
        nudge_candidate_errors(pixels, n, count, pair, p, c, alone, errors);
        ASSERT_EQ(errors[0], expected[1]) << "trial " << trial;
    }
}

// Regions of several kinds for the lower bounds: wide noise, texels on or a
// step off the pair's own palette (errors near 0), texels on the palette's
// line between its entries, noise around a line, and extremes.
void bound_region(Random* random, int kind, int members, int n, int count, const int32_t pair[2][3],
                  Bc6hRegionPixels* pixels)
{
    random_region(random, members, 1, pixels);
    Bc6hPalette palette;
    build_quantised_palette(pair[0], pair[1], n, count, &palette);
    for (int m = 0; m < members; ++m) {
        const int j = random->below(count);
        const int i = j + 1 < count ? j + 1 : j;
        const float f = static_cast<float>(random->below(1000)) / 1000.0f;
        for (int c = 0; c < 3; ++c) {
            float v;
            switch (kind) {
            case 0: v = static_cast<float>(random->below(32768)); break;
            case 1: v = palette.entry[c][j] + static_cast<float>(random->below(5) - 2); break;
            case 2: v = std::floor(palette.entry[c][j] + f * (palette.entry[c][i] - palette.entry[c][j])); break;
            case 3: v = palette.entry[c][j] + static_cast<float>(random->below(401) - 200); break;
            default: v = random->below(2) ? 31743.0f : static_cast<float>(random->below(3)); break;
            }
            pixels->channel[c][m] = v < 0.0f ? 0.0f : v > 32767.0f ? 32767.0f : v;
        }
    }
}

// A trial of the lower-bound tests: its pair, and texels of the kind the
// trial number picks.
TrialPair draw_bound_trial(Random* random, int trial, Bc6hRegionPixels* pixels)
{
    TrialPair t = draw_trial_pair(random, trial);
    bound_region(random, trial % 5, t.members, t.n, t.count, t.pair, pixels);
    return t;
}

TEST(Bc6hKernels, tuning_gives_up_only_when_it_cannot_reach_the_mark)
{
    // The mark is set around the full tuning's own total (a region error
    // plus the rest of the shape's): a tuning that stops early must have
    // been unable to come below it, and one that runs on must end exactly
    // where the tuning without a mark does. Marks just above the total
    // catch a bound that counts a channel not yet final.
    static const float kMarkScales[] = {0.25f, 0.9f, 1.0f, 1.0001f, 1.01f, 2.0f};
    Random random = {47};
    int gave_up = 0, early = 0;
    const int trials = 6000;
    for (int trial = 0; trial < trials; ++trial) {
        Bc6hRegionPixels pixels;
        TrialPair trial_pair = draw_bound_trial(&random, trial, &pixels);
        const int n = trial_pair.n, count = trial_pair.count;
        int32_t(&pair)[2][3] = trial_pair.pair;
        const float start_error = pair_error(pixels, pair, n, count);
        int32_t full[2][3];
        std::memcpy(full, pair, sizeof pair);
        float full_error = start_error;
        ASSERT_TRUE(tune_endpoints(pixels, n, count, &full_error, full));
        const float other = random.below(2) ? 0.0f : static_cast<float>(random.below(50000));
        const float to_beat = (full_error + other) * kMarkScales[trial % 6];
        float error = start_error;
        if (!tune_endpoints(pixels, n, count, &error, pair, other, to_beat)) {
            ASSERT_GE(full_error + other, to_beat) << "trial " << trial;
            ++gave_up;
            if (kMarkScales[trial % 6] < 0.5f) ++early;
            continue;
        }
        ASSERT_EQ(error, full_error) << "trial " << trial;
        ASSERT_EQ(std::memcmp(pair, full, sizeof pair), 0) << "trial " << trial;
    }
    // Far-off marks are the ones the search meets most: most must end early.
    EXPECT_GT(gave_up, trials / 6);
    EXPECT_GT(early, trials / 12);
}

TEST(Bc6hKernels, nudge_floor_never_exceeds_the_candidates_error)
{
    Random random = {21};
    int tight = 0;
    const int trials = 100000;
    for (int trial = 0; trial < trials; ++trial) {
        Bc6hRegionPixels pixels;
        TrialPair trial_pair = draw_bound_trial(&random, trial, &pixels);
        const int n = trial_pair.n, count = trial_pair.count;
        int32_t(&pair)[2][3] = trial_pair.pair;
        const int p = random.below(2), c = random.below(3);
        // Candidates near the current value as well as anywhere.
        int32_t value = random.below(2) ? random.below(1 << n) : pair[p][c] + random.below(9) - 4;
        value = value < 0 ? 0 : value >= (1 << n) ? (1 << n) - 1 : value;
        const float floor = nudge_error_floor(pixels, n, count, pair, p, c, value);
        int32_t candidate[2][3];
        std::memcpy(candidate, pair, sizeof pair);
        candidate[p][c] = value;
        const float error = pair_error(pixels, candidate, n, count);
        ASSERT_LE(floor, error) << "trial " << trial;
        if (floor > 0.9f * error) ++tight;
    }
    // The bound must be worth having, not merely safe.
    EXPECT_GT(tight, trials / 4);
}

TEST(Bc6hKernels, region_floor_never_exceeds_a_palette_error)
{
    Random random = {33};
    int positive = 0;
    const int trials = 20000;
    for (int trial = 0; trial < trials; ++trial) {
        Bc6hRegionPixels pixels;
        TrialPair trial_pair = draw_bound_trial(&random, trial, &pixels);
        const int n = trial_pair.n, count = trial_pair.count;
        int32_t(&pair)[2][3] = trial_pair.pair;
        const float floor = static_cast<float>(region_error_floor(pixels));
        // The pair the texels were made from, and that pair tuned: both
        // close to the least error any endpoints can give.
        float error = pair_error(pixels, pair, n, count);
        ASSERT_LE(floor, error) << "trial " << trial;
        tune_endpoints(pixels, n, count, &error, pair);
        ASSERT_LE(floor, error) << "trial " << trial;
        ASSERT_EQ(error, pair_error(pixels, pair, n, count)) << "trial " << trial;
        if (floor > 0.0f) ++positive;
    }
    EXPECT_GT(positive, trials / 4);
}

}  // namespace
