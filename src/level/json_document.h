// JSON reading for recipes and level files (cJSON), with the byte-order
// mark skip, the strict end-of-document rule and a bound on the number of
// values, and the owner of a parsed tree. Callers: the recipe build and the
// level packager.
#pragma once
#include <cstddef>
#include <memory>

// The most values a document may hold. The largest legitimate recipe holds
// under 300 (32 materials of at most 8 values, the sky's 3, the root's 4)
// and a level file's texture lists about 120 (69 DDS paths in 35 texture
// objects); level files may carry keys of their own that travel in the
// archive, so the bound leaves room for those. cJSON spends about 100 bytes
// per value, so a tree at the bound costs under 7 MiB besides its strings,
// while a 32 MiB file of tiny values would otherwise cost over a gigabyte.
constexpr size_t kMaxJsonValues = 65536;

struct cJSON;

struct JsonTreeDeleter {
    void operator()(cJSON* root) const;
};

// A parsed JSON tree, deleted with cJSON_Delete at the end of its scope.
using JsonTree = std::unique_ptr<cJSON, JsonTreeDeleter>;

// bytes must be NUL-terminated at bytes[size] (as read_whole_file gives).
// Returns the tree, or null on a syntax error and, before any tree is
// built, for a document that may hold more than kMaxJsonValues values.
JsonTree parse_json_document(const char* bytes, size_t size);
