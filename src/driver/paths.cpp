// Placeholder until this unit is implemented: fails loudly, never pretends to succeed.
#include "driver/paths.h"
#include <cstdio>

// The result is always false, so a caller can report and fail in one return statement, as
// is_valid_asset_name and join_safe_relative do.
bool print_error(const char* message, const char* value)
{
    // value must not be null, because its first character is read; an empty one drops the
    // separator too, so "Invalid relative path" with "" prints without a trailing colon.
    std::fprintf(stderr, "%s%s%s\n", message, value[0] ? ": " : "", value);
    return false;
}
bool is_valid_asset_name(const char*) { return print_error("Asset names must be 1..64 ASCII letters, digits, underscores or hyphens", ""); }
bool is_safe_relative_path(const char*) { return false; }
bool join_path(char*, const char*, const char*) { return false; }
bool join_safe_relative(char*, const char*, const char* rel) { return print_error("Invalid relative path", rel); }
bool split_parent(const char*, char*, const char**) { return false; }
bool make_directories(const char*) { return false; }
char* read_whole_file(const char*, uint64_t, size_t*) { return nullptr; }
bool equals_ignore_case(const char*, const char*) { return false; }
