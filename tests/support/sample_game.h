// A generated game for the build planner's tests, benchmark and Bazel
// script: a pool of material inputs and skies, and level folders whose
// recipes draw from the pool, so that levels share cooks. Each level folder
// holds hard links (or copies) of the pool files it uses, since a recipe
// reads only files below its own folder.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct SampleGameShape {
    int levels;               // level folders level00, level01, ...
    int materials_per_level;  // at most material_pool
    int material_pool;        // distinct generated materials
    int skies;                // distinct generated skies; 0 for levels without one
    int levels_with_sky;      // the first this many levels have a sky (when skies > 0)
    bool level_files;         // also write level.json (and a preview.jpg for every other level)
};

// Writes FOLDER/pool/ and FOLDER/levels/NAME/{recipe.json,level.json,src/}.
// recipes receives the recipe paths in level order. False when a file
// could not be written.
bool write_sample_game(const std::string& folder, const SampleGameShape& shape, std::vector<std::string>* recipes);

// A 4096 x 2048 OpenEXR sky (half samples): a horizon gradient with a sun
// whose place follows seed, so every seed cooks to different files.
bool write_sample_sky(const std::string& path, uint32_t seed);
