// Placeholder until this unit is implemented: fails loudly, never pretends to succeed.
#include "sky/panorama.h"
#include "driver/paths.h"

bool check_panorama_size(int64_t, int64_t) { return false; }
bool load_panorama(const char* path, Panorama*) { return print_error("Cannot read panorama", path); }
