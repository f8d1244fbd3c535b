// Material surface synthesis: makes the loaded maps tile seamlessly as a
// 1 m repeating square, derives normals (and, without an occlusion mask,
// ambient occlusion) from the height map, and reduces the surface 2 x 2 for
// each smaller mip level. Caller: the material cook, between loading and
// block encoding; the normal derivation runs as a worker-pool job.
#pragma once
#include <cstdint>

#include "material/material_input.h"

// Texels over which the edges are cross-faded, and over which the height
// crease at the seam is spread.
constexpr uint32_t kSeamBlendTexels = 24;
constexpr uint32_t kCreaseFadeTexels = 23;

// Context of the derive_normals_from_height job.
struct MaterialNormalJob {
    MaterialTexel* surface;
    const float* heights;
    float relief;     // metres between height 0 and height 1
    bool compute_ao;  // true when no occlusion mask was given
};

// Index of texel (x, y) with both coordinates wrapped around the tile.
inline uint32_t wrap_texel_index(int32_t x, int32_t y)
{
    return ((uint32_t(y) & 1023u) << 10) | (uint32_t(x) & 1023u);
}

// Cross-fades opposite edges of albedo (and of heights, ao and emission when
// those were given), then takes the crease out of the height seam and clamps
// heights to 0..1. Normals are never blended. Main thread only.
void blend_material_seams(MaterialTexel* surface, float* heights, bool has_height, bool has_ao, bool has_emission);

// Pool item: normals (and ao when asked) of texel row `row` from the wrapped
// heights. context is a MaterialNormalJob; writes only its own row.
void derive_normals_from_height(void* context, uint32_t row, uint32_t thread);

// Reduces the size x size image at the start of surface to (size / 2) x
// (size / 2) in place: mean of albedo, ao and emission, renormalised sum of
// normals. size is a power of two above 1. One forward sweep, one thread.
void downsample_material_surface(MaterialTexel* surface, uint32_t size);
