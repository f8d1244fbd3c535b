// The float maths library: every result against a quad-precision evaluation
// (libquadmath, 113 bits) rounded once to float, over sweeps of about a
// million arguments per function. A case fails only when ours differs from
// the correctly rounded value; arguments whose exact value lies within
// 2^-100 (relative) of a float midpoint cannot be decided from the quad
// value and are only counted. Each sweep also counts where the C library's
// own function disagrees with ours, which is the reason the library exists.
// Special values (zeros, infinities, NaN) must match the C library exactly.
#include <gtest/gtest.h>

#include <quadmath.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>

#include "math/float_math.h"
#include "test_random.h"

namespace {

float float_from_bits(uint32_t bits)
{
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

uint32_t bits_of(float f)
{
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

bool same_float(float a, float b)
{
    return (std::isnan(a) && std::isnan(b)) || bits_of(a) == bits_of(b);
}

// The float nearest to v; false when v lies so close to the midpoint between
// two floats that the quad evaluation's own error could be on either side.
bool correctly_rounded(__float128 v, float* out)
{
    const float f = static_cast<float>(v);
    *out = f;
    if (std::isinf(f) || std::isnan(f)) return true;
    const uint32_t bits = bits_of(f);
    const float neighbours[] = {float_from_bits(bits - 1), float_from_bits(bits + 1)};
    for (float n : neighbours) {
        if (std::isinf(n) || std::isnan(n)) continue;
        const __float128 midpoint = (static_cast<__float128>(f) + static_cast<__float128>(n)) / 2;
        if (fabsq(v - midpoint) <= fabsq(v) * static_cast<__float128>(0x1p-100)) return false;
    }
    return true;
}

struct Tally {
    uint64_t checked = 0;
    uint64_t undecided = 0;
    uint64_t wrong = 0;
    uint64_t libc_differs = 0;
};

using Ours1 = float (*)(float);
using Quad1 = __float128 (*)(__float128);
using Libc1 = float (*)(float);

void check_one(Tally* tally, const char* name, float x, float ours, __float128 exact, float libc)
{
    tally->checked += 1;
    if (!same_float(ours, libc)) tally->libc_differs += 1;
    float expected;
    if (!correctly_rounded(exact, &expected)) {
        tally->undecided += 1;
        return;
    }
    if (same_float(ours, expected)) return;
    if (tally->wrong++ < 5) {
        ADD_FAILURE() << name << "(" << std::hexfloat << x << ") = " << ours << ", correctly rounded " << expected;
    }
}

void report(const char* what, const Tally& tally)
{
    std::printf("%-34s %8llu arguments, %llu wrong, %llu undecided, C library differs on %llu\n", what,
                static_cast<unsigned long long>(tally.checked), static_cast<unsigned long long>(tally.wrong),
                static_cast<unsigned long long>(tally.undecided), static_cast<unsigned long long>(tally.libc_differs));
    EXPECT_EQ(tally.wrong, 0u) << what;
}

// Every float whose bit pattern lies in [first, last], stepping by stride.
void sweep_bits(const char* what, Ours1 ours, Quad1 quad, Libc1 libc, uint32_t first, uint32_t last, uint32_t stride)
{
    Tally tally;
    for (uint64_t bits = first; bits <= last; bits += stride) {
        const float x = float_from_bits(static_cast<uint32_t>(bits));
        check_one(&tally, what, x, ours(x), quad(x), libc(x));
    }
    report(what, tally);
}

float libc_log2f(float x)
{
    return log2f(x);
}
float libc_sinf(float x)
{
    return sinf(x);
}
float libc_cosf(float x)
{
    return cosf(x);
}
float libc_acosf(float x)
{
    return acosf(x);
}

constexpr uint32_t kOne = 0x3F800000u;
constexpr uint32_t kLargestFinite = 0x7F7FFFFFu;
constexpr uint32_t kNegative = 0x80000000u;

TEST(FloatMath, log2f_is_correctly_rounded)
{
    sweep_bits("log2f, every positive float / 4099", cr_log2f, log2q, libc_log2f, 1, kLargestFinite, 4099);
    sweep_bits("log2f, [0.5, 2) / 17", cr_log2f, log2q, libc_log2f, kOne - (1u << 23), kOne + (1u << 23) - 1, 17);
}

TEST(FloatMath, sinf_and_cosf_are_correctly_rounded)
{
    // [0, 2 pi] is where the prefilter uses them; the whole range checks
    // both argument reductions.
    const uint32_t two_pi = bits_of(6.2831855f);
    sweep_bits("sinf, [0, 2 pi] / 1087", cr_sinf, sinq, libc_sinf, 0, two_pi, 1087);
    sweep_bits("cosf, [0, 2 pi] / 1087", cr_cosf, cosq, libc_cosf, 0, two_pi, 1087);
    sweep_bits("sinf, every float / 16411", cr_sinf, sinq, libc_sinf, 0, kNegative | kLargestFinite, 16411);
    sweep_bits("cosf, every float / 16411", cr_cosf, cosq, libc_cosf, 0, kNegative | kLargestFinite, 16411);
}

TEST(FloatMath, acosf_is_correctly_rounded)
{
    sweep_bits("acosf, [0, 1] / 1063", cr_acosf, acosq, libc_acosf, 0, kOne, 1063);
    sweep_bits("acosf, [-1, 0) / 1063", cr_acosf, acosq, libc_acosf, kNegative, kNegative | kOne, 1063);
}

TEST(FloatMath, atan2f_is_correctly_rounded)
{
    Random random{20260516};
    Tally directions;
    Tally anywhere;
    for (int i = 0; i < 500000; ++i) {
        // Directions as the cube-map sampling makes them ...
        const float y = random.range(-1.0f, 1.0f);
        const float x = random.range(-1.0f, 1.0f);
        check_one(&directions, "atan2f", y, cr_atan2f(y, x), atan2q(y, x), atan2f(y, x));
        // ... and any two finite floats, for the huge and tiny ratios.
        const float a = float_from_bits(random.next() % kLargestFinite | (random.next() & kNegative));
        const float b = float_from_bits(random.next() % kLargestFinite | (random.next() & kNegative));
        check_one(&anywhere, "atan2f", a, cr_atan2f(a, b), atan2q(a, b), atan2f(a, b));
    }
    report("atan2f, directions in [-1, 1]^2", directions);
    report("atan2f, any two finite floats", anywhere);
}

TEST(FloatMath, acosf_and_atan2f_are_correctly_rounded_where_the_double_evaluation_is_undecided)
{
    // Arguments whose double evaluation lies too near a float midpoint to be
    // rounded from it (about one in 10^5-10^6), so the slower path decides.
    const float acos_cases[] = {0x1.00f8fap-1f, 0x1.02d204p-1f, 0x1.19e62ap-1f,
                                0x1.1b21e6p-1f, -0x1.00c66p-1f, -0x1.0433ecp-1f};
    Tally acos_tally;
    for (float x : acos_cases) check_one(&acos_tally, "acosf", x, cr_acosf(x), acosq(x), acosf(x));
    report("acosf, undecided in double", acos_tally);
    const struct {
        float y, x;
    } atan2_cases[] = {
        {0x1.483fe8p-21f, 0x1.adf904p-17f}, {0x1.199924p-110f, -0x1.08044cp-85f}, {0x1.4692c2p-63f, 0x1.20790ep-82f},
        {0x1.829f04p-10f, 0x1.2868bep-30f}, {0x1.4a8184p-31f, 0x1.608196p-57f},   {0x1.88cfacp-50f, 0x1.b4f90ep-16f},
    };
    Tally atan2_tally;
    for (const auto& c : atan2_cases) {
        check_one(&atan2_tally, "atan2f", c.y, cr_atan2f(c.y, c.x), atan2q(c.y, c.x), atan2f(c.y, c.x));
    }
    report("atan2f, undecided in double", atan2_tally);
    EXPECT_EQ(acos_tally.undecided + atan2_tally.undecided, 0u) << "cases the quad value cannot decide";
}

TEST(FloatMath, powf_is_correctly_rounded)
{
    // The exponents of the sRGB curves and the cube-map texel weight, over
    // every float of their argument ranges (stepped), then random pairs.
    const struct {
        const char* what;
        float y;
        uint32_t first, last, stride;
    } sweeps[] = {
        {"powf(x, 2.4), x in [0.04, 1] / 37", 2.4f, bits_of(0.04f), kOne, 37},
        {"powf(x, 0.41666666), x in [0.003, 1] / 67", 0.41666666f, bits_of(0.003f), kOne, 67},
        {"powf(x, 1.5), x in [1, 3] / 11", 1.5f, kOne, bits_of(3.0f), 11},
    };
    for (const auto& s : sweeps) {
        Tally tally;
        for (uint64_t bits = s.first; bits <= s.last; bits += s.stride) {
            const float x = float_from_bits(static_cast<uint32_t>(bits));
            check_one(&tally, "powf", x, cr_powf(x, s.y), powq(x, s.y), powf(x, s.y));
        }
        report(s.what, tally);
    }
    Random random{77};
    Tally tally;
    for (int i = 0; i < 400000; ++i) {
        const float x = float_from_bits((random.next() % 0x7F000000u) | (i % 8 == 0 ? kNegative : 0));
        float y = random.range(-40.0f, 40.0f);
        if (x < 0.0f) y = std::nearbyint(y);
        check_one(&tally, "powf", x, cr_powf(x, y), powq(x, y), powf(x, y));
    }
    report("powf, random x and y in [-40, 40]", tally);
}

TEST(FloatMath, powf_rounds_exact_halfway_results_to_even)
{
    // Results exactly halfway between two floats: the exact power of a float
    // with few bits.
    const float a = 1.0f + 0x1p-8f;  // a^3 = 1 + 3 2^-8 + 3 2^-16 + 2^-24
    const struct {
        float x, y;
    } cases[] = {
        {a * a, 1.5f}, {a, 3.0f}, {11.0f, 7.0f}, {1.0f + 0x1p-12f, 2.0f}, {0x1p-75f, 2.0f}, {29.0f * 29.0f, 2.5f},
    };
    for (const auto& c : cases) {
        float expected;
        const __float128 exact = powq(c.x, c.y);
        ASSERT_FALSE(correctly_rounded(exact, &expected)) << "not a halfway case: " << c.x << "^" << c.y;
        expected = static_cast<float>(exact);  // quad holds the exact midpoint: ties to even
        EXPECT_TRUE(same_float(cr_powf(c.x, c.y), expected)) << std::hexfloat << c.x << "^" << c.y;
    }
}

TEST(FloatMath, special_values_match_the_c_library)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float specials[] = {0.0f, -0.0f, inf, -inf, nan};
    for (float x : specials) {
        EXPECT_TRUE(same_float(cr_log2f(x), log2f(x))) << "log2f " << x;
        EXPECT_TRUE(same_float(cr_sinf(x), sinf(x))) << "sinf " << x;
        EXPECT_TRUE(same_float(cr_cosf(x), cosf(x))) << "cosf " << x;
    }
    const float acos_specials[] = {1.0f, -1.0f, 1.5f, -2.0f, inf, -inf, nan, 0.0f, -0.0f};
    for (float x : acos_specials) EXPECT_TRUE(same_float(cr_acosf(x), acosf(x))) << "acosf " << x;
    EXPECT_TRUE(std::isnan(cr_log2f(-1.0f)));

    // Every pair where pow and atan2 have a rule of their own.
    const float values[] = {0.0f, -0.0f, 1.0f, -1.0f, 0.5f, -0.5f, 2.0f, -2.0f, 3.0f, -3.0f, 2.5f, inf, -inf, nan};
    for (float x : values) {
        for (float y : values) {
            const bool pow_rule = x == 0.0f || y == 0.0f || std::isinf(x) || std::isinf(y) || std::isnan(x) ||
                                  std::isnan(y) || x == 1.0f || (x < 0.0f && y != std::nearbyint(y));
            if (pow_rule) {
                EXPECT_TRUE(same_float(cr_powf(x, y), powf(x, y))) << "powf " << x << " " << y;
            }
            const bool atan2_rule =
                x == 0.0f || y == 0.0f || std::isinf(x) || std::isinf(y) || std::isnan(x) || std::isnan(y);
            if (atan2_rule) {
                EXPECT_TRUE(same_float(cr_atan2f(y, x), atan2f(y, x))) << "atan2f " << y << " " << x;
            }
        }
    }
}

}  // namespace
