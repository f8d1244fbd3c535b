// The sky cook: a panorama becomes NAME_sky.dds, NAME_diffuse.dds and
// NAME_specular.dds (BC6H cube maps) staged in the run's OutputStage.
// Callers: the sky command and the recipe build.
#pragma once

struct WorkerPool;
struct OutputStage;

bool cook_sky(WorkerPool* pool, OutputStage* stage, const char* name, const char* panorama_path, bool in_level_folder);
