// Surface synthesis for a material tile.
//
// Seams: every material repeats, so the left edge meets the right and the
// top meets the bottom. Each line (every column, then every row) has its
// first and last 24 texels cross-faded toward their mirror partners with a
// halved smoothstep, so the two edge texels become equal and the blend fades
// out by texel 23. A height map also gets its crease removed: the kink
// across the seam is measured once per line and faded over 22 texels on
// each side, so the seam's two flanking heights average to the seam height.
//
// Normals from heights: central differences over two texels (2/1024 m) of
// heights scaled by the relief. Occlusion: for eight directions the
// steepest rise toward the horizon, sampled at 1, 2, 4, ..., 32 texels, and
// the mean of the squared horizon cosines. Every neighbour is read wrapped,
// so the derived maps tile like the heights do.
#include "material/material_surface.h"

#include <cmath>

namespace {

constexpr uint32_t kLineLength = kMaterialSize;

// Cross-fades positions j and 1023 - j of one line of float samples.
void cross_fade_line(float* line, size_t step)
{
    for (uint32_t j = 0; j < kSeamBlendTexels; ++j) {
        float t = float(j) / 23.0f;
        float w = (1.0f - (3.0f - 2.0f * t) * (t * t)) * 0.5f;
        float& near = line[j * step];
        float& far = line[(kLineLength - 1 - j) * step];
        float d = (far - near) * w;
        near = near + d;
        far = far - d;
    }
}

// Cross-fades the blended channels of one texel line: albedo always, ao and
// emission only when they came from a mask (defaults need no blending).
void cross_fade_texels(MaterialTexel* first, size_t texel_step, bool has_ao, bool has_emission)
{
    for (uint32_t j = 0; j < kSeamBlendTexels; ++j) {
        float t = float(j) / 23.0f;
        float w = (1.0f - (3.0f - 2.0f * t) * (t * t)) * 0.5f;
        MaterialTexel& near = first[j * texel_step];
        MaterialTexel& far = first[(kLineLength - 1 - j) * texel_step];
        auto blend = [w](float& a, float& b) {
            float d = (b - a) * w;
            a = a + d;
            b = b - d;
        };
        for (int c = 0; c < 3; ++c) blend(near.albedo[c], far.albedo[c]);
        if (has_ao) blend(near.ao, far.ao);
        if (has_emission) blend(near.emission, far.emission);
    }
}

// Removes the crease of one height line at its seam.
void remove_height_crease(float* line, size_t step)
{
    float g = line[0] - (line[1 * step] + line[(kLineLength - 2) * step]) * 0.5f;
    for (uint32_t j = 0; j < kCreaseFadeTexels; ++j) {
        float t = float(j) / 22.0f;
        float w = 1.0f - (3.0f - 2.0f * t) * (t * t);
        line[(j + 1) * step] += g * w;
        line[(kLineLength - 2 - j) * step] += g * w;
    }
}

// Horizon directions and the doubling sample distances 1, 2, 4, ..., 32.
const int32_t kHorizonDirections[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {1, 0}, {-1, 1}, {0, 1}, {1, 1}};
constexpr uint32_t kHorizonSamples = 6;
const float kInverseDistance[kHorizonSamples] = {1.0f, 0.5f, 0.25f, 0.125f, 0.0625f, 0.03125f};

// The 13 rows a horizon search reads (y - 32 .. y + 32 at the sample
// distances) and the 32 texels of wrap-around padding on each side.
constexpr uint32_t kHorizonRows = 13;
constexpr uint32_t kHorizonCentreRow = 6;
constexpr int32_t kHorizonRowOffset[kHorizonRows] = {-32, -16, -8, -4, -2, -1, 0, 1, 2, 4, 8, 16, 32};
constexpr uint32_t kHorizonReach = 32;
constexpr uint32_t kPaddedLength = kLineLength + 2 * kHorizonReach;

uint32_t horizon_row(int32_t offset)
{
    uint32_t r = 0;
    while (kHorizonRowOffset[r] != offset) ++r;
    return r;
}

}  // namespace

void blend_material_seams(MaterialTexel* surface, float* heights, bool has_height, bool has_ao, bool has_emission)
{
    // Columns first, then rows: the corners receive both fades.
    for (uint32_t x = 0; x < kLineLength; ++x) {
        cross_fade_texels(surface + x, kLineLength, has_ao, has_emission);
        if (has_height) cross_fade_line(heights + x, kLineLength);
    }
    for (uint32_t y = 0; y < kLineLength; ++y) {
        cross_fade_texels(surface + size_t(y) * kLineLength, 1, has_ao, has_emission);
        if (has_height) cross_fade_line(heights + size_t(y) * kLineLength, 1);
    }
    if (!has_height) return;

    for (uint32_t x = 0; x < kLineLength; ++x) remove_height_crease(heights + x, kLineLength);
    for (uint32_t y = 0; y < kLineLength; ++y) remove_height_crease(heights + size_t(y) * kLineLength, 1);

    for (uint32_t i = 0; i < kMaterialTexelCount; ++i) {
        float h = heights[i] > 0.0f ? heights[i] : 0.0f;
        heights[i] = h < 1.0f ? h : 1.0f;
    }
}

void derive_normals_from_height(void* context, uint32_t row, uint32_t thread)
{
    const MaterialNormalJob& job = *static_cast<const MaterialNormalJob*>(context);
    const float* h = job.heights;
    const int32_t y = int32_t(row);
    const float k = 512.0f * job.relief;
    MaterialTexel* out = job.surface + size_t(row) * kLineLength;

    const float* above = h + wrap_texel_index(0, y - 1);
    const float* below = h + wrap_texel_index(0, y + 1);
    const float* centre = h + wrap_texel_index(0, y);
    for (int32_t x = 0; x < int32_t(kLineLength); ++x) {
        float nx = (centre[(x - 1) & 1023] - centre[(x + 1) & 1023]) * k;
        float ny = (above[x] - below[x]) * k;
        float length = sqrtf(nx * nx + ny * ny + 1.0f);
        out[x].normal[0] = nx / length;
        out[x].normal[1] = ny / length;
        out[x].normal[2] = 1.0f / length;
    }
    if (!job.compute_ao) return;

    // The horizon search runs a whole row at a time, one direction and one
    // distance after another, over rows padded with their wrapped ends, so
    // each step is a plain loop over x that the compiler vectorises. The
    // per-texel arithmetic and its order are unchanged; dividing by the
    // distance m (a power of two) is exact as a multiplication by 1/m.
    const float axis_scale = 1024.0f * job.relief;
    const float diagonal_scale = 0.70710677f * 1024.0f * job.relief;
    float padded[kHorizonRows][kPaddedLength];
    for (uint32_t r = 0; r < kHorizonRows; ++r) {
        const float* src = h + wrap_texel_index(0, y + kHorizonRowOffset[r]);
        for (uint32_t i = 0; i < kPaddedLength; ++i) padded[r][i] = src[(i - kHorizonReach) & 1023];
    }
    float open[kLineLength] = {};
    float steepest[kLineLength];
    const float* centre_padded = padded[kHorizonCentreRow] + kHorizonReach;
    for (uint32_t d = 0; d < 8; ++d) {
        const int32_t dx = kHorizonDirections[d][0], dy = kHorizonDirections[d][1];
        const float scale = (dx != 0 && dy != 0) ? diagonal_scale : axis_scale;
        for (uint32_t x = 0; x < kLineLength; ++x) steepest[x] = 0.0f;
        for (uint32_t q = 0; q < kHorizonSamples; ++q) {
            const int32_t m = 1 << q;
            const float* sample = padded[horizon_row(dy * m)] + kHorizonReach + dx * m;
            const float inverse = kInverseDistance[q];
            for (uint32_t x = 0; x < kLineLength; ++x) {
                float rise = (sample[x] - centre_padded[x]) * scale * inverse;
                steepest[x] = rise > steepest[x] ? rise : steepest[x];
            }
        }
        for (uint32_t x = 0; x < kLineLength; ++x) open[x] += 1.0f / (steepest[x] * steepest[x] + 1.0f);
    }
    for (uint32_t x = 0; x < kLineLength; ++x) out[x].ao = 0.125f * open[x];
}

void downsample_material_surface(MaterialTexel* surface, uint32_t size)
{
    const uint32_t half = size / 2;
    for (uint32_t i = 0; i < half; ++i) {
        for (uint32_t j = 0; j < half; ++j) {
            const MaterialTexel& a = surface[size_t(2 * i) * size + 2 * j];
            const MaterialTexel& b = surface[size_t(2 * i) * size + 2 * j + 1];
            const MaterialTexel& c = surface[size_t(2 * i + 1) * size + 2 * j];
            const MaterialTexel& d = surface[size_t(2 * i + 1) * size + 2 * j + 1];
            MaterialTexel r;
            for (int k = 0; k < 3; ++k)
                r.albedo[k] = (((a.albedo[k] + b.albedo[k]) + c.albedo[k]) + d.albedo[k]) * 0.25f;
            r.ao = (((a.ao + b.ao) + c.ao) + d.ao) * 0.25f;
            r.emission = (((a.emission + b.emission) + c.emission) + d.emission) * 0.25f;
            float n[3];
            for (int k = 0; k < 3; ++k) n[k] = ((a.normal[k] + b.normal[k]) + c.normal[k]) + d.normal[k];
            float length = sqrtf(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
            for (int k = 0; k < 3; ++k) r.normal[k] = n[k] / length;
            surface[size_t(i) * half + j] = r;
        }
    }
}
