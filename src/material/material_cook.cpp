// Placeholder until this unit is implemented: fails loudly, never pretends to succeed.
#include "material/material_cook.h"
#include "driver/paths.h"

bool cook_material(WorkerPool*, OutputStage*, const MaterialSpec& spec, bool) { return print_error("Material cook failed", spec.name); }
