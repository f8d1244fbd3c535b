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
#include "pool/pool.h"
#include "sky/float_cube.h"
#include "sky/panorama.h"
#include "sky/prefilter.h"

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
        encode_bc6h_block(job->blocks + (static_cast<size_t>(by) * b + bx) * 16, false, texels);
    }
}

bool write_cube_dds(WorkerPool* pool, OutputStage* stage, const char* prefix, const char* kind, const FloatCube* cube,
                    uint32_t levels)
{
    char name[128];
    snprintf(name, sizeof name, "%s_%s.dds", prefix, kind);
    const char* path = stage_output_path(stage, name);
    if (!path)
        return print_error("Cannot write cubemap", name);
    FILE* file = fopen(path, "wb");
    if (!file)
        return print_error("Cannot write cubemap", name);

    // One face of level 0: edge x edge bytes when the edge is a multiple of 4,
    // and at least one whole block for smaller edges.
    size_t top_blocks = (static_cast<size_t>(cube->size) + 3) / 4;
    uint8_t* blocks = static_cast<uint8_t*>(malloc(top_blocks * top_blocks * 16));
    bool ok = blocks && write_dds_header(file, cube->size, levels, kDxgiBc6hUf16, true);
    for (uint32_t face = 0; ok && face < 6; ++face) {
        for (uint32_t m = 0; ok && m < levels; ++m) {
            uint32_t n = cube->size >> m;
            uint32_t b = (n + 3) / 4;
            SkyBlockJob job = {cube_texel(cube, m, face, 0, 0), blocks, n};
            parallel_for(pool, b, &job, sky_block_job);
            size_t count = static_cast<size_t>(b) * b;
            ok = fwrite(blocks, 16, count, file) == count;
        }
    }
    free(blocks);
    if (fclose(file) != 0)
        ok = false;
    return ok;
}

bool cook_sky(WorkerPool* pool, OutputStage* stage, const char* name, const char* panorama_path, bool in_level_folder)
{
    Panorama panorama = {};
    if (!load_panorama(panorama_path, &panorama)) {
        free(panorama.pixels);
        return false;
    }

    FloatCube sky = {}, diffuse = {}, specular = {};
    bool ok = allocate_float_cube(&sky, 1024, 1);
    if (ok) {
        SkyRenderJob render = {&panorama, &sky};
        parallel_for(pool, 6 * sky.size, &render, render_sky_face_row);
    }
    free(panorama.pixels);
    panorama.pixels = nullptr;

    if (ok) {
        downsample_float_cube(&sky);
        ok = allocate_float_cube(&diffuse, 16, 16) && allocate_float_cube(&specular, 256, 4);
    }
    if (ok) {
        prefilter_cube(&sky, &diffuse, true, pool);
        prefilter_cube(&sky, &specular, false, pool);

        char prefix[85];
        snprintf(prefix, sizeof prefix, "%s%s", in_level_folder ? "sky/" : "", name);
        ok = write_cube_dds(pool, stage, prefix, "sky", &sky, sky.mip_count) &&
             write_cube_dds(pool, stage, prefix, "diffuse", &diffuse, diffuse.mip_count) &&
             write_cube_dds(pool, stage, prefix, "specular", &specular, specular.mip_count);
    }
    free_float_cube(&sky);
    free_float_cube(&diffuse);
    free_float_cube(&specular);
    return ok;
}
