// Fixture writers for tests, tools and benchmarks: small PNG, OpenEXR and
// Radiance HDR files generated on the fly, and scratch folders.
#pragma once
#include <cstddef>
#include <string>

// A fresh empty folder under the system temp folder; removed by the caller
// with remove_tree when done.
std::string make_scratch_folder(const char* tag);
void remove_tree(const std::string& path);

// Lower-case hexadecimal digits of count bytes, for failure messages.
std::string hex_bytes(const unsigned char* bytes, size_t count);
