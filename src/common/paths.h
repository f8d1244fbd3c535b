// Path, file and error-line services shared by every command: the error
// line, the asset-name rule, relative-path safety, joining and splitting,
// folder creation, opening inputs once, and whole-file reading with a size
// cap.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/files.h"

constexpr size_t kPathCapacity = 4096;  // path buffers hold at most 4095 characters

// Writes "message: value\n" (or "message\n" when value is "") to stderr; returns false.
bool print_error(const char* message, const char* value);

// 1..64 bytes of [A-Za-z0-9_-]; otherwise prints the asset-name line and returns false.
bool is_valid_asset_name(const char* name);

// Lexical rule for slash-separated relative paths from outside; silent.
bool is_safe_relative_path(const char* rel);

// out = a + "/" + b; false when it would not fit in 4095 characters.
bool join_path(char out[kPathCapacity], const char* a, const char* b);

// Joins base and a safe relative path and checks every folder on the way;
// prints "Invalid relative path", "Unsafe directory" or "Unsafe file" on failure.
bool join_safe_relative(char out[kPathCapacity], const char* base, const char* rel);

// Splits off the last component: parent into the buffer, *last points into path.
bool split_parent(const char* path, char parent[kPathCapacity], const char** last);

// Creates the folder and its missing parents; true when it exists afterwards.
bool make_directories(const char* path);

// Reads a whole file of at most cap bytes (inclusive) into a malloc'ed buffer
// followed by one NUL; the caller frees it. Null on any failure, and for
// anything but a regular file (which is never read from, so a FIFO cannot
// block); silent.
char* read_whole_file(const char* path, uint64_t cap, size_t* size);

// read_whole_file of a file opened already, from its start.
char* read_whole_handle(FileHandle file, uint64_t cap, size_t* size);

// Opens an input the operator named (links followed, as for any argument)
// for reading, once, without blocking. A FIFO, device or socket is refused
// with "Unsafe file" and the path; the other failures are silent, for the
// caller's own line.
OpenStatus open_input_file(const char* path, OwnedHandle* file);

// Opens the input rel (checked with join_safe_relative before) beneath the
// folder handle, refusing a link at any component; shown is the joined path
// that "Unsafe file" prints.
OpenStatus open_input_beneath(FileHandle folder, const char* rel, const char* shown, OwnedHandle* file);

// ASCII case-insensitive equality.
bool equals_ignore_case(const char* a, const char* b);
