// Placeholder until this unit is implemented: fails loudly, never pretends to succeed.
#include "level/json_document.h"

cJSON* parse_json_document(const char*, size_t) { return nullptr; }
