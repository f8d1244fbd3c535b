// Radiance RGBE writer: each texel is a shared exponent and three 8-bit
// mantissas scaled so the largest component lands in 128..255, which also
// keeps the first texel from looking like the start of a run-length line.
#include "hdr_writer.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

void encode_rgbe(const float* rgb, uint8_t out[4])
{
    // RGBE holds neither negatives, NaNs nor anything past 2^127.
    auto storable = [](float v) { return v > 0.0f ? (v < 1e38f ? v : 1e38f) : 0.0f; };
    float r = storable(rgb[0]), g = storable(rgb[1]), b = storable(rgb[2]);
    float largest = r > g ? (r > b ? r : b) : (g > b ? g : b);
    if (!(largest >= 1e-32f)) {
        out[0] = out[1] = out[2] = out[3] = 0;
        return;
    }
    int exponent;
    float mantissa = std::frexp(largest, &exponent);
    float scale = mantissa * 256.0f / largest;
    out[0] = uint8_t(r * scale);
    out[1] = uint8_t(g * scale);
    out[2] = uint8_t(b * scale);
    out[3] = uint8_t(exponent + 128);
}

}  // namespace

bool write_hdr(const char* path, int width, int height, const float* rgb)
{
    return write_hdr(path, width, height, rgb, HdrWriteOptions());
}

bool write_hdr(const char* path, int width, int height, const float* rgb, const HdrWriteOptions& options)
{
    if (width <= 0 || height <= 0) return false;
    FILE* file = std::fopen(path, "wb");
    if (!file) return false;
    bool ok = std::fprintf(file, "%s\nFORMAT=32-bit_rle_rgbe\n%s\n-Y %d +X %d\n", options.magic,
                           options.header_extra ? options.header_extra : "", height, width) > 0;
    std::vector<uint8_t> line(size_t(width) * 4);
    for (int y = 0; ok && y < height; ++y) {
        for (int x = 0; x < width; ++x)
            encode_rgbe(rgb + (size_t(y) * size_t(width) + size_t(x)) * 3, &line[size_t(x) * 4]);
        ok = std::fwrite(line.data(), 1, line.size(), file) == line.size();
    }
    return std::fclose(file) == 0 && ok;
}
