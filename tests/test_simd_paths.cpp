// Every operation of the vector layer, at four and eight lanes, on every
// vector path this machine runs (scalar, SSE2, AVX2), held lane by lane
// against plain scalar code. The operations run in the per-path probes
// (tests/support/simd_probe.cpp, compiled once per path); this file is
// compiled for the baseline only. Inputs: every ordered pair of the edge
// values, each pair in every lane position, and mask patterns covering
// every combination of eight lanes. Also: the choice of path at run time.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "simd/simd_path.h"
#include "simd_probe.h"
#include "simd_values.h"
#include "test_random.h"

namespace {

float value(uint32_t u)
{
    return simd_value_from_bits(u);
}

uint32_t mask_lane(bool set)
{
    // A true lane has all 32 bits set and a false lane has none, so a result with only the sign
    // bit or bit 0 set counts as wrong.
    return set ? 0xFFFFFFFFu : 0u;
}

// Lanes of the three operands, a multiple of 32 long.
struct ProbeInput {
    // Floats, integers and masks all travel as raw 32-bit patterns, so signed zeros and NaN
    // payloads reach the comparison unchanged. The three lists must stay equally long, because one
    // index reads all of them.
    std::vector<uint32_t> a, b, c;
};

// Pads to a multiple of 32 lanes by repeating the first lanes.
void pad(ProbeInput* in)
{
    // The length is taken before anything is appended, so the index wraps over the original lanes
    // only. An empty list skips the loop, and with it the division by zero in i % n.
    const size_t n = in->a.size();
    for (size_t i = 0; in->a.size() % 32 != 0; ++i) {
        in->a.push_back(in->a[i % n]);
        in->b.push_back(in->b[i % n]);
        in->c.push_back(in->c[i % n]);
    }
}

// Every ordered pair (a, b) of the values, c cycling through them too; the
// list is repeated shifted by one lane seven times, so every pair meets
// every lane position of four and of eight lanes.
ProbeInput pairs_of(const std::vector<uint32_t>& values)
{
    std::vector<uint32_t> a, b;
    for (uint32_t x : values) {
        for (uint32_t y : values) {
            a.push_back(x);
            b.push_back(y);
        }
    }
    ProbeInput in;
    const size_t n = a.size();
    for (size_t shift = 0; shift < 8; ++shift) {
        for (size_t i = 0; i < n; ++i) {
            in.a.push_back(a[(i + shift) % n]);
            in.b.push_back(b[(i + shift) % n]);
            // c moves seven values per lane while b moves one, which keeps c from simply copying
            // b. In the first round, lane 1 takes b from value 1 and c from value 7, both modulo
            // the list's length.
            in.c.push_back(values[(i * 7 + shift) % values.size()]);
        }
    }
    pad(&in);
    return in;
}

ProbeInput float_pairs()
{
    std::vector<uint32_t> values;
    for (float v : simd_edge_floats()) values.push_back(simd_value_bits(v));
    return pairs_of(values);
}

ProbeInput int_pairs()
{
    std::vector<uint32_t> values;
    // The cast keeps the two's complement bits, so -1 becomes 0xFFFFFFFF and Lane::ia() turns it
    // back into -1.
    for (int32_t v : simd_edge_ints()) values.push_back(static_cast<uint32_t>(v));
    return pairs_of(values);
}

// Mask operands: every pattern of eight lanes in a, with b and c random
// bits over the same lanes, and the same again in other orders.
ProbeInput mask_patterns()
{
    ProbeInput in;
    Random random = {0x5eed5153};
    // Each round walks the patterns 0 to 255 in the same order, and what changes is the random
    // bits. The total is 4 * 256 * 8 = 8192 lanes, already a multiple of 32, so no padding is
    // needed.
    for (int round = 0; round < 4; ++round) {
        for (uint32_t pattern = 0; pattern < 256; ++pattern) {
            for (int i = 0; i < 8; ++i) {
                // Only bit 0 carries the pattern, and it is the only bit the reference reads for a
                // mask. Pattern 5 makes lanes 0 and 2 odd and the other six even. At four lanes
                // the same pattern fills two vectors, one from its low four bits and one from its
                // high four.
                in.a.push_back(((pattern >> i) & 1) | (random.next() & ~1u));
                in.b.push_back(random.next());
                in.c.push_back(random.next());
            }
        }
    }
    return in;
}

// Counts and starts of lists for lanes_past: each vector's first lanes of a
// and b, from empty lists to lists past the vector.
ProbeInput list_tails()
{
    ProbeInput in;
    for (int count = 0; count <= 20; ++count) {
        for (int first = 0; first <= 16; first += 4) {
            // Eight equal lanes let one block serve both widths: it is one vector of eight or two
            // of four, and the first lane of each holds the same count and start.
            for (int i = 0; i < 8; ++i) {
                in.a.push_back(static_cast<uint32_t>(count));
                in.b.push_back(static_cast<uint32_t>(first));
                in.c.push_back(0);
            }
        }
    }
    // 21 counts times 5 starts times 8 lanes is 840 lanes, which padding brings to 864.
    pad(&in);
    return in;
}

int32_t reference_conversion(float v, bool round)
{
    // NaN and values outside the int32_t range must be caught before the cast, which would be
    // undefined for them. They yield INT32_MIN, the value the x86 conversion instructions return
    // for such input. -2147483648.0f itself is in range and passes through.
    if (std::isnan(v) || v >= 2147483648.0f || v < -2147483648.0f) return INT32_MIN;
    // nearbyint follows the current rounding mode. Under the default mode ties go to the even
    // neighbour, so 2.5 gives 2 and 3.5 gives 4, while trunc drops the fraction towards zero and
    // turns -2.9 into -2.
    const float whole = round ? std::nearbyint(v) : std::trunc(v);
    if (whole >= 2147483648.0f) return INT32_MIN;
    return static_cast<int32_t>(whole);
}

// op is the index into the shifts table in op_cases: 0 shifts left, 1 shifts right with sign fill,
// 2 shifts right with zero fill. n must stay within 0 to 31, since shifting a 32-bit value by 32
// or more is undefined.
uint32_t shifted(int op, int n, uint32_t u)
{
    const int32_t v = static_cast<int32_t>(u);
    if (op == 0) return u << n;
    // Sign fill is built from unsigned shifts, so it does not rely on how the compiler shifts
    // negative numbers. For -16 and n = 1, ~u is 15, shifted it is 7, and ~7 is -8.
    if (op == 1) return static_cast<uint32_t>(v < 0 ? static_cast<int32_t>(~(~u >> n)) : static_cast<int32_t>(u >> n));
    return u >> n;
}

// What lane i of the result must hold: the inputs, the width and the shift.
struct Lane {
    // This is a reference, so the ProbeInput must outlive the Lane. check_case keeps the input in
    // a local for the whole comparison.
    const ProbeInput& in;
    size_t i;
    int width;
    int shift;

    uint32_t a() const { return in.a[i]; }
    uint32_t b() const { return in.b[i]; }
    uint32_t c() const { return in.c[i]; }
    float fa() const { return value(in.a[i]); }
    float fb() const { return value(in.b[i]); }
    float fc() const { return value(in.c[i]); }
    int32_t ia() const { return static_cast<int32_t>(in.a[i]); }
    int32_t ib() const { return static_cast<int32_t>(in.b[i]); }
    bool ma() const { return (in.a[i] & 1) != 0; }
    bool mb() const { return (in.b[i] & 1) != 0; }
    // Bit 0 decides here too when c comes from edge values rather than mask_patterns, so in the
    // select cases the condition is whether the value's bit pattern is odd.
    bool mc() const { return (in.c[i] & 1) != 0; }
    // First lane of this lane's vector, and lane k of it.
    size_t first() const { return i - i % static_cast<size_t>(width); }
    // Lane 13 at width 8 belongs to the vector starting at lane 8, so at(3) is lane 11. At width 4
    // its vector starts at lane 12.
    size_t at(size_t k) const { return first() + k; }
};

// The expected lane; arithmetic results match when both are NaN (the
// payload of a produced NaN is not part of the layer's promise).
struct Expected {
    uint32_t bits;
    // When set, any NaN is accepted in place of bits. Otherwise the lane must match bit for bit.
    bool any_nan;
};

// For results that are copied, selected or built from bits. Even a NaN must keep its payload here,
// and -0 does not match +0.
Expected exact(uint32_t v)
{
    return {v, false};
}

// Only a NaN result loosens the comparison. Every other value must match to the last bit,
// including the sign of a zero.
Expected arithmetic(float v)
{
    return {simd_value_bits(v), std::isnan(v)};
}

using Reference = std::function<Expected(const Lane&)>;

// Float addition is not associative, so the reference must add in the same order as the layer. For
// 1e8, 1, -1e8, 1 the four-lane order gives 0 + 2 = 2, while adding left to right loses the first
// 1 and gives 1. Each lane of a vector expects the same sum.
float sum_in_layer_order(const Lane& l)
{
    const auto v = [&](size_t k) { return value(l.in.a[l.at(k)]); };
    if (l.width == 4) return (v(0) + v(2)) + (v(1) + v(3));
    return ((v(0) + v(4)) + (v(2) + v(6))) + ((v(1) + v(5)) + (v(3) + v(7)));
}

// Lane i of four vectors transposed within each half of four lanes.
uint32_t transposed(const Lane& l)
{
    const size_t w = static_cast<size_t>(l.width);
    // Four vectors form one block of 4 * w lanes, which is 32 at eight lanes and the reason inputs
    // are padded to that multiple. row is the vector within the block and column the lane within
    // that vector.
    const size_t block = l.i - l.i % (4 * w), row = (l.i % (4 * w)) / w, column = l.i % w;
    const size_t half = column - column % 4, k = column % 4;
    // Row and column trade places inside a half, and the half itself stays put. At width 8, lane
    // 14 is row 1, column 6, so half is 4 and k is 2. It expects input lane 2 * 8 + 4 + 1 = 21,
    // which is lane 5 of vector 2.
    return l.in.a[block + k * w + half + row];
}

// Lane 0 lands in bit 0, so at eight lanes this rebuilds the pattern number that mask_patterns
// wrote. The any and all cases derive their answers from it, and each lane of a vector expects the
// same value.
int mask_bits_of(const Lane& l)
{
    int m = 0;
    for (int k = 0; k < l.width; ++k) m |= static_cast<int>(l.in.a[l.at(static_cast<size_t>(k))] & 1) << k;
    return m;
}

// One row of the table: check_case calls input once to build the operands, passes op and shift to
// the probe, then calls expected for one lane at a time.
struct OpCase {
    std::string name;
    SimdProbeOp op;
    ProbeInput (*input)();
    Reference expected;
    int shift = 0;
    // Set for the half swaps, whose reference reads four lanes away and would leave the vector at
    // width 4.
    bool eight_lanes_only = false;
};

std::vector<OpCase> op_cases()
{
    using Op = SimdProbeOp;
    // In min and max the comparison is false for a NaN on either side and for zeros of opposite
    // sign, and b is then the answer. This is the operand rule of the SSE min and max
    // instructions, so swapping the operands in a reference would change the expected bits.
    std::vector<OpCase> cases = {
        {"add", Op::add, float_pairs, [](const Lane& l) { return arithmetic(l.fa() + l.fb()); }},
        {"sub", Op::sub, float_pairs, [](const Lane& l) { return arithmetic(l.fa() - l.fb()); }},
        {"mul", Op::mul, float_pairs, [](const Lane& l) { return arithmetic(l.fa() * l.fb()); }},
        {"div", Op::div, float_pairs, [](const Lane& l) { return arithmetic(l.fa() / l.fb()); }},
        {"min", Op::min, float_pairs, [](const Lane& l) { return exact(l.fa() < l.fb() ? l.a() : l.b()); }},
        {"max", Op::max, float_pairs, [](const Lane& l) { return exact(l.fa() > l.fb() ? l.a() : l.b()); }},
        {"negate", Op::negate, float_pairs, [](const Lane& l) { return exact(l.a() ^ 0x80000000u); }},
        {"abs", Op::abs, float_pairs, [](const Lane& l) { return exact(l.a() & 0x7FFFFFFFu); }},
        {"sqrt", Op::sqrt, float_pairs, [](const Lane& l) { return arithmetic(std::sqrt(l.fa())); }},
        {"clamp", Op::clamp, float_pairs,
         [](const Lane& l) {
             // The lower bound b is applied first, then the upper bound c. A NaN in a gives b as
             // the intermediate value, and if the bounds cross, c wins: a = 1, b = 5, c = 3 gives
             // 5, then 3.
             const uint32_t lo = l.fa() > l.fb() ? l.a() : l.b();
             return exact(value(lo) < l.fc() ? lo : l.c());
         }},
        {"<", Op::less, float_pairs, [](const Lane& l) { return exact(mask_lane(l.fa() < l.fb())); }},
        {"<=", Op::less_equal, float_pairs, [](const Lane& l) { return exact(mask_lane(l.fa() <= l.fb())); }},
        {">", Op::greater, float_pairs, [](const Lane& l) { return exact(mask_lane(l.fa() > l.fb())); }},
        {">=", Op::greater_equal, float_pairs, [](const Lane& l) { return exact(mask_lane(l.fa() >= l.fb())); }},
        {"==", Op::equal, float_pairs, [](const Lane& l) { return exact(mask_lane(l.fa() == l.fb())); }},
        {"!=", Op::not_equal, float_pairs, [](const Lane& l) { return exact(mask_lane(l.fa() != l.fb())); }},
        {"is_nan", Op::is_nan, float_pairs, [](const Lane& l) { return exact(mask_lane(std::isnan(l.fa()))); }},
        {"select", Op::select, float_pairs, [](const Lane& l) { return exact(l.mc() ? l.a() : l.b()); }},
        {"keep_where", Op::keep_where, float_pairs, [](const Lane& l) { return exact(l.mc() ? l.a() : 0u); }},
        {"nan_where", Op::nan_where, float_pairs, [](const Lane& l) { return exact(l.mc() ? 0xFFFFFFFFu : l.a()); }},
        {"select int", Op::select_int, int_pairs, [](const Lane& l) { return exact(l.mc() ? l.a() : l.b()); }},
        {"mask &", Op::mask_and, mask_patterns, [](const Lane& l) { return exact(mask_lane(l.ma() && l.mb())); }},
        {"mask |", Op::mask_or, mask_patterns, [](const Lane& l) { return exact(mask_lane(l.ma() || l.mb())); }},
        {"mask ^", Op::mask_xor, mask_patterns, [](const Lane& l) { return exact(mask_lane(l.ma() != l.mb())); }},
        {"mask ~", Op::mask_not, mask_patterns, [](const Lane& l) { return exact(mask_lane(!l.ma())); }},
        {"and_not", Op::mask_and_not, mask_patterns, [](const Lane& l) { return exact(mask_lane(l.ma() && !l.mb())); }},
        {"mask_bits", Op::mask_bits, mask_patterns,
         [](const Lane& l) { return exact(static_cast<uint32_t>(mask_bits_of(l))); }},
        {"any", Op::any, mask_patterns, [](const Lane& l) { return exact(mask_bits_of(l) != 0 ? 1u : 0u); }},
        {"all", Op::all, mask_patterns,
         [](const Lane& l) { return exact(mask_bits_of(l) == (1 << l.width) - 1 ? 1u : 0u); }},
        {"mask from bool", Op::mask_from_bool, mask_patterns,
         [](const Lane& l) { return exact(mask_lane((l.in.a[l.first()] & 1) != 0)); }},
        {"int +", Op::int_add, int_pairs, [](const Lane& l) { return exact(l.a() + l.b()); }},
        {"int -", Op::int_sub, int_pairs, [](const Lane& l) { return exact(l.a() - l.b()); }},
        {"int &", Op::int_and, int_pairs, [](const Lane& l) { return exact(l.a() & l.b()); }},
        {"int |", Op::int_or, int_pairs, [](const Lane& l) { return exact(l.a() | l.b()); }},
        {"int ^", Op::int_xor, int_pairs, [](const Lane& l) { return exact(l.a() ^ l.b()); }},
        {"int min", Op::int_min, int_pairs, [](const Lane& l) { return exact(l.ia() < l.ib() ? l.a() : l.b()); }},
        {"int max", Op::int_max, int_pairs, [](const Lane& l) { return exact(l.ia() > l.ib() ? l.a() : l.b()); }},
        {"int ==", Op::int_equal, int_pairs, [](const Lane& l) { return exact(mask_lane(l.a() == l.b())); }},
        {"int <", Op::int_less, int_pairs, [](const Lane& l) { return exact(mask_lane(l.ia() < l.ib())); }},
        {"int >", Op::int_greater, int_pairs, [](const Lane& l) { return exact(mask_lane(l.ia() > l.ib())); }},
        {"int_to_float", Op::int_to_float, int_pairs,
         [](const Lane& l) {
             // The volatile read keeps the conversion from being folded at compile time, so it
             // happens at run time under the current rounding mode. Integers beyond 2^24 may have
             // to round: 16777217 becomes 16777216 in the default mode.
             const volatile int32_t v = l.ia();
             return exact(simd_value_bits(static_cast<float>(v)));
         }},
        {"truncate_to_int", Op::truncate_to_int, float_pairs,
         [](const Lane& l) { return exact(static_cast<uint32_t>(reference_conversion(l.fa(), false))); }},
        {"round_to_int", Op::round_to_int, float_pairs,
         [](const Lane& l) { return exact(static_cast<uint32_t>(reference_conversion(l.fa(), true))); }},
        {"float_as_int", Op::float_as_int, float_pairs, [](const Lane& l) { return exact(l.a()); }},
        {"int_as_float", Op::int_as_float, int_pairs, [](const Lane& l) { return exact(l.a()); }},
        {"hadd", Op::hadd, float_pairs, [](const Lane& l) { return arithmetic(sum_in_layer_order(l)); }},
        {"transpose", Op::transpose, float_pairs, [](const Lane& l) { return exact(transposed(l)); }},
        {"lanes_past", Op::lanes_past, list_tails,
         [](const Lane& l) {
             // Count and start come from the vector's first lane and apply to the whole vector.
             // With count 6 and start 4, lanes 0 and 1 stand for items 4 and 5 and are false, and
             // the lanes after them are true.
             const int32_t count = static_cast<int32_t>(l.in.a[l.first()]);
             const int32_t first = static_cast<int32_t>(l.in.b[l.first()]);
             return exact(mask_lane(first + static_cast<int32_t>(l.i - l.first()) >= count));
         }},
        {"lane_index", Op::lane_index, int_pairs,
         [](const Lane& l) { return exact(static_cast<uint32_t>(l.i - l.first())); }},
        {"load_bytes", Op::load_bytes, int_pairs, [](const Lane& l) { return exact(l.a() & 0xFFu); }},
        {"lane<i>", Op::lanes, float_pairs, [](const Lane& l) { return exact(l.a()); }},
        {"int lane<i>", Op::int_lanes, int_pairs, [](const Lane& l) { return exact(l.a()); }},
        {"broadcast", Op::broadcast, float_pairs, [](const Lane& l) { return exact(l.in.a[l.first()]); }},
        {"int broadcast", Op::int_broadcast, int_pairs, [](const Lane& l) { return exact(l.in.a[l.first()]); }},
        {"from lanes", Op::from_lanes, float_pairs, [](const Lane& l) { return exact(l.a()); }},
        {"int from lanes", Op::int_from_lanes, int_pairs, [](const Lane& l) { return exact(l.a()); }},
        {"aligned load and store", Op::aligned_copy, float_pairs, [](const Lane& l) { return exact(l.a()); }},
        {"zero", Op::zero, float_pairs, [](const Lane&) { return exact(0u); }},
    };
    // 0 and 31 are the two ends of the valid range: a shift that changes nothing and one that
    // leaves a single original bit.
    for (int n : {0, 1, 6, 16, 31}) {
        // The order must match the op numbers in shifted(), because the index k is passed to it.
        const std::pair<const char*, Op> shifts[] = {{"shift_left", Op::shift_left},
                                                     {"shift_right", Op::shift_right},
                                                     {"shift_right_logical", Op::shift_right_logical}};
        for (int k = 0; k < 3; ++k) {
            // k is captured by value because the lambda is called after this loop has ended. n is
            // not captured: it is stored as the case's shift and comes back to the reference
            // through Lane.
            cases.push_back({std::string(shifts[k].first) + " by " + std::to_string(n), shifts[k].second, int_pairs,
                             [k](const Lane& l) { return exact(shifted(k, l.shift, l.a())); }, n});
        }
    }
    // Eight-lane vectors start at multiples of 8, so flipping bit 2 of the index moves to the same
    // place in the other half: lane 10 reads lane 14, and lane 14 reads lane 10.
    const auto swapped = [](const Lane& l) { return exact(l.in.a[l.i ^ 4]); };
    cases.push_back({"swap halves", Op::swap_halves, float_pairs, swapped, 0, true});
    cases.push_back({"swap int halves", Op::swap_int_halves, int_pairs, swapped, 0, true});
    cases.push_back({"swap mask halves", Op::swap_mask_halves, mask_patterns,
                     [](const Lane& l) { return exact(mask_lane((l.in.a[l.i ^ 4] & 1) != 0)); }, 0, true});
    return cases;
}

// Runs one case on one path and width; the first few wrong lanes fail.
void check_case(const OpCase& c, SimdPath path, int width)
{
    const ProbeInput in = c.input();
    // The filler makes a lane the probe never wrote show up as a mismatch, where zeros could pass
    // for a correct false mask or zero result.
    std::vector<uint32_t> out(in.a.size(), 0xDEADBEEFu);
    // The caller must already know that this path is available: the probe pointer is called
    // without a null check, and the processor must support its instructions.
    simd_probe_of(path)(c.op, width, c.shift, in.a.data(), in.b.data(), in.c.data(), out.data(),
                        static_cast<int>(in.a.size()));
    int wrong = 0;
    // Stops after five wrong lanes, so a broken operation does not print thousands of failures.
    for (size_t i = 0; i < in.a.size() && wrong < 5; ++i) {
        const Expected want = c.expected(Lane{in, i, width, c.shift});
        const bool same = out[i] == want.bits || (want.any_nan && std::isnan(value(out[i])));
        if (!same) {
            ++wrong;
            // The lane count and index are printed in decimal. std::hex comes after them and
            // applies to the operand, result and expected bits.
            ADD_FAILURE() << c.name << " on " << simd_path_name(path) << ", " << width << " lanes, lane " << i << ": a "
                          << std::hex << in.a[i] << " b " << in.b[i] << " c " << in.c[i] << ": got " << out[i]
                          << ", expected " << want.bits;
        }
    }
}

std::vector<SimdPath> available_paths()
{
    std::vector<SimdPath> paths;
    for (SimdPath path : kSimdPaths) {
        if (simd_path_available(path)) paths.push_back(path);
    }
    return paths;
}

class SimdPaths : public testing::TestWithParam<SimdPath> {};

TEST_P(SimdPaths, every_operation_matches_plain_scalar_code_at_four_and_eight_lanes)
{
    const SimdPath path = GetParam();
    // Skipping must come before any probe call, since running instructions the processor lacks
    // would kill the whole test program.
    if (!simd_path_available(path)) GTEST_SKIP() << simd_path_name(path) << " is not available here";
    // ASSERT rather than EXPECT, because check_case would go on to call the null pointer.
    ASSERT_NE(simd_probe_of(path), nullptr);
    for (const OpCase& c : op_cases()) {
        if (!c.eight_lanes_only) check_case(c, path, 4);
        check_case(c, path, 8);
    }
}

// Instantiated for the full list of paths, not just the available ones, so a path this machine
// lacks appears as skipped instead of vanishing from the results.
INSTANTIATE_TEST_SUITE_P(Path, SimdPaths, testing::ValuesIn(kSimdPaths),
                         [](const testing::TestParamInfo<SimdPath>& info) {
                             return std::string(simd_path_name(info.param));
                         });

// The probe itself must catch a wrong lane: a reference that differs in one
// lane of one vector fails.
TEST(SimdPathsProbe, a_wrong_lane_is_reported)
{
    // l.i counts lanes across the whole input, so 37 is a single lane: lane 5 of vector 4 at width
    // 8.
    const OpCase wrong = {"add with a wrong lane", SimdProbeOp::add, float_pairs, [](const Lane& l) {
                              const float sum = l.fa() + l.fb();
                              // Adding 1 must change the bits for the test to work. A NaN,
                              // infinite or very large sum would absorb it, so reordering the edge
                              // values can break this test by putting such a pair in lane 37.
                              return arithmetic(l.i == 37 ? sum + 1.0f : sum);
                          }};
    testing::TestPartResultArray failures;
    {
        // The inner scope matters: the reporter captures failures only while it lives, and the
        // expectation below must report to the real one.
        testing::ScopedFakeTestPartResultReporter reporter(
            testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &failures);
        check_case(wrong, fastest_simd_path(), 8);
    }
    // Exactly one failure shows both that the altered lane was caught and that no other lane was
    // reported.
    EXPECT_EQ(failures.size(), 1);
}

TEST(SimdPathChoice, names_round_trip_and_unknown_names_are_refused)
{
    for (SimdPath path : kSimdPaths) {
        SimdPath parsed = SimdPath::scalar;
        ASSERT_TRUE(simd_path_from_name(simd_path_name(path), &parsed));
        EXPECT_EQ(parsed, path);
    }
    // Starts as a valid path, so the checks below can tell that a refused name leaves the output
    // argument alone.
    SimdPath unchanged = SimdPath::sse2;
    for (const char* name : {"", "AVX2", "avx", "sse4", "avx2 ", "neon"}) {
        EXPECT_FALSE(simd_path_from_name(name, &unchanged)) << name;
        EXPECT_EQ(unchanged, SimdPath::sse2);
    }
}

TEST(SimdPathChoice, the_fastest_path_is_the_best_the_build_and_the_processor_allow)
{
    // The baseline path is always there.
#if defined(TAVROLE_SIMD_SCALAR)
    EXPECT_TRUE(simd_path_available(SimdPath::scalar));
#else
    EXPECT_TRUE(simd_path_available(SimdPath::sse2));
#endif
    const SimdPath fastest = fastest_simd_path();
    EXPECT_TRUE(simd_path_available(fastest));
    // Comparing the enum as integers relies on SimdPath listing its paths from slowest to fastest,
    // so a new path must be inserted at its rank.
    for (SimdPath path : available_paths()) EXPECT_LE(static_cast<int>(path), static_cast<int>(fastest));
    // The processor's own answer, asked another way than the layer asks it.
    __builtin_cpu_init();
    const bool avx2 = __builtin_cpu_supports("avx2");
#if defined(TAVROLE_SIMD_PATH_AVX2)
    // With the AVX2 path compiled in, the processor alone decides: if it has AVX2 the path must be
    // both available and the fastest, otherwise neither.
    EXPECT_EQ(simd_path_available(SimdPath::avx2), avx2);
    EXPECT_EQ(fastest == SimdPath::avx2, avx2);
#else
    EXPECT_FALSE(simd_path_compiled(SimdPath::avx2));
    EXPECT_NE(fastest, SimdPath::avx2);
    (void)avx2;
#endif
#if defined(TAVROLE_SIMD_PATH_SSE2)
    EXPECT_TRUE(simd_path_available(SimdPath::sse2));
#else
    // This expects a build without the SSE2 path to have no AVX2 path either. With AVX2 alone
    // compiled, the check above would demand avx2 on a processor that supports it.
    EXPECT_EQ(fastest, SimdPath::scalar);
#endif
    // Every compiled path has its probe, and no other.
    for (SimdPath path : kSimdPaths) EXPECT_EQ(simd_probe_of(path) != nullptr, simd_path_compiled(path));
}

}  // namespace
