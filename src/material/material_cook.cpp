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

// Registers one output, opens its staged path and writes its header. The
// file is returned through *file whenever it opened, so the caller closes it
// even when the header write failed.
bool open_material_output(OutputStage* stage, const char* name, const char* suffix, bool in_level_folder,
                          uint32_t dxgi_format, FILE** file)
{
    char relative[128];
    int length = snprintf(relative, sizeof(relative), "%s%s_%s.dds", in_level_folder ? "textures/" : "", name, suffix);
    if (length < 0 || size_t(length) >= sizeof(relative)) return false;
    const char* staged = stage_output_path(stage, relative);
    if (!staged) return false;
    *file = fopen(staged, "wb");
    if (!*file) return false;
    return write_dds_header(*file, kMaterialSize, kMaterialLevels, dxgi_format, false);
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

void pack_material_block(const MaterialTexel* surface, uint32_t size, uint32_t row, uint32_t column, uint8_t rgba[64],
                         uint8_t xy[32])
{
    const uint32_t last = size - 1;
    for (uint32_t k = 0; k < 16; ++k) {
        uint32_t y = 4 * row + k / 4;
        uint32_t x = 4 * column + k % 4;
        if (y > last) y = last;
        if (x > last) x = last;
        const MaterialTexel& texel = surface[size_t(y) * size + x];
        for (int c = 0; c < 3; ++c) rgba[k * 4 + c] = to_unorm8(linear_to_srgb(texel.albedo[c]));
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
        pack_material_block(job.surface, job.level_size, row, column, rgba, xy);
        size_t offset = (size_t(row) * blocks + column) * kBlockBytes;
        bc7_encode_block(job.color_blocks + offset, rgba, job.bc7);
        stb_compress_bc5_block(job.normal_blocks + offset, xy);
    }
}

bool cook_material(WorkerPool* pool, OutputStage* stage, const MaterialSpec& spec, bool in_level_folder)
{
    if (!valid_spec(spec)) return print_error("Invalid material inputs", spec.name);

    MaterialTexel* surface = static_cast<MaterialTexel*>(malloc(sizeof(MaterialTexel) * kMaterialTexelCount));
    float* heights = spec.height ? static_cast<float*>(malloc(sizeof(float) * kMaterialTexelCount)) : nullptr;
    bool ok = surface && (heights || !spec.height);
    if (!ok) print_error("Cannot allocate material surface", spec.name);

    if (ok) {
        for (uint32_t i = 0; i < kMaterialTexelCount; ++i) surface[i] = kDefaultMaterialTexel;
        ok = load_material_input(spec.albedo, MaterialInputKind::Albedo, surface, heights) &&
             load_material_input(spec.height, MaterialInputKind::Height, surface, heights) &&
             load_material_input(spec.normal, MaterialInputKind::Normal, surface, heights) &&
             load_material_input(spec.ao, MaterialInputKind::Ao, surface, heights) &&
             load_material_input(spec.emission, MaterialInputKind::Emission, surface, heights);
    }
    if (ok) {
        blend_material_seams(surface, heights, heights != nullptr, spec.ao != nullptr, spec.emission != nullptr);
        if (heights) {
            MaterialNormalJob normals = {surface, heights, spec.relief, spec.ao == nullptr};
            parallel_for(pool, kMaterialSize, &normals, derive_normals_from_height);
        }
    }
    free(heights);

    FILE* color = nullptr;
    FILE* normal = nullptr;
    if (ok) {
        ok = open_material_output(stage, spec.name, "color", in_level_folder, kDxgiBc7UnormSrgb, &color) &&
             open_material_output(stage, spec.name, "normal", in_level_folder, kDxgiBc5Unorm, &normal);
    }

    uint8_t* color_blocks = nullptr;
    uint8_t* normal_blocks = nullptr;
    if (ok) {
        color_blocks = static_cast<uint8_t*>(malloc(kMaterialLevel0Blocks * kBlockBytes));
        normal_blocks = static_cast<uint8_t*>(malloc(kMaterialLevel0Blocks * kBlockBytes));
        ok = color_blocks && normal_blocks;
        if (!ok) print_error("Cannot allocate material block buffers", spec.name);
    }
    if (ok) {
        bc7_init_tables();
        MaterialBlockJob job = {surface, color_blocks, normal_blocks, kMaterialSize, material_bc7_params()};
        ok = write_material_levels(pool, &job, surface, color, normal);
    }

    if (color && fclose(color) != 0) ok = false;
    if (normal && fclose(normal) != 0) ok = false;
    free(color_blocks);
    free(normal_blocks);
    free(surface);
    if (!ok) return print_error("Material cook failed", spec.name);
    return true;
}
