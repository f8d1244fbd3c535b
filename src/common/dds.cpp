// The DDS header every texture of the cooks starts with: the classic 124-byte
// header after the "DDS " magic, always with the DX10 extension so that the
// DXGI format (BC5, BC6H, BC7 sRGB) and the cube flag are stated exactly.
#include "common/dds.h"

#include <cstring>

#include "platform/expect.h"

namespace {

// Flag bits and field values that fill_dds_header combines; parse_dds_header tests
// kMiscTextureCube again, so writer and reader must agree on it.
constexpr uint32_t kFlagsBase = 0x81007;  // caps, height, width, pixel format, linear size
constexpr uint32_t kFlagMipMapCount = 0x20000;
constexpr uint32_t kCapsComplex = 0x8;
constexpr uint32_t kCapsTexture = 0x1000;
constexpr uint32_t kCapsMipMap = 0x400000;
constexpr uint32_t kCaps2AllCubeFaces = 0xFE00;
constexpr uint32_t kPixelFormatFourCC = 0x4;
constexpr uint32_t kResourceTexture2D = 3;
constexpr uint32_t kMiscTextureCube = 0x4;
constexpr uint32_t kAlphaModeUnknown = 0;
constexpr uint32_t kAlphaModeOpaque = 3;
constexpr uint32_t kAlphaModeCustom = 4;

void put_u32(uint8_t* out, uint32_t offset, uint32_t value)
{
    // Stores the low byte first whatever the host's byte order: 0x20000 becomes 00 00 02 00.
    out[offset + 0] = static_cast<uint8_t>(value);
    out[offset + 1] = static_cast<uint8_t>(value >> 8);
    out[offset + 2] = static_cast<uint8_t>(value >> 16);
    out[offset + 3] = static_cast<uint8_t>(value >> 24);
}

uint32_t get_u32(const uint8_t* in, uint32_t offset)
{
    // Each byte is widened before its shift, since a byte of 0x80 or more shifted by 24 would not
    // fit a signed int.
    return uint32_t(in[offset]) | uint32_t(in[offset + 1]) << 8 | uint32_t(in[offset + 2]) << 16 |
           uint32_t(in[offset + 3]) << 24;
}

}  // namespace

void fill_dds_header(uint8_t out[kDdsHeaderSize], uint32_t size, uint32_t mip_count, uint32_t dxgi_format, bool cube)
{
    TAVROLE_EXPECT(out != nullptr && size > 0 && mip_count >= 1 && mip_count <= 32);
    // Fields not set below must read as zero, so this comes before all other writes.
    std::memset(out, 0, kDdsHeaderSize);
    std::memcpy(out + 0, "DDS ", 4);
    // Leaves out the 4-byte magic and the 20-byte extension: 4 + 124 + 20 = 148.
    put_u32(out, 4, 124);
    put_u32(out, 8, mip_count > 1 ? kFlagsBase | kFlagMipMapCount : kFlagsBase);
    put_u32(out, 12, size);
    put_u32(out, 16, size);
    // 16 bytes per 4 x 4 block is one byte per texel of the top level.
    put_u32(out, 20, size * size);
    put_u32(out, 28, mip_count);
    put_u32(out, 76, 32);
    put_u32(out, 80, kPixelFormatFourCC);
    std::memcpy(out + 84, "DX10", 4);
    uint32_t caps = kCapsTexture;
    if (mip_count > 1) {
        // Covers cubes with mips too, as the complex bit is already in; the next branch is only
        // for a cube with a single level.
        caps = kCapsComplex | kCapsTexture | kCapsMipMap;
    } else if (cube) {
        caps = kCapsComplex | kCapsTexture;
    }
    put_u32(out, 108, caps);
    put_u32(out, 112, cube ? kCaps2AllCubeFaces : 0);
    put_u32(out, 128, dxgi_format);
    put_u32(out, 132, kResourceTexture2D);
    put_u32(out, 136, cube ? kMiscTextureCube : 0);
    // The array size counts whole cubes, not faces, so it stays 1 for a cube.
    put_u32(out, 140, 1);
    uint32_t alpha_mode = kAlphaModeUnknown;
    // Cubes keep the unknown mode whatever their format.
    if (!cube) alpha_mode = dxgi_format == kDxgiBc7UnormSrgb ? kAlphaModeCustom : kAlphaModeOpaque;
    put_u32(out, 144, alpha_mode);
}

bool write_dds_header(FILE* file, uint32_t size, uint32_t mip_count, uint32_t dxgi_format, bool cube)
{
    TAVROLE_EXPECT(file != nullptr);
    uint8_t header[kDdsHeaderSize];
    fill_dds_header(header, size, mip_count, dxgi_format, cube);
    // With an item size of 1 the result counts bytes, so a short write compares unequal.
    return std::fwrite(header, 1, kDdsHeaderSize, file) == kDdsHeaderSize;
}

bool parse_dds_header(const uint8_t* data, size_t size, DdsHeaderInfo* info)
{
    // The size test must come first: it keeps the compares and the field reads below inside data.
    // On failure info is left untouched.
    if (size < kDdsHeaderSize || std::memcmp(data, "DDS ", 4) != 0 || std::memcmp(data + 84, "DX10", 4) != 0)
        return false;
    info->height = get_u32(data, 12);
    info->width = get_u32(data, 16);
    info->mip_count = get_u32(data, 28) ? get_u32(data, 28) : 1;
    info->dxgi_format = get_u32(data, 128);
    info->face_count = (get_u32(data, 136) & kMiscTextureCube) ? 6 : 1;
    return true;
}

uint64_t dds_level_bytes(uint32_t width, uint32_t height)
{
    // Partial blocks count as whole ones: 5 x 3 texels give 2 * 1 * 16 = 32 bytes. The cast makes
    // the product 64-bit.
    return uint64_t((width + 3) / 4) * ((height + 3) / 4) * 16;
}

uint32_t dds_level_edge(uint32_t edge, uint32_t level)
{
    // Shifting a 32-bit value by 32 or more is undefined, hence the guard. Edge 5 at level 3
    // shifts to 0 and is returned as 1.
    uint32_t e = level < 32 ? edge >> level : 0;
    return e ? e : 1;
}
