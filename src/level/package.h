// The package command: a level folder's level.json, optional preview.jpg
// and the DDS textures it names become one ZIP map archive, staged and
// published like every other output.
#pragma once

struct OutputStage;

bool package_level(OutputStage* stage, const char* level_path, const char* zip_name);
