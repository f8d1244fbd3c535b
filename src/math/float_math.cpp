// Correctly rounded single-precision functions from double and
// double-double arithmetic.
//
// Every function computes its value as an unevaluated sum hi + lo of two
// doubles whose relative error is below about 2^-56, and rounds that sum
// once to float. Only +, -, *, / and sqrt are used (and exact bit
// manipulation); with FMA contraction off each operation is exactly rounded
// IEEE double arithmetic, so every compiler and C library gives the same
// bits. The constants were checked against a 140-digit evaluation of pi and
// log 2.
//
// - log2: x = m 2^e with m in [sqrt(1/2), sqrt(2)); ln m = 2 atanh(s) with
//   s = (m - 1) / (m + 1), |s| < 0.172, so the series converges fast.
// - pow: 2^(y log2 |x|), with the product kept exact in double-double; the
//   exponential splits off the nearest integer and sums the Taylor series
//   of e^u, |u| < 0.35. Exact powers (integer and half-integer y) are
//   detected so that a result exactly halfway between two floats rounds to
//   even, as the exact value must.
// - sin, cos: the argument is reduced by pi/2 in three parts (Cody-Waite)
//   below 2^23 and with 128 bits of 2/pi (Payne-Hanek) above, then the
//   Taylor series on [-pi/4, pi/4].
// - atan2, acos: the ratio of the smaller to the larger side, two halvings
//   of the angle (atan z = 2 atan(z / (1 + sqrt(1 + z^2)))) and the series
//   of atan below tan(pi/16); acos x = atan2(sqrt(1 - x^2), x). Both first
//   try a plain double evaluation (a table of atan(k/32) and a short series)
//   and keep it when it rounds to the same float anywhere within a margin
//   far above its error; only the rare rest takes the double-double path,
//   so the bits are those of the double-double path either way.
#include "math/float_math.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace {

// An unevaluated sum hi + lo with |lo| at most half an ulp of hi.
struct Dd {
    double hi;
    double lo;
};

constexpr Dd kPi = {0x1.921fb54442d18p+1, 0x1.1a62633145c07p-53};
constexpr Dd kHalfPi = {0x1.921fb54442d18p+0, 0x1.1a62633145c07p-54};
constexpr double kHalfPiLow2 = -0x1.f1976b7ed8fbcp-110;  // third part of pi / 2
constexpr Dd kLn2 = {0x1.62e42fefa39efp-1, 0x1.abc9e3b39803fp-56};
constexpr Dd kInvLn2 = {0x1.71547652b82fep+0, 0x1.777d0ffda0d24p-56};
constexpr double kTwoOverPi = 0x1.45f306dc9c883p-1;

// 2 / pi in binary, most significant bit first: 0.101000101111...
constexpr uint64_t kTwoOverPiBits[] = {0xA2F9836E4E441529ull, 0xFC2757D1F534DDC0ull, 0xDB6295993C439041ull,
                                       0xFE5163ABDEBBC561ull, 0xB7246E3A424DD2E0ull, 0x06492EEA09D1921Cull};

uint64_t double_bits(double d)
{
    uint64_t b;
    std::memcpy(&b, &d, sizeof b);
    return b;
}

double double_from_bits(uint64_t b)
{
    double d;
    std::memcpy(&d, &b, sizeof d);
    return d;
}

uint32_t float_bits(float f)
{
    uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    return b;
}

float float_from_bits(uint32_t b)
{
    float f;
    std::memcpy(&f, &b, sizeof f);
    return f;
}

// 2^n as a double, for -1022 <= n <= 1023.
double power_of_two(int n)
{
    return double_from_bits(static_cast<uint64_t>(n + 1023) << 52);
}

// a + b exactly.
Dd two_sum(double a, double b)
{
    const double s = a + b;
    const double bb = s - a;
    return {s, (a - (s - bb)) + (b - bb)};
}

// a + b exactly, for |a| >= |b| (or a == 0).
Dd fast_two_sum(double a, double b)
{
    const double s = a + b;
    return {s, b - (s - a)};
}

// Veltkamp's split of a into two halves of 26 bits each.
void split(double a, double* hi, double* lo)
{
    const double c = 134217729.0 * a;  // 2^27 + 1
    *hi = c - (c - a);
    *lo = a - *hi;
}

// a * b exactly (Dekker), without a fused multiply-add.
Dd two_prod(double a, double b)
{
    double ah, al, bh, bl;
    split(a, &ah, &al);
    split(b, &bh, &bl);
    const double p = a * b;
    return {p, ((ah * bh - p) + ah * bl + al * bh) + al * bl};
}

Dd dd_add(Dd a, Dd b)
{
    const Dd s = two_sum(a.hi, b.hi);
    return fast_two_sum(s.hi, s.lo + a.lo + b.lo);
}

Dd dd_neg(Dd a)
{
    return {-a.hi, -a.lo};
}

Dd dd_mul(Dd a, Dd b)
{
    const Dd p = two_prod(a.hi, b.hi);
    return fast_two_sum(p.hi, p.lo + (a.hi * b.lo + a.lo * b.hi));
}

Dd dd_scale(Dd a, double power_of_two_factor)
{
    return {a.hi * power_of_two_factor, a.lo * power_of_two_factor};
}

Dd dd_div(Dd a, Dd b)
{
    const double q = a.hi / b.hi;
    const Dd qb = two_prod(q, b.hi);
    const double remainder = (((a.hi - qb.hi) - qb.lo) + a.lo) - q * b.lo;
    return fast_two_sum(q, remainder / b.hi);
}

Dd dd_sqrt(Dd a)
{
    if (a.hi <= 0.0) return {0.0, 0.0};
    const double s = std::sqrt(a.hi);
    const Dd square = two_prod(s, s);
    return fast_two_sum(s, (((a.hi - square.hi) - square.lo) + a.lo) / (2.0 * s));
}

// Rounds hi + lo to the nearest float, ties to even. Converting hi alone is
// right except when hi lies exactly halfway between two floats; then lo
// tells on which side the sum lies.
float round_to_float(Dd v)
{
    const float f = static_cast<float>(v.hi);
    if (std::isinf(f) || std::isnan(f) || v.lo == 0.0) return f;
    const double back = f;
    if (back == v.hi) return f;
    const uint32_t bits = float_bits(f);
    const float other = float_from_bits(std::fabs(v.hi) > std::fabs(back) ? bits + 1 : bits - 1);
    if (std::isinf(other) || (back + static_cast<double>(other)) * 0.5 != v.hi) return f;
    const double larger = back > other ? back : static_cast<double>(other);
    const double smaller = back > other ? static_cast<double>(other) : back;
    return static_cast<float>(v.lo > 0.0 ? larger : smaller);
}

// log2 x for a positive, finite, normal double x.
Dd log2_dd(double x)
{
    const uint64_t bits = double_bits(x);
    int e = static_cast<int>((bits >> 52) & 0x7FF) - 1023;
    double m = double_from_bits((bits & 0x000FFFFFFFFFFFFFull) | 0x3FF0000000000000ull);
    if (m > 1.4142135623730951) {
        m *= 0.5;
        e += 1;
    }
    const double a = m - 1.0;  // exact
    const double b = m + 1.0;  // exact for m of at most 52 bits below its leading one
    const double s = a / b;
    const Dd sb = two_prod(s, b);
    const double s_low = ((a - sb.hi) - sb.lo) / b;
    const double z = s * s;
    // ln m = 2 (s + s^3/3 + s^5/5 + ...); z <= 0.0295, so 12 terms reach 2^-64.
    double series = 1.0 / 25;
    constexpr double kOdd[] = {1.0 / 23, 1.0 / 21, 1.0 / 19, 1.0 / 17, 1.0 / 15, 1.0 / 13,
                               1.0 / 11, 1.0 / 9,  1.0 / 7,  1.0 / 5,  1.0 / 3};
    for (double c : kOdd) series = c + z * series;
    const Dd ln_m = fast_two_sum(2.0 * s, 2.0 * s * z * series + 2.0 * s_low);
    const Dd log2_m = dd_mul(ln_m, kInvLn2);
    const Dd sum = two_sum(static_cast<double>(e), log2_m.hi);
    return fast_two_sum(sum.hi, sum.lo + log2_m.lo);
}

// 2^t rounded to float.
float exp2_to_float(Dd t)
{
    if (t.hi > 1000.0) return std::numeric_limits<float>::infinity();
    if (t.hi < -1000.0) return 0.0f;
    const double n = static_cast<double>(static_cast<int64_t>(t.hi + (t.hi >= 0.0 ? 0.5 : -0.5)));
    const Dd r = fast_two_sum(t.hi - n, t.lo);  // |r| <= 1/2; t.hi - n is exact
    const Dd u = dd_mul(r, kLn2);               // |u| <= 0.347
    // e^u - 1 - u = u^2 (1/2 + u/6 + ...), 16 terms reach 2^-70.
    constexpr double kInverseFactorials[] = {
        1.0 / 1307674368000.0, 1.0 / 87178291200.0, 1.0 / 6227020800.0, 1.0 / 479001600.0, 1.0 / 39916800.0,
        1.0 / 3628800.0,       1.0 / 362880.0,      1.0 / 40320.0,      1.0 / 5040.0,      1.0 / 720.0,
        1.0 / 120.0,           1.0 / 24.0,          1.0 / 6.0,          1.0 / 2.0};
    double series = 1.0 / 20922789888000.0;
    for (double c : kInverseFactorials) series = c + u.hi * series;
    const Dd one_plus = two_sum(1.0, u.hi);
    const Dd e_u = fast_two_sum(one_plus.hi, one_plus.lo + u.lo + u.hi * u.hi * series + u.lo * u.hi);
    return round_to_float(dd_scale(e_u, power_of_two(static_cast<int>(n))));
}

bool is_integer(float y)
{
    return std::fabs(y) >= 8388608.0f || static_cast<float>(static_cast<int32_t>(y)) == y;
}

bool is_odd_integer(float y)
{
    if (std::fabs(y) >= 16777216.0f || !is_integer(y)) return false;
    return (static_cast<int32_t>(y) & 1) != 0;
}

// x^n exactly as a double-double, or false when it needs more bits than
// that (or leaves the range where the products are exact).
bool exact_power(double x, int n, Dd* result)
{
    Dd p = {x, 0.0};
    for (int i = 1; i < n; ++i) {
        const Dd high = two_prod(p.hi, x);
        const Dd low = two_prod(p.lo, x);
        if (low.lo != 0.0) return false;
        const Dd middle = two_sum(high.lo, low.hi);
        if (middle.lo != 0.0) return false;
        p = two_sum(high.hi, middle.hi);
        if (!(std::fabs(p.hi) < 0x1p900 && std::fabs(p.hi) > 0x1p-900)) return false;
    }
    *result = p;
    return true;
}

// |x|^y for finite x > 0 and finite y other than 0 and 1.
float positive_pow(double x, float y)
{
    // Integer y up to 16 and half-integer y up to 15.5: the exact power when
    // it fits in a double-double. A result exactly halfway between two
    // floats is possible only here (x^y of a float with few bits).
    if (y >= 2.0f && y <= 16.0f && is_integer(y)) {
        Dd exact;
        if (exact_power(x, static_cast<int>(y), &exact)) return round_to_float(exact);
    }
    const Dd log2_x = log2_dd(x);
    const Dd t = two_prod(y, log2_x.hi);
    const float result = exp2_to_float(fast_two_sum(t.hi, t.lo + y * log2_x.lo));
    if (y > 1.0f && y <= 15.5f && is_integer(2.0f * y) && !is_integer(y)) {
        // A midpoint m next to the result is the exact value when m^2 = x^(2y).
        Dd square;
        if (!exact_power(x, static_cast<int>(2.0f * y), &square) || square.lo != 0.0) return result;
        const uint32_t bits = float_bits(result);
        const uint32_t neighbours[] = {bits - 1, bits + 1};
        for (uint32_t neighbour : neighbours) {
            const double midpoint = (static_cast<double>(result) + float_from_bits(neighbour)) * 0.5;
            if (midpoint * midpoint == square.hi) return static_cast<float>(midpoint);
        }
    }
    return result;
}

// sin r for |r| <= pi/4 (plus a little).
Dd sin_kernel(Dd r)
{
    const double z = r.hi * r.hi;
    // (sin r - r) / r^3 = -1/3! + z/5! - z^2/7! + ... - z^8/19!; the next term is below 2^-70.
    constexpr double kCoefficients[] = {
        1.0 / 355687428096000.0, -1.0 / 1307674368000.0, 1.0 / 6227020800.0, -1.0 / 39916800.0,
        1.0 / 362880.0,          -1.0 / 5040.0,          1.0 / 120.0,        -1.0 / 6.0};
    double series = -1.0 / 121645100408832000.0;
    for (double c : kCoefficients) series = c + z * series;
    return fast_two_sum(r.hi, r.hi * z * series + r.lo * (1.0 - 0.5 * z));
}

// cos r for |r| <= pi/4 (plus a little).
Dd cos_kernel(Dd r)
{
    const Dd square = two_prod(r.hi, r.hi);
    const double z = square.hi;
    // (cos r - 1 + r^2/2) / r^4 = 1/4! - z/6! + ... + z^8/20!; the next term is below 2^-70.
    constexpr double kCoefficients[] = {
        -1.0 / 6402373705728000.0, 1.0 / 20922789888000.0, -1.0 / 87178291200.0, 1.0 / 479001600.0,
        -1.0 / 3628800.0,          1.0 / 40320.0,          -1.0 / 720.0,         1.0 / 24.0};
    double series = 1.0 / 2432902008176640000.0;
    for (double c : kCoefficients) series = c + z * series;
    const double half_square_low = 0.5 * (square.lo + 2.0 * r.hi * r.lo);
    const Dd one_minus = two_sum(1.0, -0.5 * z);
    return fast_two_sum(one_minus.hi, one_minus.lo - half_square_low + z * z * series);
}

// 64 bits of 2/pi starting at bit j (bit 1 is the first after the point);
// bits before the point are 0.
uint64_t two_over_pi_bits(int j)
{
    uint64_t window = 0;
    for (int i = 0; i < 64; ++i) {
        const int bit = j + i;
        uint64_t value = 0;
        if (bit >= 1) {
            const int index = bit - 1;
            value = (kTwoOverPiBits[index / 64] >> (63 - index % 64)) & 1u;
        }
        window = (window << 1) | value;
    }
    return window;
}

// Reduces |x| (finite) to r in [-pi/4, pi/4] with |x| = r + q pi/2 (mod 2 pi).
Dd reduce_half_pi(float ax, int* quadrant)
{
    if (ax < 8388608.0f) {
        const double x = ax;
        const double k = static_cast<double>(static_cast<int64_t>(x * kTwoOverPi + 0.5));
        *quadrant = static_cast<int>(static_cast<int64_t>(k) & 3);
        if (k == 0.0) return {x, 0.0};
        // Cody-Waite: every product exact, the leading difference exact.
        const Dd p1 = two_prod(k, kHalfPi.hi);
        const Dd p2 = two_prod(k, kHalfPi.lo);
        Dd r = two_sum(x - p1.hi, -p1.lo);
        const Dd s = two_sum(r.hi, -p2.hi);
        r = fast_two_sum(s.hi, s.lo + r.lo - p2.lo - k * kHalfPiLow2);
        return r;
    }
    // Payne-Hanek: |x| = M 2^E with E >= 0, and x 2/pi mod 4 needs only the
    // bits of 2/pi from 2^(1-E) on.
    const uint32_t bits = float_bits(ax);
    const int e = static_cast<int>(bits >> 23) - 150;
    const uint64_t m = (bits & 0x7FFFFFu) | 0x800000u;
    const unsigned __int128 high = static_cast<unsigned __int128>(m) * two_over_pi_bits(e - 1);
    const unsigned __int128 low = static_cast<unsigned __int128>(m) * two_over_pi_bits(e + 63);
    const unsigned __int128 product = (high << 64) + low;  // 2 bits of quadrant, 126 of fraction
    const unsigned __int128 one = static_cast<unsigned __int128>(1) << 126;
    unsigned __int128 fraction = product & (one - 1);
    int turn = static_cast<int>(product >> 126);
    bool negative = false;
    if (fraction >= one / 2) {
        fraction = one - fraction;
        negative = true;
        turn += 1;
    }
    *quadrant = turn & 3;
    const double top = static_cast<double>(static_cast<uint64_t>(fraction >> 64)) * 0x1p64;
    const __int128 rest = static_cast<__int128>(fraction - static_cast<unsigned __int128>(top));
    Dd turns = fast_two_sum(top, static_cast<double>(rest));
    turns = dd_scale(turns, 0x1p-126);
    const Dd r = dd_mul(turns, kHalfPi);
    return negative ? dd_neg(r) : r;
}

// atan(a / b) in [0, pi/2] for a, b >= 0, not both 0.
Dd atan_ratio(Dd a, Dd b)
{
    const bool swap = a.hi > b.hi || (a.hi == b.hi && a.lo > b.lo);
    Dd z = swap ? dd_div(b, a) : dd_div(a, b);  // in [0, 1]
    // Two halvings of the angle bring z below tan(pi/16) = 0.199.
    for (int i = 0; i < 2; ++i) {
        const Dd root = dd_sqrt(dd_add(dd_mul(z, z), {1.0, 0.0}));
        z = dd_div(z, dd_add(root, {1.0, 0.0}));
    }
    const double w = z.hi * z.hi;
    // (atan z - z) / z^3 = -1/3 + w/5 - ... - w^12/27; w <= 0.0396, the next term is below 2^-62.
    constexpr double kCoefficients[] = {1.0 / 25, -1.0 / 23, 1.0 / 21, -1.0 / 19, 1.0 / 17, -1.0 / 15,
                                        1.0 / 13, -1.0 / 11, 1.0 / 9,  -1.0 / 7,  1.0 / 5,  -1.0 / 3};
    double series = -1.0 / 27;
    for (double c : kCoefficients) series = c + w * series;
    const Dd angle = dd_scale(fast_two_sum(z.hi, z.hi * w * series + z.lo * (1.0 - w)), 4.0);
    return swap ? dd_add(kHalfPi, dd_neg(angle)) : angle;
}

// atan(k / 32) for k = 0..32, rounded to double.
constexpr double kAtanOf32nds[33] = {
    0x0p+0,
    0x1.ffd55bba97625p-6,
    0x1.ff55bb72cfdeap-5,
    0x1.7ee182602f10fp-4,
    0x1.fd5ba9aac2f6ep-4,
    0x1.3d6eee8c6626cp-3,
    0x1.7b97b4bce5b02p-3,
    0x1.b90d7529260a2p-3,
    0x1.f5b75f92c80ddp-3,
    0x1.18bf5a30bf178p-2,
    0x1.362773707ebccp-2,
    0x1.530ad9951cd4ap-2,
    0x1.6f61941e4def1p-2,
    0x1.8b24d394a1b25p-2,
    0x1.a64eec3cc23fdp-2,
    0x1.c0db4c94ec9fp-2,
    0x1.dac670561bb4fp-2,
    0x1.f40dd0b541418p-2,
    0x1.0657e94db30dp-1,
    0x1.1255d9bfbd2a9p-1,
    0x1.1e00babdefeb4p-1,
    0x1.2958e59308e31p-1,
    0x1.345f01cce37bbp-1,
    0x1.3f13fb89e96f4p-1,
    0x1.4978fa3269ee1p-1,
    0x1.538f57b89061fp-1,
    0x1.5d58987169b18p-1,
    0x1.66d663923e087p-1,
    0x1.700a7c5784634p-1,
    0x1.78f6bbd5d315ep-1,
    0x1.819d0b7158a4dp-1,
    0x1.89ff5ff57f1f8p-1,
    0x1.921fb54442d18p-1,
};

// Relative error allowed for the double-precision paths of atan2 and acos.
// Their error is a few units of 2^-53 (see atan_ratio_double); the margin is
// hundreds of times that, and still leaves a result undecided only once in
// about 10^5 arguments.
constexpr double kFastRelativeError = 0x1p-42;

// atan(a / b) in [0, pi/4] for 0 <= a <= b, b > 0, in double. With c = k/32
// nearest to a / b, atan(a / b) = atan(c) + atan(t), t = (a - c b) / (b + c a),
// |t| <= 1/64, and the series of atan(t) to t^9 is short by under 2^-60 t.
// c b and c a need at most 30 bits when a and b are floats, so t carries
// only the roundings of one subtraction, one addition and one division (and
// of c a when a is a rounded square root, for acos); with the table's half
// unit and the last addition the result is within about 8 units of 2^-53
// of atan(a / b), relative.
double atan_ratio_double(double a, double b)
{
    const int k = static_cast<int>(a / b * 32.0 + 0.5);
    const double c = k * (1.0 / 32);
    const double t = (a - c * b) / (b + c * a);
    const double w = t * t;
    const double series = -1.0 / 3 + w * (1.0 / 5 + w * (-1.0 / 7 + w * (1.0 / 9)));
    return kAtanOf32nds[k] + (t + t * w * series);
}

// The angle of (b, a) for a, b >= 0, not both 0, in [0, pi/2], from the
// angle's tangent or cotangent, whichever is at most 1; then pi minus that
// when the point lies left of the axis.
double angle_double(double a, double b, bool left)
{
    double angle = a > b ? kHalfPi.hi - atan_ratio_double(b, a) : atan_ratio_double(a, b);
    if (left) angle = kPi.hi - angle;
    return angle;
}

// v rounded to float, when every value within kFastRelativeError of v
// rounds to the same float (rounding is monotonic, so the ends decide).
bool round_clear_of_midpoints(double v, float* out)
{
    const double margin = std::fabs(v) * kFastRelativeError;
    const float low = static_cast<float>(v - margin);
    if (low != static_cast<float>(v + margin)) return false;
    *out = low;
    return true;
}

float signed_result(bool negative, float magnitude)
{
    return negative ? -magnitude : magnitude;
}

}  // namespace

float cr_log2f(float x)
{
    if (std::isnan(x)) return x + x;
    if (x < 0.0f) return std::numeric_limits<float>::quiet_NaN();
    if (x == 0.0f) return -std::numeric_limits<float>::infinity();
    if (std::isinf(x)) return x;
    return round_to_float(log2_dd(x));
}

float cr_powf(float x, float y)
{
    if (y == 0.0f || x == 1.0f) return 1.0f;
    if (std::isnan(x) || std::isnan(y)) return x + y;
    const float ax = std::fabs(x);
    const bool odd = is_odd_integer(y);
    if (std::isinf(y)) {
        if (ax == 1.0f) return 1.0f;
        return (ax < 1.0f) == (y < 0.0f) ? std::numeric_limits<float>::infinity() : 0.0f;
    }
    const bool negative = std::signbit(x) && odd;
    if (x == 0.0f || std::isinf(x)) {
        const bool huge = (x == 0.0f) == (y < 0.0f);
        const float magnitude = huge ? std::numeric_limits<float>::infinity() : 0.0f;
        return negative ? -magnitude : magnitude;
    }
    if (x < 0.0f && !is_integer(y)) return std::numeric_limits<float>::quiet_NaN();
    float magnitude;
    if (y == 1.0f) {
        magnitude = ax;
    } else if (y == 0.5f) {
        magnitude = static_cast<float>(std::sqrt(static_cast<double>(ax)));
    } else {
        magnitude = positive_pow(ax, y);
    }
    return negative ? -magnitude : magnitude;
}

float cr_sinf(float x)
{
    if (std::isnan(x) || std::isinf(x)) return x - x;
    int quadrant = 0;
    const Dd r = reduce_half_pi(std::fabs(x), &quadrant);
    Dd v = (quadrant & 1) ? cos_kernel(r) : sin_kernel(r);
    if (quadrant & 2) v = dd_neg(v);
    const float result = round_to_float(v);
    return std::signbit(x) ? -result : result;
}

float cr_cosf(float x)
{
    if (std::isnan(x) || std::isinf(x)) return x - x;
    int quadrant = 0;
    const Dd r = reduce_half_pi(std::fabs(x), &quadrant);
    Dd v = (quadrant & 1) ? sin_kernel(r) : cos_kernel(r);
    if (quadrant == 1 || quadrant == 2) v = dd_neg(v);
    return round_to_float(v);
}

float cr_atan2f(float y, float x)
{
    if (std::isnan(x) || std::isnan(y)) return x + y;
    const bool negative = std::signbit(y);
    const bool left = std::signbit(x);  // x < 0, or x is -0
    if (y == 0.0f) return signed_result(negative, left ? round_to_float(kPi) : 0.0f);
    if (std::isinf(y)) {
        if (!std::isinf(x)) return signed_result(negative, round_to_float(kHalfPi));
        const Dd quarter = dd_scale(kHalfPi, 0.5);
        return signed_result(negative, round_to_float(left ? dd_add(kHalfPi, quarter) : quarter));
    }
    if (x == 0.0f) return signed_result(negative, round_to_float(kHalfPi));
    if (std::isinf(x)) return signed_result(negative, left ? round_to_float(kPi) : 0.0f);
    const double ay = std::fabs(static_cast<double>(y));
    const double ax = std::fabs(static_cast<double>(x));
    float fast;
    if (round_clear_of_midpoints(angle_double(ay, ax, left), &fast)) return signed_result(negative, fast);
    Dd angle = atan_ratio({ay, 0.0}, {ax, 0.0});
    if (left) angle = dd_add(kPi, dd_neg(angle));
    return signed_result(negative, round_to_float(angle));
}

float cr_acosf(float x)
{
    if (std::isnan(x)) return x + x;
    if (std::fabs(x) > 1.0f) return std::numeric_limits<float>::quiet_NaN();
    if (x == 1.0f) return 0.0f;
    const double ax = std::fabs(static_cast<double>(x));
    float fast;
    if (round_clear_of_midpoints(angle_double(std::sqrt(1.0 - ax * ax), ax, x < 0.0f), &fast)) return fast;
    const Dd sine = dd_sqrt(two_sum(1.0, -(ax * ax)));  // ax * ax is exact
    Dd angle = atan_ratio(sine, {ax, 0.0});
    if (x < 0.0f) angle = dd_add(kPi, dd_neg(angle));
    return round_to_float(angle);
}
