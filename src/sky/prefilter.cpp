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
            sample = {cosf(phi) * sin_t, sinf(phi) * sin_t, cos_t, 1.0f, 0.0f};
            pdf = cos_t / pi;
        } else {
            float cos_h = sqrtf((1.0f - e) / ((a2 - 1.0f) * e + 1.0f));
            float sin_h = sqrtf(fmaxf(0.0f, 1.0f - cos_h * cos_h));
            float hx = cosf(phi) * sin_h, hy = sinf(phi) * sin_h;
            float lz = 2.0f * cos_h * cos_h - 1.0f;
            if (!(lz > 0.0f))
                continue;
            sample = {2.0f * cos_h * hx, 2.0f * cos_h * hy, lz, lz, 0.0f};
            float d = (a2 - 1.0f) * cos_h * cos_h + 1.0f;
            pdf = a2 / (four_pi * d * d);
        }
        float lod = 0.5f * log2f(1.0f / (pdf * fn * sa_texel));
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

Rgb convolve_samples(const FloatCube* source, Vec3 nrm, const PrefilterSample* table, uint32_t count)
{
    Vec3 up = fabsf(nrm.z) < 0.999f ? Vec3{0.0f, 0.0f, 1.0f} : Vec3{1.0f, 0.0f, 0.0f};
    Vec3 t = {up.y * nrm.z - up.z * nrm.y, up.z * nrm.x - up.x * nrm.z, up.x * nrm.y - up.y * nrm.x};
    float inv = 1.0f / sqrtf(t.x * t.x + t.y * t.y + t.z * t.z);
    t = {t.x * inv, t.y * inv, t.z * inv};
    Vec3 b = {nrm.y * t.z - nrm.z * t.y, nrm.z * t.x - nrm.x * t.z, nrm.x * t.y - nrm.y * t.x};

    float r = 0.0f, g = 0.0f, bl = 0.0f, sum_w = 0.0f;
    for (uint32_t k = 0; k < count; ++k) {
        const PrefilterSample& s = table[k];
        Vec3 d = {s.x * t.x + s.y * b.x + s.z * nrm.x, s.x * t.y + s.y * b.y + s.z * nrm.y,
                  s.x * t.z + s.y * b.z + s.z * nrm.z};
        Rgb v = sample_cube_trilinear(source, d, s.lod);
        r = r + s.weight * v.r;
        g = g + s.weight * v.g;
        bl = bl + s.weight * v.b;
        sum_w = sum_w + s.weight;
    }
    return {r / sum_w, g / sum_w, bl / sum_w};
}

void prefilter_face_row(void* context, uint32_t item, uint32_t)
{
    const PrefilterJob* job = static_cast<const PrefilterJob*>(context);
    uint32_t n = job->edge;
    uint32_t face = item / n, y = item % n;
    float fn = static_cast<float>(n);
    float b = (static_cast<float>(y) + 0.5f) * 2.0f / fn - 1.0f;
    float copy_lod = log2f(static_cast<float>(job->source->size) / static_cast<float>(job->destination->size));
    float* out = cube_texel(job->destination, job->level, face, 0, y);
    for (uint32_t x = 0; x < n; ++x) {
        Vec3 d = face_direction(face, (static_cast<float>(x) + 0.5f) * 2.0f / fn - 1.0f, b);
        float inv = 1.0f / sqrtf(d.x * d.x + d.y * d.y + d.z * d.z);
        d = {d.x * inv, d.y * inv, d.z * inv};
        Rgb v = job->sample_count ? convolve_samples(job->source, d, job->samples, job->sample_count)
                                  : sample_cube_trilinear(job->source, d, copy_lod);
        out[x * 3 + 0] = v.r;
        out[x * 3 + 1] = v.g;
        out[x * 3 + 2] = v.b;
    }
}

void prefilter_cube(const FloatCube* source, FloatCube* destination, bool diffuse, WorkerPool* pool)
{
    PrefilterSample table[kPrefilterMaxSamples];
    uint32_t levels = diffuse ? 1 : destination->mip_count;
    const char* mode = diffuse ? "Diffuse" : "GGX";
    for (uint32_t i = 0; i < levels; ++i) {
        float r = 1.0f;
        if (!diffuse)
            r = destination->mip_count > 1 ? static_cast<float>(i) / static_cast<float>(destination->mip_count - 1) : 0.0f;
        uint32_t count = (!diffuse && i == 0) ? 0 : build_prefilter_samples(table, source, r, diffuse);
        uint32_t n = destination->size >> i;
        PrefilterJob job = {source, destination, table, count, n, i};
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
