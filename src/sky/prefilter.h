// Radiance prefiltering of the sky cook: the diffuse (cosine-weighted) and
// GGX specular lighting cubes derived from the finished sky cube by
// importance sampling with a fixed Hammersley point set, each sample reading
// the sky at a level of detail that follows its probability density.
// Caller: the sky cook, on the main thread; per-texel work runs on the pool.
#pragma once
#include <cstdint>

#include "sky/float_cube.h"

struct WorkerPool;

constexpr uint32_t kPrefilterMaxSamples = 2048;

// One importance sample in the tangent frame of a texel's normal (z along it).
struct PrefilterSample {
    float x, y, z;
    float weight;
    float lod;  // level of the source cube it reads
};

// The sample table rearranged for the convolution loop, which handles four
// samples at a time: one array per field, the level of detail split into the
// two source levels and the blend fraction, and the edge of both levels.
struct PrefilterLanes {
    alignas(16) float x[kPrefilterMaxSamples];
    alignas(16) float y[kPrefilterMaxSamples];
    alignas(16) float z[kPrefilterMaxSamples];
    alignas(16) float weight[kPrefilterMaxSamples];
    alignas(16) float fraction[kPrefilterMaxSamples];
    alignas(16) float edge0[kPrefilterMaxSamples];
    alignas(16) float edge1[kPrefilterMaxSamples];
    uint8_t level0[kPrefilterMaxSamples];
    uint8_t level1[kPrefilterMaxSamples];
};

// Context of one level's job.
struct PrefilterJob {
    const FloatCube* source;
    FloatCube* destination;
    const PrefilterSample* samples;
    uint32_t sample_count;  // 0: the level is a plain lookup of the source
    uint32_t edge;          // n of the level
    uint32_t level;
    const PrefilterLanes* lanes;  // the samples, prepared with prepare_prefilter_lanes
};

// Diffuse mode fills level 0 of destination (and reduces it into any further
// levels); GGX mode fills every level, level i with roughness
// i / (mip_count - 1). Prints one progress line per level. Without a pool the
// rows run in order on the calling thread.
void prefilter_cube(const FloatCube* source, FloatCube* destination, bool diffuse, WorkerPool* pool);

// Fills the sample table of one level; returns the number of entries.
uint32_t build_prefilter_samples(PrefilterSample table[kPrefilterMaxSamples], const FloatCube* source, float roughness,
                                 bool diffuse);

// Splits each entry's level of detail as sample_cube_trilinear does.
void prepare_prefilter_lanes(PrefilterLanes* lanes, const FloatCube* source, const PrefilterSample* table,
                             uint32_t count);

// Bits of i reversed, scaled into 0..1 (base-2 Van der Corput sequence).
float radical_inverse(uint32_t i);

// PoolItemFn; context PrefilterJob; item = face * edge + row.
void prefilter_face_row(void* context, uint32_t item, uint32_t thread);

// Weighted mean of the source along the table's directions around normal
// (unit length).
Rgb convolve_samples(const FloatCube* source, Vec3 normal, const PrefilterSample* table, uint32_t count);
