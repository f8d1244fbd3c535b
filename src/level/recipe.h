// The build command: reads a JSON recipe and cooks its materials and sky
// into one level folder through the run's OutputStage.
#pragma once

struct WorkerPool;
struct OutputStage;

bool cook_recipe(WorkerPool* pool, OutputStage* stage, const char* recipe_path);
