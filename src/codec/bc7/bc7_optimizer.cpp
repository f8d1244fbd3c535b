// The BC7 endpoint optimiser. A line is fitted through the subset's texels
// (mean and principal axis); the extreme projections on it give float
// endpoints, which are quantised under the mode's p-bit rule and scored
// with the selectors that suit the resulting palette. The best candidate is
// then refined: least-squares refits from its selectors, nudges of the
// extreme selectors, at higher search levels a stretch of the selector
// range, and for modes 1 and 7 an exact one-colour encoding of the mean.
// Every float step is single precision in a fixed order, so the output is
// the same on every machine.
#include "codec/bc7/bc7_optimizer.h"

#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>
#endif

namespace {

constexpr uint64_t kNoError = ~0ull;
constexpr float kInv255 = 0.003921569f;

inline float clamp01(float x) { return x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x); }

inline int32_t clamp_int(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Expansion of a (bits + 1)-bit value (endpoint plus p-bit) to 8 bits.
inline uint32_t expand_with_pbit(uint32_t v, uint32_t bits)
{
    const uint32_t shifted = v << (7 - bits);
    return shifted | (shifted >> (bits + 1));
}

// Expansion of a b-bit value to 8 bits.
inline int32_t expand_bits(uint32_t v, uint32_t b)
{
    return static_cast<int32_t>((v << (8 - b)) | (v >> (2 * b - 8)));
}

inline float length_squared4(const float v[4]) { return v[0] * v[0] + v[1] * v[1] + v[2] * v[2] + v[3] * v[3]; }

void principal_axis_rgba(const Bc7SubsetSetup& setup, const float mean[4], float axis[4])
{
    float acc[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    for (uint32_t k = 0; k < setup.pixel_count; ++k) {
        const uint8_t* t = setup.texels + 4 * k;
        float d[4];
        for (int c = 0; c < 4; ++c) d[c] = static_cast<float>(t[c]) - mean[c];
        float v[4];
        if (k == 0) {
            for (int c = 0; c < 4; ++c) v[c] = d[c];
        } else {
            for (int c = 0; c < 4; ++c) v[c] = acc[c];
        }
        const float len2 = length_squared4(v);
        if (len2 != 0.0f) {
            const float len = std::sqrt(len2);
            for (int c = 0; c < 4; ++c) v[c] = v[c] / len;
        }
        const float dot = d[0] * v[0] + d[1] * v[1] + d[2] * v[2] + d[3] * v[3];
        for (int c = 0; c < 4; ++c) acc[c] = acc[c] + d[c] * dot;
    }
    const float len2 = length_squared4(acc);
    if (len2 != 0.0f) {
        const float len = std::sqrt(len2);
        for (int c = 0; c < 4; ++c) axis[c] = acc[c] / len;
    } else {
        for (int c = 0; c < 4; ++c) axis[c] = 0.0f;
    }
}

inline float largest_magnitude3(const float v[3])
{
    float m = std::fabs(v[0]);
    if (std::fabs(v[1]) > m) m = std::fabs(v[1]);
    if (std::fabs(v[2]) > m) m = std::fabs(v[2]);
    return m;
}

// Power iteration on the colour covariance from a fixed start vector.
void principal_axis_rgb(const Bc7SubsetSetup& setup, const float mean[4], float axis[4])
{
    float srr = 0.0f, srg = 0.0f, srb = 0.0f, sgg = 0.0f, sgb = 0.0f, sbb = 0.0f;
#if defined(__SSE2__)
    // The six running sums side by side in vector lanes, each in texel order.
    __m128 acc_a = _mm_setzero_ps(), acc_b = _mm_setzero_ps();
    const __m128 centre = _mm_setr_ps(mean[0], mean[1], mean[2], 0.0f);
    const __m128i zero = _mm_setzero_si128();
    for (uint32_t k = 0; k < setup.pixel_count; ++k) {
        int32_t bytes;
        std::memcpy(&bytes, setup.texels + 4 * k, 4);
        const __m128i t8 = _mm_cvtsi32_si128(bytes);
        const __m128 d = _mm_sub_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_unpacklo_epi8(t8, zero), zero)), centre);
        acc_a = _mm_add_ps(acc_a, _mm_mul_ps(_mm_shuffle_ps(d, d, _MM_SHUFFLE(1, 0, 0, 0)),
                                             _mm_shuffle_ps(d, d, _MM_SHUFFLE(1, 2, 1, 0))));
        acc_b = _mm_add_ps(acc_b, _mm_mul_ps(_mm_shuffle_ps(d, d, _MM_SHUFFLE(2, 2, 2, 1)),
                                             _mm_shuffle_ps(d, d, _MM_SHUFFLE(2, 2, 2, 2))));
    }
    alignas(16) float sums_a[4], sums_b[4];
    _mm_store_ps(sums_a, acc_a);
    _mm_store_ps(sums_b, acc_b);
    srr = sums_a[0];
    srg = sums_a[1];
    srb = sums_a[2];
    sgg = sums_a[3];
    sgb = sums_b[0];
    sbb = sums_b[1];
#else
    for (uint32_t k = 0; k < setup.pixel_count; ++k) {
        const uint8_t* t = setup.texels + 4 * k;
        const float dr = static_cast<float>(t[0]) - mean[0];
        const float dg = static_cast<float>(t[1]) - mean[1];
        const float db = static_cast<float>(t[2]) - mean[2];
        srr = srr + dr * dr;
        srg = srg + dr * dg;
        srb = srb + dr * db;
        sgg = sgg + dg * dg;
        sgb = sgb + dg * db;
        sbb = sbb + db * db;
    }
#endif
    const float cov[3][3] = {{srr, srg, srb}, {srg, sgg, sgb}, {srb, sgb, sbb}};
    const float start[3] = {0.9f, 1.0f, 0.7f};
    float v[3];
    for (int i = 0; i < 3; ++i) v[i] = cov[i][0] * start[0] + cov[i][1] * start[1] + cov[i][2] * start[2];
    for (int iteration = 0; iteration < 2; ++iteration) {
        const float m = largest_magnitude3(v);
        if (m > 1e-10f) {
            for (int i = 0; i < 3; ++i) v[i] = v[i] / m;
        }
        float next[3];
        for (int i = 0; i < 3; ++i) next[i] = cov[i][0] * v[0] + cov[i][1] * v[1] + cov[i][2] * v[2];
        for (int i = 0; i < 3; ++i) v[i] = next[i];
    }
    const float m = largest_magnitude3(v);
    if (m > 1e-10f) {
        for (int i = 0; i < 3; ++i) v[i] = v[i] / m;
    }
    const float len2 = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
    if (len2 < 1e-10f) {
        axis[0] = axis[1] = axis[2] = 0.0f;
    } else {
        const float len = std::sqrt(len2);
        for (int i = 0; i < 3; ++i) axis[i] = v[i] / len;
    }
    axis[3] = 0.0f;
}

// Least-squares fit of the channels FIRST .. FIRST + COUNT - 1.
template <int FIRST, int COUNT>
void fit_channels(uint32_t pixel_count, const uint8_t* selectors, const WeightTerms* terms, const uint8_t* texels,
                  float* high, float* low)
{
    float s0 = 0.0f, s1 = 0.0f, s2 = 0.0f;
    float sum_t[4] = {}, sum_wt[4] = {};
#if defined(__SSE2__)
    if (FIRST == 0) {
        // The same running sums with the channels (and the three weight
        // terms) side by side in vector lanes; each lane adds in texel order.
        __m128 acc_terms = _mm_setzero_ps(), acc_t = _mm_setzero_ps(), acc_wt = _mm_setzero_ps();
        const __m128i zero = _mm_setzero_si128();
        for (uint32_t k = 0; k < pixel_count; ++k) {
            const __m128 w = _mm_loadu_ps(&terms[selectors[k]].w_squared);
            int32_t bytes;
            std::memcpy(&bytes, texels + 4 * k, 4);
            const __m128i t8 = _mm_cvtsi32_si128(bytes);
            const __m128 t = _mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_unpacklo_epi8(t8, zero), zero));
            acc_terms = _mm_add_ps(acc_terms, w);
            acc_t = _mm_add_ps(acc_t, t);
            acc_wt = _mm_add_ps(acc_wt, _mm_mul_ps(_mm_shuffle_ps(w, w, 0xFF), t));
        }
        alignas(16) float terms_sum[4];
        _mm_store_ps(terms_sum, acc_terms);
        s2 = terms_sum[0];
        s1 = terms_sum[1];
        s0 = terms_sum[2];
        _mm_storeu_ps(sum_t, acc_t);
        _mm_storeu_ps(sum_wt, acc_wt);
    } else
#endif
    for (uint32_t k = 0; k < pixel_count; ++k) {
        const WeightTerms& w = terms[selectors[k]];
        s0 = s0 + w.one_minus_w_squared;
        s1 = s1 + w.w_one_minus_w;
        s2 = s2 + w.w_squared;
        for (int c = 0; c < COUNT; ++c) {
            const float t = static_cast<float>(texels[4 * k + FIRST + c]);
            sum_t[c] = sum_t[c] + t;
            sum_wt[c] = sum_wt[c] + w.w * t;
        }
    }
    const float det = s0 * s2 - s1 * s1;
    const float f = det != 0.0f ? 1.0f / det : 0.0f;
    const float h_x = -s1 * f, h_y = s0 * f, l_x = s2 * f, l_y = -s1 * f;
    for (int c = 0; c < COUNT; ++c) {
        const float x = sum_t[c] - sum_wt[c];
        const float y = sum_wt[c];
        float h = h_x * x + h_y * y;
        float l = l_x * x + l_y * y;
        if (h < 0.0f || l > 255.0f) {
            const uint8_t v = texels[FIRST + c];
            bool uniform = true;
            for (uint32_t k = 1; k < pixel_count; ++k) {
                if (texels[4 * k + FIRST + c] != v) {
                    uniform = false;
                    break;
                }
            }
            if (uniform) h = l = static_cast<float>(v);
        }
        high[c] = h;
        low[c] = l;
    }
}

// Shared p-bit rule of 6-bit endpoints: round through the decision points.
inline uint32_t quantize_mode1_channel(float x, uint32_t p)
{
    int32_t q = static_cast<int32_t>(63.0f * x);
    q += static_cast<int32_t>(x > g_bc7_tables.mode1_thresholds[q][p]);
    return static_cast<uint32_t>(clamp_int(2 * q + static_cast<int32_t>(p), p, 126 + p));
}

inline uint32_t quantize_mode7_channel(float x, uint32_t p)
{
    int32_t q = static_cast<int32_t>(31.0f * x);
    q += static_cast<int32_t>(x > g_bc7_tables.mode7_thresholds[q][p]);
    return static_cast<uint32_t>(clamp_int(2 * q + static_cast<int32_t>(p), p, 62 + p));
}

// The general p-bit rule for an endpoint of `bits` bits: the nearest value
// with the given lowest bit.
inline uint32_t quantize_general_channel(float x, uint32_t p, uint32_t bits)
{
    const int32_t top = (1 << (bits + 1)) - 1;
    const float scaled = x * static_cast<float>(top) - static_cast<float>(p);
    const int32_t v = static_cast<int32_t>(p) + 2 * static_cast<int32_t>(scaled * 0.5f + 0.5f);
    return static_cast<uint32_t>(clamp_int(v, p, top - 1 + p));
}

// Spreads RGBA texels into float planes, zero past count.
void load_planes(const uint8_t* texels, uint32_t count, float (*planes)[16])
{
#if defined(__SSE2__)
    const uint32_t whole = count / 4;
    const __m128i zero = _mm_setzero_si128();
    for (uint32_t g = 0; g < 4; ++g) {
        __m128i x = zero;
        if (g < whole) {
            x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(texels + 16 * g));
        } else if (g == whole && count % 4 != 0) {
            alignas(16) uint8_t tail[16] = {};
            std::memcpy(tail, texels + 16 * g, 4 * (count % 4));
            x = _mm_load_si128(reinterpret_cast<const __m128i*>(tail));
        }
        const __m128i lo16 = _mm_unpacklo_epi8(x, zero);
        const __m128i hi16 = _mm_unpackhi_epi8(x, zero);
        __m128 t0 = _mm_cvtepi32_ps(_mm_unpacklo_epi16(lo16, zero));
        __m128 t1 = _mm_cvtepi32_ps(_mm_unpackhi_epi16(lo16, zero));
        __m128 t2 = _mm_cvtepi32_ps(_mm_unpacklo_epi16(hi16, zero));
        __m128 t3 = _mm_cvtepi32_ps(_mm_unpackhi_epi16(hi16, zero));
        _MM_TRANSPOSE4_PS(t0, t1, t2, t3);
        _mm_store_ps(planes[0] + 4 * g, t0);
        _mm_store_ps(planes[1] + 4 * g, t1);
        _mm_store_ps(planes[2] + 4 * g, t2);
        _mm_store_ps(planes[3] + 4 * g, t3);
    }
#else
    for (uint32_t k = 0; k < 16; ++k) {
        for (int c = 0; c < 4; ++c) planes[c][k] = k < count ? static_cast<float>(texels[4 * k + c]) : 0.0f;
    }
#endif
}

// Fits endpoints from candidate selectors and scores them, the weight-1
// endpoint first. Returns the best error afterwards.
uint64_t refit_and_score(uint32_t mode, const uint8_t* selectors, const Bc7SubsetSetup& setup,
                         Bc7SubsetResult& result, const Bc7Params& params)
{
    float high[4], low[4];
    if (setup.has_alpha) {
        fit_endpoints_rgba(setup.pixel_count, selectors, setup.weight_terms, setup.texels, high, low);
    } else {
        fit_endpoints_rgb(setup.pixel_count, selectors, setup.weight_terms, setup.texels, high, low);
    }
    float first[4], second[4];
    for (int c = 0; c < 4; ++c) {
        first[c] = high[c] * kInv255;
        second[c] = low[c] * kInv255;
    }
    return quantize_and_score(mode, first, second, setup, result, params);
}

}  // namespace

void set_mode_configuration(Bc7SubsetSetup& setup, uint32_t mode, bool has_alpha)
{
    setup.has_alpha = has_alpha;
    switch (mode) {
    case 1:
        setup.palette_size = 8;
        setup.weights = kBc7Weights3;
        setup.weight_terms = kWeightTerms3;
        setup.endpoint_bits = 6;
        setup.has_pbits = true;
        setup.shared_pbit = true;
        break;
    case 5:
        setup.palette_size = 4;
        setup.weights = kBc7Weights2;
        setup.weight_terms = kWeightTerms2;
        setup.endpoint_bits = 7;
        setup.has_pbits = false;
        setup.shared_pbit = false;
        break;
    case 6:
        setup.palette_size = 16;
        setup.weights = kBc7Weights4;
        setup.weight_terms = kWeightTerms4;
        setup.endpoint_bits = 7;
        setup.has_pbits = true;
        setup.shared_pbit = false;
        break;
    default:
        setup.palette_size = 4;
        setup.weights = kBc7Weights2;
        setup.weight_terms = kWeightTerms2;
        setup.endpoint_bits = 5;
        setup.has_pbits = true;
        setup.shared_pbit = false;
        break;
    }
}

void fit_endpoints_rgb(uint32_t count, const uint8_t* selectors, const WeightTerms* terms, const uint8_t* texels,
                       float high[4], float low[4])
{
    fit_channels<0, 3>(count, selectors, terms, texels, high, low);
    high[3] = 255.0f;
    low[3] = 255.0f;
}

void fit_endpoints_rgba(uint32_t count, const uint8_t* selectors, const WeightTerms* terms, const uint8_t* texels,
                        float high[4], float low[4])
{
    fit_channels<0, 4>(count, selectors, terms, texels, high, low);
}

void fit_alpha_endpoints(uint32_t count, const uint8_t* selectors, const WeightTerms* terms, const uint8_t* texels,
                         float* high, float* low)
{
    fit_channels<3, 1>(count, selectors, terms, texels, high, low);
}

void separate_equal_endpoints(uint32_t mode, uint8_t low[4], uint8_t high[4], const float first[4],
                              const float second[4], uint32_t top, const Bc7Params& params)
{
    if (!(mode == 1 || (mode == 6 && params.coarse_mode6_endpoints))) return;
    for (int c = 0; c < 3; ++c) {
        if (low[c] != high[c] || !(std::fabs(first[c] - second[c]) > 0.0f)) continue;
        if (low[c] > top / 2) {
            --low[c];
        } else if (high[c] < top) {
            ++high[c];
        } else if (low[c] > 0) {
            --low[c];
        }
    }
}

namespace {

// The plain selector search: each texel's projection on the endpoint
// difference gives a palette index s; s - 1 is taken instead when it is
// strictly closer.
template <uint32_t N, bool ALPHA>
uint64_t select_by_projection(const int32_t (*palette)[4], const Bc7SubsetSetup& setup, uint8_t* work)
{
    const uint32_t* cw = setup.channel_weights;
    const uint32_t w0 = cw[0], w1 = cw[1], w2 = cw[2], w3 = cw[3];
    const int32_t d0 = palette[N - 1][0] - palette[0][0];
    const int32_t d1 = palette[N - 1][1] - palette[0][1];
    const int32_t d2 = palette[N - 1][2] - palette[0][2];
    const int32_t d3 = ALPHA ? palette[N - 1][3] - palette[0][3] : 0;
    const int32_t d2sum = d0 * d0 + d1 * d1 + d2 * d2 + d3 * d3;
    const float f = static_cast<float>(N) / (static_cast<float>(d2sum) + 1.25e-6f);
    const int32_t p0 = palette[0][0], p1 = palette[0][1], p2 = palette[0][2], p3 = palette[0][3];
    uint64_t total = 0;
    const uint8_t* t = setup.texels;
    for (uint32_t i = 0; i < setup.pixel_count; ++i, t += 4) {
        const int32_t r = t[0], g = t[1], b = t[2], a = t[3];
        int32_t dot = (r - p0) * d0 + (g - p1) * d1 + (b - p2) * d2;
        if (ALPHA) dot += (a - p3) * d3;
        int32_t s = static_cast<int32_t>(static_cast<float>(dot) * f + 0.5f);
        s = s < 1 ? 1 : s;
        s = s > static_cast<int32_t>(N) - 1 ? static_cast<int32_t>(N) - 1 : s;
        const int32_t* lo = palette[s - 1];
        const int32_t* hi = palette[s];
        uint32_t e0 = w0 * static_cast<uint32_t>((lo[0] - r) * (lo[0] - r)) +
                      w1 * static_cast<uint32_t>((lo[1] - g) * (lo[1] - g)) +
                      w2 * static_cast<uint32_t>((lo[2] - b) * (lo[2] - b));
        uint32_t e1 = w0 * static_cast<uint32_t>((hi[0] - r) * (hi[0] - r)) +
                      w1 * static_cast<uint32_t>((hi[1] - g) * (hi[1] - g)) +
                      w2 * static_cast<uint32_t>((hi[2] - b) * (hi[2] - b));
        if (ALPHA) {
            e0 += w3 * static_cast<uint32_t>((lo[3] - a) * (lo[3] - a));
            e1 += w3 * static_cast<uint32_t>((hi[3] - a) * (hi[3] - a));
        }
        const bool take_lower = e0 < e1;
        work[i] = static_cast<uint8_t>(s - (take_lower ? 1 : 0));
        total += take_lower ? e0 : e1;
    }
    return total;
}

#if defined(__SSE2__)
// The plain selector search four texels at a time. Every value it handles
// is an integer below 2^24 (products of 8-bit differences, weighted squares
// while the weights sum to at most 256), so float lanes hold them exactly and
// the result matches the scalar search bit for bit. The projection itself is
// the same single-precision multiply and add. Palette entries come from the
// index through the weight formula W(s) = (64 s + (N - 1) / 2) / (N - 1),
// which reproduces the three weight tables.
template <uint32_t N, bool ALPHA>
uint64_t select_by_projection_sse2(const int32_t e0[4], const int32_t e1[4], const Bc7SubsetSetup& setup,
                                   uint8_t* work)
{
    const float (*planes)[16] = setup.planes;
    const uint32_t* cw = setup.channel_weights;
    constexpr int C = ALPHA ? 4 : 3;
    int32_t d[4];
    int32_t d2sum = 0;
    for (int c = 0; c < C; ++c) {
        d[c] = e1[c] - e0[c];
        d2sum += d[c] * d[c];
    }
    const float f = static_cast<float>(N) / (static_cast<float>(d2sum) + 1.25e-6f);
    __m128 vd[4], vp0[4], vbase[4], vweight[4];
    for (int c = 0; c < C; ++c) {
        vd[c] = _mm_set1_ps(static_cast<float>(d[c]));
        vp0[c] = _mm_set1_ps(static_cast<float>(e0[c]));
        vbase[c] = _mm_set1_ps(static_cast<float>(64 * e0[c] + 32));
        vweight[c] = _mm_set1_ps(static_cast<float>(cw[c]));
    }
    const __m128 vf = _mm_set1_ps(f);
    const __m128 half = _mm_set1_ps(0.5f);
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 top = _mm_set1_ps(static_cast<float>(N - 1));
    const __m128 k64 = _mm_set1_ps(64.0f);
    const __m128 round_hi = _mm_set1_ps(static_cast<float>((N - 1) / 2));
    const __m128 round_lo = _mm_set1_ps(static_cast<float>((N - 1) / 2) - 64.0f);
    const __m128 inv64 = _mm_set1_ps(0.015625f);
    const uint32_t count = setup.pixel_count;
    const uint32_t groups = (count + 3) / 4;
    __m128i total = _mm_setzero_si128();
    __m128i sel[4] = {_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128()};
    for (uint32_t g = 0; g < groups; ++g) {
        __m128 t[4];
        for (int c = 0; c < C; ++c) t[c] = _mm_load_ps(planes[c] + 4 * g);
        __m128 dot = _mm_mul_ps(_mm_sub_ps(t[0], vp0[0]), vd[0]);
        for (int c = 1; c < C; ++c) dot = _mm_add_ps(dot, _mm_mul_ps(_mm_sub_ps(t[c], vp0[c]), vd[c]));
        __m128 x = _mm_add_ps(_mm_mul_ps(dot, vf), half);
        x = _mm_min_ps(_mm_max_ps(x, one), top);
        const __m128i s = _mm_cvttps_epi32(x);
        const __m128 s64 = _mm_mul_ps(_mm_cvtepi32_ps(s), k64);
        const __m128 w_hi = _mm_cvtepi32_ps(_mm_cvttps_epi32(_mm_div_ps(_mm_add_ps(s64, round_hi), top)));
        const __m128 w_lo = _mm_cvtepi32_ps(_mm_cvttps_epi32(_mm_div_ps(_mm_add_ps(s64, round_lo), top)));
        __m128 e_lo = _mm_setzero_ps(), e_hi = _mm_setzero_ps();
        for (int c = 0; c < C; ++c) {
            const __m128 p_lo = _mm_cvtepi32_ps(
                _mm_cvttps_epi32(_mm_mul_ps(_mm_add_ps(vbase[c], _mm_mul_ps(vd[c], w_lo)), inv64)));
            const __m128 p_hi = _mm_cvtepi32_ps(
                _mm_cvttps_epi32(_mm_mul_ps(_mm_add_ps(vbase[c], _mm_mul_ps(vd[c], w_hi)), inv64)));
            const __m128 dl = _mm_sub_ps(p_lo, t[c]);
            const __m128 dh = _mm_sub_ps(p_hi, t[c]);
            e_lo = _mm_add_ps(e_lo, _mm_mul_ps(_mm_mul_ps(dl, dl), vweight[c]));
            e_hi = _mm_add_ps(e_hi, _mm_mul_ps(_mm_mul_ps(dh, dh), vweight[c]));
        }
        const __m128 lower = _mm_cmplt_ps(e_lo, e_hi);
        const __m128 chosen = _mm_or_ps(_mm_and_ps(lower, e_lo), _mm_andnot_ps(lower, e_hi));
        __m128i err = _mm_cvttps_epi32(chosen);
        if (4 * g + 4 > count) {
            const __m128i lane = _mm_set_epi32(3, 2, 1, 0);
            const __m128i valid = _mm_cmplt_epi32(lane, _mm_set1_epi32(static_cast<int32_t>(count - 4 * g)));
            err = _mm_and_si128(err, valid);
        }
        total = _mm_add_epi32(total, err);
        sel[g] = _mm_add_epi32(s, _mm_castps_si128(lower));
    }
    const __m128i packed = _mm_packus_epi16(_mm_packs_epi32(sel[0], sel[1]), _mm_packs_epi32(sel[2], sel[3]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(work), packed);
    total = _mm_add_epi32(total, _mm_shuffle_epi32(total, 0x4E));
    total = _mm_add_epi32(total, _mm_shuffle_epi32(total, 0xB1));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(total));
}
#endif

template <uint32_t N>
uint64_t select_by_projection(const int32_t (*palette)[4], const Bc7SubsetSetup& setup, uint8_t* work)
{
    return setup.has_alpha ? select_by_projection<N, true>(palette, setup, work)
                           : select_by_projection<N, false>(palette, setup, work);
}

// True when the vector search applies: planes present and weights small
// enough for exact float sums.
inline bool vector_search_fits(const Bc7SubsetSetup& setup)
{
#if defined(__SSE2__)
    const uint32_t* cw = setup.channel_weights;
    const uint64_t sum = static_cast<uint64_t>(cw[0]) + cw[1] + cw[2] + (setup.has_alpha ? cw[3] : 0);
    return setup.planes != nullptr && sum <= 256;
#else
    return false;
#endif
}

// Every palette entry tried, the lowest index kept on a tie.
uint64_t select_by_full_search(const int32_t (*palette)[4], const Bc7SubsetSetup& setup, uint8_t* work)
{
    const uint32_t* cw = setup.channel_weights;
    uint64_t total = 0;
    for (uint32_t i = 0; i < setup.pixel_count; ++i) {
        const uint8_t* t = setup.texels + 4 * i;
        uint32_t best = ~0u, best_k = 0;
        for (uint32_t k = 0; k < setup.palette_size; ++k) {
            uint32_t err = texel_error(palette[k], t, true, cw);
            if (setup.has_alpha) {
                const int32_t da = palette[k][3] - t[3];
                err += cw[3] * static_cast<uint32_t>(da * da);
            }
            if (err < best) {
                best = err;
                best_k = k;
            }
        }
        work[i] = static_cast<uint8_t>(best_k);
        total += best;
    }
    return total;
}

uint64_t select_fixed(const int32_t (*palette)[4], const Bc7SubsetSetup& setup, const Bc7Params& params,
                      uint8_t* work)
{
    const uint32_t* cw = setup.channel_weights;
    const uint32_t count = setup.palette_size;
    uint64_t total = 0;
    for (uint32_t i = 0; i < setup.pixel_count; ++i) {
        const uint8_t* t = setup.texels + 4 * i;
        // Out-of-range fixed selectors would index past the palette and
        // spill into the neighbouring index fields of the block.
        const uint32_t s = params.fixed_selectors[i] < count ? params.fixed_selectors[i] : count - 1;
        uint32_t err = texel_error(palette[s], t, setup.luma_chroma_metric, cw);
        if (setup.has_alpha) {
            const int32_t da = palette[s][3] - t[3];
            err += cw[3] * static_cast<uint32_t>(da * da);
        }
        work[i] = static_cast<uint8_t>(s);
        total += err;
    }
    return total;
}

// Keeps a scored candidate in the result when it is strictly better.
uint64_t keep_if_better(const uint8_t low[4], const uint8_t high[4], const uint32_t pbits[2],
                        const Bc7SubsetSetup& setup, Bc7SubsetResult& result, uint64_t total)
{
    if (total < result.error) {
        result.error = total;
        std::memcpy(result.low, low, 4);
        std::memcpy(result.high, high, 4);
        result.pbits[0] = pbits[0];
        result.pbits[1] = pbits[1];
        std::memcpy(result.selectors, result.work_selectors, setup.pixel_count);
    }
    return total;
}

}  // namespace

uint64_t score_endpoints(const uint8_t low[4], const uint8_t high[4], const uint32_t pbits[2],
                         const Bc7SubsetSetup& setup, Bc7SubsetResult& result, const Bc7Params& params)
{
    const uint32_t count = setup.palette_size;
    uint32_t b;
    int32_t e0[4], e1[4];
    if (setup.has_pbits) {
        const uint32_t pl = pbits[0], ph = setup.shared_pbit ? pbits[0] : pbits[1];
        b = setup.endpoint_bits + 1;
        for (int c = 0; c < 4; ++c) {
            e0[c] = expand_bits((static_cast<uint32_t>(low[c]) << 1) | pl, b);
            e1[c] = expand_bits((static_cast<uint32_t>(high[c]) << 1) | ph, b);
        }
    } else {
        b = setup.endpoint_bits;
        for (int c = 0; c < 4; ++c) {
            e0[c] = expand_bits(low[c], b);
            e1[c] = expand_bits(high[c], b);
        }
    }

    uint8_t* work = result.work_selectors;
    uint64_t total;
#if defined(__SSE2__)
    if (!params.use_fixed_selectors && !setup.luma_chroma_metric && vector_search_fits(setup)) {
        if (count == 16) {
            total = setup.has_alpha ? select_by_projection_sse2<16, true>(e0, e1, setup, work)
                                    : select_by_projection_sse2<16, false>(e0, e1, setup, work);
        } else if (count == 8) {
            total = setup.has_alpha ? select_by_projection_sse2<8, true>(e0, e1, setup, work)
                                    : select_by_projection_sse2<8, false>(e0, e1, setup, work);
        } else {
            total = setup.has_alpha ? select_by_projection_sse2<4, true>(e0, e1, setup, work)
                                    : select_by_projection_sse2<4, false>(e0, e1, setup, work);
        }
        return keep_if_better(low, high, pbits, setup, result, total);
    }
#endif
    int32_t palette[16][4];
    for (int c = 0; c < 4; ++c) {
        palette[0][c] = e0[c];
        palette[count - 1][c] = e1[c];
    }
    for (uint32_t k = 1; k + 1 < count; ++k) {
        const int32_t w = setup.weights[k];
        for (int c = 0; c < 4; ++c) palette[k][c] = (e0[c] * (64 - w) + e1[c] * w + 32) >> 6;
    }

    if (params.use_fixed_selectors) {
        total = select_fixed(palette, setup, params, work);
    } else if (setup.luma_chroma_metric) {
        total = select_by_full_search(palette, setup, work);
    } else if (count == 16) {
        total = select_by_projection<16>(palette, setup, work);
    } else if (count == 8) {
        total = select_by_projection<8>(palette, setup, work);
    } else {
        total = select_by_projection<4>(palette, setup, work);
    }
    return keep_if_better(low, high, pbits, setup, result, total);
}

namespace {

// k / 255 in single precision for every 8-bit k: the same values as the
// division, looked up.
struct UnitTable {
    float v[256];
};

constexpr UnitTable make_unit_table()
{
    UnitTable t = {};
    for (int k = 0; k < 256; ++k) t.v[k] = static_cast<float>(k) / 255.0f;
    return t;
}

constexpr UnitTable kUnit = make_unit_table();

// Mode 1: one p-bit shared by both endpoints, chosen by the smaller
// quantisation error in 0..1 units, or from the brightest channel.
void quantize_shared_pbit(uint32_t mode, const float first[4], const float second[4], uint32_t n,
                          const Bc7Params& params, uint8_t low[4], uint8_t high[4], uint32_t pbits[2])
{
    if (mode == 1 && params.mode1_pbit_from_brightness) {
        float m = 0.0f;
        for (int c = 0; c < 3; ++c) {
            if (first[c] > m) m = first[c];
            if (second[c] > m) m = second[c];
        }
        const uint32_t p = m > 0.99215686f ? 1 : 0;
        for (int c = 0; c < 4; ++c) {
            low[c] = static_cast<uint8_t>(quantize_mode1_channel(first[c], p) >> 1);
            high[c] = static_cast<uint8_t>(quantize_mode1_channel(second[c], p) >> 1);
        }
        pbits[0] = pbits[1] = p;
        return;
    }
    float best = 1e9f;
    for (uint32_t p = 0; p < 2; ++p) {
        uint32_t vf[4], vs[4];
        for (int c = 0; c < 4; ++c) {
            vf[c] = quantize_mode1_channel(first[c], p);
            vs[c] = quantize_mode1_channel(second[c], p);
        }
        float err = 0.0f;
        for (uint32_t c = 0; c < n; ++c) {
            const float dl = kUnit.v[expand7(vf[c])] - first[c];
            const float dh = kUnit.v[expand7(vs[c])] - second[c];
            err = err + (dl * dl + dh * dh);
        }
        if (p == 1) err = err * params.pbit_one_factor;
        if (err < best) {
            best = err;
            for (int c = 0; c < 4; ++c) {
                low[c] = static_cast<uint8_t>(vf[c] >> 1);
                high[c] = static_cast<uint8_t>(vs[c] >> 1);
            }
            pbits[0] = pbits[1] = p;
        }
    }
}

// Modes 6 and 7: each endpoint takes the p-bit with the smaller error in
// 8-bit units.
template <uint32_t BITS, uint32_t N_CHANNELS>
void quantize_endpoint_pbits(const float first[4], const float second[4], const Bc7Params& params, uint8_t low[4],
                             uint8_t high[4], uint32_t pbits[2])
{
    // Both p-bits are quantised; the choice at the end is a select rather
    // than a branch, since it goes either way about as often. The p-bit 0
    // candidate always beats the 1e9 start (its error is at most 4 x 255^2),
    // so p-bit 1 is kept exactly when its error is smaller.
    uint8_t first_v[2][4], second_v[2][4];
    float err_first[2], err_second[2];
    for (uint32_t p = 0; p < 2; ++p) {
        uint32_t vf[4], vs[4];
        for (int c = 0; c < 4; ++c) {
            vf[c] = BITS == 5 ? quantize_mode7_channel(first[c], p) : quantize_general_channel(first[c], p, BITS);
            vs[c] = BITS == 5 ? quantize_mode7_channel(second[c], p) : quantize_general_channel(second[c], p, BITS);
            first_v[p][c] = static_cast<uint8_t>(vf[c] >> 1);
            second_v[p][c] = static_cast<uint8_t>(vs[c] >> 1);
        }
        float ef = 0.0f, es = 0.0f;
        for (uint32_t c = 0; c < N_CHANNELS; ++c) {
            const float df = static_cast<float>(expand_with_pbit(vf[c], BITS)) - 255.0f * first[c];
            const float ds = static_cast<float>(expand_with_pbit(vs[c], BITS)) - 255.0f * second[c];
            ef = ef + df * df;
            es = es + ds * ds;
        }
        if (p == 1) {
            ef = ef * params.pbit_one_factor;
            es = es * params.pbit_one_factor;
        }
        err_first[p] = ef;
        err_second[p] = es;
    }
    const uint32_t pf = err_first[1] < err_first[0] ? 1 : 0;
    const uint32_t ps = err_second[1] < err_second[0] ? 1 : 0;
    uint32_t packed_first[2], packed_second[2];
    std::memcpy(packed_first, first_v, 8);
    std::memcpy(packed_second, second_v, 8);
    const uint32_t chosen_first = pf ? packed_first[1] : packed_first[0];
    const uint32_t chosen_second = ps ? packed_second[1] : packed_second[0];
    std::memcpy(low, &chosen_first, 4);
    std::memcpy(high, &chosen_second, 4);
    pbits[0] = pf;
    pbits[1] = ps;
}

void quantize_no_pbits(const float first[4], const float second[4], uint32_t bits, uint8_t low[4], uint8_t high[4])
{
    const Bc7Tables& tables = g_bc7_tables;
    for (int c = 0; c < 4; ++c) {
        if (bits == 7) {
            int32_t qf = static_cast<int32_t>(127.0f * first[c]);
            qf += static_cast<int32_t>(first[c] > tables.mode5_thresholds[qf]);
            int32_t qs = static_cast<int32_t>(127.0f * second[c]);
            qs += static_cast<int32_t>(second[c] > tables.mode5_thresholds[qs]);
            low[c] = static_cast<uint8_t>(clamp_int(qf, 0, 127));
            high[c] = static_cast<uint8_t>(clamp_int(qs, 0, 127));
        } else {
            const float top = static_cast<float>((1u << bits) - 1);
            low[c] = static_cast<uint8_t>(clamp_int(static_cast<int32_t>(first[c] * top + 0.5f), 0, 255));
            high[c] = static_cast<uint8_t>(clamp_int(static_cast<int32_t>(second[c] * top + 0.5f), 0, 255));
        }
    }
}

}  // namespace

uint64_t quantize_and_score(uint32_t mode, const float first_in[4], const float second_in[4],
                            const Bc7SubsetSetup& setup, Bc7SubsetResult& result, const Bc7Params& params)
{
    const uint32_t bits = setup.endpoint_bits;
    float first[4], second[4];
    for (int c = 0; c < 4; ++c) {
        first[c] = clamp01(first_in[c]);
        second[c] = clamp01(second_in[c]);
    }

    uint8_t low[4], high[4];
    uint32_t pbits[2];
    // The configurations of modes 1, 6 and 7: a shared p-bit on 6-bit
    // endpoints, or one p-bit per endpoint on 7-bit or 5-bit endpoints.
    if (setup.has_pbits && setup.shared_pbit) {
        quantize_shared_pbit(mode, first, second, setup.has_alpha ? 4 : 3, params, low, high, pbits);
    } else if (setup.has_pbits) {
        if (bits == 7 && params.coarse_mode6_endpoints) {
            const Bc7Tables& tables = g_bc7_tables;
            for (int c = 0; c < 4; ++c) {
                low[c] = tables.mode6_coarse[static_cast<int32_t>(2047.0f * first[c] + 0.5f)][0];
                high[c] = tables.mode6_coarse[static_cast<int32_t>(2047.0f * second[c] + 0.5f)][1];
            }
            pbits[0] = 0;
            pbits[1] = 1;
        } else if (bits == 7) {
            if (setup.has_alpha) {
                quantize_endpoint_pbits<7, 4>(first, second, params, low, high, pbits);
            } else {
                quantize_endpoint_pbits<7, 3>(first, second, params, low, high, pbits);
            }
        } else if (setup.has_alpha) {
            quantize_endpoint_pbits<5, 4>(first, second, params, low, high, pbits);
        } else {
            quantize_endpoint_pbits<5, 3>(first, second, params, low, high, pbits);
        }
    } else {
        quantize_no_pbits(first, second, bits, low, high);
        pbits[0] = result.pbits[0];
        pbits[1] = result.pbits[1];
    }

    separate_equal_endpoints(mode, low, high, first, second, (1u << bits) - 1, params);

    if (result.error != kNoError && std::memcmp(low, result.low, 4) == 0 && std::memcmp(high, result.high, 4) == 0 &&
        (!setup.has_pbits || (pbits[0] == result.pbits[0] && pbits[1] == result.pbits[1]))) {
        return result.error;
    }
    score_endpoints(low, high, pbits, setup, result, params);
    return result.error;
}

uint64_t one_color_mode1(const Bc7SubsetSetup& setup, Bc7SubsetResult& result, uint32_t r, uint32_t g, uint32_t b,
                         uint8_t* selectors)
{
    const Bc7Tables& tables = g_bc7_tables;
    uint32_t best_p = 0;
    uint32_t best_error = 0;
    for (uint32_t p = 0; p < 2; ++p) {
        const uint32_t e = one_color_error(tables.mode1_one_color[r][p]) +
                           one_color_error(tables.mode1_one_color[g][p]) +
                           one_color_error(tables.mode1_one_color[b][p]);
        if (e == 0) {
            best_p = p;
            break;
        }
        if (p == 0 || e < best_error) {
            best_error = e;
            best_p = p;
        }
    }
    const uint32_t p = best_p;
    const OneColorEntry entries[3] = {tables.mode1_one_color[r][p], tables.mode1_one_color[g][p],
                                      tables.mode1_one_color[b][p]};
    int32_t entry[4] = {0, 0, 0, 0};
    for (int c = 0; c < 3; ++c) {
        result.low[c] = one_color_low(entries[c]);
        result.high[c] = one_color_high(entries[c]);
        const int32_t el = static_cast<int32_t>(expand7((static_cast<uint32_t>(result.low[c]) << 1) | p));
        const int32_t eh = static_cast<int32_t>(expand7((static_cast<uint32_t>(result.high[c]) << 1) | p));
        entry[c] = (46 * el + 18 * eh + 32) >> 6;
    }
    result.low[3] = 0;
    result.high[3] = 0;
    result.pbits[0] = p;
    result.pbits[1] = 0;
    uint64_t total = 0;
    for (uint32_t i = 0; i < setup.pixel_count; ++i) {
        selectors[i] = 2;
        total += texel_error(entry, setup.texels + 4 * i, setup.luma_chroma_metric, setup.channel_weights);
    }
    result.error = total;
    return total;
}

uint64_t one_color_mode7(const Bc7SubsetSetup& setup, Bc7SubsetResult& result, uint32_t r, uint32_t g, uint32_t b,
                         uint32_t a, uint8_t* selectors)
{
    const Bc7Tables& tables = g_bc7_tables;
    const uint32_t colour[4] = {r, g, b, a};
    uint32_t best_i = 0;
    uint32_t best_error = 0;
    for (uint32_t i = 0; i < 4; ++i) {
        uint32_t e = 0;
        for (int c = 0; c < 4; ++c) e += one_color_error(tables.mode7_one_color[colour[c]][i >> 1][i & 1]);
        if (e == 0) {
            best_i = i;
            break;
        }
        if (i == 0 || e < best_error) {
            best_error = e;
            best_i = i;
        }
    }
    const uint32_t low_p = best_i & 1, high_p = best_i >> 1;
    int32_t entry[4];
    for (int c = 0; c < 4; ++c) {
        const OneColorEntry e = tables.mode7_one_color[colour[c]][high_p][low_p];
        result.low[c] = one_color_low(e);
        result.high[c] = one_color_high(e);
        const int32_t el = static_cast<int32_t>(expand6((static_cast<uint32_t>(result.low[c]) << 1) | low_p));
        const int32_t eh = static_cast<int32_t>(expand6((static_cast<uint32_t>(result.high[c]) << 1) | high_p));
        entry[c] = (43 * el + 21 * eh + 32) >> 6;
    }
    result.pbits[0] = low_p;
    result.pbits[1] = high_p;
    uint64_t total = 0;
    for (uint32_t i = 0; i < setup.pixel_count; ++i) {
        const uint8_t* t = setup.texels + 4 * i;
        selectors[i] = 1;
        const int32_t da = entry[3] - t[3];
        total += texel_error(entry, t, setup.luma_chroma_metric, setup.channel_weights) +
                 setup.channel_weights[3] * static_cast<uint32_t>(da * da);
    }
    result.error = total;
    return total;
}

uint64_t optimize_subset(uint32_t mode, const Bc7SubsetSetup& caller_setup, Bc7SubsetResult& result,
                         const Bc7Params& params)
{
    // A private copy of the setup that carries the texels as float planes
    // for the vector selector search.
    Bc7SubsetSetup setup = caller_setup;
    alignas(16) float planes[4][16];
    load_planes(setup.texels, setup.pixel_count, planes);
    setup.planes = planes;
    const uint32_t count = setup.pixel_count;
    const uint8_t* texels = setup.texels;
    result.error = kNoError;

    if (mode == 1 || mode == 7) {
        const uint32_t channels = mode == 1 ? 3 : 4;
        bool uniform = true;
        for (uint32_t k = 1; k < count && uniform; ++k) {
            for (uint32_t c = 0; c < channels; ++c) {
                if (texels[4 * k + c] != texels[c]) {
                    uniform = false;
                    break;
                }
            }
        }
        if (uniform) {
            if (mode == 1) return one_color_mode1(setup, result, texels[0], texels[1], texels[2], result.selectors);
            return one_color_mode7(setup, result, texels[0], texels[1], texels[2], texels[3], result.selectors);
        }
    }

    uint32_t sum[4] = {0, 0, 0, 0};
    for (uint32_t k = 0; k < count; ++k) {
        for (int c = 0; c < 4; ++c) sum[c] += texels[4 * k + c];
    }
    const float inv_count = 1.0f / static_cast<float>(count);
    const float inv_count255 = 1.0f / static_cast<float>(count * 255);
    float mean[4], mean01[4];
    for (int c = 0; c < 4; ++c) {
        mean[c] = static_cast<float>(sum[c]) * inv_count;
        mean01[c] = clamp01(static_cast<float>(sum[c]) * inv_count255);
    }

    float axis[4];
    if (setup.has_alpha) {
        principal_axis_rgba(setup, mean, axis);
    } else {
        principal_axis_rgb(setup, mean, axis);
    }
    if (length_squared4(axis) < 0.5f) {
        if (setup.luma_chroma_metric) {
            axis[0] = 0.213f;
            axis[1] = 0.715f;
            axis[2] = 0.072f;
            axis[3] = setup.has_alpha ? 0.715f : 0.0f;
        } else {
            axis[0] = axis[1] = axis[2] = 1.0f;
            axis[3] = setup.has_alpha ? 1.0f : 0.0f;
        }
        const float len = std::sqrt(length_squared4(axis));
        for (int c = 0; c < 4; ++c) axis[c] = axis[c] / len;
    }

    float t_min = 1e9f, t_max = -1e9f;
#if defined(__SSE2__)
    {
        // Four projections at a time, each summed in channel order like the
        // scalar loop; lanes past the count hold the neutral start values.
        __m128 vmin = _mm_set1_ps(1e9f), vmax = _mm_set1_ps(-1e9f);
        for (uint32_t g = 0; 4 * g < count; ++g) {
            __m128 p = _mm_mul_ps(_mm_sub_ps(_mm_load_ps(planes[0] + 4 * g), _mm_set1_ps(mean[0])), _mm_set1_ps(axis[0]));
            for (int c = 1; c < 4; ++c) {
                p = _mm_add_ps(p, _mm_mul_ps(_mm_sub_ps(_mm_load_ps(planes[c] + 4 * g), _mm_set1_ps(mean[c])),
                                             _mm_set1_ps(axis[c])));
            }
            if (4 * g + 4 > count) {
                const __m128i lane = _mm_set_epi32(3, 2, 1, 0);
                const __m128 valid = _mm_castsi128_ps(
                    _mm_cmplt_epi32(lane, _mm_set1_epi32(static_cast<int32_t>(count - 4 * g))));
                vmin = _mm_min_ps(vmin, _mm_or_ps(_mm_and_ps(valid, p), _mm_andnot_ps(valid, _mm_set1_ps(1e9f))));
                vmax = _mm_max_ps(vmax, _mm_or_ps(_mm_and_ps(valid, p), _mm_andnot_ps(valid, _mm_set1_ps(-1e9f))));
            } else {
                vmin = _mm_min_ps(vmin, p);
                vmax = _mm_max_ps(vmax, p);
            }
        }
        vmin = _mm_min_ps(vmin, _mm_shuffle_ps(vmin, vmin, 0x4E));
        vmin = _mm_min_ps(vmin, _mm_shuffle_ps(vmin, vmin, 0xB1));
        vmax = _mm_max_ps(vmax, _mm_shuffle_ps(vmax, vmax, 0x4E));
        vmax = _mm_max_ps(vmax, _mm_shuffle_ps(vmax, vmax, 0xB1));
        t_min = _mm_cvtss_f32(vmin);
        t_max = _mm_cvtss_f32(vmax);
    }
#else
    for (uint32_t k = 0; k < count; ++k) {
        const uint8_t* t = texels + 4 * k;
        const float p = (static_cast<float>(t[0]) - mean[0]) * axis[0] + (static_cast<float>(t[1]) - mean[1]) * axis[1] +
                        (static_cast<float>(t[2]) - mean[2]) * axis[2] + (static_cast<float>(t[3]) - mean[3]) * axis[3];
        if (p < t_min) t_min = p;
        if (p > t_max) t_max = p;
    }
#endif
    float e_min[4], e_max[4];
    const float s_min = t_min * kInv255, s_max = t_max * kInv255;
    for (int c = 0; c < 4; ++c) {
        e_min[c] = clamp01(mean01[c] + axis[c] * s_min);
        e_max[c] = clamp01(mean01[c] + axis[c] * s_max);
    }
    const bool min_first = e_min[0] + e_min[1] + e_min[2] + e_min[3] <= e_max[0] + e_max[1] + e_max[2] + e_max[3];
    if (quantize_and_score(mode, min_first ? e_min : e_max, min_first ? e_max : e_min, setup, result, params) == 0) {
        return 0;
    }

    if (params.least_squares_refit) {
        if (refit_and_score(mode, result.selectors, setup, result, params) == 0) return 0;
    }

    const uint32_t top_selector = setup.palette_size - 1;
    uint8_t base[16];
    if (params.search_level >= 1) {
        std::memcpy(base, result.selectors, count);
        uint8_t s_lo = base[0], s_hi = base[0];
        for (uint32_t k = 1; k < count; ++k) {
            if (base[k] < s_lo) s_lo = base[k];
            if (base[k] > s_hi) s_hi = base[k];
        }
        uint8_t candidate[16] = {};
        for (uint32_t k = 0; k < count; ++k) {
            candidate[k] = static_cast<uint8_t>(base[k] + (base[k] == s_lo && base[k] < top_selector ? 1 : 0));
        }
        if (refit_and_score(mode, candidate, setup, result, params) == 0) return 0;
        for (uint32_t k = 0; k < count; ++k) {
            candidate[k] = static_cast<uint8_t>(base[k] - (base[k] == s_hi && base[k] > 0 ? 1 : 0));
        }
        if (refit_and_score(mode, candidate, setup, result, params) == 0) return 0;
        for (uint32_t k = 0; k < count; ++k) {
            if (base[k] == s_lo && base[k] < top_selector) {
                candidate[k] = static_cast<uint8_t>(base[k] + 1);
            } else if (base[k] == s_hi && base[k] > 0) {
                candidate[k] = static_cast<uint8_t>(base[k] - 1);
            } else {
                candidate[k] = base[k];
            }
        }
        if (refit_and_score(mode, candidate, setup, result, params) == 0) return 0;
    }

    if (params.search_level >= 2 && result.error > ((count * 56) >> 4)) {
        const int64_t q = params.search_level >= 4 ? static_cast<int64_t>(params.search_level) - 2 : 1;
        const int64_t n1 = top_selector;
        for (int64_t lo = -q; lo <= 1; ++lo) {
            for (int64_t hi = n1 - 1; hi <= n1 + q; ++hi) {
                if (lo == 0 && hi == n1) continue;
                uint8_t stretched[16];
                for (uint32_t k = 0; k < count; ++k) {
                    const float v = std::floor((static_cast<float>(base[k]) - static_cast<float>(lo)) *
                                                   static_cast<float>(n1) / static_cast<float>(hi - lo) +
                                               0.5f);
                    const float clamped = v < 0.0f ? 0.0f : (v > static_cast<float>(n1) ? static_cast<float>(n1) : v);
                    stretched[k] = static_cast<uint8_t>(clamped);
                }
                if (refit_and_score(mode, stretched, setup, result, params) == 0) return 0;
            }
        }
    }

    if (mode == 1 || mode == 7) {
        Bc7SubsetResult trial = result;
        trial.selectors = result.work_selectors;
        const uint32_t r = static_cast<uint32_t>(static_cast<int32_t>(255.0f * mean01[0] + 0.5f));
        const uint32_t g = static_cast<uint32_t>(static_cast<int32_t>(255.0f * mean01[1] + 0.5f));
        const uint32_t b = static_cast<uint32_t>(static_cast<int32_t>(255.0f * mean01[2] + 0.5f));
        uint64_t err;
        if (mode == 1) {
            err = one_color_mode1(setup, trial, r, g, b, result.work_selectors);
        } else {
            const uint32_t a = static_cast<uint32_t>(static_cast<int32_t>(255.0f * mean01[3] + 0.5f));
            err = one_color_mode7(setup, trial, r, g, b, a, result.work_selectors);
        }
        if (err < result.error) {
            uint8_t* selectors = result.selectors;
            result = trial;
            result.selectors = selectors;
            std::memcpy(result.selectors, result.work_selectors, count);
        }
    }
    return result.error;
}
