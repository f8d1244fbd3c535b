// Writes Radiance HDR (RGBE) fixtures, flat (uncompressed) scanlines.
#pragma once

// rgb: width * height * 3 floats row-major. header_extra is added to the header lines.
bool write_hdr(const char* path, int width, int height, const float* rgb);
