// The vector layer against plain scalar code: every operation on tables of
// values that include NaNs, infinities, denormals, signed zeros and the
// edges of the integer conversions, each value in every lane position. The
// same tests run against whichever backend the build picked, so the scalar
// build and the SSE2 build are held to the same results.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "simd/simd.h"
#include "simd_values.h"

namespace {

// The shared edge values feed most tests here in the same way: for_pairs() spreads them over the
// lanes, make() packs four into a vector, the operation runs, lanes() unpacks the result, and each
// lane is compared with a scalar expression. Comparisons mostly look at bits, because == would
// miss a wrong zero sign and reject a NaN that is right.
const std::vector<float>& float_table()
{
    return simd_edge_floats();
}

// The integer counterpart, used for arithmetic, shifts, selects and conversions to float.
const std::vector<int32_t>& int_table()
{
    return simd_edge_ints();
}

// Results of arithmetic: the same bits, or both NaN (a produced NaN's
// payload is not part of the layer's promise).
bool same_value(float got, float want)
{
    // Comparing bits keeps the two zeros apart: 0.0f and -0.0f are equal under == but fail here.
    // The second half lets any NaN stand for any other.
    return simd_value_bits(got) == simd_value_bits(want) || (std::isnan(got) && std::isnan(want));
}

// Every ordered pair (a, b) of the table, four pairs to a vector, so each
// value meets each other in every lane position.
template <typename T, typename Check>
void for_pairs(const std::vector<T>& table, Check check)
{
    // A table of k values gives k * k pairs, among them each value paired with itself.
    std::vector<std::pair<T, T>> pairs;
    for (T a : table) {
        for (T b : table) pairs.push_back({a, b});
    }
    // Shifted copies put every pair in every lane.
    const size_t n = pairs.size();
    // Take pair 5. With shift 0 it lands in lane 1 of the vector at p = 4, with shift 1 in lane 0
    // of the same vector, and with shifts 2 and 3 in lanes 3 and 2 of the vector at p = 0.
    for (size_t shift = 0; shift < 4; ++shift) {
        for (size_t p = 0; p < n; p += 4) {
            T a[4], b[4];
            for (size_t i = 0; i < 4; ++i) {
                // The remainder wraps past the end, so the last vector is full even when n is no
                // multiple of 4. With n = 9 and shift 0, the vector at p = 8 holds pairs 8, 0, 1
                // and 2.
                const auto& pair = pairs[(p + i + shift) % n];
                a[i] = pair.first;
                b[i] = pair.second;
            }
            // An ASSERT inside the check returns from that one call; the loop goes on with the
            // next vector, so one fault can print many failures.
            check(a, b);
        }
    }
}

// Overloaded for floats and integers, so the checks read the same for both. Element 0 goes to lane
// 0.
vfloat4 make(const float v[4])
{
    return vfloat4(v[0], v[1], v[2], v[3]);
}

vint4 make(const int32_t v[4])
{
    return vint4(v[0], v[1], v[2], v[3]);
}

// Uses the unaligned store because the callers pass ordinary local arrays, which need not start on
// a 16-byte boundary.
void lanes(vfloat4 v, float out[4])
{
    storeu(v, out);
}

void lanes(vint4 v, int32_t out[4])
{
    storeu(v, out);
}

// mask_bits() packs lane i into bit i, the same numbering that mask_of() takes.
bool lane_set(vmask4 m, int i)
{
    return (mask_bits(m) >> i) & 1;
}

// A mask whose lane i is bit i of pattern.
vmask4 mask_of(int pattern)
{
    // Chosen lanes hold -1 and the rest 0, and the comparison with -1 turns that into a mask.
    // Pattern 5 gives -1, 0, -1, 0, so lanes 0 and 2 are set. Bits above the lowest four are
    // ignored.
    return vint4((pattern & 1) ? -1 : 0, (pattern & 2) ? -1 : 0, (pattern & 4) ? -1 : 0, (pattern & 8) ? -1 : 0) ==
           vint4(-1);
}

TEST(Simd, backend_is_the_one_the_build_asked_for)
{
#if defined(TAVROLE_SIMD_SCALAR)
    // Catches a build whose backend switch did not reach the header, in which case the remaining
    // tests would pass while exercising the wrong backend.
    EXPECT_STREQ(kSimdBackend, "scalar");
#else
    EXPECT_STREQ(kSimdBackend, "sse2");
#endif
}

TEST(Simd, arithmetic_matches_single_precision_operations)
{
    // Pairs the vector form with the scalar form of one operation. Lambdas without captures
    // convert to plain function pointers, which is why the table can hold them.
    struct Case {
        const char* name;
        vfloat4 (*vector)(vfloat4, vfloat4);
        float (*scalar)(float, float);
    };
    const Case cases[] = {
        {"add", [](vfloat4 a, vfloat4 b) { return a + b; }, [](float a, float b) { return a + b; }},
        {"sub", [](vfloat4 a, vfloat4 b) { return a - b; }, [](float a, float b) { return a - b; }},
        {"mul", [](vfloat4 a, vfloat4 b) { return a * b; }, [](float a, float b) { return a * b; }},
        {"div", [](vfloat4 a, vfloat4 b) { return a / b; }, [](float a, float b) { return a / b; }},
    };
    for (const Case& c : cases) {
        for_pairs(float_table(), [&](const float a[4], const float b[4]) {
            float got[4];
            lanes(c.vector(make(a), make(b)), got);
            for (int i = 0; i < 4; ++i) {
                // The volatile copies are read at run time as floats, so the expected value comes
                // from a real single-precision operation and not from one folded by the compiler.
                const volatile float x = a[i], y = b[i];
                // Cases such as 0 / 0 or infinity minus infinity give a NaN whose sign and payload
                // may differ, so this goes through same_value().
                ASSERT_TRUE(same_value(got[i], c.scalar(x, y)))
                    << c.name << " " << a[i] << ", " << b[i] << " lane " << i << ": " << got[i];
            }
        });
    }
}

TEST(Simd, min_and_max_return_the_second_operand_unless_the_first_is_strictly_beyond)
{
    for_pairs(float_table(), [](const float a[4], const float b[4]) {
        float lo[4], hi[4];
        lanes(min(make(a), make(b)), lo);
        lanes(max(make(a), make(b)), hi);
        for (int i = 0; i < 4; ++i) {
            // Any comparison with a NaN is false, so this expression falls through to the second
            // operand. Checking bits also demands that the kept NaN arrives unaltered and that a
            // zero has the right sign.
            ASSERT_EQ(simd_value_bits(lo[i]), simd_value_bits(a[i] < b[i] ? a[i] : b[i]))
                << "min " << a[i] << ", " << b[i];
            ASSERT_EQ(simd_value_bits(hi[i]), simd_value_bits(a[i] > b[i] ? a[i] : b[i]))
                << "max " << a[i] << ", " << b[i];
        }
    });
    // The rules spelled out: a NaN anywhere gives the second operand, and of
    // two zeros the second is kept.
    const float nan = simd_value_from_bits(0x7FC00000u);
    // NaN < 2 is false, which yields 2. With the operands swapped, 2 < NaN is false as well and
    // yields the NaN, so min and max do not commute and callers may not exchange their arguments.
    EXPECT_EQ(simd_value_bits(min(vfloat4(nan), vfloat4(2.0f)).lane<0>()), simd_value_bits(2.0f));
    EXPECT_TRUE(std::isnan(min(vfloat4(2.0f), vfloat4(nan)).lane<0>()));
    EXPECT_EQ(simd_value_bits(max(vfloat4(nan), vfloat4(-2.0f)).lane<0>()), simd_value_bits(-2.0f));
    EXPECT_EQ(simd_value_bits(min(vfloat4(0.0f), vfloat4(-0.0f)).lane<0>()), simd_value_bits(-0.0f));
    EXPECT_EQ(simd_value_bits(max(vfloat4(-0.0f), vfloat4(0.0f)).lane<0>()), simd_value_bits(0.0f));
}

TEST(Simd, sign_operations_and_square_root)
{
    // The second operand is unused; going through for_pairs() still places each value in each
    // lane.
    for_pairs(float_table(), [](const float a[4], const float[4]) {
        float negated[4], absolute[4], root[4];
        lanes(-make(a), negated);
        lanes(abs(make(a)), absolute);
        lanes(sqrt(make(a)), root);
        for (int i = 0; i < 4; ++i) {
            // Negation flips the top bit and nothing else, for NaNs and zeros too. Computing 0 - x
            // would fail here, since it turns +0 into +0 and not into -0.
            ASSERT_EQ(simd_value_bits(negated[i]), simd_value_bits(a[i]) ^ 0x80000000u) << a[i];
            // The absolute value clears the sign bit even when the value is a NaN.
            ASSERT_EQ(simd_value_bits(absolute[i]), simd_value_bits(a[i]) & 0x7FFFFFFFu) << a[i];
            const volatile float x = a[i];
            // The root of a negative number is a NaN with no promised bits, while the root of -0
            // must be -0, which the bit comparison in same_value() enforces.
            ASSERT_TRUE(same_value(root[i], std::sqrt(static_cast<float>(x)))) << a[i];
        }
    });
}

TEST(Simd, float_comparisons_are_ieee_with_nan_unordered)
{
    struct Case {
        const char* name;
        vmask4 (*vector)(vfloat4, vfloat4);
        bool (*scalar)(float, float);
    };
    // With a NaN on either side, != is true and the other five comparisons are false. The is_nan
    // row looks at its first operand alone.
    const Case cases[] = {
        {"<", [](vfloat4 a, vfloat4 b) { return a < b; }, [](float a, float b) { return a < b; }},
        {"<=", [](vfloat4 a, vfloat4 b) { return a <= b; }, [](float a, float b) { return a <= b; }},
        {">", [](vfloat4 a, vfloat4 b) { return a > b; }, [](float a, float b) { return a > b; }},
        {">=", [](vfloat4 a, vfloat4 b) { return a >= b; }, [](float a, float b) { return a >= b; }},
        {"==", [](vfloat4 a, vfloat4 b) { return a == b; }, [](float a, float b) { return a == b; }},
        {"!=", [](vfloat4 a, vfloat4 b) { return a != b; }, [](float a, float b) { return a != b; }},
        {"is_nan", [](vfloat4 a, vfloat4) { return is_nan(a); }, [](float a, float) { return std::isnan(a); }},
    };
    for (const Case& c : cases) {
        for_pairs(float_table(), [&](const float a[4], const float b[4]) {
            const vmask4 m = c.vector(make(a), make(b));
            // The lane number is a template argument, so the four reads are written out and not
            // looped.
            const int32_t as_int[4] = {mask_as_int(m).lane<0>(), mask_as_int(m).lane<1>(), mask_as_int(m).lane<2>(),
                                       mask_as_int(m).lane<3>()};
            for (int i = 0; i < 4; ++i) {
                const bool want = c.scalar(a[i], b[i]);
                ASSERT_EQ(lane_set(m, i), want) << a[i] << " " << c.name << " " << b[i];
                // As an integer a set lane is -1, all bits one, and not 1; that is what lets it
                // serve as a bit mask.
                ASSERT_EQ(as_int[i], want ? -1 : 0) << a[i] << " " << c.name << " " << b[i];
            }
        });
    }
}

TEST(Simd, selects_keep_the_chosen_bits)
{
    // The 16 patterns are all the ways to set four lanes, so a select that mixes up lanes cannot
    // pass.
    for (int pattern = 0; pattern < 16; ++pattern) {
        const vmask4 m = mask_of(pattern);
        for_pairs(float_table(), [&](const float a[4], const float b[4]) {
            float chosen[4], kept[4], poisoned[4];
            lanes(select(m, make(a), make(b)), chosen);
            lanes(keep_where(m, make(a)), kept);
            lanes(nan_where(m, make(a)), poisoned);
            for (int i = 0; i < 4; ++i) {
                const bool set = (pattern >> i) & 1;
                // A select moves bits and does no arithmetic, so a NaN payload or the sign of a
                // zero must survive it.
                ASSERT_EQ(simd_value_bits(chosen[i]), simd_value_bits(set ? a[i] : b[i]));
                // Lanes that are not kept become +0, with all bits clear.
                ASSERT_EQ(simd_value_bits(kept[i]), set ? simd_value_bits(a[i]) : 0u);
                // Poisoned lanes have all 32 bits set, which reads as a NaN: the exponent is all
                // ones and the fraction is not zero.
                ASSERT_EQ(simd_value_bits(poisoned[i]), set ? 0xFFFFFFFFu : simd_value_bits(a[i]));
            }
        });
        for_pairs(int_table(), [&](const int32_t a[4], const int32_t b[4]) {
            int32_t chosen[4];
            lanes(select(m, make(a), make(b)), chosen);
            for (int i = 0; i < 4; ++i) ASSERT_EQ(chosen[i], ((pattern >> i) & 1) ? a[i] : b[i]);
        });
    }
}

TEST(Simd, masks_combine_lane_by_lane)
{
    for (int p = 0; p < 16; ++p) {
        for (int q = 0; q < 16; ++q) {
            const vmask4 a = mask_of(p), b = mask_of(q);
            EXPECT_EQ(mask_bits(a), p);
            EXPECT_EQ(mask_bits(a & b), p & q);
            EXPECT_EQ(mask_bits(a | b), p | q);
            EXPECT_EQ(mask_bits(a ^ b), p ^ q);
            // The complement of an int also sets the bits above the four lanes, so it is cut back:
            // for p = 5 the result is 10.
            EXPECT_EQ(mask_bits(~a), ~p & 0xF);
            // The second operand is the one that is inverted: with p = 6 and q = 3 the result is 6
            // & ~3 = 4. The SSE instruction of a similar name inverts its first operand, so the
            // order matters when changing a backend.
            EXPECT_EQ(mask_bits(and_not(a, b)), p & ~q & 0xF);
            EXPECT_EQ(any(a), p != 0);
            EXPECT_EQ(all(a), p == 0xF);
        }
    }
    // A mask made from one bool sets all four lanes alike.
    EXPECT_EQ(mask_bits(vmask4(true)), 0xF);
    EXPECT_EQ(mask_bits(vmask4(false)), 0);
}

TEST(Simd, integer_arithmetic_wraps_and_compares_signed)
{
    for_pairs(int_table(), [](const int32_t a[4], const int32_t b[4]) {
        const vint4 va = make(a), vb = make(b);
        int32_t sum[4], difference[4], conjunction[4], disjunction[4], exclusive[4], lo[4], hi[4];
        lanes(va + vb, sum);
        lanes(va - vb, difference);
        lanes(va & vb, conjunction);
        lanes(va | vb, disjunction);
        lanes(va ^ vb, exclusive);
        lanes(min(va, vb), lo);
        lanes(max(va, vb), hi);
        const vmask4 equal = va == vb, less = va<vb, greater = va> vb;
        for (int i = 0; i < 4; ++i) {
            // Signed overflow is undefined in C++, so the expected sums are formed unsigned, where
            // they wrap. INT32_MAX + 1 becomes 0x80000000, which is INT32_MIN again after the
            // cast.
            const uint32_t ua = static_cast<uint32_t>(a[i]), ub = static_cast<uint32_t>(b[i]);
            ASSERT_EQ(sum[i], static_cast<int32_t>(ua + ub));
            ASSERT_EQ(difference[i], static_cast<int32_t>(ua - ub));
            ASSERT_EQ(conjunction[i], a[i] & b[i]);
            ASSERT_EQ(disjunction[i], a[i] | b[i]);
            ASSERT_EQ(exclusive[i], a[i] ^ b[i]);
            // These comparisons are signed, so -1 is smaller than 1; an unsigned minimum would
            // pick the 1.
            ASSERT_EQ(lo[i], a[i] < b[i] ? a[i] : b[i]);
            ASSERT_EQ(hi[i], a[i] > b[i] ? a[i] : b[i]);
            ASSERT_EQ(lane_set(equal, i), a[i] == b[i]);
            ASSERT_EQ(lane_set(less, i), a[i] < b[i]);
            ASSERT_EQ(lane_set(greater, i), a[i] > b[i]);
        }
    });
}

// The count is a template argument because the shifts take it at compile time. It must stay within
// 0 to 31, since the scalar shifts of a 32-bit value are undefined beyond that.
template <int n>
void check_shifts(const int32_t a[4])
{
    int32_t left[4], arithmetic[4], logical[4];
    lanes(shift_left<n>(make(a)), left);
    lanes(shift_right<n>(make(a)), arithmetic);
    lanes(shift_right_logical<n>(make(a)), logical);
    for (int i = 0; i < 4; ++i) {
        // Working unsigned keeps the reference well defined. For a negative value the arithmetic
        // shift is built by inverting, shifting in zeros and inverting back: -8 by 1 has ~u = 7, 7
        // >> 1 = 3, and ~3 = -4.
        const uint32_t u = static_cast<uint32_t>(a[i]);
        ASSERT_EQ(left[i], static_cast<int32_t>(u << n)) << a[i] << " << " << n;
        // Right shifts of negative values: arithmetic keeps the sign.
        ASSERT_EQ(arithmetic[i], a[i] < 0 ? static_cast<int32_t>(~(~u >> n)) : static_cast<int32_t>(u >> n))
            << a[i] << " >> " << n;
        ASSERT_EQ(logical[i], static_cast<int32_t>(u >> n)) << a[i] << " >>> " << n;
    }
}

TEST(Simd, integer_shifts_by_constants)
{
    for_pairs(int_table(), [](const int32_t a[4], const int32_t[4]) {
        // A shift by 0 must leave the value alone.
        check_shifts<0>(a);
        check_shifts<1>(a);
        check_shifts<6>(a);
        check_shifts<16>(a);
        // The largest count leaves just the sign bit of a right shift: the logical form gives 0 or
        // 1, the arithmetic one 0 or -1.
        check_shifts<31>(a);
    });
}

// Scalar model of both conversions, also used for the one-lane types. Rounding is selected by the
// flag; otherwise the fraction is dropped.
int32_t reference_conversion(float v, bool round)
{
    // The range is tested before the cast because casting a NaN or an out-of-range float is
    // undefined. The bounds are not symmetric: -2147483648 fits an int32_t, while 2147483648 does
    // not.
    if (std::isnan(v) || v >= 2147483648.0f || v < -2147483648.0f) return INT32_MIN;
    // nearbyint follows the current rounding mode, by default to nearest with ties to even, so 2.5
    // gives 2. std::round would give 3 and disagree with the vector layer.
    const float whole = round ? std::nearbyint(v) : std::trunc(v);
    if (whole >= 2147483648.0f) return INT32_MIN;
    return static_cast<int32_t>(whole);
}

TEST(Simd, float_to_int_conversions_follow_the_sse2_rules)
{
    for_pairs(float_table(), [](const float a[4], const float[4]) {
        int32_t truncated[4], rounded[4], same_bits[4];
        lanes(truncate_to_int(make(a)), truncated);
        lanes(round_to_int(make(a)), rounded);
        lanes(float_as_int(make(a)), same_bits);
        for (int i = 0; i < 4; ++i) {
            ASSERT_EQ(truncated[i], reference_conversion(a[i], false)) << a[i];
            ASSERT_EQ(rounded[i], reference_conversion(a[i], true)) << a[i];
            // This one is no conversion: the bits of the float are taken over as they are.
            ASSERT_EQ(static_cast<uint32_t>(same_bits[i]), simd_value_bits(a[i]));
        }
    });
    // The rules spelled out: ties to even, truncation toward zero, and
    // "integer indefinite" for NaN and everything outside the range.
    struct Case {
        float in;
        int32_t truncated, rounded;
    };
    // The value just below one half catches rounding done as "add 0.5 and truncate", because the
    // sum rounds up to 1.0 in single precision. 2147483520 is the largest float below 2^31 and
    // must still convert. INT32_MIN is ambiguous as a result: it is the true answer for
    // -2147483648 and the marker for values that do not fit.
    const Case cases[] = {
        {2.5f, 2, 2},
        {3.5f, 3, 4},
        {-2.5f, -2, -2},
        {-0.5f, 0, 0},
        {0.49999997f, 0, 0},
        {-1.75f, -1, -2},
        {1e-40f, 0, 0},
        {-0.0f, 0, 0},
        {2147483520.0f, 2147483520, 2147483520},
        {-2147483648.0f, INT32_MIN, INT32_MIN},
        {2147483648.0f, INT32_MIN, INT32_MIN},
        {INFINITY, INT32_MIN, INT32_MIN},
        {-INFINITY, INT32_MIN, INT32_MIN},
        {simd_value_from_bits(0x7FC00000u), INT32_MIN, INT32_MIN},
    };
    for (const Case& c : cases) {
        // The constructor with one argument fills all lanes, so any lane can be read; the two
        // checks use different ones.
        EXPECT_EQ(truncate_to_int(vfloat4(c.in)).lane<2>(), c.truncated) << c.in;
        EXPECT_EQ(round_to_int(vfloat4(c.in)).lane<1>(), c.rounded) << c.in;
    }
}

TEST(Simd, int_to_float_rounds_to_nearest_even)
{
    for_pairs(int_table(), [](const int32_t a[4], const int32_t[4]) {
        float converted[4], same_bits[4];
        lanes(int_to_float(make(a)), converted);
        lanes(int_as_float(make(a)), same_bits);
        for (int i = 0; i < 4; ++i) {
            // As with the float arithmetic, volatile makes the scalar conversion happen at run
            // time.
            const volatile int32_t v = a[i];
            ASSERT_EQ(simd_value_bits(converted[i]), simd_value_bits(static_cast<float>(v))) << a[i];
            ASSERT_EQ(simd_value_bits(same_bits[i]), static_cast<uint32_t>(a[i]));
        }
    });
    EXPECT_EQ(int_to_float(vint4(16777217)).lane<0>(), 16777216.0f);
    EXPECT_EQ(int_to_float(vint4(16777219)).lane<3>(), 16777220.0f);
}

TEST(Simd, denormals_are_neither_flushed_nor_read_as_zero)
{
    // The smallest positive denormal. Doubling it must give the next bit pattern, 2; a mode that
    // flushes small results or reads small inputs as zero would give 0.
    const float tiny = simd_value_from_bits(0x00000001u);
    EXPECT_EQ(simd_value_bits((vfloat4(tiny) + vfloat4(tiny)).lane<0>()), 0x00000002u);
    // Here both inputs are normal and only the result is denormal, so this isolates flushing of
    // results: half of 2^-126 is 2^-127.
    EXPECT_EQ(simd_value_bits((vfloat4(FLT_MIN) * vfloat4(0.5f)).lane<0>()), 0x00400000u);
    // No arithmetic result is involved, so this fails only if the comparison reads the denormal as
    // zero.
    EXPECT_TRUE(any(vfloat4(tiny) > vfloat4::zero()));
}

TEST(Simd, loads_stores_and_lanes)
{
    // load() and store() need 16-byte alignment, which alignas supplies. Addresses such as f + 1
    // or out + 3 are off that boundary and must use loadu() and storeu().
    alignas(16) float f[8] = {1.0f, -2.0f, 3.5f, -0.0f, 5.0f, 6.0f, 7.0f, 8.0f};
    alignas(16) int32_t n[8] = {1, -2, 3, INT32_MIN, 5, 6, 7, 8};
    const vfloat4 a = vfloat4::load(f), b = vfloat4::loadu(f + 1);
    EXPECT_EQ(a.lane<0>(), 1.0f);
    EXPECT_EQ(a.lane<2>(), 3.5f);
    EXPECT_EQ(simd_value_bits(a.lane<3>()), simd_value_bits(-0.0f));
    EXPECT_EQ(b.lane<0>(), -2.0f);
    EXPECT_EQ(b.lane<3>(), 5.0f);
    alignas(16) float out[8] = {};
    store(b, out);
    // Overlaps the previous store by one element, so the order counts: out[3] first holds 5 from b
    // and is then replaced by 1 from a. out[7] is never written and stays 0.
    storeu(a, out + 3);
    const float want[8] = {-2.0f, 3.5f, -0.0f, 1.0f, -2.0f, 3.5f, -0.0f, 0.0f};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(simd_value_bits(out[i]), simd_value_bits(want[i])) << i;

    const vint4 c = vint4::load(n), d = vint4::loadu(n + 3);
    EXPECT_EQ(c.lane<1>(), -2);
    EXPECT_EQ(d.lane<0>(), INT32_MIN);
    EXPECT_EQ(d.lane<3>(), 7);
    alignas(16) int32_t ints[8] = {};
    store(c, ints + 4);
    // The same overlap the other way round: this writes elements 1 to 4, and its 7 replaces the 1
    // that the aligned store put in ints[4]. ints[0] is untouched.
    storeu(d, ints + 1);
    const int32_t want_ints[8] = {0, INT32_MIN, 5, 6, 7, -2, 3, INT32_MIN};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(ints[i], want_ints[i]) << i;

    const uint8_t bytes[6] = {0, 255, 128, 7, 1, 2};
    // Reads four bytes from an address with no alignment and widens them without sign, so 255
    // stays 255 and does not become -1.
    const vint4 widened = vint4::load_bytes(bytes + 1);
    EXPECT_EQ(widened.lane<0>(), 255);
    EXPECT_EQ(widened.lane<1>(), 128);
    EXPECT_EQ(widened.lane<2>(), 7);
    EXPECT_EQ(widened.lane<3>(), 1);

    EXPECT_EQ(vint4::lane_index().lane<3>(), 3);
    EXPECT_EQ(simd_value_bits(vfloat4::zero().lane<1>()), 0u);
    EXPECT_EQ(vint4::zero().lane<2>(), 0);
}

TEST(Simd, horizontal_sum_adds_in_the_layer_order)
{
    for_pairs(float_table(), [](const float a[4], const float b[4]) {
        // Mixes lanes from both operands so that the four inputs vary more than the table pairs
        // alone would let them.
        const float v[4] = {a[0], b[1], a[2], b[3]};
        // Float addition is not associative, so the grouping is part of the contract: even lanes,
        // odd lanes, then the two sums.
        ASSERT_TRUE(same_value(hadd(make(v)), (v[0] + v[2]) + (v[1] + v[3])));
    });
    // The order shows: any other grouping of these gives another sum.
    EXPECT_EQ(hadd(vfloat4(1e8f, 1.0f, -1e8f, 1.0f)), 2.0f);
}

TEST(Simd, unsigned_lane_sum_reads_every_lane_as_unsigned_and_carries_past_32_bits)
{
    // -1 is 2^32 - 1 read unsigned; four of them overflow 32 bits.
    EXPECT_EQ(unsigned_lane_sum(vint4(-1, -1, -1, -1)), 4 * 4294967295ull);
    // INT32_MIN counts as 2^31 here, because its sign bit is read as an ordinary value bit.
    EXPECT_EQ(unsigned_lane_sum(vint4(1, 2, 3, INT32_MIN)), 6ull + 2147483648ull);
    // In the eight-lane form the large value sits in the last lane, so a sum that skipped the
    // upper half would fail.
    EXPECT_EQ(unsigned_lane_sum(vint8(1, 2, 3, 4, 5, 6, 7, -1)), 28ull + 4294967295ull);
    EXPECT_EQ(unsigned_lane_sum(vint8::zero()), 0ull);
}

TEST(Simd, transpose_turns_rows_into_columns)
{
    vfloat4 a(0, 1, 2, 3), b(4, 5, 6, 7), c(8, 9, 10, 11), d(12, 13, 14, 15);
    // Works in place on its four arguments. Afterwards a holds 0, 4, 8, 12, the former first
    // column.
    transpose(a, b, c, d);
    float rows[4][4];
    lanes(a, rows[0]);
    lanes(b, rows[1]);
    lanes(c, rows[2]);
    lanes(d, rows[3]);
    for (int r = 0; r < 4; ++r) {
        // The starting value at row i, column r was 4 * i + r, so after the exchange it is found
        // at [r][i]. For r = 1 and i = 2 that is 9.
        for (int i = 0; i < 4; ++i) EXPECT_EQ(rows[r][i], static_cast<float>(4 * i + r));
    }
}

TEST(Simd, clamp_keeps_values_in_range_and_sends_nan_to_the_low_end)
{
    for_pairs(float_table(), [](const float a[4], const float[4]) {
        float got[4];
        lanes(clamp(make(a), vfloat4(-1.0f), vfloat4(3.0f)), got);
        for (int i = 0; i < 4; ++i) {
            // The reference applies the lower bound first and then the upper. A NaN fails the test
            // against -1 and so becomes -1, which is already in range for the second step.
            // Swapping the operands of the inner max would let the NaN through.
            const float lo = a[i] > -1.0f ? a[i] : -1.0f;
            ASSERT_EQ(simd_value_bits(got[i]), simd_value_bits(lo < 3.0f ? lo : 3.0f)) << a[i];
        }
    });
    EXPECT_EQ(clamp(vfloat4(NAN), vfloat4(0.0f), vfloat4(1.0f)).lane<0>(), 0.0f);
}

TEST(Simd, lanes_past_mark_the_unused_tail_of_a_list)
{
    struct Case {
        int count, first, bits;
    };
    // Lane i stands for element first + i and is marked when that is not below count. For count 13
    // and first 12 the lanes are elements 12 to 15; only 12 exists, so bits 1 to 3 are set: 0xE. A
    // count of 0 marks all four.
    const Case cases[] = {{16, 12, 0x0}, {13, 12, 0xE}, {12, 12, 0xF}, {5, 0, 0x0},
                          {3, 0, 0x8},   {0, 0, 0xF},   {6, 4, 0xC}};
    for (const Case& c : cases) EXPECT_EQ(mask_bits(lanes_past(c.count, c.first)), c.bits) << c.count << " " << c.first;
}

// The one-lane types against the same plain code, every ordered pair of the
// tables.
TEST(Simd, one_lane_types_follow_the_same_rules)
{
    // No lane shuffling is needed with a single lane, so plain nested loops replace for_pairs().
    for (float a : float_table()) {
        for (float b : float_table()) {
            const vfloat1 x(a), y(b);
            const volatile float va = a, vb = b;
            ASSERT_TRUE(same_value((x + y).m, va + vb)) << a << " + " << b;
            ASSERT_TRUE(same_value((x - y).m, va - vb)) << a << " - " << b;
            ASSERT_TRUE(same_value((x * y).m, va * vb)) << a << " * " << b;
            ASSERT_TRUE(same_value((x / y).m, va / vb)) << a << " / " << b;
            ASSERT_EQ(simd_value_bits(min(x, y).m), simd_value_bits(a < b ? a : b)) << a << ", " << b;
            ASSERT_EQ(simd_value_bits(max(x, y).m), simd_value_bits(a > b ? a : b)) << a << ", " << b;
            // The four-lane clamp, tested above against scalar code, is the reference here, so
            // both widths must agree to the bit.
            ASSERT_EQ(simd_value_bits(clamp(x, vfloat1(-1.0f), vfloat1(3.0f)).m),
                      simd_value_bits(clamp(vfloat4(a), vfloat4(-1.0f), vfloat4(3.0f)).lane<0>()));
            ASSERT_EQ((x < y).m, a < b);
            ASSERT_EQ((x <= y).m, a <= b);
            ASSERT_EQ((x > y).m, a > b);
            ASSERT_EQ((x >= y).m, a >= b);
            ASSERT_EQ((x == y).m, a == b);
            ASSERT_EQ((x != y).m, a != b);
            // Selecting x where x < y is the same rule as min, so the expected value is the one
            // used for min above.
            ASSERT_EQ(simd_value_bits(select(x < y, x, y).m), simd_value_bits(a < b ? a : b));
            ASSERT_EQ(simd_value_bits(keep_where(x < y, x).m), a < b ? simd_value_bits(a) : 0u);
            ASSERT_EQ(simd_value_bits(nan_where(x < y, x).m), a < b ? 0xFFFFFFFFu : simd_value_bits(a));
        }
        // Operations on one value sit outside the inner loop, where they run once per value and
        // not once per pair.
        const vfloat1 x(a);
        ASSERT_EQ(simd_value_bits((-x).m), simd_value_bits(a) ^ 0x80000000u);
        ASSERT_EQ(simd_value_bits(abs(x).m), simd_value_bits(a) & 0x7FFFFFFFu);
        ASSERT_TRUE(same_value(sqrt(x).m, std::sqrt(a))) << a;
        ASSERT_EQ(is_nan(x).m, std::isnan(a));
        ASSERT_EQ(truncate_to_int(x).m, reference_conversion(a, false)) << a;
        ASSERT_EQ(round_to_int(x).m, reference_conversion(a, true)) << a;
        ASSERT_EQ(static_cast<uint32_t>(float_as_int(x).m), simd_value_bits(a));
        // With one lane there is nothing to add, so the sum must return the value with its bits
        // unchanged.
        ASSERT_EQ(simd_value_bits(hadd(x)), simd_value_bits(a));
    }
    for (int32_t a : int_table()) {
        for (int32_t b : int_table()) {
            const vint1 x(a), y(b);
            // Wrapping sums are again formed unsigned, to stay clear of signed overflow.
            const uint32_t ua = static_cast<uint32_t>(a), ub = static_cast<uint32_t>(b);
            ASSERT_EQ((x + y).m, static_cast<int32_t>(ua + ub));
            ASSERT_EQ((x - y).m, static_cast<int32_t>(ua - ub));
            ASSERT_EQ((x & y).m, a & b);
            ASSERT_EQ((x | y).m, a | b);
            ASSERT_EQ((x ^ y).m, a ^ b);
            ASSERT_EQ(min(x, y).m, a < b ? a : b);
            ASSERT_EQ(max(x, y).m, a > b ? a : b);
            ASSERT_EQ((x == y).m, a == b);
            ASSERT_EQ((x < y).m, a < b);
            ASSERT_EQ((x > y).m, a > b);
            ASSERT_EQ(select(x < y, x, y).m, a < b ? a : b);
        }
        const volatile int32_t v = a;
        ASSERT_EQ(simd_value_bits(int_to_float(vint1(a)).m), simd_value_bits(static_cast<float>(v)));
        ASSERT_EQ(simd_value_bits(int_as_float(vint1(a)).m), static_cast<uint32_t>(a));
    }
    // Two masks of one lane have four combinations, and both loops together try them all.
    for (int p = 0; p < 2; ++p) {
        for (int q = 0; q < 2; ++q) {
            const vmask1 a(p != 0), b(q != 0);
            EXPECT_EQ(mask_bits(a & b), p & q);
            EXPECT_EQ(mask_bits(a | b), p | q);
            EXPECT_EQ(mask_bits(a ^ b), p ^ q);
            // A one-lane mask yields just bit 0, so its complement is 1 - p and not ~p.
            EXPECT_EQ(mask_bits(~a), 1 - p);
            EXPECT_EQ(mask_bits(and_not(a, b)), p & (1 - q));
            EXPECT_EQ(any(a), p != 0);
            EXPECT_EQ(all(a), p != 0);
            // The same convention as with four lanes: a set lane reads as -1.
            EXPECT_EQ(mask_as_int(a).m, p ? -1 : 0);
        }
    }
    float f = 2.5f;
    int32_t n = -7;
    // Loads and stores go through the address of a single variable and must leave exactly the new
    // value: 2.5 + 1 = 3.5, and below -7 + 3 = -4.
    store(vfloat1::load(&f) + vfloat1(1.0f), &f);
    store(vint1::load(&n) + vint1(3), &n);
    EXPECT_EQ(f, 3.5f);
    EXPECT_EQ(n, -4);
}

}  // namespace
