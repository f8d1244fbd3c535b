// Photo-like material inputs for tests and benchmarks: tileable fractal
// noise turned into an albedo with grain, cracks and colour variation, a
// matching height map, occlusion and emission masks and a normal map, all
// 1024 x 1024 8-bit PNGs.
#pragma once
#include <cstdint>
#include <string>

struct MaterialSamplePaths {
    std::string albedo, height, normal, ao, emission;
};

// Writes the five PNGs into folder (albedo.png, height.png, normal.png,
// ao.png, emission.png); false if a write failed. seed varies the pattern.
bool write_material_samples(const std::string& folder, uint32_t seed, MaterialSamplePaths* paths);

// Tileable fractal value noise in 0..1 at texel (x, y) of a 1024 tile.
float material_sample_noise(int x, int y, uint32_t seed, int octaves, int base_period);
