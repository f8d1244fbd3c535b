// The run's output stage: the private staging folder inside the output
// folder, registration of outputs, and the publish step that installs every
// staged file with backups and rolls everything back on failure.
// Callers: the driver (create, publish) and the cooks (stage_output_file,
// or stage_output_path where the caller creates the staged file itself).
#pragma once
#include <cstdint>

#include "common/paths.h"

constexpr uint32_t kMaxStagedOutputs = 67;

struct StagedOutput {
    char final_path[kPathCapacity];   // as printed; the file itself is reached through folder
    char staged_path[kPathCapacity];  // as printed; "%u.new" in the staging folder
    uint8_t backed_up;
    uint8_t installed;
    uint8_t staged_known;    // staged_identity holds the file stage_output_file created
    FileHandle folder;       // the final path's folder, opened at registration
    const char* final_name;  // the final path's last component, inside final_path
    FileIdentity staged_identity;
};

struct OutputStage {
    char output_folder[kPathCapacity];
    char staging_folder[kPathCapacity];
    StagedOutput outputs[kMaxStagedOutputs];
    uint32_t count;
    FileHandle output_handle;   // the output folder, opened once after it was made
    FileHandle staging_handle;  // the staging folder this run created (mode 0700)
    FileIdentity staging_identity;
};

// Creates the output folder (and its parents) and the private staging
// folder inside it; false after one line.
bool create_output_stage(OutputStage* stage, const char* folder);

// Registers an output under its relative name and makes the folders of its
// final path; returns the staged path for the caller to create and write,
// or null (silently, or after the path check's own line).
const char* stage_output_path(OutputStage* stage, const char* name);

// Registers an output like stage_output_path and creates its staged file
// inside the staging folder's handle (never through a link, never over an
// existing entry); the open handle for writing, or kNoHandle.
FileHandle stage_output_file(OutputStage* stage, const char* name);

// Installs (ok) or discards (!ok) the staged outputs; true when every output
// is at its final path. Closes every handle of the stage.
bool publish_output_stage(OutputStage* stage, bool ok);
