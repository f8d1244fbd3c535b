// Line fit of regions' float colours, one region per vector lane. Every lane
// performs the operations of the fit in the written order, as one
// single-precision operation each: sums run over the members in list order,
// dot products left to right in R, G, B. Lanes that have returned or
// stopped iterating keep their values through masks, and members past a
// lane's count add exact zeros (a running sum that starts at +0 never
// becomes -0, so adding +0 leaves it unchanged) or leave the box as it is.
// A single fit runs the same code on the one-lane types.
#include "codec/bc6h/bc6h_line_fit_internal.h"

#include <cfloat>

#include "simd/simd.h"

inline namespace TAVROLE_ISA {

namespace {

// Smallest normal float: below it the box is a single colour.
constexpr float kSingleColour = 1.1754944e-38f;
// Below this squared length the endpoints are too close for the Newton steps
// to be worth anything.
constexpr float kNearColours = 1.0f / 4096.0f;
constexpr float kConverged = 1.52587890625e-05f;  // 2^-16

// The members' colours, lane i holding member m of region i, and which lanes
// still have a member m.
template <typename V>
struct MemberLanes {
    using Mask = typename V::mask_type;
    V colour[16][3];
    Mask valid[16];
    int most;      // the largest member count of the lanes
    bool uniform;  // every lane has the same count, so no member is masked
};

// Both endpoints of every lane, per channel.
template <typename V>
struct EndpointLanes {
    V low[3];   // the endpoint at step 0
    V high[3];  // the endpoint at step 3
};

// Member m of each of the four lanes' regions, R, G, B.
void gather_member(const float texels[64], const uint8_t* const members[4], int m, vfloat4 colour[3])
{
    vfloat4 t0 = vfloat4::loadu(texels + 4 * members[0][m]);
    vfloat4 t1 = vfloat4::loadu(texels + 4 * members[1][m]);
    vfloat4 t2 = vfloat4::loadu(texels + 4 * members[2][m]);
    vfloat4 t3 = vfloat4::loadu(texels + 4 * members[3][m]);
    transpose(t0, t1, t2, t3);
    colour[0] = t0;
    colour[1] = t1;
    colour[2] = t2;
}

// Member m of each of the eight lanes' regions, R, G, B: two gathers of
// four.
[[maybe_unused]] void gather_member(const float texels[64], const uint8_t* const members[8], int m, vfloat8 colour[3])
{
    vfloat4 low[3], high[3];
    gather_member(texels, members, m, low);
    gather_member(texels, members + 4, m, high);
    for (int c = 0; c < 3; ++c) colour[c] = vfloat8(low[c], high[c]);
}

// Member m of the one lane's region, R, G, B.
void gather_member(const float texels[64], const uint8_t* const members[1], int m, vfloat1 colour[3])
{
    const float* p = texels + 4 * members[0][m];
    for (int c = 0; c < 3; ++c) colour[c] = vfloat1(p[c]);
}

template <typename V>
void gather_members(const float texels[64], const uint8_t* const members[], const int count[], MemberLanes<V>* lanes)
{
    using Int = typename V::int_type;
    alignas(sizeof(V)) int32_t counts[V::width];
    lanes->most = 0;
    lanes->uniform = true;
    for (int i = 0; i < V::width; ++i) {
        counts[i] = count[i];
        lanes->most = count[i] > lanes->most ? count[i] : lanes->most;
        lanes->uniform = lanes->uniform && count[i] == count[0];
    }
    const Int lane_counts = Int::load(counts);
    for (int m = 0; m < lanes->most; ++m) {
        gather_member(texels, members, m, lanes->colour[m]);
        lanes->valid[m] = lane_counts > Int(m);
    }
}

// The per-channel minimum (low) and maximum (high) over each lane's members.
// min(p, low) is p < low ? p : low, max(p, high) is p > high ? p : high.
// With kMasked, members past a lane's count leave it as it is.
template <bool kMasked, typename V>
void colour_box(const MemberLanes<V>& lanes, EndpointLanes<V>* ends)
{
    for (int c = 0; c < 3; ++c) {
        ends->low[c] = V(FLT_MAX);
        ends->high[c] = V(-FLT_MAX);
    }
    for (int m = 0; m < lanes.most; ++m) {
        for (int c = 0; c < 3; ++c) {
            const V low = min(lanes.colour[m][c], ends->low[c]);
            const V high = max(lanes.colour[m][c], ends->high[c]);
            ends->low[c] = kMasked ? select(lanes.valid[m], low, ends->low[c]) : low;
            ends->high[c] = kMasked ? select(lanes.valid[m], high, ends->high[c]) : high;
        }
    }
}

template <typename V>
V squared_length(const V d[3])
{
    return (d[0] * d[0] + d[1] * d[1]) + d[2] * d[2];
}

// Of the box's four diagonals, the one along which each lane's members
// spread most: the green and blue ends are exchanged to follow it. Only the
// lanes in `going` change. With kMasked, members past a lane's count add +0.
template <bool kMasked, typename V>
void orient_diagonal(const MemberLanes<V>& lanes, V length, typename V::mask_type going, EndpointLanes<V>* ends)
{
    using Mask = typename V::mask_type;
    const V inverse = V(1.0f) / length;
    V dir[3], mid[3];
    for (int c = 0; c < 3; ++c) {
        dir[c] = (ends->high[c] - ends->low[c]) * inverse;
        mid[c] = (ends->low[c] + ends->high[c]) * V(0.5f);
    }
    V sums[4] = {V::zero(), V::zero(), V::zero(), V::zero()};
    for (int m = 0; m < lanes.most; ++m) {
        const V* p = lanes.colour[m];
        const V tr = (p[0] - mid[0]) * dir[0];
        const V tg = (p[1] - mid[1]) * dir[1];
        const V tb = (p[2] - mid[2]) * dir[2];
        const V rg = tr + tg, r_g = tr - tg;
        const V v[4] = {rg + tb, rg - tb, r_g + tb, r_g - tb};
        for (int k = 0; k < 4; ++k) {
            const V square = v[k] * v[k];
            sums[k] = sums[k] + (kMasked ? keep_where(lanes.valid[m], square) : square);
        }
    }
    // The largest sum, the earlier one on a tie; diagonal k exchanges green
    // when k & 2 and blue when k & 1.
    V largest = sums[0];
    Mask swap_g(false), swap_b(false);
    for (int k = 1; k < 4; ++k) {
        const Mask larger = sums[k] > largest;
        largest = select(larger, sums[k], largest);
        swap_g = (k & 2) ? (swap_g | larger) : and_not(swap_g, larger);
        swap_b = (k & 1) ? (swap_b | larger) : and_not(swap_b, larger);
    }
    swap_g = swap_g & going;
    swap_b = swap_b & going;
    const V low_g = select(swap_g, ends->high[1], ends->low[1]), high_g = select(swap_g, ends->low[1], ends->high[1]);
    const V low_b = select(swap_b, ends->high[2], ends->low[2]), high_b = select(swap_b, ends->low[2], ends->high[2]);
    ends->low[1] = low_g;
    ends->high[1] = high_g;
    ends->low[2] = low_b;
    ends->high[2] = high_b;
}

// The Newton step's sums over the members: second derivatives d2 and
// gradients d per endpoint.
template <typename V>
struct StepSums {
    V d2_low, d2_high;
    V d_low[3], d_high[3];
};

// Each member's nearest of the four steps between low and high (along dir,
// scaled so that the steps are 0..3 apart) and its share of the sums. With
// kMasked, members past a lane's count add +0: their products are and-ed
// away before the sums; batches of like-sized regions have no such members
// and skip the masks.
template <bool kMasked, typename V>
StepSums<V> sum_step_errors(const MemberLanes<V>& lanes, const EndpointLanes<V>& ends, const V dir[3])
{
    const V zero = V::zero(), half(0.5f), three(3.0f), eighth(0.125f), third(1.0f / 3.0f);
    // Local sums, so that they stay in registers across the members.
    V d2_low = zero, d2_high = zero;
    V d_low[3] = {zero, zero, zero}, d_high[3] = {zero, zero, zero};
    for (int m = 0; m < lanes.most; ++m) {
        const V* p = lanes.colour[m];
        const auto live = [&](V v) { return kMasked ? keep_where(lanes.valid[m], v) : v; };
        const V dot = ((p[0] - ends.low[0]) * dir[0] + (p[1] - ends.low[1]) * dir[1]) + (p[2] - ends.low[2]) * dir[2];
        // The step: dot + 0.5 truncated, within 0..3. Clamping dot + 0.5 to
        // 0..3 first gives 0 for dot <= 0 (and NaN: max passes its second
        // operand), 3 for dot >= 3, and changes nothing between.
        const V j = int_to_float(truncate_to_int(clamp(dot + half, zero, three)));
        // Step weights C[j] = (3 - j) / 3 and D[j] = j / 3: the products
        // with the rounded third are the rounded thirds themselves
        // (2 * (1/3) is exact, 3 * (1/3) rounds to 1).
        const V sc = (three - j) * third;
        const V sd = j * third;
        const V wc = sc * eighth, wd = sd * eighth;
        d2_low = d2_low + live(wc * sc);
        d2_high = d2_high + live(wd * sd);
        for (int c = 0; c < 3; ++c) {
            const V step = ends.low[c] * sc + ends.high[c] * sd;
            const V diff = step - p[c];
            d_low[c] = d_low[c] + live(wc * diff);
            d_high[c] = d_high[c] + live(wd * diff);
        }
    }
    StepSums<V> sums;
    sums.d2_low = d2_low;
    sums.d2_high = d2_high;
    for (int c = 0; c < 3; ++c) {
        sums.d_low[c] = d_low[c];
        sums.d_high[c] = d_high[c];
    }
    return sums;
}

// One Newton step of the lanes in `iterating`; returns the lanes still
// iterating afterwards (those whose endpoints are not too close and whose
// gradients have not settled).
template <typename V>
typename V::mask_type newton_step(const MemberLanes<V>& lanes, typename V::mask_type iterating, EndpointLanes<V>* ends)
{
    using Mask = typename V::mask_type;
    V dir[3];
    for (int c = 0; c < 3; ++c) dir[c] = ends->high[c] - ends->low[c];
    const V len = squared_length(dir);
    iterating = and_not(iterating, len < V(kNearColours));
    if (!any(iterating)) return iterating;
    const V scale = V(3.0f) / len;
    for (int c = 0; c < 3; ++c) dir[c] = dir[c] * scale;

    const StepSums<V> sums =
        lanes.uniform ? sum_step_errors<false>(lanes, *ends, dir) : sum_step_errors<true>(lanes, *ends, dir);
    const V zero = V::zero(), converged(kConverged);
    const Mask move_low = iterating & (sums.d2_low > zero);
    const Mask move_high = iterating & (sums.d2_high > zero);
    const V r_low = V(-1.0f) / sums.d2_low;
    const V r_high = V(-1.0f) / sums.d2_high;
    Mask settled(true);
    for (int c = 0; c < 3; ++c) {
        ends->low[c] = select(move_low, ends->low[c] + sums.d_low[c] * r_low, ends->low[c]);
        ends->high[c] = select(move_high, ends->high[c] + sums.d_high[c] * r_high, ends->high[c]);
        settled = settled & (sums.d_low[c] * sums.d_low[c] < converged);
        settled = settled & (sums.d_high[c] * sums.d_high[c] < converged);
    }
    return and_not(iterating, settled);
}

// The fit of V::width regions, lane i fitting members[i][0 .. count[i] - 1].
template <typename V>
void fit_lines(const float texels[64], const uint8_t* const members[], const int count[], FloatRgb low[],
               FloatRgb high[])
{
    using Mask = typename V::mask_type;
    MemberLanes<V> lanes;
    gather_members(texels, members, count, &lanes);
    EndpointLanes<V> ends;
    if (lanes.uniform) {
        colour_box<false>(lanes, &ends);
    } else {
        colour_box<true>(lanes, &ends);
    }

    V diagonal[3];
    for (int c = 0; c < 3; ++c) diagonal[c] = ends.high[c] - ends.low[c];
    const V length = squared_length(diagonal);
    // A single colour returns the box; a NaN length goes on.
    const Mask going = (length >= V(kSingleColour)) | is_nan(length);
    if (lanes.uniform) {
        orient_diagonal<false>(lanes, length, going, &ends);
    } else {
        orient_diagonal<true>(lanes, length, going, &ends);
    }

    Mask iterating = going & (length >= V(kNearColours));
    for (int iteration = 0; iteration < 8 && any(iterating); ++iteration) {
        iterating = newton_step(lanes, iterating, &ends);
    }

    alignas(sizeof(V)) float lows[3][V::width], highs[3][V::width];
    for (int c = 0; c < 3; ++c) {
        store(ends.low[c], lows[c]);
        store(ends.high[c], highs[c]);
    }
    for (int i = 0; i < V::width; ++i) {
        low[i] = {lows[0][i], lows[1][i], lows[2][i]};
        high[i] = {highs[0][i], highs[1][i], highs[2][i]};
    }
}

}  // namespace

void fit_line_endpoints(const float texels[64], const uint8_t* members, int count, FloatRgb* low, FloatRgb* high)
{
    const uint8_t* const lists[1] = {members};
    const int counts[1] = {count};
    fit_lines<vfloat1>(texels, lists, counts, low, high);
}

void fit_line_endpoints4(const float texels[64], const uint8_t* const members[4], const int count[4], FloatRgb low[4],
                         FloatRgb high[4])
{
    fit_lines<vfloat4>(texels, members, count, low, high);
}

void fit_line_endpoints_wide(const float texels[64], const uint8_t* const members[], const int count[], FloatRgb low[],
                             FloatRgb high[])
{
    fit_lines<vfloat_wide>(texels, members, count, low, high);
}

}  // namespace TAVROLE_ISA
