// Endpoint line fit of the BC6H rough estimate: the box start, the diagonal
// orientation, the early returns and the Newton steps.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "codec/bc6h/bc6h_line_fit.h"
#include "test_random.h"

namespace {

struct Fit {
    FloatRgb x, y;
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
    fit_line_endpoints(texels, members, count, &result.x, &result.y);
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
    expect_rgb(f.x, 2.5f, 0.25f, 7.0f);
    expect_rgb(f.y, 2.5f, 0.25f, 7.0f);
}

// Four members on even steps along one of the box's four diagonals: the
// fit keeps that diagonal, exchanging the box's green and blue ends so that
// X to Y follows the data (red always rises), and converges at once on the
// oriented corners.
TEST(Bc6hLineFit, orientation_follows_the_diagonal_of_the_data)
{
    const struct {
        const char* what;
        float colours[4][3];
        float x[3], y[3];
    } cases[] = {
        {"all rising: no exchange",
         {{0.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f}, {2.0f, 2.0f, 2.0f}, {3.0f, 3.0f, 3.0f}},
         {0.0f, 0.0f, 0.0f}, {3.0f, 3.0f, 3.0f}},
        {"falling green exchanges green",
         {{0.0f, 3.0f, 0.0f}, {1.0f, 2.0f, 1.0f}, {2.0f, 1.0f, 2.0f}, {3.0f, 0.0f, 3.0f}},
         {0.0f, 3.0f, 0.0f}, {3.0f, 0.0f, 3.0f}},
        {"falling blue exchanges blue",
         {{0.0f, 0.0f, 3.0f}, {1.0f, 1.0f, 2.0f}, {2.0f, 2.0f, 1.0f}, {3.0f, 3.0f, 0.0f}},
         {0.0f, 0.0f, 3.0f}, {3.0f, 3.0f, 0.0f}},
        {"falling red exchanges green and blue",
         {{3.0f, 0.0f, 0.0f}, {2.0f, 1.0f, 1.0f}, {1.0f, 2.0f, 2.0f}, {0.0f, 3.0f, 3.0f}},
         {0.0f, 3.0f, 3.0f}, {3.0f, 0.0f, 0.0f}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Fit f = fit(c.colours, 4);
        expect_rgb(f.x, c.x[0], c.x[1], c.x[2]);
        expect_rgb(f.y, c.y[0], c.y[1], c.y[2]);
    }
}

TEST(Bc6hLineFit, close_colours_come_back_as_oriented_box_corners_without_iterating)
{
    // Squared diagonal 3 * (2^-7)^2, below 1/4096 but far above the smallest
    // normal float; the middle member would move the endpoints if the Newton
    // steps ran.
    const float d = 0.0078125f;
    const float colours[3][3] = {{1.0f, 1.0f + d, 1.0f}, {1.0f + 0.3f * d, 1.0f + 0.9f * d, 1.0f + 0.2f * d},
                                 {1.0f + d, 1.0f, 1.0f + d}};
    const Fit f = fit(colours, 3);
    expect_rgb(f.x, 1.0f, 1.0f + d, 1.0f);
    expect_rgb(f.y, 1.0f + d, 1.0f, 1.0f + d);
}

TEST(Bc6hLineFit, points_on_even_steps_between_extremes_converge_at_once)
{
    const float colours[6][3] = {{0.0f, 0.0f, 0.0f}, {3.0f, 6.0f, 1.5f}, {6.0f, 12.0f, 3.0f},
                                 {9.0f, 18.0f, 4.5f}, {3.0f, 6.0f, 1.5f}, {0.0f, 0.0f, 0.0f}};
    const Fit f = fit(colours, 6);
    expect_rgb(f.x, 0.0f, 0.0f, 0.0f);
    expect_rgb(f.y, 9.0f, 18.0f, 4.5f);
}

TEST(Bc6hLineFit, members_bunched_near_one_end_pull_that_endpoint_inwards)
{
    // Three members fall on step 0 and pull X to near their mean; the one
    // member on step 3 is Y itself and keeps it in place.
    const float colours[4][3] = {{0.0f, 0.0f, 0.0f}, {0.5f, 0.5f, 0.5f}, {0.6f, 0.6f, 0.6f}, {4.0f, 4.0f, 4.0f}};
    const Fit f = fit(colours, 4);
    EXPECT_GT(f.x.r, 0.0f);
    EXPECT_EQ(f.x.r, f.x.g);
    EXPECT_EQ(f.x.g, f.x.b);
    EXPECT_LT(f.x.r, 0.6f);
    expect_rgb(f.y, 4.0f, 4.0f, 4.0f);
}

TEST(Bc6hLineFit, only_listed_members_count)
{
    float texels[64];
    for (int k = 0; k < 16; ++k) {
        for (int c = 0; c < 4; ++c) texels[k * 4 + c] = 1000.0f + static_cast<float>(k);
    }
    const float low[3] = {1.0f, 2.0f, 3.0f};
    for (int k : {3, 9, 14}) std::memcpy(texels + k * 4, low, sizeof low);
    const uint8_t members[3] = {3, 9, 14};
    FloatRgb x, y;
    fit_line_endpoints(texels, members, 3, &x, &y);
    expect_rgb(x, 1.0f, 2.0f, 3.0f);
    expect_rgb(y, 1.0f, 2.0f, 3.0f);
}

// A member with a non-finite value has a NaN distance along the line, which
// must land on step 0 (never an index outside the four steps): it then
// pulls only X, and with every distance NaN from the second step on, X
// settles on the mean of the finite channels while Y keeps the box corner.
// Step 3 instead would have moved Y and kept X; any other index reads
// outside the step tables.
TEST(Bc6hLineFit, non_finite_inputs_land_on_the_first_step)
{
    const float nan = __builtin_nanf(""), inf = __builtin_inff();
    const struct {
        float colours[3][3];
        float x[3], y[3];  // NaN where the channel itself turns NaN
    } cases[] = {
        {{{0.0f, 0.0f, 0.0f}, {3.0f, 3.0f, 3.0f}, {nan, 1.0f, 1.0f}},
         {nan, 0x1.555556p+0f, 0x1.555556p+0f},  // 4 / 3, the mean of 0, 3 and 1
         {nan, 3.0f, 3.0f}},
        {{{0.0f, 1.0f, 2.0f}, {nan, 1.0f, 2.0f}, {inf, 4.0f, 8.0f}},
         {nan, 2.0f, 4.0f},
         {inf, 4.0f, 8.0f}},
    };
    for (const auto& c : cases) {
        const Fit f = fit(c.colours, 3);
        const float got[6] = {f.x.r, f.x.g, f.x.b, f.y.r, f.y.g, f.y.b};
        const float want[6] = {c.x[0], c.x[1], c.x[2], c.y[0], c.y[1], c.y[2]};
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
                v = pick == 0 ? __builtin_nanf("") : pick == 1 ? __builtin_inff() : pick == 2 ? -__builtin_inff()
                                                                                  : base * random->range(-1.0f, 1.0f);
                break;
            }
            }
            texels[k * 4 + c] = v;
        }
    }
}

TEST(Bc6hLineFit, four_lane_fit_gives_the_bits_of_four_single_fits)
{
    Random random = {77};
    for (int trial = 0; trial < 20000; ++trial) {
        float texels[64];
        random_texels(&random, trial % 6, texels);
        // Four member lists of 1..16 members, padded with valid texel
        // numbers up to 16 as the encoder's tables are.
        uint8_t lists[4][16];
        int count[4];
        const uint8_t* members[4];
        for (int i = 0; i < 4; ++i) {
            count[i] = 1 + static_cast<int>(random.next() % 16);
            for (int m = 0; m < 16; ++m) lists[i][m] = static_cast<uint8_t>(random.next() % 16);
            members[i] = lists[i];
        }
        FloatRgb x[4], y[4];
        fit_line_endpoints4(texels, members, count, x, y);
        for (int i = 0; i < 4; ++i) {
            FloatRgb ex, ey;
            fit_line_endpoints(texels, lists[i], count[i], &ex, &ey);
            const float got[6] = {x[i].r, x[i].g, x[i].b, y[i].r, y[i].g, y[i].b};
            const float want[6] = {ex.r, ex.g, ex.b, ey.r, ey.g, ey.b};
            for (int c = 0; c < 6; ++c) {
                ASSERT_TRUE(same_bits(got[c], want[c]) || (std::isnan(got[c]) && std::isnan(want[c])))
                    << "trial " << trial << " lane " << i << " value " << c << ": " << got[c] << " vs " << want[c];
            }
        }
    }
}

}  // namespace
