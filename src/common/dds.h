// The DDS container header (classic header plus the DX10 extension, 148
// bytes): the writer every cook uses and the reader of the codec harness,
// with the format constants both share.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

constexpr uint32_t kDdsHeaderSize = 148;
constexpr uint32_t kDxgiBc5Unorm = 83;
constexpr uint32_t kDxgiBc6hUf16 = 95;
constexpr uint32_t kDxgiBc7Unorm = 98;
constexpr uint32_t kDxgiBc7UnormSrgb = 99;

// Fills the header into out.
void fill_dds_header(uint8_t out[kDdsHeaderSize], uint32_t size, uint32_t mip_count, uint32_t dxgi_format, bool cube);

// Writes the header with one write; true when all 148 bytes were written.
bool write_dds_header(FILE* file, uint32_t size, uint32_t mip_count, uint32_t dxgi_format, bool cube);

// The fields of a header that a reader of block-compressed textures needs.
struct DdsHeaderInfo {
    uint32_t width;
    uint32_t height;
    uint32_t mip_count;  // 1 when the header says 0
    uint32_t dxgi_format;
    uint32_t face_count;  // 6 for a cube, else 1
};

// Reads a header with the DX10 extension from the first size bytes; false
// when they do not start with one.
bool parse_dds_header(const uint8_t* data, size_t size, DdsHeaderInfo* info);

// Bytes of one level of 4 x 4 blocks of 16 bytes.
uint64_t dds_level_bytes(uint32_t width, uint32_t height);

// Edge of level `level` of a chain whose top edge is `edge` (never below 1).
uint32_t dds_level_edge(uint32_t edge, uint32_t level);
