// The build command: reads a JSON recipe and cooks its materials and sky
// into one level folder through the run's OutputStage. The reader below is
// shared with the planner, which reads the same recipes with the same checks
// and the same error lines but records the cooks instead of running them.
#pragma once

#include "common/paths.h"
#include "level/json_document.h"
#include "material/material_cook.h"
#include "platform/files.h"
#include "simd/simd_path.h"

struct WorkerPool;
struct OutputStage;
struct cJSON;

constexpr int kMaxRecipeMaterials = 32;
constexpr int kRecipeSourceSlots = 5;  // albedo, height, normal, ao, emission; the sky uses the first

// A recipe being read: the parsed tree, the recipe folder (opened once),
// what the checks across entries remember, and the sources of the entry
// read last, each opened beneath the recipe folder right after its check.
// Entries are read one at a time, so a caller can act on each (cook it,
// record it) before the next is checked.
struct RecipeReader {
    JsonTree root;
    const cJSON* next_material;  // the entry read_recipe_material reads next; null after the last
    const cJSON* sky;            // the sky object, or null
    char recipe_folder[kPathCapacity];
    OwnedHandle folder;
    const char* names[kMaxRecipeMaterials];  // point into the tree
    int name_count;
    char sources[kRecipeSourceSlots][kPathCapacity];  // joined source paths of the entry read last
    OwnedHandle opened[kRecipeSourceSlots];           // those sources as opened when checked
    FileHandle opened_handles[kRecipeSourceSlots];
};

// The sky of a recipe; the name lives as long as the reader, the panorama
// path and its opened file until the next read.
struct RecipeSky {
    const char* name;
    const char* panorama;
    const FileHandle* opened;  // the panorama as opened when checked
};

// Reads and parses the recipe file into the reader. False after the one
// line "Cannot read recipe" when the file cannot be read; a syntax error
// passes here and fails in check_recipe_root.
bool read_recipe_file(RecipeReader* reader, const char* recipe_path);

// Checks the root object (fields, version, material count), finds the
// recipe folder and opens it. False after the checks' own lines, if any.
bool check_recipe_root(RecipeReader* reader, const char* recipe_path);

// Checks the next material entry into spec (paths joined to the recipe
// folder and their files opened, valid until the next read). False after
// the checks' own lines.
bool read_recipe_material(RecipeReader* reader, MaterialSpec* spec);

// Checks the sky object into sky. False after the checks' own lines.
bool read_recipe_sky(RecipeReader* reader, RecipeSky* sky);

// Releases the parsed tree and every opened file and folder.
void close_recipe(RecipeReader* reader);

// Reads the recipe and cooks each entry as soon as it passed its checks,
// encoding with the codec kernels of path.
bool cook_recipe(WorkerPool* pool, SimdPath path, OutputStage* stage, const char* recipe_path);
