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

#include <cmath>
#include <cstdio>

#include "math/float_math.h"
#include "pool/pool.h"
#include "simd/simd.h"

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
            if (!(cos_t > 0.0f)) continue;
            sample = {cr_cosf(phi) * sin_t, cr_sinf(phi) * sin_t, cos_t, 1.0f, 0.0f};
            pdf = cos_t / pi;
        } else {
            float cos_h = sqrtf((1.0f - e) / ((a2 - 1.0f) * e + 1.0f));
            float sin_h = sqrtf(fmaxf(0.0f, 1.0f - cos_h * cos_h));
            float hx = cr_cosf(phi) * sin_h, hy = cr_sinf(phi) * sin_h;
            float lz = 2.0f * cos_h * cos_h - 1.0f;
            if (!(lz > 0.0f)) continue;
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

void prepare_prefilter_lanes(PrefilterLanes* lanes, const FloatCube* source, const PrefilterSample* table,
                             uint32_t count)
{
    for (uint32_t k = 0; k < count; ++k) {
        const LodSplit split = split_lod(source, table[k].lod);
        lanes->x[k] = table[k].x;
        lanes->y[k] = table[k].y;
        lanes->z[k] = table[k].z;
        lanes->weight[k] = table[k].weight;
        lanes->fraction[k] = split.fraction;
        lanes->edge0[k] = level_edge_float(source, split.level0);
        lanes->edge1[k] = level_edge_float(source, split.level1);
        lanes->level0[k] = static_cast<uint8_t>(split.level0);
        lanes->level1[k] = static_cast<uint8_t>(split.level1);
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

// Tangent frame of a unit normal: T = normalise(up x N), B = N x T, with up
// = +Z unless the normal is within 0.999 of it, then +X.
struct TangentFrame {
    Vec3 t, b, n;
};

TangentFrame tangent_frame(Vec3 nrm)
{
    Vec3 up = fabsf(nrm.z) < 0.999f ? Vec3{0.0f, 0.0f, 1.0f} : Vec3{1.0f, 0.0f, 0.0f};
    Vec3 t = {up.y * nrm.z - up.z * nrm.y, up.z * nrm.x - up.x * nrm.z, up.x * nrm.y - up.y * nrm.x};
    float inv = 1.0f / sqrtf(t.x * t.x + t.y * t.y + t.z * t.z);
    t = {t.x * inv, t.y * inv, t.z * inv};
    Vec3 b = {nrm.y * t.z - nrm.z * t.y, nrm.z * t.x - nrm.x * t.z, nrm.x * t.y - nrm.y * t.x};
    return {t, b, nrm};
}

// Where samples k .. k + 3 read the cube: their face and their footprints on
// both levels, one sample per lane.
struct SampleFootprints {
    alignas(16) int32_t face[4];
    alignas(16) int32_t x0[4], y0[4], x1[4], y1[4];
    alignas(16) float wx0[4], wy0[4], wx1[4], wy1[4];
};

// Direction x T + y B + z N of each sample, then the sampling steps of
// sample_cube_trilinear for each lane.
SKY_INLINE void locate_samples(const TangentFrame& frame, const PrefilterLanes* lanes, uint32_t k,
                               SampleFootprints* out)
{
    const vfloat4 sx = vfloat4::load(lanes->x + k), sy = vfloat4::load(lanes->y + k), sz = vfloat4::load(lanes->z + k);
    const vfloat4 dx = (sx * vfloat4(frame.t.x) + sy * vfloat4(frame.b.x)) + sz * vfloat4(frame.n.x);
    const vfloat4 dy = (sx * vfloat4(frame.t.y) + sy * vfloat4(frame.b.y)) + sz * vfloat4(frame.n.y);
    const vfloat4 dz = (sx * vfloat4(frame.t.z) + sy * vfloat4(frame.b.z)) + sz * vfloat4(frame.n.z);
    const FaceLanes<vfloat4> at = project_to_faces(dx, dy, dz);
    const BilinearLanes<vfloat4> p0 = bilinear_positions(vfloat4::load(lanes->edge0 + k), at.u, at.v);
    const BilinearLanes<vfloat4> p1 = bilinear_positions(vfloat4::load(lanes->edge1 + k), at.u, at.v);
    store(at.face, out->face);
    store(p0.x0, out->x0);
    store(p0.y0, out->y0);
    store(p0.wx, out->wx0);
    store(p0.wy, out->wy0);
    store(p1.x0, out->x1);
    store(p1.y0, out->y1);
    store(p1.wx, out->wx1);
    store(p1.wy, out->wy1);
}

// The convolution of one texel. Four samples at a time go through the face
// choice and bilinear positions in vector lanes; the texel reads and blends
// then run per sample, its three channels in one vector, and are
// accumulated in table order. Every step is the one sample_cube_trilinear
// takes, so the result has the same bits as a loop over it.
Rgb convolve_lanes(const FloatCube* source, Vec3 nrm, const PrefilterLanes* lanes, uint32_t count)
{
    const TangentFrame frame = tangent_frame(nrm);
    vfloat4 acc = vfloat4::zero();
    float sum_w = 0.0f;
    SampleFootprints at;
    for (uint32_t k = 0; k < count; k += 4) {
        locate_samples(frame, lanes, k, &at);
        uint32_t active = count - k < 4 ? count - k : 4;
        for (uint32_t j = 0; j < active; ++j) {
            uint32_t s = k + j;
            const LodSplit split = {lanes->level0[s], lanes->level1[s], lanes->fraction[s]};
            const vfloat4 value = trilinear_texels(source, static_cast<uint32_t>(at.face[j]), split,
                                                   {at.x0[j], at.y0[j], at.wx0[j], at.wy0[j]},
                                                   {at.x1[j], at.y1[j], at.wx1[j], at.wy1[j]});
            float w = lanes->weight[s];
            acc = acc + vfloat4(w) * value;
            sum_w = sum_w + w;
        }
    }
    return rgb_of(acc / vfloat4(sum_w));
}

}  // namespace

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
            r = destination->mip_count > 1 ? static_cast<float>(i) / static_cast<float>(destination->mip_count - 1)
                                           : 0.0f;
        uint32_t count = (!diffuse && i == 0) ? 0 : build_prefilter_samples(table, source, r, diffuse);
        prepare_prefilter_lanes(&lanes, source, table, count);
        uint32_t n = destination->size >> i;
        PrefilterJob job = {source, destination, table, count, n, i, &lanes};
        if (pool) {
            parallel_for(pool, 6 * n, &job, prefilter_face_row);
        } else {
            for (uint32_t item = 0; item < 6 * n; ++item) prefilter_face_row(&job, item, 0);
        }
        printf("%s mip %u: %u square, roughness %.3f, %u samples\n", mode, i, n, static_cast<double>(r), count);
        fflush(stdout);
    }
    if (diffuse) downsample_float_cube(destination);
}
