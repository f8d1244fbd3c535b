// Float cube maps: layout, panorama rendering, reduction and sampling.
//
// The top level of the sky is rendered texel by texel: the texel centre's
// direction gives a longitude (atan2 of z and x) and a polar angle from +Y,
// which address the equirectangular panorama; four panorama texels are
// blended bilinearly, wrapping horizontally and clamping vertically.
// Lower levels average 2 x 2 texels weighted by their solid angle, which
// shrinks towards the face corners as 1 / (1 + s^2 + t^2)^1.5.
// Sampling reads texels one step beyond a face edge from the neighbouring
// face by re-projecting the virtual texel centre, so bilinear filtering has
// no seams at face edges.
#include "sky/float_cube.h"

#include <cmath>
#include <cstdlib>

#include "math/float_math.h"
#include "sky/panorama.h"

namespace {

struct FaceFrame {
    Vec3 u, v, n;
};

// Column direction, row direction and outward normal of each face, in
// cube-map order +X, -X, +Y, -Y, +Z, -Z.
constexpr FaceFrame kFaceFrames[6] = {
    {{0.0f, 0.0f, -1.0f}, {0.0f, -1.0f, 0.0f}, {1.0f, 0.0f, 0.0f}},
    {{0.0f, 0.0f, 1.0f}, {0.0f, -1.0f, 0.0f}, {-1.0f, 0.0f, 0.0f}},
    {{1.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f}, {0.0f, 1.0f, 0.0f}},
    {{1.0f, 0.0f, 0.0f}, {0.0f, 0.0f, -1.0f}, {0.0f, -1.0f, 0.0f}},
    {{1.0f, 0.0f, 0.0f}, {0.0f, -1.0f, 0.0f}, {0.0f, 0.0f, 1.0f}},
    {{-1.0f, 0.0f, 0.0f}, {0.0f, -1.0f, 0.0f}, {0.0f, 0.0f, -1.0f}},
};

// Face coordinate of the centre of texel i on an edge-n face.
inline float texel_centre(int32_t i, float n)
{
    return (static_cast<float>(i) + 0.5f) * 2.0f / n - 1.0f;
}

inline uint32_t level_edge(const FloatCube* cube, uint32_t level)
{
    uint32_t n = cube->size >> level;
    return n ? n : 1;
}

}  // namespace

bool allocate_float_cube(FloatCube* cube, uint32_t size, uint32_t min_edge)
{
    *cube = FloatCube{};
    cube->size = size;
    uint64_t total = 0;
    if (min_edge == 0) min_edge = 1;
    for (uint32_t e = size; e >= min_edge && cube->mip_count < kFloatCubeMaxLevels; e /= 2) {
        cube->mip_offsets[cube->mip_count++] = static_cast<uint32_t>(total);
        total += 6ull * e * e;
    }
    if (total == 0 || total > UINT32_MAX) return false;
    // Vector loads of one texel read a fourth float; the padding keeps the
    // last texel's load inside the buffer.
    size_t floats = total * 3 + kFloatCubePadding;
    cube->texels = static_cast<float*>(malloc(floats * sizeof(float)));
    if (!cube->texels) return false;
    for (size_t i = total * 3; i < floats; ++i) cube->texels[i] = 0.0f;
    return true;
}

void free_float_cube(FloatCube* cube)
{
    free(cube->texels);
    cube->texels = nullptr;
}

Vec3 face_direction(uint32_t face, float a, float b)
{
    const FaceFrame& f = kFaceFrames[face];
    return {a * f.u.x + b * f.v.x + f.n.x, a * f.u.y + b * f.v.y + f.n.y, a * f.u.z + b * f.v.z + f.n.z};
}

void fetch_cube_texels(const FloatCube* cube, uint32_t level, uint32_t face, vint4 x, vint4 y, vfloat4 texels[4])
{
    const int32_t n = static_cast<int32_t>(level_edge(cube, level));
    const vmask4 inside = (x > vint4(-1)) & (x < vint4(n)) & (y > vint4(-1)) & (y < vint4(n));
    vint4 faces(static_cast<int32_t>(face));
    if (!all(inside)) {
        // The direction of each texel's centre, continued past the face
        // edge, projected onto the face it points at.
        const vfloat4 fn(static_cast<float>(n)), half(0.5f), two(2.0f), one(1.0f);
        const vfloat4 a = (int_to_float(x) + half) * two / fn - one;
        const vfloat4 b = (int_to_float(y) + half) * two / fn - one;
        const FaceFrame& f = kFaceFrames[face];
        const vfloat4 dx = (a * vfloat4(f.u.x) + b * vfloat4(f.v.x)) + vfloat4(f.n.x);
        const vfloat4 dy = (a * vfloat4(f.u.y) + b * vfloat4(f.v.y)) + vfloat4(f.n.y);
        const vfloat4 dz = (a * vfloat4(f.u.z) + b * vfloat4(f.v.z)) + vfloat4(f.n.z);
        const FaceLanes<vfloat4> at = project_to_faces(dx, dy, dz);
        const vint4 zero = vint4::zero(), last(n - 1);
        faces = select(inside, faces, at.face);
        x = select(inside, x, min(max(truncate_to_int(fn * at.u), zero), last));
        y = select(inside, y, min(max(truncate_to_int(fn * at.v), zero), last));
    }
    alignas(16) int32_t fs[4], xs[4], ys[4];
    store(faces, fs);
    store(x, xs);
    store(y, ys);
    for (int k = 0; k < 4; ++k) {
        const float* p = cube_texel(cube, level, static_cast<uint32_t>(fs[k]), xs[k], ys[k]);
        texels[k] = vfloat4(p[0], p[1], p[2], 0.0f);
    }
}

Rgb fetch_cube_texel(const FloatCube* cube, uint32_t level, uint32_t face, int32_t x, int32_t y)
{
    vfloat4 texels[4];
    fetch_cube_texels(cube, level, face, vint4(x), vint4(y), texels);
    return rgb_of(texels[0]);
}

void render_sky_face_row(void* context, uint32_t item, uint32_t)
{
    const SkyRenderJob* job = static_cast<const SkyRenderJob*>(context);
    const Panorama* pano = job->panorama;
    FloatCube* sky = job->sky;
    uint32_t n = sky->size;
    if (n == 0) return;
    uint32_t face = item / n, y = item % n;
    const float two_pi = 6.2831855f, pi = 3.1415927f;
    int32_t w = pano->width, h = pano->height;
    float fw = static_cast<float>(w), fh = static_cast<float>(h);
    float fn = static_cast<float>(n);
    float b = texel_centre(static_cast<int32_t>(y), fn);
    const float* pixels = pano->pixels;
    float* out = cube_texel(sky, 0, face, 0, y);
    for (uint32_t x = 0; x < n; ++x) {
        Vec3 d = face_direction(face, texel_centre(static_cast<int32_t>(x), fn), b);
        float inv = 1.0f / sqrtf(d.x * d.x + d.y * d.y + d.z * d.z);
        d.x = d.x * inv;
        d.y = d.y * inv;
        d.z = d.z * inv;

        float phi = cr_atan2f(d.z, d.x);
        float u = (phi / two_pi + 0.5f) * fw - 0.5f;
        float cy = d.y < -1.0f ? -1.0f : (d.y > 1.0f ? 1.0f : d.y);
        float theta = cr_acosf(cy);
        float v = theta / pi * fh - 0.5f;
        v = v < 0.0f ? 0.0f : (v > fh - 1.0f ? fh - 1.0f : v);

        float x0f = floorf(u);
        float wx = u - x0f;
        int32_t xa = (static_cast<int32_t>(x0f) + w) % w;
        int32_t xb = (xa + 1) % w;
        int32_t y0 = static_cast<int32_t>(v);
        float wy = v - static_cast<float>(y0);
        int32_t y1 = y0 + 1 < h - 1 ? y0 + 1 : h - 1;

        const float* row0 = pixels + static_cast<size_t>(y0) * w * 3;
        const float* row1 = pixels + static_cast<size_t>(y1) * w * 3;
        for (int c = 0; c < 3; ++c) {
            float p00 = row0[xa * 3 + c], p10 = row0[xb * 3 + c];
            float p01 = row1[xa * 3 + c], p11 = row1[xb * 3 + c];
            float top = p00 + (p10 - p00) * wx;
            float bottom = p01 + (p11 - p01) * wx;
            out[x * 3 + c] = top + (bottom - top) * wy;
        }
    }
}

void downsample_float_cube(FloatCube* cube)
{
    // The weights depend only on the source texel's position on its face, so
    // each set of four serves all six faces.
    for (uint32_t m = 1; m < cube->mip_count; ++m) {
        uint32_t n = cube->size >> m;
        float fn = static_cast<float>(n);
        for (uint32_t y = 0; y < n; ++y) {
            for (uint32_t x = 0; x < n; ++x) {
                // Source texels in increasing texel order: (2x, 2y), (2x + 1, 2y),
                // (2x, 2y + 1), (2x + 1, 2y + 1).
                float w[4];
                for (uint32_t k = 0; k < 4; ++k) {
                    float s = (static_cast<float>(2 * x + (k & 1)) + 0.5f) / fn - 1.0f;
                    float t = (static_cast<float>(2 * y + (k >> 1)) + 0.5f) / fn - 1.0f;
                    w[k] = 1.0f / cr_powf(1.0f + s * s + t * t, 1.5f);
                }
                for (uint32_t face = 0; face < 6; ++face) {
                    const float* row0 = cube_texel(cube, m - 1, face, 2 * x, 2 * y);
                    const float* row1 = cube_texel(cube, m - 1, face, 2 * x, 2 * y + 1);
                    const float* src[4] = {row0, row0 + 3, row1, row1 + 3};
                    float sum_w = 0.0f, r = 0.0f, g = 0.0f, b = 0.0f;
                    for (uint32_t k = 0; k < 4; ++k) {
                        r = r + w[k] * src[k][0];
                        g = g + w[k] * src[k][1];
                        b = b + w[k] * src[k][2];
                        sum_w = sum_w + w[k];
                    }
                    float* dst = cube_texel(cube, m, face, x, y);
                    dst[0] = r / sum_w;
                    dst[1] = g / sum_w;
                    dst[2] = b / sum_w;
                }
            }
        }
    }
}
