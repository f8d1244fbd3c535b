// Placeholder until this unit is implemented: fails loudly, never pretends to succeed.
#include "sky/sky_cook.h"
#include "driver/paths.h"

bool cook_sky(WorkerPool*, OutputStage*, const char* name, const char*, bool) { return print_error("Sky cook failed", name); }
