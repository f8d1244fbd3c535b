// Placeholder until this unit is implemented: fails loudly, never pretends to succeed.
#include "driver/stage.h"

bool create_output_stage(OutputStage*, const char* folder) { return print_error("Cannot create temporary directory", folder); }
const char* stage_output_path(OutputStage*, const char*) { return nullptr; }
bool publish_output_stage(OutputStage*, bool) { return false; }
