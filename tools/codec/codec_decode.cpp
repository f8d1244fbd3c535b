// tavrole-codec decode: turns one face and level of a BC7, BC5 or BC6H DDS
// file written by the cooker into a PNG, through the reference block
// decoders, so cooked textures can be looked at and compared. BC7 is written
// as stored (RGBA), BC5 as red and green with blue rebuilt from the unit
// normal, BC6H tone-mapped by an exposure and sRGB-encoded.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <stb/stb_image_write.h>

#include "codec_commands.h"
#include "common/dds.h"
#include "reference/bc_decode.h"

namespace {

// The path through the program is linear: arguments are parsed, the whole DDS file is read into
// memory, its header is checked, and the byte position of the wanted face and level is summed from
// level sizes. The blocks of that level are then taken in file order, decode_block turns each one
// into 16 texels and copies those inside the image, and the finished buffer goes to the PNG
// writer. The header checks come before the size arithmetic, which relies on their bounds. A
// failure prints a message to stderr and returns 1.
constexpr uint32_t kFormatBc5 = kDxgiBc5Unorm;
constexpr uint32_t kFormatBc6h = kDxgiBc6hUf16;
constexpr uint32_t kFormatBc7 = kDxgiBc7Unorm;
constexpr uint32_t kFormatBc7Srgb = kDxgiBc7UnormSrgb;

struct DecodeArgs {
    const char* dds_path;
    const char* png_path;
    long face = 0;
    long level = 0;
    // Measured in stops: codec_decode raises 2 to this power, so 1 doubles the light and -1 halves
    // it. Only the BC6H branch of decode_block uses the result.
    float exposure = 0.0f;
};

bool parse_long(const char* text, long* value)
{
    char* end = nullptr;
    *value = std::strtol(text, &end, 10);
    // strtol stops at the first character it can't use, so "12x" leaves end at the x and is
    // refused. Empty text would leave end on the terminator and pass as 0, hence the separate
    // test.
    return text[0] != '\0' && *end == '\0';
}

bool parse_args(int argc, char** argv, DecodeArgs* args)
{
    // The program name, the sub-command and two paths make 4, and each option adds a name and a
    // value. An odd count means an option without its value; refusing it here keeps argv[i + 1] in
    // range below.
    if (argc < 4 || argc % 2 != 0) return false;
    args->dds_path = argv[2];
    args->png_path = argv[3];
    for (int i = 4; i < argc; i += 2) {
        const char* option = argv[i];
        const char* value = argv[i + 1];
        if (std::strcmp(option, "--face") == 0) {
            if (!parse_long(value, &args->face)) return false;
        } else if (std::strcmp(option, "--level") == 0) {
            if (!parse_long(value, &args->level)) return false;
        } else if (std::strcmp(option, "--exposure") == 0) {
            char* end = nullptr;
            args->exposure = std::strtof(value, &end);
            // strtof also accepts "inf" and "nan", which would spoil the scale for the whole
            // image.
            if (value[0] == '\0' || *end != '\0' || !std::isfinite(args->exposure)) return false;
        } else {
            return false;
        }
    }
    return true;
}

bool read_file(const char* path, std::vector<uint8_t>* data)
{
    FILE* file = std::fopen(path, "rb");
    if (!file) return false;
    uint8_t chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) data->insert(data->end(), chunk, chunk + got);
    // fread returns 0 both at the end of the file and on an error, so only ferror tells a complete
    // read from a broken one.
    bool ok = !std::ferror(file);
    std::fclose(file);
    return ok;
}

uint8_t to_unorm8(float value)
{
    value = value < 0.0f ? 0.0f : value > 1.0f ? 1.0f : value;
    return uint8_t(std::nearbyint(value * 255.0f));
}

float encode_srgb(float linear)
{
    // The negated comparison also catches NaN, which becomes black along with zero and negative
    // values.
    if (!(linear > 0.0f)) return 0.0f;
    if (linear >= 1.0f) return 1.0f;
    if (linear <= 0.0031308f) return linear * 12.92f;
    return 1.055f * std::pow(linear, 1.0f / 2.4f) - 0.055f;
}

// Decodes one 4 x 4 block into its texels of the image, cropping at the
// right and bottom edges of levels smaller than a block.
void decode_block(uint32_t format, const uint8_t* block, float scale, uint8_t* image, uint32_t width, uint32_t height,
                  uint32_t bx, uint32_t by, int channels)
{
    // The BC5 and BC6H branches leave the fourth byte at zero; it isn't copied, because channels
    // is 3 for them.
    uint8_t texels[16][4] = {};
    if (format == kFormatBc7 || format == kFormatBc7Srgb) {
        decode_bc7_block(block, &texels[0][0]);
    } else if (format == kFormatBc5) {
        uint8_t xy[32];
        decode_bc5_block(block, xy);
        for (int t = 0; t < 16; ++t) {
            float x = float(xy[2 * t]) / 255.0f * 2.0f - 1.0f;
            float y = float(xy[2 * t + 1]) / 255.0f * 2.0f - 1.0f;
            float zz = 1.0f - x * x - y * y;
            // Stored x and y can lie outside the unit circle: bytes 255 and 255 give zz = -1,
            // whose root would be NaN. Zero is used instead, which is stored as blue 128.
            float z = zz > 0.0f ? std::sqrt(zz) : 0.0f;
            texels[t][0] = xy[2 * t];
            texels[t][1] = xy[2 * t + 1];
            texels[t][2] = to_unorm8((z + 1.0f) * 0.5f);
        }
    } else {
        // Three half floats per texel. The exposure multiplies linear light before the sRGB curve,
        // so a value of 4 at exposure -2 becomes 1 and is written as 255.
        uint16_t rgb[48];
        decode_bc6h_block(block, rgb);
        for (int t = 0; t < 16; ++t)
            for (int c = 0; c < 3; ++c) texels[t][c] = to_unorm8(encode_srgb(half_to_float(rgb[t * 3 + c]) * scale));
    }
    for (uint32_t t = 0; t < 16; ++t) {
        uint32_t x = bx * 4 + t % 4, y = by * 4 + t / 4;
        // A 2 x 2 level still occupies one full block, of which only texels 0, 1, 4 and 5 are
        // kept.
        if (x >= width || y >= height) continue;
        std::memcpy(image + (size_t(y) * width + x) * size_t(channels), texels[t], size_t(channels));
    }
}

int fail(const char* message, const char* value)
{
    std::fprintf(stderr, "%s: %s\n", message, value);
    return 1;
}

}  // namespace

int codec_decode(int argc, char** argv)
{
    DecodeArgs args;
    if (!parse_args(argc, argv, &args)) {
        std::fprintf(stderr, "usage: tavrole-codec decode FILE.dds OUT.png [--face F] [--level L] [--exposure E]\n");
        return 1;
    }
    std::vector<uint8_t> dds;
    if (!read_file(args.dds_path, &dds)) return fail("Cannot read DDS", args.dds_path);
    DdsHeaderInfo layout;
    if (!parse_dds_header(dds.data(), dds.size(), &layout))
        return fail("Expected a DDS file with a DX10 header", args.dds_path);
    // decode_block treats whatever is neither BC7 nor BC5 as BC6H, so other formats have to be
    // turned away here.
    if (layout.dxgi_format != kFormatBc5 && layout.dxgi_format != kFormatBc6h && layout.dxgi_format != kFormatBc7 &&
        layout.dxgi_format != kFormatBc7Srgb)
        return fail("Expected BC5, BC6H or BC7 blocks", args.dds_path);
    // An edge of 65536 halves down to 1 in 17 levels, hence the limit on mip_count. These bounds
    // also keep the sums and the int arguments of the PNG writer from overflowing.
    if (layout.width == 0 || layout.height == 0 || layout.width > 65536 || layout.height > 65536 ||
        layout.mip_count > 17)
        return fail("Unexpected texture size", args.dds_path);
    if (args.face < 0 || uint64_t(args.face) >= layout.face_count) return fail("Face out of range for", args.dds_path);
    if (args.level < 0 || uint64_t(args.level) >= layout.mip_count)
        return fail("Level out of range for", args.dds_path);

    // Cubes store each face with all its levels before the next face.
    uint64_t face_bytes = 0;
    for (uint32_t l = 0; l < layout.mip_count; ++l)
        face_bytes += dds_level_bytes(dds_level_edge(layout.width, l), dds_level_edge(layout.height, l));
    // Face 2, level 1 therefore starts after the header, two complete faces and level 0 of the
    // third.
    uint64_t offset = kDdsHeaderSize + face_bytes * uint64_t(args.face);
    for (uint32_t l = 0; l < uint32_t(args.level); ++l)
        offset += dds_level_bytes(dds_level_edge(layout.width, l), dds_level_edge(layout.height, l));
    uint32_t width = dds_level_edge(layout.width, uint32_t(args.level));
    uint32_t height = dds_level_edge(layout.height, uint32_t(args.level));
    // Must precede taking the block pointer, since the decode loop reads the level without further
    // bounds checks.
    if (offset + dds_level_bytes(width, height) > dds.size()) return fail("DDS file is too short", args.dds_path);

    int channels = layout.dxgi_format == kFormatBc7 || layout.dxgi_format == kFormatBc7Srgb ? 4 : 3;
    float scale = std::exp2(args.exposure);
    std::vector<uint8_t> image(size_t(width) * height * size_t(channels));
    const uint8_t* block = &dds[offset];
    // Rounded up so that partial blocks count: a width of 10 needs 3 blocks.
    uint32_t blocks_x = (width + 3) / 4, blocks_y = (height + 3) / 4;
    for (uint32_t by = 0; by < blocks_y; ++by)
        for (uint32_t bx = 0; bx < blocks_x; ++bx, block += 16)
            decode_block(layout.dxgi_format, block, scale, image.data(), width, height, bx, by, channels);

    if (!stbi_write_png(args.png_path, int(width), int(height), channels, image.data(), int(width) * channels))
        return fail("Cannot write PNG", args.png_path);
    return 0;
}
