// JSON reading for recipes and level files (cJSON), with the byte-order
// mark skip and the strict end-of-document rule, and the owner of a parsed
// tree. Callers: the recipe build and the level packager.
#pragma once
#include <cstddef>
#include <memory>

struct cJSON;

struct JsonTreeDeleter {
    void operator()(cJSON* root) const;
};

// A parsed JSON tree, deleted with cJSON_Delete at the end of its scope.
using JsonTree = std::unique_ptr<cJSON, JsonTreeDeleter>;

// bytes must be NUL-terminated at bytes[size] (as read_whole_file gives).
// Returns the tree, or null on a syntax error.
JsonTree parse_json_document(const char* bytes, size_t size);
