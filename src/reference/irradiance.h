// Brute-force diffuse irradiance of an equirectangular panorama: the
// reference the prefiltered diffuse cube is measured against, in double
// precision. Callers: the sky tests and the codec harness.
#pragma once
#include <cstdint>
#include <vector>

// The panorama summed over square tiles of texels: per tile the radiance
// times solid angle, and the solid-angle weighted mean direction (unit).
struct IrradianceReference {
    std::vector<double> energy;      // 3 per tile
    std::vector<double> directions;  // 3 per tile
};

// pixels: width x height RGB floats, row 0 at the top (+Y), column 0 at
// azimuth -pi, as the sky cook reads them. tile divides width and height.
IrradianceReference make_irradiance_reference(const float* pixels, int width, int height, int tile);

// Cosine-weighted mean radiance around the unit normal (x, y, z): the sum
// of energy x cos over the tiles facing it, divided by pi.
void reference_irradiance(const IrradianceReference& reference, double x, double y, double z, double out[3]);

// The unit normal of texel (x, y) of face f of an edge x edge cube level.
void cube_texel_normal(uint32_t face, uint32_t edge, uint32_t x, uint32_t y, double normal[3]);

// Relative error of a diffuse cube against the reference, over every texel
// and channel; texel(face, x, y, rgb) gives the cube's value.
struct IrradianceError {
    double worst = 0.0, mean = 0.0;
    uint32_t worst_face = 0, worst_x = 0, worst_y = 0;
};

template <typename TexelFn>
IrradianceError diffuse_cube_error(const IrradianceReference& reference, uint32_t edge, TexelFn texel)
{
    IrradianceError error;
    double sum = 0.0;
    for (uint32_t f = 0; f < 6; ++f) {
        for (uint32_t y = 0; y < edge; ++y) {
            for (uint32_t x = 0; x < edge; ++x) {
                double n[3], expected[3];
                float got[3];
                cube_texel_normal(f, edge, x, y, n);
                reference_irradiance(reference, n[0], n[1], n[2], expected);
                texel(f, x, y, got);
                for (int c = 0; c < 3; ++c) {
                    double e = (got[c] > expected[c] ? got[c] - expected[c] : expected[c] - got[c]) / expected[c];
                    sum += e;
                    if (e > error.worst) {
                        error.worst = e;
                        error.worst_face = f, error.worst_x = x, error.worst_y = y;
                    }
                }
            }
        }
    }
    error.mean = sum / (6.0 * edge * edge * 3.0);
    return error;
}
