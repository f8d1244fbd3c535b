// Writes small PNG fixtures: grey, grey+alpha, RGB or RGBA at 8 or 16 bits
// per channel, samples given row-major (16-bit samples as native uint16_t).
#pragma once
#include <cstdint>

bool write_png(const char* path, int width, int height, int channels, int bit_depth, const void* samples);
