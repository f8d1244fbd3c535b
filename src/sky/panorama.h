// Panorama input: OpenEXR (core C API) and Radiance HDR (stb_image)
// equirectangular panoramas loaded into linear float RGB and validated.
// Caller: the sky cook.
#pragma once
#include <cstdint>

struct Panorama {
    float* pixels;  // width * height * 3 floats, row-major, malloc'ed; the cook frees it
    int32_t width;  // 4096..32768
    int32_t height; // width / 2
};

bool check_panorama_size(int64_t width, int64_t height);

// Loads by extension (".exr" or ".hdr"); on failure one or two lines were
// printed and pixels may hold a buffer the caller frees.
bool load_panorama(const char* path, Panorama* out);
