// Placeholder until this unit is implemented: fails loudly, never pretends to succeed.
#include "level/package.h"
#include "driver/paths.h"

bool package_level(OutputStage*, const char* level_path, const char*) { return print_error("Cannot package level", level_path); }
