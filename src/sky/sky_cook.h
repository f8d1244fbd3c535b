// The sky cook: a panorama becomes NAME_sky.dds, NAME_diffuse.dds and
// NAME_specular.dds (BC6H cube maps) staged in the run's OutputStage.
// Callers: the sky command and the recipe build.
#pragma once
#include <cstdint>

#include "platform/files.h"
#include "simd/simd_path.h"

struct WorkerPool;
struct OutputStage;
struct FloatCube;

// Context of sky_block_job: one face of one level of a cube.
struct SkyBlockJob {
    const float* face;  // first texel of the face-level
    uint8_t* blocks;    // ((edge + 3) / 4)^2 blocks of 16 bytes
    uint32_t edge;
    SimdPath path;  // whose BC6H kernels encode
};

// Cooks one sky into the stage, its cube maps encoded with the BC6H kernels
// of path; in_level_folder puts the files under "sky/". opened_panorama,
// when given, is the panorama the caller opened already (kNoHandle when it
// could not be opened); otherwise the cook opens panorama_path itself.
bool cook_sky(WorkerPool* pool, SimdPath path, OutputStage* stage, const char* name, const char* panorama_path,
              bool in_level_folder, const FileHandle* opened_panorama = nullptr);

// Stages and writes PREFIX_KIND.dds: the header, then for each face all its
// levels as BC6H blocks (the kernels of path). Prints "Cannot write cubemap"
// when the file cannot be had; later failures print nothing.
bool write_cube_dds(WorkerPool* pool, SimdPath path, OutputStage* stage, const char* prefix, const char* kind,
                    const FloatCube* cube, uint32_t levels);

// PoolItemFn; context SkyBlockJob; item = block row.
void sky_block_job(void* context, uint32_t by, uint32_t thread);
