// Writes BC6H input records for tavrole-codec bc6h (256 bytes each: 16
// texels of four little-endian floats R, G, B, 1), to compare encoder builds
// byte for byte and to time or profile them on chosen content:
//
//   make_bc6h_records KIND COUNT SEED OUT   generated blocks of one kind
//                                           (bc6h_content.h), or "all" for
//                                           COUNT blocks of every kind
//   make_bc6h_records --sky PANORAMA OUT    every block of the sky file the
//                                           sky cook writes for the panorama
//                                           (six faces, all levels, in file
//                                           order)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bc6h_content.h"
#include "sky/float_cube.h"
#include "sky/panorama.h"

namespace {

bool write_records(const char* path, const std::vector<float>& texels)
{
    FILE* file = std::fopen(path, "wb");
    if (!file) return false;
    const bool written = std::fwrite(texels.data(), sizeof(float), texels.size(), file) == texels.size();
    return std::fclose(file) == 0 && written;
}

// The blocks of one face-level as the sky cook reads them: rows of blocks,
// texels past the edge repeating the last row and column.
void append_face_blocks(const float* face, uint32_t n, std::vector<float>* texels)
{
    const uint32_t b = (n + 3) / 4;
    for (uint32_t by = 0; by < b; ++by) {
        for (uint32_t bx = 0; bx < b; ++bx) {
            for (uint32_t k = 0; k < 16; ++k) {
                uint32_t x = 4 * bx + k % 4, y = 4 * by + k / 4;
                x = x < n - 1 ? x : n - 1;
                y = y < n - 1 ? y : n - 1;
                const float* p = face + (static_cast<size_t>(y) * n + x) * 3;
                texels->insert(texels->end(), {p[0], p[1], p[2], 1.0f});
            }
        }
    }
}

int write_sky_records(const char* panorama_path, const char* out)
{
    Panorama panorama = {};
    if (!load_panorama(panorama_path, &panorama)) {
        std::free(panorama.pixels);
        return 1;
    }
    FloatCube sky = {};
    if (!allocate_float_cube(&sky, 1024, 1)) {
        std::free(panorama.pixels);
        return 1;
    }
    SkyRenderJob job = {&panorama, &sky};
    for (uint32_t i = 0; i < 6 * sky.size; ++i) render_sky_face_row(&job, i, 0);
    downsample_float_cube(&sky);
    std::vector<float> texels;
    for (uint32_t face = 0; face < 6; ++face) {
        for (uint32_t m = 0; m < sky.mip_count; ++m)
            append_face_blocks(cube_texel(&sky, m, face, 0, 0), sky.size >> m, &texels);
    }
    free_float_cube(&sky);
    std::free(panorama.pixels);
    if (!write_records(out, texels)) {
        std::fprintf(stderr, "Cannot write %s\n", out);
        return 1;
    }
    return 0;
}

int write_kind_records(const char* name, const char* count_text, const char* seed_text, const char* out)
{
    char* end = nullptr;
    const long count = std::strtol(count_text, &end, 10);
    if (*end != '\0' || count <= 0 || count > (1L << 24)) {
        std::fprintf(stderr, "Expected a block count of 1 .. 2^24: %s\n", count_text);
        return 1;
    }
    const unsigned long long seed = std::strtoull(seed_text, &end, 0);
    if (*end != '\0') {
        std::fprintf(stderr, "Expected a seed: %s\n", seed_text);
        return 1;
    }
    int kind_count = 0;
    const Bc6hContentKind* kinds = bc6h_content_kinds(&kind_count);
    std::vector<float> texels;
    for (int i = 0; i < kind_count; ++i) {
        if (std::strcmp(name, "all") != 0 && std::strcmp(name, kinds[i].name) != 0) continue;
        const std::vector<float> blocks =
            make_bc6h_blocks(kinds[i], seed + static_cast<unsigned long long>(i), static_cast<int>(count));
        texels.insert(texels.end(), blocks.begin(), blocks.end());
    }
    if (texels.empty()) {
        std::fprintf(stderr, "Unknown block kind: %s\n", name);
        return 1;
    }
    if (!write_records(out, texels)) {
        std::fprintf(stderr, "Cannot write %s\n", out);
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--sky") == 0) return write_sky_records(argv[2], argv[3]);
    if (argc == 5) return write_kind_records(argv[1], argv[2], argv[3], argv[4]);
    std::fprintf(stderr,
                 "usage: make_bc6h_records KIND|all COUNT SEED OUT\n"
                 "       make_bc6h_records --sky PANORAMA OUT\n");
    return 1;
}
