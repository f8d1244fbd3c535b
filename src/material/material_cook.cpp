// The material cook, from a MaterialSpec to two closed DDS files.
//
// Order of work: validate, load every input into the working surface,
// blend the seams and derive normals from heights, then open both outputs
// in the staging folder and write their headers, and finally, level by
// level from 1024 down to 1, encode every block of the level in parallel
// (one pool item per block row), append the level to both files and reduce
// the surface for the next level. Outputs are opened only after every input
// loaded, so a bad input leaves nothing staged; every buffer and file is
// released on every path.
#include "material/material_cook.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <stb/stb_dxt.h>

#include "common/paths.h"
#include "common/stage.h"
#include "common/dds.h"
#include "material/material_surface.h"
#include "math/float_math.h"
#include "platform/expect.h"
#include "platform/owned.h"
#include "pool/pool.h"

namespace {

constexpr size_t kBlockBytes = 16;

// Rounds 0 <= v < 2^23 to the nearest integer, ties to even: adding 2^23
// leaves no fraction bits, so the default rounding mode does the work. The
// same result as lrintf, without a library call per channel.
inline float round_to_even(float v)
{
    return (v + 8388608.0f) - 8388608.0f;
}

// Alpha of the colour texture: emissive texels carry emission in 128..255,
// all others occlusion in 0..127.
uint8_t pack_alpha(const MaterialTexel& texel)
{
    if (texel.emission > 0.0f) return uint8_t(round_to_even(texel.emission * 127.0f + 128.0f));
    return uint8_t(round_to_even(texel.ao * 127.0f));
}

bool valid_spec(const MaterialSpec& spec)
{
    if (!spec.albedo) return false;
    if (spec.height && spec.normal) return false;
    return spec.relief >= 0.0f && spec.relief <= 1.0f;  // false for NaN too
}

// Registers one output, creates its staged file and writes its header. The
// file is handed to *file whenever it opened, so that it is closed even
// when the header write failed.
bool open_material_output(OutputStage* stage, const char* name, const char* suffix, bool in_level_folder,
                          uint32_t dxgi_format, OwnedStream* file)
{
    char relative[128];
    int length = snprintf(relative, sizeof(relative), "%s%s_%s.dds", in_level_folder ? "textures/" : "", name, suffix);
    if (length < 0 || size_t(length) >= sizeof(relative)) return false;
    const OwnedHandle staged(stage_output_file(stage, relative));
    if (!staged) return false;
    file->reset(open_stream(staged.get(), "wb"));
    if (!*file) return false;
    return write_dds_header(file->get(), kMaterialSize, kMaterialLevels, dxgi_format, false);
}

// Loads one input: from the file the caller opened for it when there is
// one, else from its path.
bool load_spec_input(const MaterialSpec& spec, uint32_t slot, const char* path, MaterialInputKind kind,
                     MaterialTexel* surface, float* heights)
{
    if (!path) return true;
    if (spec.opened) return load_opened_material_input(spec.opened[slot], path, kind, surface, heights);
    return load_material_input(path, kind, surface, heights);
}

// Fills the working surface: defaults, every given input, the blended
// seams and, from a height map, the normals (and occlusion).
bool prepare_material_surface(WorkerPool* pool, const MaterialSpec& spec, MaterialTexel* surface, float* heights)
{
    for (uint32_t i = 0; i < kMaterialTexelCount; ++i) surface[i] = kDefaultMaterialTexel;
    if (!load_spec_input(spec, 0, spec.albedo, MaterialInputKind::Albedo, surface, heights) ||
        !load_spec_input(spec, 1, spec.height, MaterialInputKind::Height, surface, heights) ||
        !load_spec_input(spec, 2, spec.normal, MaterialInputKind::Normal, surface, heights) ||
        !load_spec_input(spec, 3, spec.ao, MaterialInputKind::Ao, surface, heights) ||
        !load_spec_input(spec, 4, spec.emission, MaterialInputKind::Emission, surface, heights)) {
        return false;
    }
    blend_material_seams(surface, heights, heights != nullptr, spec.ao != nullptr, spec.emission != nullptr);
    if (heights) {
        MaterialNormalJob normals = {surface, heights, spec.relief, spec.ao == nullptr};
        parallel_for(pool, kMaterialSize, &normals, derive_normals_from_height);
    }
    return true;
}

// Encodes and appends every level, reducing the surface between levels.
bool write_material_levels(WorkerPool* pool, MaterialBlockJob* job, MaterialTexel* surface, FILE* color, FILE* normal)
{
    for (uint32_t size = kMaterialSize; size != 0; size /= 2) {
        uint32_t blocks = (size + 3) / 4;
        job->level_size = size;
        parallel_for(pool, blocks, job, material_block_job);
        size_t bytes = size_t(blocks) * blocks * kBlockBytes;
        if (fwrite(job->color_blocks, 1, bytes, color) != bytes) return false;
        if (fwrite(job->normal_blocks, 1, bytes, normal) != bytes) return false;
        if (size > 1) downsample_material_surface(surface, size);
    }
    return true;
}

}  // namespace

float linear_to_srgb(float v)
{
    if (v <= 0.0031308f) return v * 12.92f;
    return 1.055f * cr_powf(v, 0.41666666f) - 0.055f;
}

uint8_t to_unorm8(float v)
{
    v = v > 0.0f ? v : 0.0f;  // also maps NaN to 0
    v = v < 1.0f ? v : 1.0f;
    return uint8_t(round_to_even(v * 255.0f));
}

void make_srgb_byte_table(SrgbByteTable* table)
{
    table->threshold[0] = 0.0f;
    table->threshold[256] = INFINITY;
    for (int byte = 1; byte < 256; ++byte) {
        // The smallest non-negative float pattern whose byte reaches `byte`
        // (non-negative floats order like their patterns; 1.0 gives 255).
        uint32_t low = 0, high = 0x3F800000u;
        while (low < high) {
            const uint32_t mid = low + (high - low) / 2;
            if (to_unorm8(linear_to_srgb(std::bit_cast<float>(mid))) >= byte) {
                high = mid;
            } else {
                low = mid + 1;
            }
        }
        table->threshold[byte] = std::bit_cast<float>(low);
    }
    // Each bucket's first byte: the thresholds at or below its smallest float.
    int byte = 0;
    for (uint32_t bucket = 0; bucket < kSrgbBuckets; ++bucket) {
        const float v = std::bit_cast<float>(bucket << 16);
        while (v >= table->threshold[byte + 1]) ++byte;
        table->first_byte[bucket] = static_cast<uint8_t>(byte);
    }
}

void pack_material_block(const MaterialTexel* surface, const SrgbByteTable& srgb, uint32_t size, uint32_t row,
                         uint32_t column, uint8_t rgba[64], uint8_t xy[32])
{
    TAVROLE_EXPECT(surface != nullptr && size > 0 && row < (size + 3) / 4 && column < (size + 3) / 4);
    const uint32_t last = size - 1;
    for (uint32_t k = 0; k < 16; ++k) {
        uint32_t y = 4 * row + k / 4;
        uint32_t x = 4 * column + k % 4;
        if (y > last) y = last;
        if (x > last) x = last;
        const MaterialTexel& texel = surface[size_t(y) * size + x];
        for (int c = 0; c < 3; ++c) rgba[k * 4 + c] = srgb_byte(srgb, texel.albedo[c]);
        rgba[k * 4 + 3] = pack_alpha(texel);
        xy[k * 2 + 0] = to_unorm8(0.5f * texel.normal[0] + 0.5f);
        xy[k * 2 + 1] = to_unorm8(0.5f * texel.normal[1] + 0.5f);
    }
}

void material_block_job(void* context, uint32_t row, uint32_t thread)
{
    const MaterialBlockJob& job = *static_cast<const MaterialBlockJob*>(context);
    const uint32_t blocks = (job.level_size + 3) / 4;
    for (uint32_t column = 0; column < blocks; ++column) {
        uint8_t rgba[64];
        uint8_t xy[32];
        pack_material_block(job.surface, *job.srgb, job.level_size, row, column, rgba, xy);
        size_t offset = (size_t(row) * blocks + column) * kBlockBytes;
        bc7_encode_block(job.color_blocks + offset, rgba, job.bc7, job.path);
        stb_compress_bc5_block(job.normal_blocks + offset, xy);
    }
}

namespace {

// Everything after the MaterialSpec was validated; false after the lines of the
// failing step (the caller adds the cook's own line).
bool cook_valid_material(WorkerPool* pool, SimdPath path, OutputStage* stage, const MaterialSpec& spec,
                         bool in_level_folder)
{
    HeapBuffer<MaterialTexel> surface = allocate_large_buffer<MaterialTexel>(kMaterialTexelCount);
    HeapBuffer<float> heights = spec.height ? allocate_large_buffer<float>(kMaterialTexelCount) : HeapBuffer<float>();
    if (!surface || (spec.height && !heights)) return print_error("Cannot allocate material surface", spec.name);
    if (!prepare_material_surface(pool, spec, surface.get(), heights.get())) return false;
    heights.reset();

    OwnedStream color;
    OwnedStream normal;
    if (!open_material_output(stage, spec.name, "color", in_level_folder, kDxgiBc7UnormSrgb, &color) ||
        !open_material_output(stage, spec.name, "normal", in_level_folder, kDxgiBc5Unorm, &normal)) {
        return false;
    }

    HeapBuffer<uint8_t> color_blocks = allocate_buffer<uint8_t>(kMaterialLevel0Blocks * kBlockBytes);
    HeapBuffer<uint8_t> normal_blocks = allocate_buffer<uint8_t>(kMaterialLevel0Blocks * kBlockBytes);
    if (!color_blocks || !normal_blocks) return print_error("Cannot allocate material block buffers", spec.name);

    bc7_init_tables();
    const Bc7Params bc7 = material_bc7_params();
    SrgbByteTable srgb;
    make_srgb_byte_table(&srgb);
    MaterialBlockJob job = {surface.get(), &srgb, color_blocks.get(), normal_blocks.get(), kMaterialSize, bc7, path};
    if (!write_material_levels(pool, &job, surface.get(), color.get(), normal.get())) return false;
    const bool color_closed = close_stream(color);
    const bool normal_closed = close_stream(normal);
    return color_closed && normal_closed;
}

}  // namespace

bool cook_material(WorkerPool* pool, SimdPath path, OutputStage* stage, const MaterialSpec& spec, bool in_level_folder)
{
    TAVROLE_EXPECT(stage != nullptr);
    if (!valid_spec(spec)) return print_error("Invalid material inputs", spec.name);
    if (!cook_valid_material(pool, path, stage, spec, in_level_folder))
        return print_error("Material cook failed", spec.name);
    return true;
}
