// Writes OpenEXR fixtures through the library's core writing interface.
#pragma once
#include <cstdint>

enum class ExrSampleType { Half, Float, Uint };

struct ExrWriteOptions {
    ExrSampleType type = ExrSampleType::Half;
    bool tiled = false;          // tiled (one level) instead of scanlines
    int tile_size = 64;
    int compression = 0;         // exr_compression_t value; 0 = none
    int data_x = 0, data_y = 0;  // data window origin
    bool alpha = false;          // also write an A channel
    const char* channels = nullptr;  // override channel names, e.g. "Y,RY,BY" (comma-separated)
};

// rgb: width * height * 3 floats row-major (channel values written in the chosen type).
bool write_exr(const char* path, int width, int height, const float* rgb, const ExrWriteOptions& options);
