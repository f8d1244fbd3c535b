// File-system primitives of the host operating system (Linux): the path
// classification that never follows a final link, folder creation, the
// rename that never replaces its target, the atomic exchange of two paths,
// deletion and the process id.
// Callers: the path services and the output stage of the driver.
#pragma once

enum class PathKind { Absent = 0, File = 1, Directory = 2, Unsafe = 3 };

// Classifies a path with lstat: links, devices, FIFOs, sockets and any query
// failure other than ENOENT/ENOTDIR are Unsafe.
PathKind path_kind(const char* path);

// Creates one folder. Returns 0 on success, else the errno value (EEXIST when
// something already stands there).
int create_directory(const char* path);

// Removes an empty folder; false on failure.
bool remove_directory(const char* path);

// Deletes a file; false on failure.
bool delete_file(const char* path);

// Moves a file; fails when the target exists (renameat2 RENAME_NOREPLACE, or
// link + unlink where the file system does not support it).
bool rename_no_replace(const char* from, const char* to);

enum class ExchangeResult { Exchanged, Unsupported, Failed };

// Swaps the entries at two existing paths in one step (renameat2
// RENAME_EXCHANGE), so neither name is ever missing, not even when the
// process dies halfway. Unsupported where the kernel or the file system has
// no exchange; nothing has moved then, nor after Failed.
ExchangeResult exchange_files(const char* a, const char* b);

// The process id, for the staging folder name.
int process_id();
