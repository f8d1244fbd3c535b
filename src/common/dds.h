// The DDS container header (classic header plus the DX10 extension, 148
// bytes) for every texture the cooks write.
#pragma once
#include <cstdint>
#include <cstdio>

constexpr uint32_t kDdsHeaderSize = 148;
constexpr uint32_t kDxgiBc5Unorm = 83;
constexpr uint32_t kDxgiBc6hUf16 = 95;
constexpr uint32_t kDxgiBc7UnormSrgb = 99;

// Fills the header into out.
void fill_dds_header(uint8_t out[kDdsHeaderSize], uint32_t size, uint32_t mip_count, uint32_t dxgi_format, bool cube);

// Writes the header with one write; true when all 148 bytes were written.
bool write_dds_header(FILE* file, uint32_t size, uint32_t mip_count, uint32_t dxgi_format, bool cube);
