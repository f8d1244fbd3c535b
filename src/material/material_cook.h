// The material cook: a MaterialSpec becomes NAME_color.dds (BC7 sRGB) and
// NAME_normal.dds (BC5), 1024 x 1024 with 11 levels each, staged in the
// run's OutputStage. Callers: the material command and the recipe build.
#pragma once
#include <cstdint>

#include "codec/bc7.h"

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
};

constexpr float kDefaultRelief = 0.01f;

// The BC7 parameters every colour block is encoded with.
Bc7Params material_bc7_params();

bool cook_material(WorkerPool* pool, OutputStage* stage, const MaterialSpec& spec, bool in_level_folder);
