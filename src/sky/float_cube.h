// Float cube maps of the sky cook: the FloatCube record with its mip chain,
// the face conventions (+X, -X, +Y, -Y, +Z, -Z, world up = +Y), rendering of
// the top level from an equirectangular panorama, the solid-angle weighted
// 2 x 2 reduction, and cube sampling (texel fetch that continues across face
// edges, bilinear within a level, trilinear across levels).
// Callers: the sky cook (allocation, rendering, reduction) and the radiance
// prefilter (sampling). All arithmetic is single precision in a fixed order,
// so results do not depend on the thread that computes them.
//
// The sampling steps (face choice, bilinear positions, texel blends) are
// written once over the vector lane type: the prefilter runs them for a
// vector of sample directions at a time, and the one-direction operations
// below run the same steps with the direction in every lane.
#pragma once
#include <cstdint>

#include "simd/simd.h"

struct Panorama;

constexpr uint32_t kFloatCubeMaxLevels = 14;
constexpr uint32_t kFloatCubePadding = 4;  // zero floats after the last texel

// The sampling operations run millions of times per prefiltered level and
// are forced inline into their callers.
#define SKY_INLINE inline __attribute__((always_inline))

struct FloatCube {
    float* texels;  // all levels, faces 0..5 per level, rows of RGB texels, then
                    // kFloatCubePadding floats; malloc'ed, the owner frees it
    uint32_t size;  // edge of level 0
    uint32_t mip_count;
    uint32_t mip_offsets[kFloatCubeMaxLevels];  // first texel of each level
};

struct Vec3 {
    float x, y, z;
};

struct Rgb {
    float r, g, b;
};

// A point on the cube: face 0..5 and face coordinates u, v in 0..1.
struct FaceCoord {
    uint32_t face;
    float u, v;
};

// Context of render_sky_face_row.
struct SkyRenderJob {
    const Panorama* panorama;
    FloatCube* sky;
};

// Lays out levels of edge size, size / 2, ... down to min_edge (at most 14)
// and allocates their texels (contents undefined). False when the buffer
// cannot be had; the record then holds no texels.
bool allocate_float_cube(FloatCube* cube, uint32_t size, uint32_t min_edge);

void free_float_cube(FloatCube* cube);

// a * U + b * V + N of the face; not normalised. a, b run from -1 (left, top)
// to +1 (right, bottom).
Vec3 face_direction(uint32_t face, float a, float b);

// Face of the major axis (ties to the earlier axis, zero counts as positive)
// and the coordinates of d on it. d must not be zero.
inline FaceCoord project_to_face(Vec3 d);

// Texel (x, y) of a face; x and y may lie one texel outside the face, in
// which case the texel is looked up on the neighbouring face.
Rgb fetch_cube_texel(const FloatCube* cube, uint32_t level, uint32_t face, int32_t x, int32_t y);

// fetch_cube_texel for the four texels (x, y) of the lanes at once: R, G, B
// in lanes 0..2 of each result, 0 in lane 3.
void fetch_cube_texels(const FloatCube* cube, uint32_t level, uint32_t face, vint4 x, vint4 y, vfloat4 texels[4]);

inline Rgb sample_cube_bilinear(const FloatCube* cube, uint32_t face, float u, float v, uint32_t level);

// Bilinear on the two levels around lod (clamped to 0 .. mip_count - 1), blended.
inline Rgb sample_cube_trilinear(const FloatCube* cube, Vec3 d, float lod);

// PoolItemFn; context SkyRenderJob; item = face * size + row of level 0.
void render_sky_face_row(void* context, uint32_t item, uint32_t thread);

// Fills levels 1 .. mip_count - 1, each from the level above it.
void downsample_float_cube(FloatCube* cube);

// First float of texel (face, level, x, y).
inline float* cube_texel(const FloatCube* cube, uint32_t level, uint32_t face, uint32_t x, uint32_t y)
{
    uint32_t n = cube->size >> level;
    return cube->texels + (static_cast<uint64_t>(cube->mip_offsets[level]) + (face * n + y) * n + x) * 3;
}

// ---- sampling steps, over the lane type ----

// Faces and face coordinates of V::width directions.
template <typename V>
struct FaceLanes {
    typename V::int_type face;
    V u, v;
};

// project_to_face for each lane's direction (dx, dy, dz). The dot products
// with the face's axis vectors pick one component each (the other terms are
// zeros), so they are taken directly; the magnitude of the major component
// is its absolute value.
template <typename V>
SKY_INLINE FaceLanes<V> project_to_faces(V dx, V dy, V dz)
{
    using Int = typename V::int_type;
    const V zero = V::zero(), half(0.5f);
    const V ax = abs(dx), ay = abs(dy), az = abs(dz);
    const auto is_x = (ax >= ay) & (ax >= az);
    const auto is_y = and_not(ay >= az, is_x);
    const auto is_z = ~(is_x | is_y);
    const auto neg_x = dx < zero, neg_y = dy < zero, neg_z = dz < zero;
    // Faces 0, 2, 4 for the positive axes, one more for the negative ones.
    const auto negative = (is_x & neg_x) | (is_y & neg_y) | (is_z & neg_z);
    FaceLanes<V> out;
    out.face = select(is_x, Int(0), select(is_y, Int(2), Int(4))) - mask_as_int(negative);
    const V major = select(is_x, ax, select(is_y, ay, az));
    // U . d: +X -z, -X z, +Y and -Y x, +Z x, -Z -x. V . d: +Y z, -Y -z, else -y.
    const V uc = select(is_x, select(neg_x, dz, -dz), select(is_y, dx, select(neg_z, -dx, dx)));
    const V vc = select(is_y, select(neg_y, -dz, dz), -dy);
    const V k = V(1.0f) / major;
    out.u = uc * k * half + half;
    out.v = vc * k * half + half;
    return out;
}

// Bilinear footprints on a level of edge n: the top-left texel (x0, y0) and
// the weights (wx, wy) of the next column and row.
template <typename V>
struct BilinearLanes {
    typename V::int_type x0, y0;
    V wx, wy;
};

// floor of each lane (|x| < 2^31) as float and as integer.
template <typename V>
SKY_INLINE V floor_lanes(V x, typename V::int_type* whole)
{
    const typename V::int_type truncated = truncate_to_int(x);
    const V f = int_to_float(truncated);
    const auto above = f > x;
    *whole = truncated + mask_as_int(above);  // -1 where truncation rounded up
    return f - keep_where(above, V(1.0f));
}

// Footprints at face coordinates (u, v) on levels of edge n (as floats).
template <typename V>
SKY_INLINE BilinearLanes<V> bilinear_positions(V n, V u, V v)
{
    const V half(0.5f);
    const V fx = n * u - half, fy = n * v - half;
    BilinearLanes<V> out;
    out.wx = fx - floor_lanes(fx, &out.x0);
    out.wy = fy - floor_lanes(fy, &out.y0);
    return out;
}

// One lane's footprint.
struct BilinearPosition {
    int32_t x0, y0;
    float wx, wy;
};

// The two levels and the blend fraction of a level of detail, clamped to
// the cube's levels.
struct LodSplit {
    uint32_t level0, level1;
    float fraction;
};

SKY_INLINE LodSplit split_lod(const FloatCube* cube, float lod)
{
    const float top = static_cast<float>(cube->mip_count - 1);
    if (!(lod >= 0.0f)) lod = 0.0f;
    if (lod > top) lod = top;
    LodSplit split;
    split.level0 = static_cast<uint32_t>(lod);
    split.level1 = split.level0 + 1 < cube->mip_count ? split.level0 + 1 : cube->mip_count - 1;
    split.fraction = lod - static_cast<float>(split.level0);
    return split;
}

// Bilinear blend of the four texels of a footprint, R, G, B in lanes 0..2
// (lane 3 holds no colour). Per channel: top = t00 + (t10 - t00) wx, bottom
// likewise on the next row, result = top + (bottom - top) wy. Footprints
// inside the face read the texels directly, the others through
// fetch_cube_texels.
SKY_INLINE vfloat4 bilinear_texels(const FloatCube* cube, uint32_t level, uint32_t face, BilinearPosition at)
{
    uint32_t edge = cube->size >> level;
    int32_t n = edge ? static_cast<int32_t>(edge) : 1;
    vfloat4 t00, t10, t01, t11;
    if (at.x0 >= 0 && at.y0 >= 0 && at.x0 < n - 1 && at.y0 < n - 1) {
        // Four-float loads of three-float texels: the padding after the last
        // texel keeps them inside the buffer.
        const float* p = cube_texel(cube, level, face, at.x0, at.y0);
        const float* q = p + 3 * n;
        t00 = vfloat4::loadu(p);
        t10 = vfloat4::loadu(p + 3);
        t01 = vfloat4::loadu(q);
        t11 = vfloat4::loadu(q + 3);
    } else {
        vfloat4 texels[4];
        fetch_cube_texels(cube, level, face, vint4(at.x0) + vint4(0, 1, 0, 1), vint4(at.y0) + vint4(0, 0, 1, 1),
                          texels);
        t00 = texels[0];
        t10 = texels[1];
        t01 = texels[2];
        t11 = texels[3];
    }
    const vfloat4 wx(at.wx);
    const vfloat4 top = t00 + (t10 - t00) * wx;
    const vfloat4 bottom = t01 + (t11 - t01) * wx;
    return top + (bottom - top) * vfloat4(at.wy);
}

// The trilinear blend s0 + (s1 - s0) t of the footprints at0 on level0 and
// at1 on level1. With no fraction the blend returns s0 unchanged (cube
// values are finite and never minus zero), so the second level is not read.
SKY_INLINE vfloat4 trilinear_texels(const FloatCube* cube, uint32_t face, LodSplit split, BilinearPosition at0,
                                    BilinearPosition at1)
{
    const vfloat4 s0 = bilinear_texels(cube, split.level0, face, at0);
    if (split.fraction == 0.0f) return s0;
    const vfloat4 s1 = bilinear_texels(cube, split.level1, face, at1);
    return s0 + (s1 - s0) * vfloat4(split.fraction);
}

// ---- one direction at a time, through the same steps ----

SKY_INLINE Rgb rgb_of(vfloat4 v)
{
    return {v.lane<0>(), v.lane<1>(), v.lane<2>()};
}

SKY_INLINE float level_edge_float(const FloatCube* cube, uint32_t level)
{
    uint32_t edge = cube->size >> level;
    return static_cast<float>(edge ? edge : 1);
}

SKY_INLINE BilinearPosition bilinear_position(const FloatCube* cube, uint32_t level, float u, float v)
{
    const BilinearLanes<vfloat4> lanes =
        bilinear_positions(vfloat4(level_edge_float(cube, level)), vfloat4(u), vfloat4(v));
    return {lanes.x0.lane<0>(), lanes.y0.lane<0>(), lanes.wx.lane<0>(), lanes.wy.lane<0>()};
}

SKY_INLINE FaceCoord project_to_face(Vec3 d)
{
    const FaceLanes<vfloat4> lanes = project_to_faces(vfloat4(d.x), vfloat4(d.y), vfloat4(d.z));
    return {static_cast<uint32_t>(lanes.face.lane<0>()), lanes.u.lane<0>(), lanes.v.lane<0>()};
}

SKY_INLINE Rgb sample_cube_bilinear(const FloatCube* cube, uint32_t face, float u, float v, uint32_t level)
{
    return rgb_of(bilinear_texels(cube, level, face, bilinear_position(cube, level, u, v)));
}

SKY_INLINE Rgb sample_cube_trilinear(const FloatCube* cube, Vec3 d, float lod)
{
    const FaceCoord c = project_to_face(d);
    const LodSplit split = split_lod(cube, lod);
    return rgb_of(trilinear_texels(cube, c.face, split, bilinear_position(cube, split.level0, c.u, c.v),
                                   bilinear_position(cube, split.level1, c.u, c.v)));
}
