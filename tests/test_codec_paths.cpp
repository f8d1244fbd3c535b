// The vector paths write the same bytes: many generated BC7 and BC6H blocks
// of varied content (smooth, noisy, hard edges, alpha, flat and extreme
// values; HDR skies, sun disks, near-black, NaN, infinities, negatives and
// values past the half range) are encoded on every path this machine runs
// and compared with the slowest one, the plain scalar path where the build
// holds it (the sanitizer builds hold one path alone), byte for byte.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "codec/bc6h/bc6h.h"
#include "codec/bc7/bc7.h"
#include "fixtures.h"
#include "material/material_cook.h"
#include "test_random.h"

namespace {

constexpr int kBc7BlocksPerKind = 3000;
constexpr int kBc6hBlocksPerKind = 2000;

uint8_t to_byte(float v)
{
    return static_cast<uint8_t>(v < 0.0f ? 0.0f : (v > 255.0f ? 255.0f : std::nearbyint(v)));
}

// ---- BC7 content: 16 RGBA texels ----

void rgba_noise(Random& rng, uint8_t* block)
{
    for (int i = 0; i < 64; ++i) block[i] = rng.byte();
}

void rgba_gradient(Random& rng, uint8_t* block)
{
    float base[4], dx[4], dy[4];
    for (int c = 0; c < 4; ++c) {
        base[c] = rng.range(0.0f, 255.0f);
        dx[c] = rng.range(-30.0f, 30.0f);
        dy[c] = rng.range(-30.0f, 30.0f);
    }
    const bool opaque = rng.next() % 2 == 0;
    for (int k = 0; k < 16; ++k) {
        for (int c = 0; c < 4; ++c) block[4 * k + c] = to_byte(base[c] + dx[c] * (k % 4) + dy[c] * (k / 4));
        if (opaque) block[4 * k + 3] = 255;
    }
}

void rgba_two_colours(Random& rng, uint8_t* block)
{
    uint8_t a[4], b[4];
    for (int c = 0; c < 4; ++c) {
        a[c] = rng.byte();
        b[c] = rng.byte();
    }
    const bool opaque = rng.next() % 3 != 0;
    for (int k = 0; k < 16; ++k) {
        const uint8_t* src = rng.next() % 2 ? a : b;
        for (int c = 0; c < 4; ++c) block[4 * k + c] = src[c];
        if (opaque) block[4 * k + 3] = 255;
    }
}

// Flat blocks and the channel extremes: 0, 1, 254, 255 and one mid value.
void rgba_extremes(Random& rng, uint8_t* block)
{
    const uint8_t values[] = {0, 1, 127, 128, 254, 255};
    uint8_t flat[4];
    for (int c = 0; c < 4; ++c) flat[c] = values[rng.below(6)];
    for (int k = 0; k < 16; ++k) {
        for (int c = 0; c < 4; ++c) block[4 * k + c] = rng.below(5) == 0 ? values[rng.below(6)] : flat[c];
    }
}

// Photo-like texture with alpha as the material cook packs it.
void rgba_textured(Random& rng, uint8_t* block)
{
    float base[3];
    for (int c = 0; c < 3; ++c) base[c] = rng.range(20.0f, 230.0f);
    const float amplitude = rng.range(2.0f, 50.0f), ao = rng.range(0.3f, 1.0f);
    for (int k = 0; k < 16; ++k) {
        const float lum = rng.range(-amplitude, amplitude);
        for (int c = 0; c < 3; ++c) block[4 * k + c] = to_byte(base[c] + lum + rng.range(-4.0f, 4.0f));
        block[4 * k + 3] = to_byte((ao + rng.range(-0.05f, 0.05f)) * 127.0f);
    }
}

// ---- BC6H content: 16 texels of R, G, B, ignored ----

void hdr_sky(Random& rng, float* texels)
{
    const float intensity = rng.range(0.05f, 20.0f), slope = rng.range(-0.05f, 0.05f);
    for (int k = 0; k < 16; ++k) {
        const float e = 0.5f + slope * static_cast<float>(k / 4) + 0.01f * static_cast<float>(k % 4);
        texels[4 * k + 0] = intensity * (0.9f - 0.6f * e);
        texels[4 * k + 1] = intensity * (1.0f - 0.35f * e);
        texels[4 * k + 2] = intensity * 1.2f * (1.0f - 0.3f * e);
        texels[4 * k + 3] = 1.0f;
    }
}

void hdr_noise(Random& rng, float* texels)
{
    const float exposure = rng.range(-12.0f, 14.0f);
    for (int k = 0; k < 16; ++k) {
        const float base = exposure + rng.range(-3.0f, 3.0f);
        for (int c = 0; c < 3; ++c) texels[4 * k + c] = std::exp2(base + rng.range(-1.0f, 1.0f));
        texels[4 * k + 3] = 1.0f;
    }
}

void hdr_sun_edge(Random& rng, float* texels)
{
    const float cx = rng.range(-2.0f, 6.0f), cy = rng.range(-2.0f, 6.0f), radius = rng.range(1.0f, 4.0f);
    const float sun = rng.range(1000.0f, 65504.0f);
    const float sky[3] = {rng.range(0.1f, 1.0f), rng.range(0.2f, 1.5f), rng.range(0.5f, 3.0f)};
    for (int k = 0; k < 16; ++k) {
        const float dx = static_cast<float>(k % 4) - cx, dy = static_cast<float>(k / 4) - cy;
        const bool inside = dx * dx + dy * dy < radius * radius;
        for (int c = 0; c < 3; ++c) texels[4 * k + c] = inside ? sun * (1.0f - 0.07f * c) : sky[c];
        texels[4 * k + 3] = 1.0f;
    }
}

void hdr_near_black(Random& rng, float* texels)
{
    const float level = std::exp2(rng.range(-26.0f, -8.0f));
    for (int k = 0; k < 16; ++k) {
        for (int c = 0; c < 3; ++c) texels[4 * k + c] = level * rng.range(0.0f, 2.0f);
        texels[4 * k + 3] = 0.0f;
    }
}

// Values the encoder must clamp or flush: NaN, infinities, negatives,
// signed zeros, half subnormals and values past 65504, among ordinary ones.
void hdr_edge_values(Random& rng, float* texels)
{
    const float specials[] = {0.0f,      -0.0f, -1.0f,    -65504.0f, 65504.0f, 65520.0f, 1e9f, INFINITY,
                              -INFINITY, NAN,   5.96e-8f, 6.1e-5f,   1e-30f,   1.0f,     0.5f, 3e38f};
    for (int k = 0; k < 16; ++k) {
        for (int c = 0; c < 3; ++c) {
            texels[4 * k + c] = rng.below(3) == 0 ? specials[rng.below(16)] : rng.range(0.0f, 4.0f);
        }
        texels[4 * k + 3] = 1.0f;
    }
}

template <typename T>
std::vector<T> generate(std::initializer_list<void (*)(Random&, T*)> kinds, int per_kind, size_t block_size,
                        uint64_t seed)
{
    std::vector<T> all;
    Random rng = {seed};
    for (auto make : kinds) {
        for (int i = 0; i < per_kind; ++i) {
            all.resize(all.size() + block_size);
            make(rng, all.data() + all.size() - block_size);
        }
    }
    return all;
}

// The slowest path this machine runs: the reference of the comparisons.
SimdPath reference_path()
{
    for (SimdPath path : kSimdPaths) {
        if (simd_path_available(path)) return path;
    }
    return fastest_simd_path();
}

// The other paths this machine runs.
std::vector<SimdPath> faster_paths()
{
    std::vector<SimdPath> paths;
    for (SimdPath path : kSimdPaths) {
        if (path != reference_path() && simd_path_available(path)) paths.push_back(path);
    }
    return paths;
}

// Blocks whose bytes differ, with the first few reported.
int count_differences(const std::vector<uint8_t>& want, const std::vector<uint8_t>& got, const char* what,
                      SimdPath path)
{
    int differences = 0;
    for (size_t b = 0; b < want.size() / 16; ++b) {
        if (std::memcmp(want.data() + 16 * b, got.data() + 16 * b, 16) == 0) continue;
        if (++differences <= 5) {
            ADD_FAILURE() << what << " block " << b << " on " << simd_path_name(path) << ": "
                          << simd_path_name(reference_path()) << " " << hex_bytes(want.data() + 16 * b, 16) << ", got "
                          << hex_bytes(got.data() + 16 * b, 16);
        }
    }
    return differences;
}

struct Bc7Variant {
    const char* name;
    void (*adjust)(Bc7Params*);
};

TEST(CodecPaths, bc7_blocks_are_the_same_on_every_path)
{
    if (faster_paths().empty()) GTEST_SKIP() << "this build or machine runs one vector path only";
    const std::vector<uint8_t> texels = generate<uint8_t>(
        {rgba_noise, rgba_gradient, rgba_two_colours, rgba_extremes, rgba_textured}, kBc7BlocksPerKind, 64, 0xB7C0DE5u);
    const size_t blocks = texels.size() / 64;
    // The material cook's parameters, and variants that reach the other
    // searches: the luma-chroma metric with uneven weights (the texel by
    // texel selector search), every block on the alpha path, a deeper search
    // without the refit, and modes 6 and 1 alone with the brightness p-bit.
    const Bc7Variant variants[] = {
        {"material", [](Bc7Params*) {}},
        {"luma-chroma",
         [](Bc7Params* p) {
             p->luma_chroma_metric = true;
             p->channel_weights[0] = 300;
             p->channel_weights[1] = 700;
             p->channel_weights[2] = 100;
         }},
        {"alpha path", [](Bc7Params* p) { p->always_alpha_path = true; }},
        {"deep search",
         [](Bc7Params* p) {
             p->search_level = 3;
             p->least_squares_refit = false;
             p->partition_prefilter = false;
         }},
        {"modes 6 and 1",
         [](Bc7Params* p) {
             p->enabled_modes = 0x42;
             p->mode1_pbit_from_brightness = true;
             p->coarse_mode6_endpoints = true;
         }},
    };
    bc7_init_tables();
    const SimdPath reference = reference_path();
    for (const Bc7Variant& variant : variants) {
        Bc7Params params = material_bc7_params();
        variant.adjust(&params);
        std::vector<uint8_t> want(blocks * 16, 0xA5);
        std::vector<bool> want_alpha(blocks);
        for (size_t b = 0; b < blocks; ++b) {
            want_alpha[b] = bc7_encode_block(want.data() + 16 * b, texels.data() + 64 * b, params, reference);
        }
        for (SimdPath path : faster_paths()) {
            std::vector<uint8_t> got(blocks * 16, 0xA5);
            int alpha_differences = 0;
            for (size_t b = 0; b < blocks; ++b) {
                const bool alpha = bc7_encode_block(got.data() + 16 * b, texels.data() + 64 * b, params, path);
                alpha_differences += alpha != want_alpha[b];
            }
            EXPECT_EQ(count_differences(want, got, variant.name, path), 0) << variant.name;
            EXPECT_EQ(alpha_differences, 0) << variant.name << " on " << simd_path_name(path);
        }
    }
}

TEST(CodecPaths, bc6h_blocks_are_the_same_on_every_path)
{
    if (faster_paths().empty()) GTEST_SKIP() << "this build or machine runs one vector path only";
    const std::vector<float> texels = generate<float>(
        {hdr_sky, hdr_noise, hdr_sun_edge, hdr_near_black, hdr_edge_values}, kBc6hBlocksPerKind, 64, 0xB6C0DE5u);
    const size_t blocks = texels.size() / 64;
    std::vector<uint8_t> want(blocks * 16);
    const SimdPath reference = reference_path();
    for (size_t b = 0; b < blocks; ++b) {
        encode_bc6h_block(want.data() + 16 * b, false, texels.data() + 64 * b, reference);
    }
    for (SimdPath path : faster_paths()) {
        std::vector<uint8_t> got(blocks * 16);
        for (size_t b = 0; b < blocks; ++b) {
            encode_bc6h_block(got.data() + 16 * b, false, texels.data() + 64 * b, path);
        }
        EXPECT_EQ(count_differences(want, got, "bc6h", path), 0);
    }
}

// A path the build does not hold runs the baseline path, which writes the
// same bytes.
TEST(CodecPaths, every_path_name_encodes_even_where_the_build_lacks_it)
{
    bc7_init_tables();
    Random rng = {7};
    uint8_t rgba[64];
    float hdr[64];
    rgba_textured(rng, rgba);
    hdr_sun_edge(rng, hdr);
    uint8_t want7[16], want6[16];
    bc7_encode_block(want7, rgba, material_bc7_params(), reference_path());
    encode_bc6h_block(want6, false, hdr, reference_path());
    for (SimdPath path : kSimdPaths) {
        if (simd_path_compiled(path) && !simd_path_available(path)) continue;  // compiled, but not for this processor
        uint8_t got7[16], got6[16];
        bc7_encode_block(got7, rgba, material_bc7_params(), path);
        encode_bc6h_block(got6, false, hdr, path);
        EXPECT_EQ(std::memcmp(got7, want7, 16), 0) << simd_path_name(path);
        EXPECT_EQ(std::memcmp(got6, want6, 16), 0) << simd_path_name(path);
    }
}

}  // namespace
