// Writes OpenEXR fixtures through the library's core writing interface:
// scanline or single-level tiled parts, half, float or unsigned integer
// samples, any compression the library offers, a data window anywhere, and
// custom channel lists. Callers: the panorama tests, tools and benchmarks.
#pragma once
#include <cstdint>

enum class ExrSampleType { Half, Float, Uint };

struct ExrWriteOptions {
    ExrSampleType type = ExrSampleType::Half;
    bool tiled = false;  // tiled (one level) instead of scanlines
    int tile_size = 64;
    int compression = 0;         // exr_compression_t value; 0 = none
    int data_x = 0, data_y = 0;  // data window origin
    bool alpha = false;          // also write an A channel, all 1.0
    // Override channel names, e.g. "Y,RY,BY" (comma-separated, at most 8);
    // channel k takes the source component k % 3.
    const char* channels = nullptr;
    // x and y sampling of the last channel (the last name, or B), for
    // subsampled-channel files; the data window origin must be a multiple.
    int last_channel_sampling = 1;
};

// rgb: width * height * 3 floats row-major (channel values written in the
// chosen type; Uint takes the value truncated, negatives as 0).
bool write_exr(const char* path, int width, int height, const float* rgb, const ExrWriteOptions& options);

// The nearest half to a float (ties to even), for building expected values.
uint16_t exr_float_to_half(float value);
