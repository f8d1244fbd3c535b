// Linux implementation of the file-system primitives.
//
// Folders are held as O_PATH descriptors and inputs are opened beneath them
// with openat2 (RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS), which resolves the
// whole relative path in the kernel and fails on any link or escape. Debian
// 12's C library has no wrapper for it, so it is called through syscall();
// where the kernel (before 5.6) or a sandbox's system call filter does not
// have it, the same rule is kept by a walk that opens one component at a
// time with O_NOFOLLOW, each relative to the folder opened before it.
#include "platform/files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif
#ifndef RENAME_EXCHANGE
#define RENAME_EXCHANGE (1 << 1)
#endif

PathKind path_kind(const char* path)
{
    struct stat st;
    if (lstat(path, &st) != 0) {
        return (errno == ENOENT || errno == ENOTDIR) ? PathKind::Absent : PathKind::Unsafe;
    }
    if (S_ISREG(st.st_mode)) return PathKind::File;
    if (S_ISDIR(st.st_mode)) return PathKind::Directory;
    return PathKind::Unsafe;
}

int create_directory(const char* path)
{
    return mkdir(path, 0777) == 0 ? 0 : errno;
}

bool remove_directory(const char* path)
{
    return rmdir(path) == 0;
}

bool delete_file(const char* path)
{
    return unlink(path) == 0;
}

bool rename_no_replace(const char* from, const char* to)
{
#ifdef SYS_renameat2
    if (syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return false;
#endif
    // The file system cannot rename without replacing: link the new name
    // (which fails when it exists), then drop the old one.
    if (link(from, to) != 0) return false;
    if (unlink(from) != 0) {
        unlink(to);
        return false;
    }
    return true;
}

ExchangeResult exchange_files(const char* a, const char* b)
{
#ifdef SYS_renameat2
    if (syscall(SYS_renameat2, AT_FDCWD, a, AT_FDCWD, b, RENAME_EXCHANGE) == 0) return ExchangeResult::Exchanged;
    // EINVAL: the file system does not know the flag; ENOSYS: the kernel has no renameat2.
    if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) return ExchangeResult::Unsupported;
    return ExchangeResult::Failed;
#else
    return ExchangeResult::Unsupported;
#endif
}

int process_id()
{
    return static_cast<int>(getpid());
}

// ---- Handles ----

namespace {

constexpr size_t kRelativeCapacity = 4096;

// openat2 retries a lookup that raced a rename elsewhere (EAGAIN) a few
// times before the walk takes over, which cannot be raced that way.
constexpr int kOpenat2Attempts = 4;

// A relative path's components, split in place in a copy of it.
struct Components {
    char text[kRelativeCapacity];
    const char* names[kRelativeCapacity / 2 + 1];
    size_t count;
};

// Splits rel at "/"; false (errno EINVAL) for an empty, "." or ".."
// component, a leading "/" or an empty path, ENAMETOOLONG when too long.
bool split_components(const char* rel, Components* parts)
{
    const size_t length = std::strlen(rel);
    if (length >= kRelativeCapacity) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::memcpy(parts->text, rel, length + 1);
    parts->count = 0;
    size_t start = 0;
    for (size_t i = 0; i <= length; ++i) {
        if (i < length && parts->text[i] != '/') continue;
        parts->text[i] = '\0';
        const char* name = parts->text + start;
        if (name[0] == '\0' || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
            errno = EINVAL;
            return false;
        }
        parts->names[parts->count++] = name;
        start = i + 1;
    }
    return true;
}

// Opens rel beneath folder one component at a time: each folder on the way
// with O_PATH | O_DIRECTORY | O_NOFOLLOW (a link there is not a folder and
// fails), optionally created first, and the last component with flags plus
// O_NOFOLLOW. -1 with errno on failure.
int walk_beneath(int folder, const char* rel, int flags, mode_t mode, bool create_folders)
{
    static_assert(sizeof(Components) < 8 * kRelativeCapacity, "the walk keeps its components on the stack");
    Components parts;
    if (!split_components(rel, &parts)) return -1;
    int current = folder;
    for (size_t i = 0; i < parts.count; ++i) {
        const bool last = i + 1 == parts.count;
        if (create_folders && mkdirat(current, parts.names[i], 0777) != 0 && errno != EEXIST) {
            if (current != folder) close(current);
            return -1;
        }
        const int next = last ? openat(current, parts.names[i], flags | O_NOFOLLOW | O_CLOEXEC, mode)
                              : openat(current, parts.names[i], O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int error = errno;
        if (current != folder) close(current);
        if (next < 0) {
            errno = error;
            return -1;
        }
        current = next;
    }
    return current;
}

// Opens rel beneath folder with no link at any component and no way out of
// folder: openat2 where the kernel has it, the walk where it has not.
int open_beneath(int folder, const char* rel, int flags)
{
    Components parts;
    if (!split_components(rel, &parts)) return -1;
#ifdef SYS_openat2
    open_how how{};
    how.flags = static_cast<uint64_t>(flags | O_NOFOLLOW | O_CLOEXEC);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    for (int attempt = 0; attempt < kOpenat2Attempts; ++attempt) {
        const long fd = syscall(SYS_openat2, folder, rel, &how, sizeof how);
        if (fd >= 0) return static_cast<int>(fd);
        // ENOSYS: a kernel before 5.6; EPERM: a sandbox's filter refusing a
        // call it does not know. The walk gives the true answer then.
        if (errno == ENOSYS || errno == EPERM) break;
        if (errno != EAGAIN) return -1;
    }
#endif
    return walk_beneath(folder, rel, flags, 0, false);
}

PathKind kind_of_mode(mode_t mode)
{
    if (S_ISREG(mode)) return PathKind::File;
    if (S_ISDIR(mode)) return PathKind::Directory;
    return PathKind::Unsafe;
}

// Regular files and folders may be opened; anything else is not even
// opened when a look beforehand shows it.
bool may_open(int status, const struct stat& st)
{
    return status != 0 || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode);
}

// Checks what an input open gave: a FIFO, device or socket swapped in after
// the look is closed unread. A file is switched back to blocking reads.
OpenStatus finish_input_open(int fd, FileHandle* handle)
{
    if (fd < 0) return (errno == ENOENT || errno == ENOTDIR) ? OpenStatus::Absent : OpenStatus::Failed;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        close(fd);
        return OpenStatus::Failed;
    }
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        close(fd);
        return OpenStatus::Unsafe;
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags != -1) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    *handle = fd;
    return OpenStatus::Opened;
}

constexpr int kInputFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY;

}  // namespace

void close_handle(FileHandle handle)
{
    if (handle != kNoHandle) close(handle);
}

FileHandle open_folder(const char* path, bool follow_last_link)
{
    const int fd = open(path, O_PATH | O_DIRECTORY | O_CLOEXEC | (follow_last_link ? 0 : O_NOFOLLOW));
    return fd < 0 ? kNoHandle : fd;
}

FileHandle open_folder_beneath(FileHandle folder, const char* rel)
{
    const int fd = open_beneath(folder, rel, O_PATH | O_DIRECTORY);
    return fd < 0 ? kNoHandle : fd;
}

FileHandle make_folders_beneath(FileHandle folder, const char* rel)
{
    const int fd = walk_beneath(folder, rel, O_PATH | O_DIRECTORY, 0, true);
    return fd < 0 ? kNoHandle : fd;
}

int create_folder_at(FileHandle folder, const char* name, bool private_to_user)
{
    return mkdirat(folder, name, private_to_user ? 0700 : 0777) == 0 ? 0 : errno;
}

bool is_private_folder(FileHandle folder)
{
    struct stat st;
    return fstat(folder, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

PathKind kind_at(FileHandle folder, const char* name)
{
    struct stat st;
    if (fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return (errno == ENOENT || errno == ENOTDIR) ? PathKind::Absent : PathKind::Unsafe;
    }
    return kind_of_mode(st.st_mode);
}

PathKind handle_kind(FileHandle handle)
{
    struct stat st;
    if (fstat(handle, &st) != 0) return PathKind::Unsafe;
    return kind_of_mode(st.st_mode);
}

bool handle_identity(FileHandle handle, FileIdentity* identity)
{
    struct stat st;
    if (fstat(handle, &st) != 0) return false;
    *identity = FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    return true;
}

bool entry_identity(FileHandle folder, const char* name, FileIdentity* identity)
{
    struct stat st;
    if (fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    *identity = FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    return true;
}

FileHandle create_file_at(FileHandle folder, const char* name)
{
    const int fd = openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
    return fd < 0 ? kNoHandle : fd;
}

bool delete_file_at(FileHandle folder, const char* name)
{
    return unlinkat(folder, name, 0) == 0;
}

bool remove_folder_at(FileHandle folder, const char* name)
{
    return unlinkat(folder, name, AT_REMOVEDIR) == 0;
}

bool rename_no_replace_at(FileHandle from_folder, const char* from, FileHandle to_folder, const char* to)
{
#ifdef SYS_renameat2
    if (syscall(SYS_renameat2, from_folder, from, to_folder, to, RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return false;
#endif
    if (linkat(from_folder, from, to_folder, to, 0) != 0) return false;
    if (unlinkat(from_folder, from, 0) != 0) {
        unlinkat(to_folder, to, 0);
        return false;
    }
    return true;
}

ExchangeResult exchange_at(FileHandle a_folder, const char* a, FileHandle b_folder, const char* b)
{
#ifdef SYS_renameat2
    if (syscall(SYS_renameat2, a_folder, a, b_folder, b, RENAME_EXCHANGE) == 0) return ExchangeResult::Exchanged;
    if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) return ExchangeResult::Unsupported;
    return ExchangeResult::Failed;
#else
    return ExchangeResult::Unsupported;
#endif
}

OpenStatus open_for_reading(const char* path, FileHandle* handle)
{
    struct stat st;
    if (!may_open(stat(path, &st), st)) return OpenStatus::Unsafe;
    return finish_input_open(open(path, kInputFlags | O_CLOEXEC), handle);
}

OpenStatus open_for_reading_beneath(FileHandle folder, const char* rel, FileHandle* handle)
{
    struct stat st;
    if (!may_open(fstatat(folder, rel, &st, AT_SYMLINK_NOFOLLOW), st)) return OpenStatus::Unsafe;
    return finish_input_open(open_beneath(folder, rel, kInputFlags), handle);
}

int64_t read_at(FileHandle handle, void* data, size_t size, uint64_t offset)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t got =
            pread(handle, static_cast<char*>(data) + done, size - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return -1;
        if (got == 0) break;
        done += static_cast<size_t>(got);
    }
    return static_cast<int64_t>(done);
}

bool handle_size(FileHandle handle, uint64_t* size)
{
    struct stat st;
    if (fstat(handle, &st) != 0 || st.st_size < 0) return false;
    *size = static_cast<uint64_t>(st.st_size);
    return true;
}

bool write_all(FileHandle handle, const void* data, size_t size)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t wrote = write(handle, static_cast<const char*>(data) + done, size - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return false;
        done += static_cast<size_t>(wrote);
    }
    return true;
}

int64_t seek_handle(FileHandle handle, int64_t offset, int whence)
{
    return static_cast<int64_t>(lseek(handle, static_cast<off_t>(offset), whence));
}

bool truncate_handle(FileHandle handle, uint64_t size)
{
    return ftruncate(handle, static_cast<off_t>(size)) == 0;
}

FILE* open_stream(FileHandle handle, const char* mode)
{
    const int copy = fcntl(handle, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return nullptr;
    FILE* stream = fdopen(copy, mode);
    if (stream == nullptr) close(copy);
    return stream;
}
