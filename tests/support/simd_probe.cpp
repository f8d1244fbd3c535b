// The probe of one vector path: every operation of simd/simd.h applied to
// arrays of lanes at width 4 or 8. Compiled once per path; see simd_probe.h.
#include "simd_probe.h"

#include <cstring>
#include <utility>

#include "simd/simd.h"

// The entry point picks a vector type by width, and run_width walks the arrays one vector at a
// time. For each vector it tries the groups of operations in turn: float results, mask results,
// integer results, then work across lanes. A group that lacks the operation returns false from its
// default case before it writes out, so the next group can try. transpose takes four vectors per
// step and has a loop of its own. The namespace differs per path, which keeps the copies of
// run_simd_probe apart in one program.
inline namespace TAVROLE_ISA {

// The probe of this file's path (declared for every path in
// simd_probe_paths.cpp).
void run_simd_probe(SimdProbeOp op, int width, int shift, const uint32_t* a, const uint32_t* b, const uint32_t* c,
                    uint32_t* out, int count);

namespace {

// Copies the bits rather than converting values: 0x3F800000 loads as 1.0f. The memcpy also avoids
// reading uint32_t storage through a float pointer. F::width lanes must be readable at p.
template <typename F>
F load_float(const uint32_t* p)
{
    float lanes[F::width];
    std::memcpy(lanes, p, sizeof lanes);
    return F::loadu(lanes);
}

// As load_float, for integers: 0xFFFFFFFF loads as -1.
template <typename I>
I load_int(const uint32_t* p)
{
    int32_t lanes[I::width];
    std::memcpy(lanes, p, sizeof lanes);
    return I::loadu(lanes);
}

// The lanes go out as bit patterns, so -0.0f (0x80000000) stays distinct from 0.0f and a NaN shows
// its payload.
template <typename F>
void store_float(F v, uint32_t* p)
{
    float lanes[F::width];
    storeu(v, lanes);
    std::memcpy(p, lanes, sizeof lanes);
}

template <typename I>
void store_int(I v, uint32_t* p)
{
    int32_t lanes[I::width];
    storeu(v, lanes);
    std::memcpy(p, lanes, sizeof lanes);
}

// The mask whose lanes are bit 0 of p's lanes.
template <typename F>
typename F::mask_type load_mask(const uint32_t* p)
{
    using I = typename F::int_type;
    // The other bits of a lane are dropped before the compare: 3 gives a set lane, 2 a clear one.
    return (load_int<I>(p) & I(1)) == I(1);
}

// F cannot be deduced from a nested type such as F::mask_type, so callers name it:
// store_mask<F>(r, out).
template <typename F>
void store_mask(typename F::mask_type m, uint32_t* p)
{
    store_int(mask_as_int(m), p);
}

// One value written to every lane of a vector's share of out.
template <int W>
void store_each(uint32_t value, uint32_t* p)
{
    // Filling the whole share gives a result per vector the same layout as a result per lane, so
    // out holds count lanes for either kind.
    for (int i = 0; i < W; ++i) p[i] = value;
}

// A cast would convert the value, 1.0f to 1; the copy gives 0x3F800000.
uint32_t bits_of(float v)
{
    uint32_t u;
    std::memcpy(&u, &v, 4);
    return u;
}

// lane<i>() takes its index as a template argument, which a run-time loop cannot supply, so the
// index sequence expands to one store per lane. The sequence must be as long as the vector.
template <typename V, size_t... i>
void store_lanes(const V& v, uint32_t* p, std::index_sequence<i...>)
{
    ((p[i] = static_cast<uint32_t>(v.template lane<static_cast<int>(i)>())), ...);
}

// Separate from store_lanes because a float lane must go through bits_of; the static_cast there
// would convert its value.
template <typename F, size_t... i>
void store_float_lanes(const F& v, uint32_t* p, std::index_sequence<i...>)
{
    ((p[i] = bits_of(v.template lane<static_cast<int>(i)>())), ...);
}

// Passes each lane as its own constructor argument, so the index sequence must have F::width
// entries.
template <typename F, size_t... i>
F float_from_lanes(const uint32_t* p, std::index_sequence<i...>)
{
    float lanes[F::width];
    std::memcpy(lanes, p, sizeof lanes);
    return F(lanes[i]...);
}

template <typename I, size_t... i>
I int_from_lanes(const uint32_t* p, std::index_sequence<i...>)
{
    return I(static_cast<int32_t>(p[i])...);
}

// The vector layer takes the shift count as a template argument, so the run-time count is mapped
// to constants here. Each integral_constant carries its count in its type, which lets the generic
// lambda read it as a constant expression.
template <typename I>
I shifted(SimdProbeOp op, int shift, I v)
{
    const auto by = [&](auto n) {
        constexpr int k = decltype(n)::value;
        if (op == SimdProbeOp::shift_left) return shift_left<k>(v);
        if (op == SimdProbeOp::shift_right) return shift_right<k>(v);
        return shift_right_logical<k>(v);
    };
    switch (shift) {
    case 0: return by(std::integral_constant<int, 0>());
    case 1: return by(std::integral_constant<int, 1>());
    case 6: return by(std::integral_constant<int, 6>());
    case 16: return by(std::integral_constant<int, 16>());
    // Any count without a case above also shifts by 31, so a new count needs its own case.
    default: return by(std::integral_constant<int, 31>());
    }
}

// Operations on whole vectors of floats: a, b, c to out.
template <typename F>
bool float_operation(SimdProbeOp op, const uint32_t* pa, const uint32_t* pb, const uint32_t* pc, uint32_t* out)
{
    // All three operands are loaded before the operation is known, so a, b and c must be readable
    // even for an operation that uses just one of them.
    const F a = load_float<F>(pa), b = load_float<F>(pb), c = load_float<F>(pc);
    F r;
    switch (op) {
    case SimdProbeOp::add: r = a + b; break;
    case SimdProbeOp::sub: r = a - b; break;
    case SimdProbeOp::mul: r = a * b; break;
    case SimdProbeOp::div: r = a / b; break;
    case SimdProbeOp::min: r = min(a, b); break;
    case SimdProbeOp::max: r = max(a, b); break;
    case SimdProbeOp::negate: r = -a; break;
    case SimdProbeOp::abs: r = abs(a); break;
    case SimdProbeOp::sqrt: r = sqrt(a); break;
    case SimdProbeOp::clamp: r = clamp(a, b, c); break;
    case SimdProbeOp::select: r = select(load_mask<F>(pc), a, b); break;
    case SimdProbeOp::keep_where: r = keep_where(load_mask<F>(pc), a); break;
    case SimdProbeOp::nan_where: r = nan_where(load_mask<F>(pc), a); break;
    case SimdProbeOp::int_to_float: r = int_to_float(load_int<typename F::int_type>(pa)); break;
    case SimdProbeOp::int_as_float: r = int_as_float(load_int<typename F::int_type>(pa)); break;
    case SimdProbeOp::broadcast: r = F(load_float<vfloat1>(pa).m); break;
    case SimdProbeOp::from_lanes: r = float_from_lanes<F>(pa, std::make_index_sequence<F::width>()); break;
    default: return false;
    }
    store_float(r, out);
    return true;
}

// Comparisons and mask operations: a, b (c) to a mask in out.
template <typename F>
bool mask_operation(SimdProbeOp op, const uint32_t* pa, const uint32_t* pb, uint32_t* out)
{
    using I = typename F::int_type;
    using M = typename F::mask_type;
    // The same bits are read as floats, integers and masks, and each case below uses the reading
    // it needs.
    const F a = load_float<F>(pa), b = load_float<F>(pb);
    const I x = load_int<I>(pa), y = load_int<I>(pb);
    const M m = load_mask<F>(pa), n = load_mask<F>(pb);
    M r;
    switch (op) {
    case SimdProbeOp::less: r = a < b; break;
    case SimdProbeOp::less_equal: r = a <= b; break;
    case SimdProbeOp::greater: r = a > b; break;
    case SimdProbeOp::greater_equal: r = a >= b; break;
    case SimdProbeOp::equal: r = a == b; break;
    case SimdProbeOp::not_equal: r = a != b; break;
    case SimdProbeOp::is_nan: r = is_nan(a); break;
    case SimdProbeOp::mask_and: r = m & n; break;
    case SimdProbeOp::mask_or: r = m | n; break;
    case SimdProbeOp::mask_xor: r = m ^ n; break;
    case SimdProbeOp::mask_not: r = ~m; break;
    case SimdProbeOp::mask_and_not: r = and_not(m, n); break;
    // Bit 0 of the first lane decides for the whole vector: pa[0] = 2 gives a mask with no lane
    // set.
    case SimdProbeOp::mask_from_bool: r = M((pa[0] & 1) != 0); break;
    case SimdProbeOp::int_equal: r = x == y; break;
    case SimdProbeOp::int_less: r = x < y; break;
    case SimdProbeOp::int_greater: r = x > y; break;
    // Takes two plain integers, so only the first lane of each operand counts.
    case SimdProbeOp::lanes_past: r = lanes_past<F>(static_cast<int32_t>(pa[0]), static_cast<int32_t>(pb[0])); break;
    default: return false;
    }
    store_mask<F>(r, out);
    return true;
}

// Operations giving integers: a, b (c) to out.
template <typename F>
bool int_operation(SimdProbeOp op, int shift, const uint32_t* pa, const uint32_t* pb, const uint32_t* pc, uint32_t* out)
{
    using I = typename F::int_type;
    const I x = load_int<I>(pa), y = load_int<I>(pb);
    I r;
    switch (op) {
    case SimdProbeOp::select_int: r = select(load_mask<F>(pc), x, y); break;
    case SimdProbeOp::int_add: r = x + y; break;
    case SimdProbeOp::int_sub: r = x - y; break;
    case SimdProbeOp::int_and: r = x & y; break;
    case SimdProbeOp::int_or: r = x | y; break;
    case SimdProbeOp::int_xor: r = x ^ y; break;
    case SimdProbeOp::int_min: r = min(x, y); break;
    case SimdProbeOp::int_max: r = max(x, y); break;
    // The three shifts share one case; shifted tells them apart by op and treats whatever is not
    // one of the first two as the logical shift.
    case SimdProbeOp::shift_left:
    case SimdProbeOp::shift_right:
    case SimdProbeOp::shift_right_logical: r = shifted(op, shift, x); break;
    case SimdProbeOp::truncate_to_int: r = truncate_to_int(load_float<F>(pa)); break;
    case SimdProbeOp::round_to_int: r = round_to_int(load_float<F>(pa)); break;
    case SimdProbeOp::float_as_int: r = float_as_int(load_float<F>(pa)); break;
    case SimdProbeOp::lane_index: r = I::lane_index(); break;
    case SimdProbeOp::int_broadcast: r = I(static_cast<int32_t>(pa[0])); break;
    case SimdProbeOp::int_from_lanes: r = int_from_lanes<I>(pa, std::make_index_sequence<I::width>()); break;
    case SimdProbeOp::load_bytes: {
        uint8_t bytes[I::width];
        // Keeps the low eight bits of each lane: 0x12345678 gives the byte 0x78, and -1 gives 255.
        for (int i = 0; i < I::width; ++i) bytes[i] = static_cast<uint8_t>(pa[i]);
        r = I::load_bytes(bytes);
        break;
    }
    default: return false;
    }
    store_int(r, out);
    return true;
}

// Operations across the lanes of one vector, and the memory operations.
template <typename F>
bool lane_operation(SimdProbeOp op, const uint32_t* pa, uint32_t* out)
{
    using I = typename F::int_type;
    constexpr int W = F::width;
    switch (op) {
    case SimdProbeOp::mask_bits: store_each<W>(static_cast<uint32_t>(mask_bits(load_mask<F>(pa))), out); return true;
    // The answer goes out as 1 or 0, unlike the mask results, which use -1 for true.
    case SimdProbeOp::any: store_each<W>(any(load_mask<F>(pa)) ? 1u : 0u, out); return true;
    case SimdProbeOp::all: store_each<W>(all(load_mask<F>(pa)) ? 1u : 0u, out); return true;
    // The sum is a float, so its bits are stored and not its value converted to an integer.
    case SimdProbeOp::hadd: store_each<W>(bits_of(hadd(load_float<F>(pa))), out); return true;
    case SimdProbeOp::lanes: store_float_lanes(load_float<F>(pa), out, std::make_index_sequence<W>()); return true;
    case SimdProbeOp::int_lanes: store_lanes(load_int<I>(pa), out, std::make_index_sequence<W>()); return true;
    // The or shows a stray bit from either type: a float zero of -0.0f would come out as
    // 0x80000000.
    case SimdProbeOp::zero: store_int(float_as_int(F::zero()) | I::zero(), out); return true;
    case SimdProbeOp::aligned_copy: {
        // a through an aligned float load and store, then an aligned int
        // load and store.
        alignas(32) float f[W], g[W];
        // 32 bytes is the size of eight 4-byte lanes, so this alignment serves both widths. The
        // caller's arrays have no such guarantee, hence the copies in and out.
        alignas(32) int32_t n[W], k[W];
        std::memcpy(f, pa, sizeof f);
        store(F::load(f), g);
        std::memcpy(n, g, sizeof n);
        store(I::load(n), k);
        std::memcpy(out, k, sizeof k);
        return true;
    }
    default: return false;
    }
}

// The halves of eight lanes exchanged.
bool swap_halves(SimdProbeOp op, const uint32_t* pa, uint32_t* out)
{
    // Not a template: it reads and writes eight lanes whatever the caller's width. Lanes 0 1 2 3 4
    // 5 6 7 come out as 4 5 6 7 0 1 2 3.
    switch (op) {
    case SimdProbeOp::swap_halves: {
        const vfloat8 v = load_float<vfloat8>(pa);
        store_float(vfloat8(high_half(v), low_half(v)), out);
        return true;
    }
    case SimdProbeOp::swap_int_halves: {
        const vint8 v = load_int<vint8>(pa);
        store_int(vint8(high_half(v), low_half(v)), out);
        return true;
    }
    case SimdProbeOp::swap_mask_halves: {
        const vmask8 m = load_mask<vfloat8>(pa);
        store_mask<vfloat8>(vmask8(high_half(m), low_half(m)), out);
        return true;
    }
    default: return false;
    }
}

// count must be a multiple of W, and of 4 * W for transpose, since whole vectors are read and
// written. With 32 lanes, transpose takes two steps at width 4 and one at width 8.
template <typename F>
void run_width(SimdProbeOp op, int shift, const uint32_t* a, const uint32_t* b, const uint32_t* c, uint32_t* out,
               int count)
{
    constexpr int W = F::width;
    if (op == SimdProbeOp::transpose) {
        for (int i = 0; i < count; i += 4 * W) {
            F v[4] = {load_float<F>(a + i), load_float<F>(a + i + W), load_float<F>(a + i + 2 * W),
                      load_float<F>(a + i + 3 * W)};
            // Works in place on the four vectors, which were all loaded beforehand; they are then
            // stored in the same order.
            transpose(v[0], v[1], v[2], v[3]);
            for (int k = 0; k < 4; ++k) store_float(v[k], out + i + k * W);
        }
        return;
    }
    for (int i = 0; i < count; i += W) {
        // Each operation has a case in one group only, so the order of these calls does not affect
        // the result.
        if (float_operation<F>(op, a + i, b + i, c + i, out + i)) continue;
        if (mask_operation<F>(op, a + i, b + i, out + i)) continue;
        if (int_operation<F>(op, shift, a + i, b + i, c + i, out + i)) continue;
        if (lane_operation<F>(op, a + i, out + i)) continue;
        // The width test must come first: at width 4 the call would write eight lanes into a share
        // of four, past the end of out on the last vector.
        if (W == 8 && swap_halves(op, a + i, out + i)) continue;
        // An operation this width lacks: lanes marked with a value no
        // operation gives for the tables of the test.
        store_each<W>(0xDEADBEEFu, out + i);
    }
}

}  // namespace

// Any width other than 8 runs at four lanes. A count of zero writes nothing.
void run_simd_probe(SimdProbeOp op, int width, int shift, const uint32_t* a, const uint32_t* b, const uint32_t* c,
                    uint32_t* out, int count)
{
    if (width == 8) {
        run_width<vfloat8>(op, shift, a, b, c, out, count);
    } else {
        run_width<vfloat4>(op, shift, a, b, c, out, count);
    }
}

}  // namespace TAVROLE_ISA
