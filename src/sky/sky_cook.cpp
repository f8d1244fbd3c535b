// The sky cook: panorama -> sky cube (rendered, then reduced) -> diffuse and
// specular cubes (prefiltered) -> three BC6H cube-map DDS files.
//
// The panorama is the largest buffer and is freed as soon as the top level of
// the sky is rendered. Nothing is written until all three cubes exist. Each
// file is written face by face, every face with all its levels; the blocks of
// one face-level are encoded in parallel, one block row per pool item, into a
// block buffer sized for the top level and reused for every face-level.
#include "sky/sky_cook.h"

#include <cstdio>
#include <cstdlib>

#include "codec/bc6h/bc6h.h"
#include "common/paths.h"
#include "common/stage.h"
#include "common/dds.h"
#include "platform/expect.h"
#include "platform/owned.h"
#include "pool/pool.h"
#include "sky/float_cube.h"
#include "sky/panorama.h"
#include "sky/prefilter.h"

namespace {

// A cube map freed with free_float_cube at the end of its scope.
struct OwnedCube {
    FloatCube cube = {};
    OwnedCube() = default;
    OwnedCube(const OwnedCube&) = delete;
    OwnedCube& operator=(const OwnedCube&) = delete;
    ~OwnedCube() { free_float_cube(&cube); }
};

// Renders the sky's top level from the panorama, which is freed as soon as
// that is done, then reduces it to the lower levels.
bool render_sky(WorkerPool* pool, const char* panorama_path, const FileHandle* opened_panorama, FloatCube* sky)
{
    Panorama panorama = {};
    const bool loaded = opened_panorama ? load_opened_panorama(*opened_panorama, panorama_path, &panorama)
                                        : load_panorama(panorama_path, &panorama);
    const HeapBuffer<float> pixels(panorama.pixels);  // frees a buffer a failed load left too
    if (!loaded || !allocate_float_cube(sky, 1024, 1)) return false;
    SkyRenderJob render = {&panorama, sky};
    parallel_for(pool, 6 * sky->size, &render, render_sky_face_row);
    return true;
}

}  // namespace

void sky_block_job(void* context, uint32_t by, uint32_t)
{
    const SkyBlockJob* job = static_cast<const SkyBlockJob*>(context);
    uint32_t n = job->edge;
    uint32_t b = (n + 3) / 4;
    float texels[64];
    for (uint32_t bx = 0; bx < b; ++bx) {
        for (uint32_t k = 0; k < 16; ++k) {
            uint32_t x = 4 * bx + k % 4, y = 4 * by + k / 4;
            x = x < n - 1 ? x : n - 1;
            y = y < n - 1 ? y : n - 1;
            const float* p = job->face + (static_cast<size_t>(y) * n + x) * 3;
            texels[k * 4 + 0] = p[0];
            texels[k * 4 + 1] = p[1];
            texels[k * 4 + 2] = p[2];
            texels[k * 4 + 3] = 1.0f;
        }
        encode_bc6h_block(job->blocks + (static_cast<size_t>(by) * b + bx) * 16, false, texels, job->path);
    }
}

bool write_cube_dds(WorkerPool* pool, SimdPath path, OutputStage* stage, const char* prefix, const char* kind,
                    const FloatCube* cube, uint32_t levels)
{
    TAVROLE_EXPECT(stage != nullptr && cube != nullptr && cube->texels != nullptr);
    TAVROLE_EXPECT(levels >= 1 && levels <= cube->mip_count);
    char name[128];
    snprintf(name, sizeof name, "%s_%s.dds", prefix, kind);
    const OwnedHandle staged(stage_output_file(stage, name));
    OwnedStream file(staged ? open_stream(staged.get(), "wb") : nullptr);
    if (!file) return print_error("Cannot write cubemap", name);

    // One face of level 0: edge x edge bytes when the edge is a multiple of 4,
    // and at least one whole block for smaller edges.
    const size_t top_blocks = (static_cast<size_t>(cube->size) + 3) / 4;
    const HeapBuffer<uint8_t> blocks = allocate_buffer<uint8_t>(top_blocks * top_blocks * 16);
    if (!blocks || !write_dds_header(file.get(), cube->size, levels, kDxgiBc6hUf16, true)) return false;
    for (uint32_t face = 0; face < 6; ++face) {
        for (uint32_t m = 0; m < levels; ++m) {
            const uint32_t n = cube->size >> m;
            const uint32_t b = (n + 3) / 4;
            SkyBlockJob job = {cube_texel(cube, m, face, 0, 0), blocks.get(), n, path};
            parallel_for(pool, b, &job, sky_block_job);
            const size_t count = static_cast<size_t>(b) * b;
            if (fwrite(blocks.get(), 16, count, file.get()) != count) return false;
        }
    }
    return close_stream(file);
}

bool cook_sky(WorkerPool* pool, SimdPath path, OutputStage* stage, const char* name, const char* panorama_path,
              bool in_level_folder, const FileHandle* opened_panorama)
{
    TAVROLE_EXPECT(stage != nullptr && name != nullptr && panorama_path != nullptr);
    OwnedCube sky, diffuse, specular;
    if (!render_sky(pool, panorama_path, opened_panorama, &sky.cube)) return false;
    downsample_float_cube(&sky.cube);
    if (!allocate_float_cube(&diffuse.cube, 16, 16) || !allocate_float_cube(&specular.cube, 256, 4)) return false;
    prefilter_cube(&sky.cube, &diffuse.cube, true, pool);
    prefilter_cube(&sky.cube, &specular.cube, false, pool);

    char prefix[85];
    snprintf(prefix, sizeof prefix, "%s%s", in_level_folder ? "sky/" : "", name);
    return write_cube_dds(pool, path, stage, prefix, "sky", &sky.cube, sky.cube.mip_count) &&
           write_cube_dds(pool, path, stage, prefix, "diffuse", &diffuse.cube, diffuse.cube.mip_count) &&
           write_cube_dds(pool, path, stage, prefix, "specular", &specular.cube, specular.cube.mip_count);
}
