// File-system primitives of the host operating system (files.cpp for Linux,
// files_windows.cpp for Windows).
//
// Two families. The path calls (path_kind, create_directory, ...) act on a
// path as a whole; the path services use them for the checks and messages
// the commands print, and for the folders the operator names. The handle
// calls act on a folder opened once: every later step names an entry
// relative to that handle, so swapping a folder or planting a link after a
// check cannot redirect a read or a write. A relative path given to a
// handle call is made of plain components ("textures/rock.dds": no empty,
// "." or ".." component, no leading "/"), and no component may be a link.
//
// A FileHandle is a file descriptor on Linux (close-on-exec; folders are
// held as O_PATH descriptors, which need no read permission). On Windows it
// is a HANDLE held as an integer, kNoHandle being INVALID_HANDLE_VALUE;
// every file and folder is opened sharing read, write and delete, as a
// descriptor does not stop others from renaming or deleting its file, and
// entries are opened as reparse points (the Windows form of a link) so that
// one is refused instead of followed. On Windows the entries renamed,
// linked or exchanged by the handle calls must be single components.
// Callers: the path services, the output stage and the input loaders.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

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

// ---- Handles ----

#ifdef _WIN32
using FileHandle = intptr_t;
#else
using FileHandle = int;
#endif
constexpr FileHandle kNoHandle = -1;

// Closes a handle; kNoHandle is ignored.
void close_handle(FileHandle handle);

// Owns one handle and closes it at the end of its scope.
class OwnedHandle {
public:
    OwnedHandle() = default;
    explicit OwnedHandle(FileHandle handle) : handle_(handle) {}
    OwnedHandle(OwnedHandle&& other) noexcept : handle_(other.release()) {}
    OwnedHandle& operator=(OwnedHandle&& other) noexcept
    {
        reset(other.release());
        return *this;
    }
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;
    ~OwnedHandle() { close_handle(handle_); }

    FileHandle get() const { return handle_; }
    explicit operator bool() const { return handle_ != kNoHandle; }
    // Gives the handle up without closing it.
    FileHandle release()
    {
        const FileHandle handle = handle_;
        handle_ = kNoHandle;
        return handle;
    }
    // Closes the held handle and holds another one.
    void reset(FileHandle handle = kNoHandle)
    {
        if (handle != handle_) close_handle(handle_);
        handle_ = handle;
    }

private:
    FileHandle handle_ = kNoHandle;
};

// Where an entry lives: two handles name the same file or folder exactly
// when their identities are equal.
struct FileIdentity {
    uint64_t device;
    uint64_t inode;
};

// Opens an existing folder by a path the operator gave. Links in earlier
// components are followed (they are the operator's own folders); the last
// component is followed only when follow_last_link is true. kNoHandle when
// the path is not a folder.
FileHandle open_folder(const char* path, bool follow_last_link);

// Opens the folder rel beneath folder, refusing a link at any component:
// openat2 with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS where the kernel has
// it, else a walk of one openat(O_NOFOLLOW) per component (Windows: a walk
// of one NtCreateFile per component, relative to the folder before it, each
// opened as a reparse point and refused when it is one). kNoHandle when a
// component is missing, a link or not a folder.
FileHandle open_folder_beneath(FileHandle folder, const char* rel);

// Like open_folder_beneath, but creates each missing component on the way
// (mode 0777 minus the umask), one component at a time.
FileHandle make_folders_beneath(FileHandle folder, const char* rel);

// Creates the folder name (one component) inside folder, with mode 0700 when
// private_to_user, else 0777, minus the umask (Windows: private_to_user
// gives an access list that lets only this user and the system account
// in, and passes the parent's permissions for new files on to the files
// made inside). 0 on success, else the errno value (EEXIST when anything
// already has the name; a link there is never followed).
int create_folder_at(FileHandle folder, const char* name, bool private_to_user);

// True when the open folder belongs to this process's user and grants
// nothing to anyone else, as one this run created with mode 0700 does
// (Windows: owned by the user, and its access list grants the folder to
// nobody but the user and the system account).
bool is_private_folder(FileHandle folder);

// The kind of the entry name (one component) inside folder; a link is
// Unsafe, never followed.
PathKind kind_at(FileHandle folder, const char* name);

// The kind of the open file or folder itself.
PathKind handle_kind(FileHandle handle);

// The identity of an open file or folder; false when it cannot be had.
bool handle_identity(FileHandle handle, FileIdentity* identity);

// The identity of the entry name inside folder, not following a link.
bool entry_identity(FileHandle folder, const char* name, FileIdentity* identity);

// Creates the new file name (one component) inside folder and opens it for
// writing (mode 0666 minus the umask). Fails when anything, a link
// included, already has the name: kNoHandle.
FileHandle create_file_at(FileHandle folder, const char* name);

// Deletes the file name inside folder (never a folder); false on failure.
bool delete_file_at(FileHandle folder, const char* name);

// Removes the empty folder name inside folder; false on failure.
bool remove_folder_at(FileHandle folder, const char* name);

// rename_no_replace between two entries named relative to their folders.
bool rename_no_replace_at(FileHandle from_folder, const char* from, FileHandle to_folder, const char* to);

// exchange_files between two entries named relative to their folders.
ExchangeResult exchange_at(FileHandle a_folder, const char* a, FileHandle b_folder, const char* b);

// What opening an input found.
enum class OpenStatus {
    Opened,  // a regular file or a folder; reading a folder fails later like any unreadable file
    Absent,  // nothing has the name (ENOENT, ENOTDIR)
    Failed,  // it exists but could not be opened: no permission, a link in the way, ...
    Unsafe,  // a FIFO, device or socket: refused without reading
};

// Opens an input for reading by a path the operator gave (links followed,
// as for any argument of a program). Never blocks and never reads from
// anything but a regular file: what is no file or folder is refused before
// it is opened and, should it be swapped in before the open, after it
// (opened with O_NONBLOCK, then checked with fstat; Windows: device names
// and the \\.\ namespace refused, then GetFileType must be FILE_TYPE_DISK).
OpenStatus open_for_reading(const char* path, FileHandle* handle);

// The same for the file rel beneath folder, refusing a link at any
// component like open_folder_beneath.
OpenStatus open_for_reading_beneath(FileHandle folder, const char* rel, FileHandle* handle);

// Reads up to size bytes at offset; the number read (0 at the end), or -1.
int64_t read_at(FileHandle handle, void* data, size_t size, uint64_t offset);

// The size of an open file in bytes; false when it cannot be had.
bool handle_size(FileHandle handle, uint64_t* size);

// Writes all size bytes at the current position; false on any failure.
bool write_all(FileHandle handle, const void* data, size_t size);

// Moves the current position like lseek (whence SEEK_SET, SEEK_CUR or
// SEEK_END); the new position, or -1.
int64_t seek_handle(FileHandle handle, int64_t offset, int whence);

// Cuts the file to size bytes; false on failure.
bool truncate_handle(FileHandle handle, uint64_t size);

// A C stream on a duplicate of the handle ("rb" or "wb"; nothing is
// truncated), so the handle stays the caller's; null on failure.
FILE* open_stream(FileHandle handle, const char* mode);
