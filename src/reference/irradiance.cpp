/*
 * Computes diffuse irradiance by direct summation. The panorama is first reduced to tiles, each
 * with its energy and one mean direction; every query then walks all tiles for a single normal, so
 * its cost follows the tile count and not the pixel count. Cube normals come from face_direction,
 * which ties the comparison to the cube's own face layout.
 */
#include "reference/irradiance.h"

#include <cmath>

#include "sky/float_cube.h"

IrradianceReference make_irradiance_reference(const float* pixels, int width, int height, int tile)
{
    const int tw = width / tile, th = height / tile;
    IrradianceReference reference;
    reference.energy.assign(static_cast<size_t>(tw) * th * 3, 0.0);
    reference.directions.assign(static_cast<size_t>(tw) * th * 3, 0.0);
    for (int y = 0; y < height; ++y) {
        const double theta = (y + 0.5) / height * M_PI;
        // Exact area of the texel on the unit sphere. The cosines telescope over the rows, so all
        // texels add up to 4 pi.
        const double solid = 2.0 * M_PI / width * (std::cos(y * M_PI / height) - std::cos((y + 1) * M_PI / height));
        for (int x = 0; x < width; ++x) {
            const double phi = ((x + 0.5) / width - 0.5) * 2.0 * M_PI;
            const double d[3] = {std::sin(theta) * std::cos(phi), std::cos(theta), std::sin(theta) * std::sin(phi)};
            const size_t t = static_cast<size_t>(y / tile) * tw + x / tile;
            for (int c = 0; c < 3; ++c) {
                reference.energy[t * 3 + c] += pixels[(static_cast<size_t>(y) * width + x) * 3 + c] * solid;
                reference.directions[t * 3 + c] += d[c] * solid;
            }
        }
    }
    for (size_t t = 0; t < reference.directions.size(); t += 3) {
        double* d = &reference.directions[t];
        const double length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        // Only the direction survives here; the tile's solid angle is already contained in energy.
        for (int c = 0; c < 3; ++c) d[c] /= length;
    }
    return reference;
}

void reference_irradiance(const IrradianceReference& reference, double x, double y, double z, double out[3])
{
    double sum[3] = {0.0, 0.0, 0.0};
    const double* d = reference.directions.data();
    const double* e = reference.energy.data();
    for (size_t t = 0; t < reference.directions.size(); t += 3) {
        const double c = x * d[t] + y * d[t + 1] + z * d[t + 2];
        if (c <= 0.0) continue;
        for (int k = 0; k < 3; ++k) sum[k] += e[t + k] * c;
    }
    // Constant radiance L integrates to pi x L over the hemisphere, so this returns about L.
    for (int k = 0; k < 3; ++k) out[k] = sum[k] / M_PI;
}

void cube_texel_normal(uint32_t face, uint32_t edge, uint32_t x, uint32_t y, double normal[3])
{
    // Maps texel centres into -1 to 1: with edge 4, x = 0 gives -0.75 and x = 3 gives 0.75.
    const float half = static_cast<float>(edge) * 0.5f;
    const Vec3 n = face_direction(face, (static_cast<float>(x) + 0.5f) / half - 1.0f,
                                  (static_cast<float>(y) + 0.5f) / half - 1.0f);
    const double length = std::sqrt(double(n.x) * n.x + double(n.y) * n.y + double(n.z) * n.z);
    normal[0] = n.x / length;
    normal[1] = n.y / length;
    normal[2] = n.z / length;
}
