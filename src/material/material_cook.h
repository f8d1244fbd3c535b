// The material cook: a MaterialSpec becomes NAME_color.dds (BC7 sRGB) and
// NAME_normal.dds (BC5), 1024 x 1024 with 11 levels each, staged in the
// run's OutputStage. Callers: the material command and the recipe build.
#pragma once
#include <bit>
#include <cstdint>

#include "codec/bc7/bc7.h"
#include "material/material_input.h"

struct WorkerPool;
struct OutputStage;

struct MaterialSpec {
    const char* name;
    const char* albedo;
    const char* height;
    const char* normal;
    const char* ao;
    const char* emission;
    float relief;  // metres between height 0 and 1; default 0.01
    // The inputs the caller opened already, in the order albedo, height,
    // normal, ao, emission (kNoHandle for one that could not be opened), or
    // null when the cook opens the paths itself. The recipe build opens each
    // source beneath the recipe folder as it checks it, so the cook reads
    // the very file that was checked.
    const FileHandle* opened = nullptr;
};

constexpr float kDefaultRelief = 0.01f;

// Mip levels of both textures (1024 down to 1) and the blocks of level 0.
constexpr uint32_t kMaterialLevels = 11;
constexpr uint32_t kMaterialLevel0Blocks = (kMaterialSize / 4) * (kMaterialSize / 4);

// The BC7 parameters every colour block is encoded with.
Bc7Params material_bc7_params();

// Cooks one material into the stage with the BC7 kernels of path;
// in_level_folder puts the textures under "textures/". True when both
// textures were written and closed.
bool cook_material(WorkerPool* pool, SimdPath path, OutputStage* stage, const MaterialSpec& spec, bool in_level_folder);

// Context of material_block_job: the current level at the start of surface
// (row stride = level_size) and the two block buffers, written from their
// start at every level.
// The sRGB colour byte of every linear value, as 255 thresholds:
// threshold[b] (b = 1..255) is the smallest float whose byte,
// to_unorm8(linear_to_srgb(v)), is b or more; threshold[0] is 0 and
// threshold[256] is infinity. The byte of v is the count of thresholds 1..255
// at or below it, because the byte never falls as v grows (every step of
// linear_to_srgb and to_unorm8 is a correctly rounded operation of a rising
// function, and the two pieces of linear_to_srgb meet without a fall).
// first_byte[i] is the byte of the smallest float of bucket i, the floats
// below 1 whose bit patterns share their top 16 bits; a bucket spans less
// than one byte step, so a lookup starts there and passes at most a
// threshold or two. Built once per cook; read only.
constexpr uint32_t kSrgbBuckets = 0x3F80;  // bit patterns of 0 .. 1 (exclusive), >> 16
struct SrgbByteTable {
    float threshold[257];
    uint8_t first_byte[kSrgbBuckets];
};

struct MaterialBlockJob {
    const MaterialTexel* surface;
    const SrgbByteTable* srgb;  // the colour bytes of linear albedo
    uint8_t* color_blocks;
    uint8_t* normal_blocks;
    uint32_t level_size;
    Bc7Params bc7;
    SimdPath path;  // whose BC7 kernels encode
};

// Pool item: encodes block row `row` of the current level, BC7 colour and
// BC5 normal, into the job's block buffers at index row * blocks + column.
void material_block_job(void* context, uint32_t row, uint32_t thread);

// Packs block (row, column) of the level of edge size: rgba gets the 16
// sRGB colour texels with emission or occlusion in alpha, xy the 16 normal
// x/y byte pairs. Texels past the level's edge repeat its last row/column.
void pack_material_block(const MaterialTexel* surface, const SrgbByteTable& srgb, uint32_t size, uint32_t row,
                         uint32_t column, uint8_t rgba[64], uint8_t xy[32]);

// The sRGB encoding transfer function, single precision.
float linear_to_srgb(float v);

// Clamps to 0..1 and scales to a byte, rounding to nearest, ties to even.
uint8_t to_unorm8(float v);

// Fills table with the thresholds of to_unorm8(linear_to_srgb(v)).
void make_srgb_byte_table(SrgbByteTable* table);

// to_unorm8(linear_to_srgb(v)) through the table: 0 for NaN, zero and
// negative values, 255 from 1 on.
inline uint8_t srgb_byte(const SrgbByteTable& table, float v)
{
    if (!(v > 0.0f)) return 0;  // NaN too
    if (v >= 1.0f) return 255;
    int byte = table.first_byte[std::bit_cast<uint32_t>(v) >> 16];
    while (v >= table.threshold[byte + 1]) ++byte;
    return static_cast<uint8_t>(byte);
}
