// Placeholder until this unit is implemented: fails loudly, never pretends to succeed.
#include "level/recipe.h"
#include "driver/paths.h"

bool cook_recipe(WorkerPool*, OutputStage*, const char* recipe_path) { return print_error("Could not build recipe", recipe_path); }
