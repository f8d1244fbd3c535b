// Writes the inputs of a small sample level into a folder: procedural,
// seamlessly tiling 1024 x 1024 PNGs for three materials (rock from a
// height map, tiles with a normal map, lava with occlusion and emission
// masks), a 4096 x 2048 OpenEXR sky with a sun, a horizon gradient and
// clouds, the build recipe, the level file that names the cooked textures,
// and a small JPEG preview of the sky. Everything is derived from fixed
// seeds, so every run writes the same files.
//
// Usage: make_sample_level FOLDER
//        make_sample_level --detail-sky FILE.exr [GRAIN] [--width W] [--sunrise]
// The second form writes only a sky with texel-level detail (see SkyDetail)
// for timing the sky cook: W x W/2 texels (4096 unless given), and with
// --sunrise a low sun in a warm sky, as a photographed sunrise.
#include <stb/stb_image_write.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/paths.h"
#include "exr_writer.h"
#include "png_writer.h"

namespace {

constexpr int kTile = 1024;
constexpr int kSkyWidth = 4096;
constexpr int kSkyHeight = 2048;
constexpr int kPreviewWidth = 512;
constexpr int kPreviewHeight = 256;
constexpr float kPi = 3.14159265f;

uint32_t hash3(int32_t x, int32_t y, int32_t z, uint32_t seed)
{
    uint32_t h = seed * 0x9E3779B9u;
    h ^= (uint32_t)x * 0x85EBCA6Bu;
    h = (h << 13 | h >> 19) * 5u + 0xE6546B64u;
    h ^= (uint32_t)y * 0xC2B2AE35u;
    h = (h << 13 | h >> 19) * 5u + 0xE6546B64u;
    h ^= (uint32_t)z * 0x27D4EB2Fu;
    h ^= h >> 16;
    h *= 0x7FEB352Du;
    h ^= h >> 15;
    h *= 0x846CA68Bu;
    h ^= h >> 16;
    return h;
}

float unit_hash(int32_t x, int32_t y, int32_t z, uint32_t seed)
{
    return (float)(hash3(x, y, z, seed) >> 8) * (1.0f / 16777216.0f);
}

float smooth(float t)
{
    return t * t * (3.0f - 2.0f * t);
}
float lerp(float a, float b, float t)
{
    return a + (b - a) * t;
}
float clamp01(float v)
{
    return std::min(1.0f, std::max(0.0f, v));
}

int wrap(int i, int period)
{
    return ((i % period) + period) % period;
}

// Value noise on the unit square, repeating with the tile: the lattice has
// period cells per side and wraps around.
float tile_noise(float u, float v, int period, uint32_t seed)
{
    float x = u * (float)period, y = v * (float)period;
    int x0 = (int)std::floor(x), y0 = (int)std::floor(y);
    float fx = smooth(x - (float)x0), fy = smooth(y - (float)y0);
    int xa = wrap(x0, period), xb = wrap(x0 + 1, period);
    int ya = wrap(y0, period), yb = wrap(y0 + 1, period);
    float top = lerp(unit_hash(xa, ya, 0, seed), unit_hash(xb, ya, 0, seed), fx);
    float bottom = lerp(unit_hash(xa, yb, 0, seed), unit_hash(xb, yb, 0, seed), fx);
    return lerp(top, bottom, fy);
}

float tile_fbm(float u, float v, int period, int octaves, uint32_t seed)
{
    float sum = 0.0f, amplitude = 0.5f, total = 0.0f;
    for (int i = 0; i < octaves; ++i) {
        sum += amplitude * tile_noise(u, v, period << i, seed + (uint32_t)i);
        total += amplitude;
        amplitude *= 0.5f;
    }
    return sum / total;
}

// Distances to the nearest and second-nearest feature point of a repeating
// cell pattern with period cells per side; their difference is small near
// cell borders.
void tile_cells(float u, float v, int period, uint32_t seed, float* nearest, float* second, uint32_t* cell)
{
    float x = u * (float)period, y = v * (float)period;
    int cx = (int)std::floor(x), cy = (int)std::floor(y);
    float d1 = 1e9f, d2 = 1e9f;
    for (int j = -1; j <= 1; ++j) {
        for (int i = -1; i <= 1; ++i) {
            int gx = cx + i, gy = cy + j;
            int wx = wrap(gx, period), wy = wrap(gy, period);
            float px = (float)gx + 0.15f + 0.7f * unit_hash(wx, wy, 1, seed);
            float py = (float)gy + 0.15f + 0.7f * unit_hash(wx, wy, 2, seed);
            float d = std::sqrt((px - x) * (px - x) + (py - y) * (py - y));
            if (d < d1) {
                d2 = d1;
                d1 = d;
                *cell = hash3(wx, wy, 3, seed);
            } else if (d < d2) {
                d2 = d;
            }
        }
    }
    *nearest = d1;
    *second = d2;
}

float encode_srgb(float v)
{
    v = clamp01(v);
    return v <= 0.0031308f ? v * 12.92f : 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f;
}

uint8_t to_byte(float v)
{
    return (uint8_t)std::lround(clamp01(v) * 255.0f);
}
uint16_t to_word(float v)
{
    return (uint16_t)std::lround(clamp01(v) * 65535.0f);
}

struct Rgb8 {
    std::vector<uint8_t> samples = std::vector<uint8_t>(kTile * kTile * 3);
    void set(int x, int y, float r, float g, float b)  // linear colour, stored sRGB-encoded
    {
        uint8_t* p = &samples[((size_t)y * kTile + x) * 3];
        p[0] = to_byte(encode_srgb(r));
        p[1] = to_byte(encode_srgb(g));
        p[2] = to_byte(encode_srgb(b));
    }
};

bool write_rgb(const std::string& path, const Rgb8& image)
{
    return write_png(path.c_str(), kTile, kTile, 3, 8, image.samples.data());
}

bool write_grey16(const std::string& path, const std::vector<float>& values)
{
    std::vector<uint16_t> samples(values.size());
    for (size_t i = 0; i < values.size(); ++i) samples[i] = to_word(values[i]);
    return write_png(path.c_str(), kTile, kTile, 1, 16, samples.data());
}

float tile_u(int x)
{
    return ((float)x + 0.5f) / (float)kTile;
}

// Weathered rock: a layered height field with ridges; the albedo follows it.
bool write_rock(const std::string& src)
{
    std::vector<float> height((size_t)kTile * kTile);
    Rgb8 albedo;
    for (int y = 0; y < kTile; ++y) {
        for (int x = 0; x < kTile; ++x) {
            float u = tile_u(x), v = tile_u(y);
            float base = tile_fbm(u, v, 4, 6, 11);
            float ridge = 1.0f - std::fabs(2.0f * tile_fbm(u, v, 8, 4, 23) - 1.0f);
            float h = clamp01(0.65f * base + 0.35f * ridge * ridge);
            height[(size_t)y * kTile + x] = h;
            float grain = tile_fbm(u, v, 64, 3, 37);
            float shade = 0.35f + 1.0f * h + 0.4f * (grain - 0.5f);
            float lichen = clamp01((tile_fbm(u, v, 6, 4, 41) - 0.58f) * 6.0f) * (1.0f - h);
            albedo.set(x, y, lerp(0.20f * shade, 0.16f, lichen), lerp(0.18f * shade, 0.22f, lichen),
                       lerp(0.15f * shade, 0.08f, lichen));
        }
    }
    return write_rgb(src + "/rock_albedo.png", albedo) && write_grey16(src + "/rock_height.png", height);
}

// Glazed floor tiles, eight by eight, with bevelled edges and sunken grout;
// the normal map comes from the tile relief by central differences.
bool write_tiles(const std::string& src)
{
    constexpr int kTiles = 8;
    constexpr int kCell = kTile / kTiles;
    std::vector<float> relief((size_t)kTile * kTile);
    Rgb8 albedo;
    for (int y = 0; y < kTile; ++y) {
        for (int x = 0; x < kTile; ++x) {
            int cx = x % kCell, cy = y % kCell;
            float edge = (float)std::min(std::min(cx, kCell - 1 - cx), std::min(cy, kCell - 1 - cy));
            float bevel = clamp01((edge - 3.0f) / 6.0f);
            float wobble = 0.04f * tile_fbm(tile_u(x), tile_u(y), 16, 3, 53);
            relief[(size_t)y * kTile + x] = bevel * (0.9f + wobble);
            uint32_t tile = hash3(x / kCell, y / kCell, 0, 59);
            float tint = (float)(tile & 255) / 255.0f;
            float speckle = tile_fbm(tile_u(x), tile_u(y), 128, 2, 61);
            if (edge < 3.0f) {
                albedo.set(x, y, 0.30f, 0.29f, 0.27f);
            } else {
                float r = lerp(0.45f, 0.62f, tint) * (0.9f + 0.2f * speckle);
                albedo.set(x, y, r, r * 0.42f, r * 0.25f);
            }
        }
    }
    std::vector<uint8_t> normal((size_t)kTile * kTile * 3);
    const float strength = 6.0f;
    for (int y = 0; y < kTile; ++y) {
        for (int x = 0; x < kTile; ++x) {
            float dx = relief[(size_t)y * kTile + wrap(x + 1, kTile)] - relief[(size_t)y * kTile + wrap(x - 1, kTile)];
            float dy = relief[(size_t)wrap(y + 1, kTile) * kTile + x] - relief[(size_t)wrap(y - 1, kTile) * kTile + x];
            float nx = -dx * strength, ny = dy * strength, nz = 1.0f;
            float length = std::sqrt(nx * nx + ny * ny + nz * nz);
            uint8_t* p = &normal[((size_t)y * kTile + x) * 3];
            p[0] = to_byte(nx / length * 0.5f + 0.5f);
            p[1] = to_byte(ny / length * 0.5f + 0.5f);
            p[2] = to_byte(nz / length * 0.5f + 0.5f);
        }
    }
    return write_rgb(src + "/tiles_albedo.png", albedo) &&
           write_png((src + "/tiles_normal.png").c_str(), kTile, kTile, 3, 8, normal.data());
}

// Cooling lava: dark crust plates with glowing cracks between them. The
// cracks emit and the crust is occluded towards them.
bool write_lava(const std::string& src)
{
    std::vector<float> ao((size_t)kTile * kTile), emission((size_t)kTile * kTile);
    Rgb8 albedo;
    for (int y = 0; y < kTile; ++y) {
        for (int x = 0; x < kTile; ++x) {
            float u = tile_u(x), v = tile_u(y);
            float nearest, second;
            uint32_t cell = 0;
            float du = 0.02f * (tile_fbm(u, v, 16, 3, 71) - 0.5f);
            float dv = 0.02f * (tile_fbm(u, v, 16, 3, 73) - 0.5f);
            tile_cells(u + du, v + dv, 12, 79, &nearest, &second, &cell);
            float border = second - nearest;
            float crack = clamp01(1.0f - border / 0.14f);
            float glow = crack * crack * (0.7f + 0.3f * tile_fbm(u, v, 32, 2, 83));
            size_t i = (size_t)y * kTile + x;
            emission[i] = glow;
            ao[i] = clamp01(0.35f + 0.65f * clamp01(border / 0.25f));
            float crust = 0.05f + 0.05f * (float)(cell & 255) / 255.0f + 0.04f * tile_fbm(u, v, 64, 3, 89);
            albedo.set(x, y, lerp(crust, 1.0f, glow), lerp(crust * 0.9f, 0.35f, glow),
                       lerp(crust * 0.85f, 0.05f, glow));
        }
    }
    return write_rgb(src + "/lava_albedo.png", albedo) && write_grey16(src + "/lava_ao.png", ao) &&
           write_grey16(src + "/lava_emission.png", emission);
}

// Value noise in space, for clouds that are seamless around the panorama.
float space_noise(float x, float y, float z, uint32_t seed)
{
    int x0 = (int)std::floor(x), y0 = (int)std::floor(y), z0 = (int)std::floor(z);
    float fx = smooth(x - (float)x0), fy = smooth(y - (float)y0), fz = smooth(z - (float)z0);
    float c[2][2];
    for (int k = 0; k < 2; ++k) {
        for (int j = 0; j < 2; ++j) {
            c[k][j] = lerp(unit_hash(x0, y0 + j, z0 + k, seed), unit_hash(x0 + 1, y0 + j, z0 + k, seed), fx);
        }
    }
    return lerp(lerp(c[0][0], c[0][1], fy), lerp(c[1][0], c[1][1], fy), fz);
}

struct Vec3 {
    float x, y, z;
};

// How much fine detail a generated sky carries. The sample sky has soft
// clouds and a plain ground; the detailed variant, for timing the sky cook
// on photograph-like panoramas, has clouds with structure down to single
// texels, a rough textured ground and optional per-texel grain (sensor
// noise, as a fraction of the value).
struct SkyDetail {
    int cloud_octaves;
    float cloud_persistence;
    int ground_octaves;
    float grain;
    bool sunrise;  // a sun on the horizon in a warm sky, brighter than the afternoon one
};

constexpr SkyDetail kSampleSky = {5, 0.5f, 0, 0.0f, false};

// Fractal value noise: octaves of space_noise, each at 2.03 times the
// frequency of the one before.
float fractal_noise(float x, float y, float z, int octaves, float persistence, uint32_t seed)
{
    float sum = 0.0f, amplitude = 0.5f, frequency = 1.0f;
    for (int octave = 0; octave < octaves; ++octave) {
        sum += amplitude * space_noise(x * frequency, y + 0.7f * (float)octave, z * frequency, seed);
        amplitude *= persistence;
        frequency *= 2.03f;
    }
    return sum;
}

// Late-afternoon sky: a deep blue zenith fading to a bright hazy horizon,
// a sun disc of about 3000 with a glow around it, clouds lit from the sun's
// side, and dim ground below the horizon.
void sky_radiance(Vec3 d, Vec3 sun, const SkyDetail& detail, float rgb[3])
{
    float elevation = d.y;
    float cos_sun = d.x * sun.x + d.y * sun.y + d.z * sun.z;
    float angle = std::acos(std::min(1.0f, std::max(-1.0f, cos_sun)));
    float r, g, b;
    if (elevation >= 0.0f) {
        float t = std::pow(elevation, 0.45f);
        if (detail.sunrise) {
            // Red and orange at the horizon under a deep blue zenith.
            r = lerp(3.2f, 0.10f, t);
            g = lerp(1.4f, 0.22f, t);
            b = lerp(0.45f, 0.85f, t);
        } else {
            r = lerp(1.9f, 0.18f, t);
            g = lerp(1.7f, 0.38f, t);
            b = lerp(1.5f, 1.10f, t);
        }
        float glow = 30.0f * std::exp(-angle / 0.03f) + 3.0f * std::exp(-angle / 0.25f);
        if (detail.sunrise) glow *= 4.0f;
        r += glow * 1.0f;
        g += glow * (detail.sunrise ? 0.55f : 0.8f);
        b += glow * (detail.sunrise ? 0.25f : 0.55f);
        // Clouds: a layer seen through the sky, thinning towards the horizon.
        float scale = 3.0f / (elevation + 0.15f);
        float density =
            fractal_noise(d.x * scale, 0.0f, d.z * scale, detail.cloud_octaves, detail.cloud_persistence, 97);
        float cover = clamp01((density - 0.5f) * 3.5f) * clamp01(elevation * 8.0f);
        float lit = 2.2f + 6.0f * std::exp(-angle / 0.35f);
        float cloud_r = lit * 1.0f, cloud_g = lit * 0.93f, cloud_b = lit * 0.85f;
        r = lerp(r, cloud_r, cover);
        g = lerp(g, cloud_g, cover);
        b = lerp(b, cloud_b, cover);
        // The sun disc, about half a degree across, shines through thin cloud;
        // a sunrise sun seen by a camera saturates far brighter.
        if (angle < 0.0047f) {
            float through = 1.0f - 0.6f * cover;
            r += (detail.sunrise ? 40000.0f : 3200.0f) * through;
            g += (detail.sunrise ? 32000.0f : 2900.0f) * through;
            b += (detail.sunrise ? 22000.0f : 2500.0f) * through;
        }
    } else {
        float t = std::min(1.0f, -elevation * 6.0f);
        r = lerp(0.9f, 0.12f, t);
        g = lerp(0.8f, 0.10f, t);
        b = lerp(0.7f, 0.07f, t);
        if (detail.ground_octaves > 0) {
            // Rock and grass seen from above the ground plane.
            float scale = 40.0f / (0.05f - elevation);
            float rough = fractal_noise(d.x * scale, 5.0f, d.z * scale, detail.ground_octaves, 0.65f, 41);
            float tint = fractal_noise(d.x * scale * 0.1f, 9.0f, d.z * scale * 0.1f, 3, 0.5f, 53);
            float shade = std::exp(2.5f * (rough - 0.5f));
            r *= shade * lerp(0.8f, 1.3f, tint);
            g *= shade * lerp(1.2f, 0.9f, tint);
            b *= shade;
        }
    }
    rgb[0] = r;
    rgb[1] = g;
    rgb[2] = b;
}

std::vector<float> sky_pixels(const SkyDetail& detail, int width, int height)
{
    std::vector<float> rgb((size_t)width * height * 3);
    float sun_elevation = detail.sunrise ? 0.035f : 0.38f, sun_azimuth = 1.1f;
    Vec3 sun = {std::cos(sun_elevation) * std::cos(sun_azimuth), std::sin(sun_elevation),
                std::cos(sun_elevation) * std::sin(sun_azimuth)};
    for (int y = 0; y < height; ++y) {
        float elevation = kPi * 0.5f - kPi * ((float)y + 0.5f) / (float)height;
        for (int x = 0; x < width; ++x) {
            float azimuth = 2.0f * kPi * ((float)x + 0.5f) / (float)width;
            Vec3 d = {std::cos(elevation) * std::cos(azimuth), std::sin(elevation),
                      std::cos(elevation) * std::sin(azimuth)};
            float* texel = &rgb[((size_t)y * width + x) * 3];
            sky_radiance(d, sun, detail, texel);
            if (detail.grain > 0.0f) {
                for (int c = 0; c < 3; ++c) {
                    texel[c] *= 1.0f + detail.grain * (2.0f * unit_hash(x, y, c, 7) - 1.0f);
                }
            }
        }
    }
    return rgb;
}

bool write_sky_exr(const std::string& path, const std::vector<float>& rgb, int width, int height)
{
    ExrWriteOptions options;
    options.type = ExrSampleType::Half;
    options.compression = 3;  // zip: keeps the sample panorama small on disk
    return write_exr(path.c_str(), width, height, rgb.data(), options);
}

bool write_sky(const std::string& src, const std::string& preview_path)
{
    std::vector<float> rgb = sky_pixels(kSampleSky, kSkyWidth, kSkyHeight);
    if (!write_sky_exr(src + "/dusk.exr", rgb, kSkyWidth, kSkyHeight)) return false;

    // The preview: the panorama averaged down, tone-mapped and sRGB-encoded.
    constexpr int kStep = kSkyWidth / kPreviewWidth;
    std::vector<uint8_t> preview((size_t)kPreviewWidth * kPreviewHeight * 3);
    for (int y = 0; y < kPreviewHeight; ++y) {
        for (int x = 0; x < kPreviewWidth; ++x) {
            for (int c = 0; c < 3; ++c) {
                float sum = 0.0f;
                for (int j = 0; j < kStep; ++j) {
                    for (int i = 0; i < kStep; ++i) {
                        sum += rgb[(((size_t)y * kStep + j) * kSkyWidth + (size_t)x * kStep + i) * 3 + c];
                    }
                }
                float v = sum / (float)(kStep * kStep) * 0.45f;
                preview[((size_t)y * kPreviewWidth + x) * 3 + c] = to_byte(encode_srgb(v / (1.0f + v)));
            }
        }
    }
    return stbi_write_jpg(preview_path.c_str(), kPreviewWidth, kPreviewHeight, 3, preview.data(), 90) != 0;
}

bool write_text(const std::string& path, const char* text)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    size_t length = std::strlen(text);
    bool ok = std::fwrite(text, 1, length, file) == length;
    return std::fclose(file) == 0 && ok;
}

const char kRecipe[] =
    "{\n"
    "  \"version\": 1,\n"
    "  \"materials\": [\n"
    "    {\"name\": \"rock\", \"albedo\": \"src/rock_albedo.png\", \"height\": \"src/rock_height.png\", \"relief\": "
    "0.04},\n"
    "    {\"name\": \"tiles\", \"albedo\": \"src/tiles_albedo.png\", \"normal\": \"src/tiles_normal.png\"},\n"
    "    {\"name\": \"lava\", \"albedo\": \"src/lava_albedo.png\", \"ao\": \"src/lava_ao.png\",\n"
    "     \"emission\": \"src/lava_emission.png\"}\n"
    "  ],\n"
    "  \"sky\": {\"name\": \"dusk\", \"panorama\": \"src/dusk.exr\"}\n"
    "}\n";

// Rock and tiles are the ground materials, lava flows as the fluid.
const char kLevel[] =
    "{\n"
    "  \"version\": 2,\n"
    "  \"title\": \"Sample level\",\n"
    "  \"materials\": [\n"
    "    {\"color\": \"textures/rock_color.dds\", \"normal\": \"textures/rock_normal.dds\"},\n"
    "    {\"color\": \"textures/tiles_color.dds\", \"normal\": \"textures/tiles_normal.dds\"}\n"
    "  ],\n"
    "  \"fluidMaterial\": {\"color\": \"textures/lava_color.dds\", \"normal\": \"textures/lava_normal.dds\"},\n"
    "  \"skybox\": {\"sky\": \"sky/dusk_sky.dds\", \"diffuse\": \"sky/dusk_diffuse.dds\", \"specular\": "
    "\"sky/dusk_specular.dds\"}\n"
    "}\n";

}  // namespace

// The detailed sky alone, for timing the sky cook on panoramas with
// texel-level structure everywhere. Arguments after the file: an optional
// grain fraction, then --width W and --sunrise in any order.
int write_detail_sky(int argc, char** argv)
{
    SkyDetail detail = {10, 0.62f, 10, 0.0f, false};
    int width = kSkyWidth;
    int next = 3;
    if (next < argc && argv[next][0] != '-') {
        char* end = nullptr;
        detail.grain = std::strtof(argv[next], &end);
        if (*end != '\0' || !(detail.grain >= 0.0f && detail.grain < 1.0f)) {
            std::fprintf(stderr, "Grain must be a fraction from 0 to below 1: %s\n", argv[next]);
            return 1;
        }
        ++next;
    }
    for (; next < argc; ++next) {
        if (std::strcmp(argv[next], "--sunrise") == 0) {
            detail.sunrise = true;
        } else if (std::strcmp(argv[next], "--width") == 0 && next + 1 < argc) {
            char* end = nullptr;
            const long value = std::strtol(argv[++next], &end, 10);
            if (*end != '\0' || value < 4096 || value > 16384 || value % 2 != 0) {
                std::fprintf(stderr, "Width must be an even number from 4096 to 16384: %s\n", argv[next]);
                return 1;
            }
            width = static_cast<int>(value);
        } else {
            std::fprintf(stderr, "Unknown argument: %s\n", argv[next]);
            return 1;
        }
    }
    if (!write_sky_exr(argv[2], sky_pixels(detail, width, width / 2), width, width / 2)) {
        std::fprintf(stderr, "Cannot write the detailed sky %s\n", argv[2]);
        return 1;
    }
    return 0;
}

int main(int argc, char** argv)
{
    if (argc >= 3 && std::strcmp(argv[1], "--detail-sky") == 0) return write_detail_sky(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr,
                     "Usage: make_sample_level FOLDER\n"
                     "       make_sample_level --detail-sky FILE.exr [GRAIN] [--width W] [--sunrise]\n");
        return 1;
    }
    std::string folder = argv[1];
    std::string src = folder + "/src";
    const char* failed = nullptr;
    if (!make_directories(src.c_str()))
        failed = "source folder";
    else if (!write_rock(src))
        failed = "rock material";
    else if (!write_tiles(src))
        failed = "tiles material";
    else if (!write_lava(src))
        failed = "lava material";
    else if (!write_sky(src, folder + "/preview.jpg"))
        failed = "sky panorama and preview";
    else if (!write_text(folder + "/recipe.json", kRecipe))
        failed = "recipe";
    else if (!write_text(folder + "/level.json", kLevel))
        failed = "level file";
    if (failed) {
        std::fprintf(stderr, "Cannot write the sample %s in %s\n", failed, folder.c_str());
        return 1;
    }
    return 0;
}
