// tavrole-codec irradiance PANORAMA DIFFUSE.dds: measures a cooked diffuse
// cube against a brute-force cosine-weighted integral of the panorama it
// came from (summed over 8 x 8 texel tiles), decoding the BC6H blocks with
// the reference decoder, and prints the worst and mean relative error per
// texel and channel.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "reference/bc_decode.h"
#include "codec_commands.h"
#include "common/dds.h"
#include "reference/irradiance.h"
#include "sky/panorama.h"

namespace {

constexpr uint32_t kEdge = 16;
constexpr size_t kFileSize = kDdsHeaderSize + 6 * kEdge * kEdge;  // one level, one byte per texel

// A diffuse file: BC6H, and exactly the size of six one-level 16 x 16 faces
// (a BC7 file of the same layout has the same size).
bool read_diffuse_file(const char* path, std::vector<uint8_t>* data)
{
    FILE* file = std::fopen(path, "rb");
    if (!file) return false;
    data->resize(kFileSize + 1);
    size_t got = std::fread(data->data(), 1, data->size(), file);
    std::fclose(file);
    DdsHeaderInfo info;
    return got == kFileSize && parse_dds_header(data->data(), got, &info) && info.dxgi_format == kDxgiBc6hUf16;
}

}  // namespace

int codec_irradiance(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: tavrole-codec irradiance PANORAMA DIFFUSE.dds\n");
        return 1;
    }
    std::vector<uint8_t> dds;
    if (!read_diffuse_file(argv[3], &dds)) {
        std::fprintf(stderr, "Not a 16 x 16 one-level BC6H cube file: %s\n", argv[3]);
        return 1;
    }
    Panorama panorama = {};
    if (!load_panorama(argv[2], &panorama)) {
        free(panorama.pixels);
        return 1;
    }
    IrradianceReference reference = make_irradiance_reference(panorama.pixels, panorama.width, panorama.height, 8);
    free(panorama.pixels);
    const uint8_t* blocks = dds.data() + kDdsHeaderSize;
    IrradianceError error = diffuse_cube_error(reference, kEdge, [&](uint32_t f, uint32_t x, uint32_t y, float rgb[3]) {
        uint16_t half[48];
        decode_bc6h_block(blocks + (f * 16 + (y / 4) * 4 + x / 4) * 16, half);
        const uint32_t k = (y % 4) * 4 + x % 4;
        for (int c = 0; c < 3; ++c) rgb[c] = half_to_float(half[k * 3 + c]);
    });
    std::printf("worst %.3f %% (face %u, texel %u %u), mean %.3f %%\n", error.worst * 100.0, error.worst_face,
                error.worst_x, error.worst_y, error.mean * 100.0);
    return 0;
}
