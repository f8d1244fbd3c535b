// Block makers of the BC6H benchmark content. The detailed kinds sample
// small procedural images at a random place and scale, so that a block
// looks like 4 x 4 texels of a cube face: clouds are fractal value noise
// pushed through a steep ramp (sharp edges, structure down to single
// texels), the sunrise is a warm gradient with a sun disc, its glow,
// silhouettes and per-channel sensor grain.
#include "bc6h_content.h"

#include <cmath>
#include <cstring>

#include "codec/bc6h/bc6h_layout_internal.h"

namespace {

constexpr float kLargest = 64512.0f;  // the largest value the encoder accepts

float clamp01(float v)
{
    return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
}

float lerp(float a, float b, float t)
{
    return a + (b - a) * t;
}

void set_texel(float* texels, int k, float r, float g, float b)
{
    texels[k * 4 + 0] = std::fmin(r, kLargest);
    texels[k * 4 + 1] = std::fmin(g, kLargest);
    texels[k * 4 + 2] = std::fmin(b, kLargest);
    texels[k * 4 + 3] = 1.0f;
}

// ---- the first benchmark set ----

void sky_block(Random* random, float* texels)
{
    // A patch of a clear sky: blue above, paler towards the horizon,
    // brightness varying slowly across the block.
    const float elevation = random->range(0.0f, 1.0f);
    const float slope = random->range(-0.02f, 0.02f);
    const float drift = random->range(-0.01f, 0.01f);
    const float intensity = random->range(0.5f, 8.0f);
    for (int k = 0; k < 16; ++k) {
        const float e = elevation + slope * static_cast<float>(k / 4) + drift * static_cast<float>(k % 4);
        const float blue = 1.0f - 0.3f * e;
        texels[k * 4 + 0] = intensity * (0.9f - 0.6f * e);
        texels[k * 4 + 1] = intensity * (1.0f - 0.35f * e);
        texels[k * 4 + 2] = intensity * blue * 1.2f;
        texels[k * 4 + 3] = 1.0f;
    }
}

void noisy_block(Random* random, float* texels)
{
    // Log-normal texture spanning many stops around a random exposure.
    const float exposure = random->range(-6.0f, 10.0f);
    for (int k = 0; k < 16; ++k) {
        const float base = exposure + random->range(-3.0f, 3.0f);
        for (int c = 0; c < 3; ++c) texels[k * 4 + c] = std::exp2(base + random->range(-1.0f, 1.0f));
        texels[k * 4 + 3] = 1.0f;
    }
}

void edge_block(Random* random, float* texels)
{
    // A sun disk of random centre and radius against a plain sky.
    const float cx = random->range(-2.0f, 6.0f), cy = random->range(-2.0f, 6.0f);
    const float radius = random->range(1.0f, 4.0f);
    const float sun = random->range(5000.0f, 60000.0f);
    const float sky[3] = {random->range(0.2f, 1.0f), random->range(0.4f, 1.5f), random->range(0.8f, 3.0f)};
    for (int k = 0; k < 16; ++k) {
        const float dx = static_cast<float>(k % 4) - cx, dy = static_cast<float>(k / 4) - cy;
        const bool inside = dx * dx + dy * dy < radius * radius;
        texels[k * 4 + 0] = inside ? sun : sky[0];
        texels[k * 4 + 1] = inside ? sun * 0.95f : sky[1];
        texels[k * 4 + 2] = inside ? sun * 0.85f : sky[2];
        texels[k * 4 + 3] = 1.0f;
    }
}

void dark_block(Random* random, float* texels)
{
    // Near-black: values around the half subnormal range with faint noise.
    const float level = std::exp2(random->range(-24.0f, -10.0f));
    for (int k = 0; k < 16; ++k) {
        for (int c = 0; c < 3; ++c) texels[k * 4 + c] = level * random->range(0.0f, 2.0f);
        texels[k * 4 + 3] = 1.0f;
    }
}

// ---- procedural images ----

// A lattice value in 0 .. 1 from integer coordinates and a seed.
float lattice(int32_t x, int32_t y, uint32_t seed)
{
    uint32_t h = static_cast<uint32_t>(x) * 0x8DA6B343u ^ static_cast<uint32_t>(y) * 0xD8163841u ^ seed * 0xCB1AB31Fu;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    h *= 0x297A2D39u;
    h ^= h >> 15;
    return static_cast<float>(h >> 8) * (1.0f / 16777216.0f);
}

float smooth(float t)
{
    return t * t * (3.0f - 2.0f * t);
}

// Bilinear value noise with smoothed weights.
float value_noise(float x, float y, uint32_t seed)
{
    const float fx = std::floor(x), fy = std::floor(y);
    const int32_t x0 = static_cast<int32_t>(fx), y0 = static_cast<int32_t>(fy);
    const float tx = smooth(x - fx), ty = smooth(y - fy);
    const float top = lerp(lattice(x0, y0, seed), lattice(x0 + 1, y0, seed), tx);
    const float bottom = lerp(lattice(x0, y0 + 1, seed), lattice(x0 + 1, y0 + 1, seed), tx);
    return lerp(top, bottom, ty);
}

// Octaves of value noise, each at 2.03 times the frequency of the one before;
// the result is normalised to about 0 .. 1.
float fractal(float x, float y, int octaves, float persistence, uint32_t seed)
{
    float sum = 0.0f, amplitude = 1.0f, weight = 0.0f, frequency = 1.0f;
    for (int octave = 0; octave < octaves; ++octave) {
        sum += amplitude * value_noise(x * frequency, y * frequency, seed + static_cast<uint32_t>(octave));
        weight += amplitude;
        amplitude *= persistence;
        frequency *= 2.03f;
    }
    return sum / weight;
}

// Where a block sits in a procedural image: its corner and the size of one
// texel in noise units.
struct Placement {
    float x, y, texel;
    uint32_t seed;
};

Placement place(Random* random, float finest, float coarsest)
{
    Placement p;
    p.x = random->range(0.0f, 4096.0f);
    p.y = random->range(0.0f, 4096.0f);
    p.texel = std::exp2(random->range(finest, coarsest));
    p.seed = random->next();
    return p;
}

// ---- the detailed kinds ----

// 4 x 4 texels of a painted cloud sky: a blue gradient behind clouds whose
// cover is a steep ramp of fractal noise (sharp edges), lit from one side,
// darker underneath, now and then rimmed brightly near the sun.
void clouds_block(Random* random, float* texels)
{
    const Placement at = place(random, -6.0f, -1.0f);
    const float sharpness = std::exp2(random->range(1.0f, 5.5f));
    const float threshold = random->range(0.35f, 0.65f);
    const float sky = std::exp2(random->range(-1.5f, 1.5f));
    const float gradient = random->range(-0.05f, 0.05f);
    float lit = std::exp2(random->range(0.5f, 3.5f));
    if (random->uniform() < 0.1f) lit *= random->range(10.0f, 60.0f);  // a rim near the sun
    const float warmth = random->range(0.0f, 0.25f);
    for (int k = 0; k < 16; ++k) {
        const float x = at.x + static_cast<float>(k % 4) * at.texel, y = at.y + static_cast<float>(k / 4) * at.texel;
        const float density = fractal(x, y, 9, 0.6f, at.seed);
        const float cover = clamp01((density - threshold) * sharpness + 0.5f);
        const float shade = 0.45f + 0.8f * fractal(x * 1.7f, y * 1.7f, 4, 0.5f, at.seed ^ 0x51u);
        const float height = 1.0f + gradient * static_cast<float>(k / 4);
        const float sky_r = sky * 0.2f * height, sky_g = sky * 0.42f * height, sky_b = sky * 1.1f * height;
        const float cloud = lit * shade;
        set_texel(texels, k, lerp(sky_r, cloud, cover), lerp(sky_g, cloud * (1.0f - 0.4f * warmth), cover),
                  lerp(sky_b, cloud * (1.0f - warmth), cover));
    }
}

// The sky of a sunrise photograph without grain: a warm gradient, the sun
// disc (thousands) and its glow, and a dark silhouette across some blocks.
void sunrise_scene(Random* random, float rgb[16][3])
{
    const float intensity = std::exp2(random->range(-1.0f, 6.0f));
    const float height = random->range(0.0f, 1.0f), slope = random->range(-0.08f, 0.08f);
    for (int k = 0; k < 16; ++k) {
        const float h = clamp01(height + slope * static_cast<float>(k / 4));
        rgb[k][0] = intensity;
        rgb[k][1] = intensity * (0.45f + 0.35f * h);
        rgb[k][2] = intensity * (0.12f + 0.7f * h);
    }
    const float scene = random->uniform();
    if (scene < 0.35f) {
        // The sun: a disc with a darkening limb and a glow falling off outside.
        const float cx = random->range(-4.0f, 7.0f), cy = random->range(-4.0f, 7.0f);
        const float radius = std::exp2(random->range(-1.0f, 3.0f));
        const float sun = random->range(2000.0f, kLargest);
        const float reach = random->range(0.4f, 3.0f);
        for (int k = 0; k < 16; ++k) {
            const float dx = static_cast<float>(k % 4) - cx, dy = static_cast<float>(k / 4) - cy;
            const float r = std::sqrt(dx * dx + dy * dy);
            const float level = r < radius ? sun * (1.0f - 0.3f * (r / radius) * (r / radius))
                                           : sun * 0.03f * std::exp(-(r - radius) / reach);
            rgb[k][0] += level;
            rgb[k][1] += level * 0.92f;
            rgb[k][2] += level * 0.75f;
        }
    } else if (scene < 0.6f) {
        // A silhouette (ground, a branch) along a line through the block.
        const float angle = random->range(0.0f, 6.2831853f);
        const float offset = random->range(-2.0f, 2.0f);
        const float dark = std::exp2(random->range(-12.0f, -4.0f));
        const float nx = std::cos(angle), ny = std::sin(angle);
        for (int k = 0; k < 16; ++k) {
            const float side = (static_cast<float>(k % 4) - 1.5f) * nx + (static_cast<float>(k / 4) - 1.5f) * ny;
            if (side < offset) continue;
            rgb[k][0] = dark * intensity;
            rgb[k][1] = dark * intensity * 0.8f;
            rgb[k][2] = dark * intensity * 0.7f;
        }
    }
}

// 4 x 4 texels of a photographed sunrise: the scene above with per-channel
// sensor grain of half a per cent to six per cent and a little read noise.
void sunrise_block(Random* random, float* texels)
{
    float rgb[16][3];
    sunrise_scene(random, rgb);
    const float grain = random->range(0.005f, 0.06f);
    const float floor_noise = std::exp2(random->range(-14.0f, -8.0f));
    for (int k = 0; k < 16; ++k) {
        float v[3];
        for (int c = 0; c < 3; ++c) {
            v[c] = rgb[k][c] * (1.0f + grain * random->range(-1.0f, 1.0f)) + floor_noise * random->uniform();
        }
        set_texel(texels, k, v[0], v[1], v[2]);
    }
}

// A value at the edges of what the encoder accepts: zero, the largest value,
// half subnormals, the smallest normal half, exact halves, or any value.
float extreme_value(Random* random)
{
    switch (random->next() % 8) {
    case 0: return 0.0f;
    case 1: return kLargest;
    case 2: return std::exp2(random->range(-25.0f, -14.0f));
    case 3: return static_cast<float>(random->next() % 8) * std::exp2(-24.0f);
    case 4: return std::exp2(-14.0f);
    case 5: return std::exp2(static_cast<float>(random->range(-14, 15)));
    case 6: return random->range(0.0f, kLargest);
    default: return std::exp2(random->range(-20.0f, 16.0f));
    }
}

// Extreme blocks: all zero, all the largest value, near-black, two extreme
// colours laid out as one of the format's shapes, a single bright texel,
// or extreme values texel by texel.
void extremes_block(Random* random, float* texels)
{
    const uint32_t form = random->next() % 6;
    float colour[2][3];
    for (int r = 0; r < 2; ++r) {
        for (int c = 0; c < 3; ++c) colour[r][c] = extreme_value(random);
    }
    const int shape = static_cast<int>(random->next() % 32);
    const int bright = static_cast<int>(random->next() % 16);
    for (int k = 0; k < 16; ++k) {
        float v[3];
        for (int c = 0; c < 3; ++c) {
            switch (form) {
            case 0: v[c] = 0.0f; break;
            case 1: v[c] = kLargest; break;
            case 2: v[c] = std::exp2(random->range(-26.0f, -13.0f)); break;
            case 3: v[c] = colour[kBc6hShapes[shape][k]][c]; break;
            case 4: v[c] = k == bright ? kLargest : colour[0][c]; break;
            default: v[c] = extreme_value(random); break;
            }
        }
        set_texel(texels, k, v[0], v[1], v[2]);
    }
}

constexpr Bc6hContentKind kKinds[] = {
    {"sky", sky_block},       {"noisy", noisy_block},     {"edges", edge_block},        {"dark", dark_block},
    {"clouds", clouds_block}, {"sunrise", sunrise_block}, {"extremes", extremes_block},
};

}  // namespace

const Bc6hContentKind* bc6h_content_kinds(int* count)
{
    *count = static_cast<int>(sizeof kKinds / sizeof kKinds[0]);
    return kKinds;
}

const Bc6hContentKind* find_bc6h_content_kind(const char* name)
{
    for (const Bc6hContentKind& kind : kKinds) {
        if (std::strcmp(kind.name, name) == 0) return &kind;
    }
    return nullptr;
}

std::vector<float> make_bc6h_blocks(const Bc6hContentKind& kind, uint64_t seed, int count)
{
    Random random = {seed};
    std::vector<float> texels(static_cast<size_t>(count) * 64);
    for (int i = 0; i < count; ++i) kind.make(&random, texels.data() + static_cast<size_t>(i) * 64);
    return texels;
}
