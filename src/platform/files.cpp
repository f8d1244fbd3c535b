// Linux implementation of the file-system primitives.
#include "platform/files.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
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
