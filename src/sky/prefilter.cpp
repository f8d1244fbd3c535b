// Radiance prefiltering by filtered importance sampling.
//
// Every destination texel is the weighted mean of the sky along a fixed set
// of directions around its normal: cosine-distributed for the diffuse cube,
// GGX-distributed (view = normal) for the specular levels. The directions
// come from the Hammersley points (i / N, radical_inverse(i)), so every texel
// and every run uses the same set. A sample with a low density stands for a
// large solid angle, so it reads a coarser level of the sky: half the base-2
// logarithm of its solid angle over one sky texel's. The sample table is
// built once per level on the main thread; the rows of the level are then
// independent pool items that only read the table and the sky.
#include "sky/prefilter.h"

#include <emmintrin.h>

#include <cmath>
#include <cstdio>

#include "math/float_math.h"
#include "pool/pool.h"

uint32_t build_prefilter_samples(PrefilterSample table[kPrefilterMaxSamples], const FloatCube* source, float roughness,
                                 bool diffuse)
{
    const float pi = 3.1415927f, two_pi = 6.2831855f, four_pi = 12.566371f;
    uint32_t n = diffuse ? 2048u : (roughness >= 0.5f ? 1024u : 512u);
    float fn = static_cast<float>(n);
    float s = static_cast<float>(source->size);
    float sa_texel = four_pi / (6.0f * s * s);
    float a2 = roughness * roughness * roughness * roughness;
    float max_lod = static_cast<float>(source->mip_count - 1);
    uint32_t count = 0;
    for (uint32_t i = 0; i < n; ++i) {
        float phi = static_cast<float>(i) / fn * two_pi;
        float e = radical_inverse(i);
        PrefilterSample sample;
        float pdf;
        if (diffuse) {
            float cos_t = sqrtf(1.0f - e);
            float sin_t = sqrtf(fmaxf(0.0f, 1.0f - cos_t * cos_t));
            if (!(cos_t > 0.0f))
                continue;
            sample = {cr_cosf(phi) * sin_t, cr_sinf(phi) * sin_t, cos_t, 1.0f, 0.0f};
            pdf = cos_t / pi;
        } else {
            float cos_h = sqrtf((1.0f - e) / ((a2 - 1.0f) * e + 1.0f));
            float sin_h = sqrtf(fmaxf(0.0f, 1.0f - cos_h * cos_h));
            float hx = cr_cosf(phi) * sin_h, hy = cr_sinf(phi) * sin_h;
            float lz = 2.0f * cos_h * cos_h - 1.0f;
            if (!(lz > 0.0f))
                continue;
            sample = {2.0f * cos_h * hx, 2.0f * cos_h * hy, lz, lz, 0.0f};
            float d = (a2 - 1.0f) * cos_h * cos_h + 1.0f;
            pdf = a2 / (four_pi * d * d);
        }
        float lod = 0.5f * cr_log2f(1.0f / (pdf * fn * sa_texel));
        sample.lod = lod < 0.0f ? 0.0f : (lod > max_lod ? max_lod : lod);
        table[count++] = sample;
    }
    return count;
}

float radical_inverse(uint32_t i)
{
    i = (i << 16) | (i >> 16);
    i = ((i & 0x00FF00FFu) << 8) | ((i & 0xFF00FF00u) >> 8);
    i = ((i & 0x0F0F0F0Fu) << 4) | ((i & 0xF0F0F0F0u) >> 4);
    i = ((i & 0x33333333u) << 2) | ((i & 0xCCCCCCCCu) >> 2);
    i = ((i & 0x55555555u) << 1) | ((i & 0xAAAAAAAAu) >> 1);
    return static_cast<float>(i) * 2.3283064e-10f;  // 2^-32
}

void prepare_prefilter_lanes(PrefilterLanes* lanes, const FloatCube* source, const PrefilterSample* table, uint32_t count)
{
    float top = static_cast<float>(source->mip_count - 1);
    for (uint32_t k = 0; k < count; ++k) {
        float lod = table[k].lod;
        if (!(lod >= 0.0f))
            lod = 0.0f;
        if (lod > top)
            lod = top;
        uint32_t l0 = static_cast<uint32_t>(lod);
        uint32_t l1 = l0 + 1 < source->mip_count ? l0 + 1 : source->mip_count - 1;
        uint32_t n0 = source->size >> l0, n1 = source->size >> l1;
        lanes->x[k] = table[k].x;
        lanes->y[k] = table[k].y;
        lanes->z[k] = table[k].z;
        lanes->weight[k] = table[k].weight;
        lanes->fraction[k] = lod - static_cast<float>(l0);
        lanes->edge0[k] = static_cast<float>(n0 ? n0 : 1);
        lanes->edge1[k] = static_cast<float>(n1 ? n1 : 1);
        lanes->level0[k] = static_cast<uint8_t>(l0);
        lanes->level1[k] = static_cast<uint8_t>(l1);
    }
    // The last group of four is completed with harmless directions that the
    // loop computes but never accumulates.
    for (uint32_t k = count; k % 4 != 0; ++k) {
        lanes->x[k] = 0.0f, lanes->y[k] = 0.0f, lanes->z[k] = 1.0f;
        lanes->weight[k] = 0.0f, lanes->fraction[k] = 0.0f;
        lanes->edge0[k] = 1.0f, lanes->edge1[k] = 1.0f;
        lanes->level0[k] = 0, lanes->level1[k] = 0;
    }
}

namespace {

// Bilinear lookup of one sample on one level, the result in lanes 0..2 (lane
// 3 is junk). Same operations per channel as sample_cube_bilinear.
SKY_INLINE __m128 bilinear_lane(const FloatCube* cube, uint32_t level, uint32_t face, int32_t x0, int32_t y0, float wx,
                            float wy)
{
    uint32_t edge = cube->size >> level;
    int32_t n = edge ? static_cast<int32_t>(edge) : 1;
    __m128 t00, t10, t01, t11;
    if (x0 >= 0 && y0 >= 0 && x0 < n - 1 && y0 < n - 1) {
        const float* p = cube_texel(cube, level, face, x0, y0);
        const float* q = p + 3 * n;
        t00 = _mm_loadu_ps(p);
        t10 = _mm_loadu_ps(p + 3);
        t01 = _mm_loadu_ps(q);
        t11 = _mm_loadu_ps(q + 3);
    } else {
        Rgb a = fetch_cube_texel(cube, level, face, x0, y0);
        Rgb b = fetch_cube_texel(cube, level, face, x0 + 1, y0);
        Rgb c = fetch_cube_texel(cube, level, face, x0, y0 + 1);
        Rgb d = fetch_cube_texel(cube, level, face, x0 + 1, y0 + 1);
        t00 = _mm_setr_ps(a.r, a.g, a.b, 0.0f);
        t10 = _mm_setr_ps(b.r, b.g, b.b, 0.0f);
        t01 = _mm_setr_ps(c.r, c.g, c.b, 0.0f);
        t11 = _mm_setr_ps(d.r, d.g, d.b, 0.0f);
    }
    __m128 vx = _mm_set1_ps(wx);
    __m128 top = _mm_add_ps(t00, _mm_mul_ps(_mm_sub_ps(t10, t00), vx));
    __m128 bottom = _mm_add_ps(t01, _mm_mul_ps(_mm_sub_ps(t11, t01), vx));
    return _mm_add_ps(top, _mm_mul_ps(_mm_sub_ps(bottom, top), _mm_set1_ps(wy)));
}

// floor of each lane (|x| < 2^31) as float and as integer.
SKY_INLINE __m128 floor_lanes(__m128 x, __m128i* whole)
{
    __m128i i = _mm_cvttps_epi32(x);
    __m128 f = _mm_cvtepi32_ps(i);
    __m128 above = _mm_cmpgt_ps(f, x);
    *whole = _mm_add_epi32(i, _mm_castps_si128(above));  // -1 where truncation rounded up
    return _mm_sub_ps(f, _mm_and_ps(above, _mm_set1_ps(1.0f)));
}

// The convolution of one texel. Four samples at a time go through the same
// single-precision steps as sample_cube_trilinear (direction, face choice,
// face coordinates, bilinear positions), one sample per vector lane; the
// texel reads and blends then run per sample, its three channels in one
// vector, and are accumulated in table order. Every lane performs exactly
// the scalar operation sequence, so the result has the same bits.
Rgb convolve_lanes(const FloatCube* source, Vec3 nrm, const PrefilterLanes* lanes, uint32_t count)
{
    Vec3 up = fabsf(nrm.z) < 0.999f ? Vec3{0.0f, 0.0f, 1.0f} : Vec3{1.0f, 0.0f, 0.0f};
    Vec3 t = {up.y * nrm.z - up.z * nrm.y, up.z * nrm.x - up.x * nrm.z, up.x * nrm.y - up.y * nrm.x};
    float inv = 1.0f / sqrtf(t.x * t.x + t.y * t.y + t.z * t.z);
    t = {t.x * inv, t.y * inv, t.z * inv};
    Vec3 b = {nrm.y * t.z - nrm.z * t.y, nrm.z * t.x - nrm.x * t.z, nrm.x * t.y - nrm.y * t.x};

    const __m128 tx = _mm_set1_ps(t.x), ty = _mm_set1_ps(t.y), tz = _mm_set1_ps(t.z);
    const __m128 bx = _mm_set1_ps(b.x), by = _mm_set1_ps(b.y), bz = _mm_set1_ps(b.z);
    const __m128 nx = _mm_set1_ps(nrm.x), ny = _mm_set1_ps(nrm.y), nz = _mm_set1_ps(nrm.z);
    const __m128 sign = _mm_set1_ps(-0.0f), zero = _mm_setzero_ps();
    const __m128 half = _mm_set1_ps(0.5f), one = _mm_set1_ps(1.0f);

    __m128 acc = _mm_setzero_ps();
    float sum_w = 0.0f;
    alignas(16) int32_t x0[4], y0[4], x1[4], y1[4];
    alignas(16) float wx0[4], wy0[4], wx1[4], wy1[4];
    for (uint32_t k = 0; k < count; k += 4) {
        __m128 sx = _mm_load_ps(lanes->x + k), sy = _mm_load_ps(lanes->y + k), sz = _mm_load_ps(lanes->z + k);
        __m128 dx = _mm_add_ps(_mm_add_ps(_mm_mul_ps(sx, tx), _mm_mul_ps(sy, bx)), _mm_mul_ps(sz, nx));
        __m128 dy = _mm_add_ps(_mm_add_ps(_mm_mul_ps(sx, ty), _mm_mul_ps(sy, by)), _mm_mul_ps(sz, ny));
        __m128 dz = _mm_add_ps(_mm_add_ps(_mm_mul_ps(sx, tz), _mm_mul_ps(sy, bz)), _mm_mul_ps(sz, nz));

        // project_to_face: the major axis, ties to the earlier axis; the
        // magnitude of the major component, and the signed minor components.
        __m128 ax = _mm_andnot_ps(sign, dx), ay = _mm_andnot_ps(sign, dy), az = _mm_andnot_ps(sign, dz);
        __m128 is_x = _mm_and_ps(_mm_cmpge_ps(ax, ay), _mm_cmpge_ps(ax, az));
        __m128 is_y = _mm_andnot_ps(is_x, _mm_cmpge_ps(ay, az));
        __m128 is_z = _mm_andnot_ps(_mm_or_ps(is_x, is_y), _mm_castsi128_ps(_mm_set1_epi32(-1)));
        __m128 neg_x = _mm_cmplt_ps(dx, zero), neg_y = _mm_cmplt_ps(dy, zero), neg_z = _mm_cmplt_ps(dz, zero);
        __m128 ma = _mm_or_ps(_mm_and_ps(is_x, ax), _mm_or_ps(_mm_and_ps(is_y, ay), _mm_and_ps(is_z, az)));
        __m128 uc_x = _mm_xor_ps(dz, _mm_andnot_ps(neg_x, sign));  // +X: -z, -X: z
        __m128 uc_z = _mm_xor_ps(dx, _mm_and_ps(neg_z, sign));     // +Z: x, -Z: -x
        __m128 uc = _mm_or_ps(_mm_and_ps(is_x, uc_x), _mm_andnot_ps(is_x, _mm_or_ps(_mm_and_ps(is_y, dx), _mm_and_ps(is_z, uc_z))));
        __m128 vc_y = _mm_xor_ps(dz, _mm_and_ps(neg_y, sign));     // +Y: z, -Y: -z
        __m128 vc = _mm_or_ps(_mm_and_ps(is_y, vc_y), _mm_andnot_ps(is_y, _mm_xor_ps(dy, sign)));
        __m128 kk = _mm_div_ps(one, ma);
        __m128 u = _mm_add_ps(_mm_mul_ps(_mm_mul_ps(uc, kk), half), half);
        __m128 v = _mm_add_ps(_mm_mul_ps(_mm_mul_ps(vc, kk), half), half);
        int mask_x = _mm_movemask_ps(is_x), mask_y = _mm_movemask_ps(is_y);
        int mask_nx = _mm_movemask_ps(neg_x), mask_ny = _mm_movemask_ps(neg_y), mask_nz = _mm_movemask_ps(neg_z);

        // sample_cube_bilinear positions on both levels.
        __m128i whole;
        __m128 e0 = _mm_load_ps(lanes->edge0 + k), e1 = _mm_load_ps(lanes->edge1 + k);
        __m128 fx = _mm_sub_ps(_mm_mul_ps(e0, u), half), fy = _mm_sub_ps(_mm_mul_ps(e0, v), half);
        _mm_store_ps(wx0, _mm_sub_ps(fx, floor_lanes(fx, &whole)));
        _mm_store_si128(reinterpret_cast<__m128i*>(x0), whole);
        _mm_store_ps(wy0, _mm_sub_ps(fy, floor_lanes(fy, &whole)));
        _mm_store_si128(reinterpret_cast<__m128i*>(y0), whole);
        fx = _mm_sub_ps(_mm_mul_ps(e1, u), half), fy = _mm_sub_ps(_mm_mul_ps(e1, v), half);
        _mm_store_ps(wx1, _mm_sub_ps(fx, floor_lanes(fx, &whole)));
        _mm_store_si128(reinterpret_cast<__m128i*>(x1), whole);
        _mm_store_ps(wy1, _mm_sub_ps(fy, floor_lanes(fy, &whole)));
        _mm_store_si128(reinterpret_cast<__m128i*>(y1), whole);

        uint32_t active = count - k < 4 ? count - k : 4;
        for (uint32_t j = 0; j < active; ++j) {
            uint32_t face;
            if (mask_x >> j & 1)
                face = mask_nx >> j & 1;
            else if (mask_y >> j & 1)
                face = 2 + (mask_ny >> j & 1);
            else
                face = 4 + (mask_nz >> j & 1);
            uint32_t s = k + j;
            __m128 value = bilinear_lane(source, lanes->level0[s], face, x0[j], y0[j], wx0[j], wy0[j]);
            float f = lanes->fraction[s];
            // With no fraction the level blend returns the first level unchanged.
            if (f != 0.0f) {
                __m128 second = bilinear_lane(source, lanes->level1[s], face, x1[j], y1[j], wx1[j], wy1[j]);
                value = _mm_add_ps(value, _mm_mul_ps(_mm_sub_ps(second, value), _mm_set1_ps(f)));
            }
            float w = lanes->weight[s];
            acc = _mm_add_ps(acc, _mm_mul_ps(_mm_set1_ps(w), value));
            sum_w = sum_w + w;
        }
    }
    alignas(16) float out[4];
    _mm_store_ps(out, _mm_div_ps(acc, _mm_set1_ps(sum_w)));
    return {out[0], out[1], out[2]};
}

} // namespace

Rgb convolve_samples(const FloatCube* source, Vec3 normal, const PrefilterSample* table, uint32_t count)
{
    PrefilterLanes lanes;
    prepare_prefilter_lanes(&lanes, source, table, count);
    return convolve_lanes(source, normal, &lanes, count);
}

void prefilter_face_row(void* context, uint32_t item, uint32_t)
{
    const PrefilterJob* job = static_cast<const PrefilterJob*>(context);
    uint32_t n = job->edge;
    uint32_t face = item / n, y = item % n;
    float fn = static_cast<float>(n);
    float b = (static_cast<float>(y) + 0.5f) * 2.0f / fn - 1.0f;
    float copy_lod = cr_log2f(static_cast<float>(job->source->size) / static_cast<float>(job->destination->size));
    float* out = cube_texel(job->destination, job->level, face, 0, y);
    for (uint32_t x = 0; x < n; ++x) {
        Vec3 d = face_direction(face, (static_cast<float>(x) + 0.5f) * 2.0f / fn - 1.0f, b);
        float inv = 1.0f / sqrtf(d.x * d.x + d.y * d.y + d.z * d.z);
        d = {d.x * inv, d.y * inv, d.z * inv};
        Rgb v = job->sample_count ? convolve_lanes(job->source, d, job->lanes, job->sample_count)
                                  : sample_cube_trilinear(job->source, d, copy_lod);
        out[x * 3 + 0] = v.r;
        out[x * 3 + 1] = v.g;
        out[x * 3 + 2] = v.b;
    }
}

void prefilter_cube(const FloatCube* source, FloatCube* destination, bool diffuse, WorkerPool* pool)
{
    PrefilterSample table[kPrefilterMaxSamples];
    static_assert(kPrefilterMaxSamples % 4 == 0, "whole groups of four");
    PrefilterLanes lanes;
    uint32_t levels = diffuse ? 1 : destination->mip_count;
    const char* mode = diffuse ? "Diffuse" : "GGX";
    for (uint32_t i = 0; i < levels; ++i) {
        float r = 1.0f;
        if (!diffuse)
            r = destination->mip_count > 1 ? static_cast<float>(i) / static_cast<float>(destination->mip_count - 1) : 0.0f;
        uint32_t count = (!diffuse && i == 0) ? 0 : build_prefilter_samples(table, source, r, diffuse);
        prepare_prefilter_lanes(&lanes, source, table, count);
        uint32_t n = destination->size >> i;
        PrefilterJob job = {source, destination, table, count, n, i, &lanes};
        if (pool) {
            parallel_for(pool, 6 * n, &job, prefilter_face_row);
        } else {
            for (uint32_t item = 0; item < 6 * n; ++item)
                prefilter_face_row(&job, item, 0);
        }
        printf("%s mip %u: %u square, roughness %.3f, %u samples\n", mode, i, n, static_cast<double>(r), count);
        fflush(stdout);
    }
    if (diffuse)
        downsample_float_cube(destination);
}
