// The build command: reads a JSON recipe and cooks its materials and sky
// into one level folder through the run's OutputStage. The reader below is
// shared with the planner, which reads the same recipes with the same checks
// and the same error lines but records the cooks instead of running them.
#pragma once

#include "common/paths.h"
#include "material/material_cook.h"

struct WorkerPool;
struct OutputStage;
struct cJSON;

constexpr int kMaxRecipeMaterials = 32;

// A recipe being read: the parsed tree, the recipe folder, and what the
// checks across entries remember. Entries are read one at a time, so a
// caller can act on each (cook it, record it) before the next is checked.
struct RecipeReader {
    cJSON* root;                 // owned; close_recipe deletes it
    const cJSON* next_material;  // the entry read_recipe_material reads next; null after the last
    const cJSON* sky;            // the sky object, or null
    char recipe_folder[kPathCapacity];
    const char* names[kMaxRecipeMaterials];  // point into the tree
    int name_count;
    char sources[5][kPathCapacity];  // joined source paths of the entry read last
};

// The sky of a recipe; both strings live as long as the reader and the
// panorama path until the next read.
struct RecipeSky {
    const char* name;
    const char* panorama;
};

// Reads and parses the recipe file into the reader. False after the one
// line "Cannot read recipe" when the file cannot be read; a syntax error
// passes here and fails in check_recipe_root.
bool read_recipe_file(RecipeReader* reader, const char* recipe_path);

// Checks the root object (fields, version, material count) and finds the
// recipe folder. False after the checks' own lines, if any.
bool check_recipe_root(RecipeReader* reader, const char* recipe_path);

// Checks the next material entry into spec (paths joined to the recipe
// folder, valid until the next read). False after the checks' own lines.
bool read_recipe_material(RecipeReader* reader, MaterialSpec* spec);

// Checks the sky object into sky. False after the checks' own lines.
bool read_recipe_sky(RecipeReader* reader, RecipeSky* sky);

// Deletes the parsed tree.
void close_recipe(RecipeReader* reader);

bool cook_recipe(WorkerPool* pool, OutputStage* stage, const char* recipe_path);
