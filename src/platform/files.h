// File-system primitives of the host operating system (files.cpp for Linux,
// files_windows.cpp for Windows): the path classification that never follows
// a final link, folder creation, the rename that never replaces its target,
// the exchange of two paths, deletion and the process id.
// Callers: the path services and the output stage.
#pragma once

enum class PathKind { Absent = 0, File = 1, Directory = 2, Unsafe = 3 };

// Classifies a path without following a final link (lstat on Linux,
// GetFileAttributesA on Windows): links, reparse points, devices, FIFOs,
// sockets and any query failure other than the path not existing are Unsafe.
PathKind path_kind(const char* path);

// Creates one folder. Returns 0 on success, else the errno value (EEXIST when
// something already stands there).
int create_directory(const char* path);

// Removes an empty folder; false on failure.
bool remove_directory(const char* path);

// Deletes a file; false on failure.
bool delete_file(const char* path);

// Moves a file; fails when the target exists (Linux: renameat2
// RENAME_NOREPLACE, or link + unlink where the file system does not support
// it; Windows: MoveFileExA without MOVEFILE_REPLACE_EXISTING).
bool rename_no_replace(const char* from, const char* to);

enum class ExchangeResult { Exchanged, Unsupported, Failed };

// Swaps the files at two existing paths. Linux: one step (renameat2
// RENAME_EXCHANGE), so neither name is ever missing, not even when the
// process dies halfway. Windows: a hard link and a replacing rename, so b
// always holds one whole file or the other while a is briefly missing.
// Unsupported where the kernel or the file system has no exchange (no hard
// links on Windows); nothing has moved then, nor after Failed.
ExchangeResult exchange_files(const char* a, const char* b);

// The process id, for the staging folder name.
int process_id();
