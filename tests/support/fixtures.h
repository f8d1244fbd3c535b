// Scratch folders and whole files for the tests, tools and benchmarks:
// fresh temporary folders, whole-file reading and writing, folder listings,
// the path of the reference data kept in tests/data, and hexadecimal bytes
// for messages.
// The fixture writers (PNG, OpenEXR, Radiance HDR, material samples) have
// headers of their own.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A fresh empty folder under the system temp folder; removed by the caller
// with remove_tree when done.
std::string make_scratch_folder(const char* tag);
void remove_tree(const std::string& path);

// The whole file as raw bytes; false when it cannot be opened or read.
bool read_file(const std::string& path, std::string* bytes);
bool read_file(const std::string& path, std::vector<uint8_t>* bytes);
// The whole file, or "" when it cannot be read.
std::string read_file(const std::string& path);
// The whole file, or nothing when it cannot be read.
std::vector<uint8_t> read_file_bytes(const std::string& path);

// Creates or replaces the file with exactly these bytes; false on any failure.
bool write_file(const std::string& path, const std::string& bytes);
bool write_file(const std::string& path, const std::vector<uint8_t>& bytes);

// Names of the entries directly inside a folder ("." and ".." left out),
// sorted; nothing when it cannot be read.
std::vector<std::string> folder_entries(const std::string& folder);

// Path of a file of the repository's reference data, relative to
// tests/data (for example "vectors/bc7.bin").
std::string test_data_path(const std::string& relative);

// Every entry below folder, sorted, as "name/" for folders, "name -> target"
// for links (never followed) and "name SIZE HASH" for files, so two
// snapshots are equal only when nothing inside changed. Linux only.
std::vector<std::string> tree_snapshot(const std::string& folder);

// size bytes of a fixed pseudo-random pattern chosen by seed.
std::string patterned_bytes(size_t size, uint32_t seed);

// Lower-case hexadecimal digits of count bytes, for failure messages.
std::string hex_bytes(const unsigned char* bytes, size_t count);
