// Float cube maps of the sky cook: the FloatCube record with its mip chain,
// the face conventions (+X, -X, +Y, -Y, +Z, -Z, world up = +Y), rendering of
// the top level from an equirectangular panorama, the solid-angle weighted
// 2 x 2 reduction, and cube sampling (texel fetch that continues across face
// edges, bilinear within a level, trilinear across levels).
// Callers: the sky cook (allocation, rendering, reduction) and the radiance
// prefilter (sampling). All arithmetic is single precision in a fixed order,
// so results do not depend on the thread that computes them.
#pragma once
#include <cstdint>

struct Panorama;

constexpr uint32_t kFloatCubeMaxLevels = 14;
constexpr uint32_t kFloatCubePadding = 4;  // zero floats after the last texel

// The sampling operations run millions of times per prefiltered level and
// are forced inline into their callers.
#define SKY_INLINE inline __attribute__((always_inline))

struct FloatCube {
    float* texels;        // all levels, faces 0..5 per level, rows of RGB texels, then
                          // kFloatCubePadding floats; malloc'ed, the owner frees it
    uint32_t size;        // edge of level 0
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

// Texel fetches that leave the face take the out-of-line re-projection.

SKY_INLINE FaceCoord project_to_face(Vec3 d)
{
    // The dot products with the face's axis vectors pick one component each
    // (the other terms are zeros), so they are taken directly.
    float ax = d.x < 0.0f ? -d.x : d.x;
    float ay = d.y < 0.0f ? -d.y : d.y;
    float az = d.z < 0.0f ? -d.z : d.z;
    uint32_t face;
    float ma, uc, vc;
    if (ax >= ay && ax >= az) {
        if (d.x < 0.0f) {
            face = 1; ma = -d.x; uc = d.z; vc = -d.y;
        } else {
            face = 0; ma = d.x; uc = -d.z; vc = -d.y;
        }
    } else if (ay >= az) {
        if (d.y < 0.0f) {
            face = 3; ma = -d.y; uc = d.x; vc = -d.z;
        } else {
            face = 2; ma = d.y; uc = d.x; vc = d.z;
        }
    } else {
        if (d.z < 0.0f) {
            face = 5; ma = -d.z; uc = -d.x; vc = -d.y;
        } else {
            face = 4; ma = d.z; uc = d.x; vc = -d.y;
        }
    }
    float k = 1.0f / ma;
    return {face, uc * k * 0.5f + 0.5f, vc * k * 0.5f + 0.5f};
}

SKY_INLINE Rgb sample_cube_bilinear(const FloatCube* cube, uint32_t face, float u, float v, uint32_t level)
{
    uint32_t edge = cube->size >> level;
    if (edge == 0)
        edge = 1;
    int32_t n = static_cast<int32_t>(edge);
    float fn = static_cast<float>(n);
    float fx = fn * u - 0.5f;
    float fy = fn * v - 0.5f;
    float x0f = __builtin_floorf(fx), y0f = __builtin_floorf(fy);
    float wx = fx - x0f, wy = fy - y0f;
    int32_t x0 = static_cast<int32_t>(x0f), y0 = static_cast<int32_t>(y0f);
    Rgb t00, t10, t01, t11;
    if (x0 >= 0 && y0 >= 0 && x0 < n - 1 && y0 < n - 1) {
        const float* p = cube_texel(cube, level, face, x0, y0);
        const float* q = p + 3 * edge;
        t00 = {p[0], p[1], p[2]};
        t10 = {p[3], p[4], p[5]};
        t01 = {q[0], q[1], q[2]};
        t11 = {q[3], q[4], q[5]};
    } else {
        t00 = fetch_cube_texel(cube, level, face, x0, y0);
        t10 = fetch_cube_texel(cube, level, face, x0 + 1, y0);
        t01 = fetch_cube_texel(cube, level, face, x0, y0 + 1);
        t11 = fetch_cube_texel(cube, level, face, x0 + 1, y0 + 1);
    }
    Rgb top = {t00.r + (t10.r - t00.r) * wx, t00.g + (t10.g - t00.g) * wx, t00.b + (t10.b - t00.b) * wx};
    Rgb bottom = {t01.r + (t11.r - t01.r) * wx, t01.g + (t11.g - t01.g) * wx, t01.b + (t11.b - t01.b) * wx};
    return {top.r + (bottom.r - top.r) * wy, top.g + (bottom.g - top.g) * wy, top.b + (bottom.b - top.b) * wy};
}

SKY_INLINE Rgb sample_cube_trilinear(const FloatCube* cube, Vec3 d, float lod)
{
    FaceCoord c = project_to_face(d);
    float top = static_cast<float>(cube->mip_count - 1);
    if (!(lod >= 0.0f))
        lod = 0.0f;
    if (lod > top)
        lod = top;
    uint32_t l0 = static_cast<uint32_t>(lod);
    uint32_t l1 = l0 + 1 < cube->mip_count ? l0 + 1 : cube->mip_count - 1;
    float t = lod - static_cast<float>(l0);
    Rgb s0 = sample_cube_bilinear(cube, c.face, c.u, c.v, l0);
    // With no fraction the blend below returns s0 unchanged (cube values are
    // finite and never minus zero), so the second level need not be read.
    if (t == 0.0f)
        return s0;
    Rgb s1 = sample_cube_bilinear(cube, c.face, c.u, c.v, l1);
    return {s0.r + (s1.r - s0.r) * t, s0.g + (s1.g - s0.g) * t, s0.b + (s1.b - s0.b) * t};
}
