// Panorama input: OpenEXR (core C API) and Radiance HDR (stb_image)
// equirectangular panoramas loaded into linear float RGB and validated.
// Caller: the sky cook.
#pragma once
#include <cstdint>

#include "platform/files.h"

struct Panorama {
    float* pixels;   // width * height * 3 floats, row-major, malloc'ed; the cook frees it
    int32_t width;   // 4096..32768
    int32_t height;  // width / 2
};

bool check_panorama_size(int64_t width, int64_t height);

// Loads by extension (".exr" or ".hdr"); on failure one or two lines were
// printed and pixels may hold a buffer the caller frees. The file is opened
// once, without blocking; a FIFO, device or socket is refused with "Unsafe
// file" and the path instead.
bool load_panorama(const char* path, Panorama* out);

// load_panorama of a file the caller opened already (the recipe build opens
// the panorama as it checks its path); file is kNoHandle when it could not
// be opened. path gives the extension and names the file in the lines.
bool load_opened_panorama(FileHandle file, const char* path, Panorama* out);
