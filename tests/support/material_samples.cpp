// Photo-like material inputs built from tileable value noise.
#include "material_samples.h"

#include <cmath>
#include <vector>

#include "png_writer.h"

namespace {

// Hashed lattice values are smoothed into wrapping value noise, octaves of it are summed by
// material_sample_noise, and write_material_samples evaluates those sums for each texel. The whole
// height array is filled before the second pass because normals read neighbours on both sides of a
// texel. Albedo, normals and occlusion draw on the same heights, so their features line up. There
// is no random state: values depend only on coordinates and seed, and fixed seed offsets separate
// the layers.
constexpr int kSize = 1024;

// Unsigned arithmetic wraps, so overflow is well defined. The shifts fold high bits into the low
// ones, which are the bits callers keep.
uint32_t hash3(uint32_t x, uint32_t y, uint32_t seed)
{
    uint32_t h = x * 374761393u + y * 668265263u + seed * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return h ^ (h >> 16);
}

// The modulo makes the texture tile: with period 8, the right neighbour of cell 7 is 8 % 8 = 0,
// the first cell.
float lattice(int x, int y, int period, uint32_t seed)
{
    return float(hash3(uint32_t(x % period), uint32_t(y % period), seed) & 0xFFFF) / 65535.0f;
}

// Value noise with a lattice of `period` cells across the tile, so it wraps.
float value_noise(int x, int y, int period, uint32_t seed)
{
    float cell = float(kSize) / float(period);
    float fx = float(x) / cell, fy = float(y) / cell;
    int ix = int(fx), iy = int(fy);
    float tx = fx - float(ix), ty = fy - float(iy);
    // Smoothing gives zero slope at cell borders, avoiding creases that the normal map would show.
    // For period 8 and x = 200, fx is 1.5625 and tx goes from 0.5625 to about 0.593.
    tx = tx * tx * (3.0f - 2.0f * tx);
    ty = ty * ty * (3.0f - 2.0f * ty);
    float a = lattice(ix, iy, period, seed), b = lattice(ix + 1, iy, period, seed);
    float c = lattice(ix, iy + 1, period, seed), d = lattice(ix + 1, iy + 1, period, seed);
    return (a + (b - a) * tx) + ((c + (d - c) * tx) - (a + (b - a) * tx)) * ty;
}

// Clamping comes before the conversion, so overshooting sums saturate instead of wrapping. An
// input of 0.5 becomes 128.
uint8_t byte(float v)
{
    return uint8_t(lrintf(fminf(fmaxf(v, 0.0f), 1.0f) * 255.0f));
}

}  // namespace

float material_sample_noise(int x, int y, uint32_t seed, int octaves, int base_period)
{
    float sum = 0.0f, weight = 0.0f, amplitude = 1.0f;
    int period = base_period;
    // Stops once cells would be smaller than a texel. base_period must lie in 1..kSize and octaves
    // be at least 1, or weight stays 0 for the division below.
    for (int o = 0; o < octaves && period <= kSize; ++o) {
        sum += value_noise(x, y, period, seed + uint32_t(o) * 101u) * amplitude;
        weight += amplitude;
        amplitude *= 0.55f;
        period *= 2;
    }
    return sum / weight;
}

bool write_material_samples(const std::string& folder, uint32_t seed, MaterialSamplePaths* paths)
{
    const size_t count = size_t(kSize) * kSize;
    std::vector<float> height(count);
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) height[size_t(y) * kSize + x] = material_sample_noise(x, y, seed, 7, 8);

    std::vector<uint8_t> albedo(count * 3), grey(count), normal(count * 3), ao(count), emission(count);
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            size_t i = size_t(y) * kSize + x;
            float h = height[i];
            float tint = material_sample_noise(x, y, seed + 7, 4, 4);
            float grain = float(hash3(uint32_t(x), uint32_t(y), seed + 13) & 255) / 255.0f - 0.5f;
            // Noise within 0.012 of its middle value forms thin contour lines, which become the
            // cracks.
            float crack = fabsf(material_sample_noise(x, y, seed + 29, 5, 16) - 0.5f) < 0.012f ? 0.35f : 1.0f;
            float base = (0.25f + 0.6f * h) * crack;
            albedo[i * 3 + 0] = byte(base * (0.8f + 0.4f * tint) + grain * 0.06f);
            albedo[i * 3 + 1] = byte(base * (0.75f + 0.2f * tint) + grain * 0.05f);
            albedo[i * 3 + 2] = byte(base * (0.6f + 0.1f * (1.0f - tint)) + grain * 0.05f);
            grey[i] = byte(h);
            // Differences wrap at the borders; adding kSize - 1 rather than subtracting 1 keeps
            // the index non-negative.
            float hx =
                height[size_t(y) * kSize + (x + 1) % kSize] - height[size_t(y) * kSize + (x + kSize - 1) % kSize];
            float hy =
                height[size_t((y + 1) % kSize) * kSize + x] - height[size_t((y + kSize - 1) % kSize) * kSize + x];
            // A height difference of 0.01 gives nx = -0.4; with ny = 0 the stored red is 80.
            float nx = -hx * 40.0f, ny = -hy * 40.0f;
            float length = sqrtf(nx * nx + ny * ny + 1.0f);
            normal[i * 3 + 0] = byte(nx / length * 0.5f + 0.5f);
            normal[i * 3 + 1] = byte(ny / length * 0.5f + 0.5f);
            normal[i * 3 + 2] = byte(1.0f / length * 0.5f + 0.5f);
            ao[i] = byte(0.55f + 0.45f * h * crack);
            float glow = material_sample_noise(x, y, seed + 41, 3, 8);
            emission[i] = glow > 0.72f ? byte((glow - 0.72f) * 3.5f) : 0;
        }
    }
    // Paths are filled in before writing, so they are set even when a write fails. The folder must
    // already exist.
    paths->albedo = folder + "/albedo.png";
    paths->height = folder + "/height.png";
    paths->normal = folder + "/normal.png";
    paths->ao = folder + "/ao.png";
    paths->emission = folder + "/emission.png";
    return write_png(paths->albedo.c_str(), kSize, kSize, 3, 8, albedo.data()) &&
           write_png(paths->height.c_str(), kSize, kSize, 1, 8, grey.data()) &&
           write_png(paths->normal.c_str(), kSize, kSize, 3, 8, normal.data()) &&
           write_png(paths->ao.c_str(), kSize, kSize, 1, 8, ao.data()) &&
           write_png(paths->emission.c_str(), kSize, kSize, 1, 8, emission.data());
}
