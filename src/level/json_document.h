// JSON reading for recipes and level files (cJSON), with the byte-order
// mark skip and the strict end-of-document rule.
#pragma once
#include <cstddef>

struct cJSON;

// bytes must be NUL-terminated at bytes[size] (as read_whole_file gives).
// Returns the tree (cJSON_Delete it) or null on a syntax error.
cJSON* parse_json_document(const char* bytes, size_t size);
