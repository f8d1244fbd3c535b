// The run's output stage: the private staging folder inside the output
// folder, registration of outputs, and the publish step that installs every
// staged file with backups and rolls everything back on failure.
// Callers: the driver (create, publish) and the cooks (stage_output_path).
#pragma once
#include <cstdint>

#include "common/paths.h"

constexpr uint32_t kMaxStagedOutputs = 67;

struct StagedOutput {
    char final_path[kPathCapacity];
    char staged_path[kPathCapacity];
    uint8_t backed_up;
    uint8_t installed;
};

struct OutputStage {
    char output_folder[kPathCapacity];
    char staging_folder[kPathCapacity];
    StagedOutput outputs[kMaxStagedOutputs];
    uint32_t count;
};

bool create_output_stage(OutputStage* stage, const char* folder);

// Registers an output under its relative name; returns the staged path to
// write, or null (silently, or after the path check's own line).
const char* stage_output_path(OutputStage* stage, const char* name);

// Installs (ok) or discards (!ok) the staged outputs; true when every output
// is at its final path.
bool publish_output_stage(OutputStage* stage, bool ok);
