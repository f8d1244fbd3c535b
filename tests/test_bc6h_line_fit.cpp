// Endpoint line fit of the BC6H rough estimate: the box start, the diagonal
// orientation, the early returns and the Newton steps.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "codec/bc6h/bc6h_line_fit_internal.h"
#include "plain_line_fit.h"
#include "test_random.h"

namespace {

struct Fit {
    FloatRgb low, high;
};

Fit fit(const float colours[][3], int count)
{
    float texels[64] = {};
    uint8_t members[16];
    for (int m = 0; m < count; ++m) {
        std::memcpy(texels + m * 4, colours[m], sizeof colours[m]);
        texels[m * 4 + 3] = -7.0f;  // the fourth value takes no part
        members[m] = static_cast<uint8_t>(m);
    }
    Fit result;
    fit_line_endpoints(texels, members, count, &result.low, &result.high);
    return result;
}

void expect_rgb(const FloatRgb& v, float r, float g, float b)
{
    EXPECT_EQ(v.r, r);
    EXPECT_EQ(v.g, g);
    EXPECT_EQ(v.b, b);
}

TEST(Bc6hLineFit, single_colour_returns_that_colour_twice)
{
    const float colours[4][3] = {{2.5f, 0.25f, 7.0f}, {2.5f, 0.25f, 7.0f}, {2.5f, 0.25f, 7.0f}, {2.5f, 0.25f, 7.0f}};
    const Fit f = fit(colours, 4);
    expect_rgb(f.low, 2.5f, 0.25f, 7.0f);
    expect_rgb(f.high, 2.5f, 0.25f, 7.0f);
}

// Four members on even steps along one of the box's four diagonals: the
// fit keeps that diagonal, exchanging the box's green and blue ends so that
// low to high follows the data (red always rises), and converges at once on the
// oriented corners.
TEST(Bc6hLineFit, orientation_follows_the_diagonal_of_the_data)
{
    const struct {
        const char* what;
        float colours[4][3];
        float low[3], high[3];
    } cases[] = {
        {"all rising: no exchange",
         {{0.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f}, {2.0f, 2.0f, 2.0f}, {3.0f, 3.0f, 3.0f}},
         {0.0f, 0.0f, 0.0f},
         {3.0f, 3.0f, 3.0f}},
        {"falling green exchanges green",
         {{0.0f, 3.0f, 0.0f}, {1.0f, 2.0f, 1.0f}, {2.0f, 1.0f, 2.0f}, {3.0f, 0.0f, 3.0f}},
         {0.0f, 3.0f, 0.0f},
         {3.0f, 0.0f, 3.0f}},
        {"falling blue exchanges blue",
         {{0.0f, 0.0f, 3.0f}, {1.0f, 1.0f, 2.0f}, {2.0f, 2.0f, 1.0f}, {3.0f, 3.0f, 0.0f}},
         {0.0f, 0.0f, 3.0f},
         {3.0f, 3.0f, 0.0f}},
        {"falling red exchanges green and blue",
         {{3.0f, 0.0f, 0.0f}, {2.0f, 1.0f, 1.0f}, {1.0f, 2.0f, 2.0f}, {0.0f, 3.0f, 3.0f}},
         {0.0f, 3.0f, 3.0f},
         {3.0f, 0.0f, 0.0f}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Fit f = fit(c.colours, 4);
        expect_rgb(f.low, c.low[0], c.low[1], c.low[2]);
        expect_rgb(f.high, c.high[0], c.high[1], c.high[2]);
    }
}

TEST(Bc6hLineFit, close_colours_come_back_as_oriented_box_corners_without_iterating)
{
    // Squared diagonal 3 * (2^-7)^2, below 1/4096 but far above the smallest
    // normal float; the middle member would move the endpoints if the Newton
    // steps ran.
    const float d = 0.0078125f;
    const float colours[3][3] = {
        {1.0f, 1.0f + d, 1.0f}, {1.0f + 0.3f * d, 1.0f + 0.9f * d, 1.0f + 0.2f * d}, {1.0f + d, 1.0f, 1.0f + d}};
    const Fit f = fit(colours, 3);
    expect_rgb(f.low, 1.0f, 1.0f + d, 1.0f);
    expect_rgb(f.high, 1.0f + d, 1.0f, 1.0f + d);
}

TEST(Bc6hLineFit, points_on_even_steps_between_extremes_converge_at_once)
{
    const float colours[6][3] = {{0.0f, 0.0f, 0.0f},  {3.0f, 6.0f, 1.5f}, {6.0f, 12.0f, 3.0f},
                                 {9.0f, 18.0f, 4.5f}, {3.0f, 6.0f, 1.5f}, {0.0f, 0.0f, 0.0f}};
    const Fit f = fit(colours, 6);
    expect_rgb(f.low, 0.0f, 0.0f, 0.0f);
    expect_rgb(f.high, 9.0f, 18.0f, 4.5f);
}

TEST(Bc6hLineFit, members_bunched_near_one_end_pull_that_endpoint_inwards)
{
    // Three members fall on step 0 and pull low to near their mean; the one
    // member on step 3 is high itself and keeps it in place.
    const float colours[4][3] = {{0.0f, 0.0f, 0.0f}, {0.5f, 0.5f, 0.5f}, {0.6f, 0.6f, 0.6f}, {4.0f, 4.0f, 4.0f}};
    const Fit f = fit(colours, 4);
    EXPECT_GT(f.low.r, 0.0f);
    EXPECT_EQ(f.low.r, f.low.g);
    EXPECT_EQ(f.low.g, f.low.b);
    EXPECT_LT(f.low.r, 0.6f);
    expect_rgb(f.high, 4.0f, 4.0f, 4.0f);
}

TEST(Bc6hLineFit, only_listed_members_count)
{
    float texels[64];
    for (int k = 0; k < 16; ++k) {
        for (int c = 0; c < 4; ++c) texels[k * 4 + c] = 1000.0f + static_cast<float>(k);
    }
    const float colour[3] = {1.0f, 2.0f, 3.0f};
    for (int k : {3, 9, 14}) std::memcpy(texels + k * 4, colour, sizeof colour);
    const uint8_t members[3] = {3, 9, 14};
    FloatRgb low, high;
    fit_line_endpoints(texels, members, 3, &low, &high);
    expect_rgb(low, 1.0f, 2.0f, 3.0f);
    expect_rgb(high, 1.0f, 2.0f, 3.0f);
}

// A member with a non-finite value has a NaN distance along the line, which
// must land on step 0 (never an index outside the four steps): it then
// pulls only low, and with every distance NaN from the second step on, low
// settles on the mean of the finite channels while high keeps the box
// corner. Step 3 instead would have moved high and kept low; any other
// index reads outside the step tables.
TEST(Bc6hLineFit, non_finite_inputs_land_on_the_first_step)
{
    const float nan = __builtin_nanf(""), inf = __builtin_inff();
    const struct {
        float colours[3][3];
        float low[3], high[3];  // NaN where the channel itself turns NaN
    } cases[] = {
        {{{0.0f, 0.0f, 0.0f}, {3.0f, 3.0f, 3.0f}, {nan, 1.0f, 1.0f}},
         {nan, 0x1.555556p+0f, 0x1.555556p+0f},  // 4 / 3, the mean of 0, 3 and 1
         {nan, 3.0f, 3.0f}},
        {{{0.0f, 1.0f, 2.0f}, {nan, 1.0f, 2.0f}, {inf, 4.0f, 8.0f}}, {nan, 2.0f, 4.0f}, {inf, 4.0f, 8.0f}},
    };
    for (const auto& c : cases) {
        const Fit f = fit(c.colours, 3);
        const float got[6] = {f.low.r, f.low.g, f.low.b, f.high.r, f.high.g, f.high.b};
        const float want[6] = {c.low[0], c.low[1], c.low[2], c.high[0], c.high[1], c.high[2]};
        for (int v = 0; v < 6; ++v) {
            if (std::isnan(want[v])) {
                EXPECT_TRUE(std::isnan(got[v])) << "value " << v << ": " << got[v];
            } else {
                EXPECT_EQ(got[v], want[v]) << "value " << v;
            }
        }
    }
}

bool same_bits(float a, float b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Texels of many kinds: wide noise, tight clusters (single colours and the
// close-colour return), points on a line (early convergence), extremes and
// non-finite values.
void random_texels(Random* random, int kind, float texels[64])
{
    const float base = std::exp2(random->range(-20.0f, 15.0f));
    for (int k = 0; k < 16; ++k) {
        const float s = random->range(0.0f, 1.0f);
        for (int c = 0; c < 4; ++c) {
            float v;
            switch (kind) {
            case 0: v = base * random->range(0.0f, 4.0f); break;
            case 1: v = (random->next() % 4 == 0) ? base + random->range(0.0f, 0.001f) : base; break;
            case 2: v = base * (1.0f + 0.01f * static_cast<float>(random->next() % 3)); break;
            case 3: v = base * static_cast<float>(c + 1) * std::floor(s * 4.0f) / 3.0f; break;
            case 4: v = (random->next() & 1) ? 64512.0f : random->range(0.0f, 1e-7f); break;
            default: {
                const uint32_t pick = random->next() % 8;
                v = pick == 0   ? __builtin_nanf("")
                    : pick == 1 ? __builtin_inff()
                    : pick == 2 ? -__builtin_inff()
                                : base * random->range(-1.0f, 1.0f);
                break;
            }
            }
            texels[k * 4 + c] = v;
        }
    }
}

// The plain fit, the reference that the encoder's lane-wise fit must match
// bit for bit.
void reference_fit(const float texels[64], const uint8_t* members, int count, FloatRgb* low_out, FloatRgb* high_out)
{
    float low[3], high[3];
    plain_line_fit(texels, members, count, low, high);
    *low_out = {low[0], low[1], low[2]};
    *high_out = {high[0], high[1], high[2]};
}

void expect_same_fit(const FloatRgb& low, const FloatRgb& high, const FloatRgb& want_low, const FloatRgb& want_high,
                     int trial, int lane)
{
    const float got[6] = {low.r, low.g, low.b, high.r, high.g, high.b};
    const float want[6] = {want_low.r, want_low.g, want_low.b, want_high.r, want_high.g, want_high.b};
    for (int c = 0; c < 6; ++c) {
        ASSERT_TRUE(same_bits(got[c], want[c]) || (std::isnan(got[c]) && std::isnan(want[c])))
            << "trial " << trial << " lane " << lane << " value " << c << ": " << got[c] << " vs " << want[c];
    }
}

TEST(Bc6hLineFit, single_four_and_wide_lane_fits_give_the_bits_of_the_plain_fit)
{
    Random random = {77};
    for (int trial = 0; trial < 20000; ++trial) {
        float texels[64];
        random_texels(&random, trial % 6, texels);
        // Eight member lists of 1..16 members, padded with valid texel
        // numbers up to 16 as the encoder's tables are; every fourth batch
        // of one size, as the encoder mostly makes them.
        uint8_t lists[8][16];
        int count[8];
        const uint8_t* members[8];
        const int size = 1 + static_cast<int>(random.next() % 16);
        for (int i = 0; i < 8; ++i) {
            count[i] = trial % 4 == 0 ? size : 1 + static_cast<int>(random.next() % 16);
            for (int m = 0; m < 16; ++m) lists[i][m] = static_cast<uint8_t>(random.next() % 16);
            members[i] = lists[i];
        }
        FloatRgb low[4], high[4], wide_low[kWideLineFits], wide_high[kWideLineFits];
        fit_line_endpoints4(texels, members, count, low, high);
        fit_line_endpoints_wide(texels, members, count, wide_low, wide_high);
        for (int i = 0; i < kWideLineFits; ++i) {
            FloatRgb want_low, want_high, single_low, single_high;
            reference_fit(texels, lists[i], count[i], &want_low, &want_high);
            fit_line_endpoints(texels, lists[i], count[i], &single_low, &single_high);
            if (i < 4) expect_same_fit(low[i], high[i], want_low, want_high, trial, i);
            expect_same_fit(wide_low[i], wide_high[i], want_low, want_high, trial, i);
            expect_same_fit(single_low, single_high, want_low, want_high, trial, i);
        }
    }
}

}  // namespace
