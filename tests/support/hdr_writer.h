// Writes Radiance HDR (RGBE) fixtures with flat (uncompressed) scanlines,
// the layout stb_image reads back exactly. Callers: the panorama tests,
// tools and benchmarks.
#pragma once

struct HdrWriteOptions {
    const char* magic = "#?RADIANCE";    // first header line
    const char* header_extra = nullptr;  // more header lines, each ending in '\n'
};

// rgb: width * height * 3 floats row-major; negatives and NaNs are stored as
// 0, values above 1e38 as 1e38.
bool write_hdr(const char* path, int width, int height, const float* rgb);
bool write_hdr(const char* path, int width, int height, const float* rgb, const HdrWriteOptions& options);
