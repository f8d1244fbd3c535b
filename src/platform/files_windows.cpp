// Windows implementation of the file-system primitives, with the narrow
// (ANSI code page) Win32 calls.
//
// Windows has no call that swaps two names in one step. exchange_files gets
// the same guarantee for the path that matters, the second one (the stage
// passes the final path there): a hard link keeps the second file's data
// under a spare name, a rename that replaces its target atomically puts the
// first file in place of the second, and the spare name takes the first
// path. The second path holds one whole file or the other at every moment;
// only the first path (a name in the staging folder) is briefly missing.
// Volumes without hard links (FAT, exFAT, some network shares) answer
// Unsupported, as a Linux file system without RENAME_EXCHANGE does.
#include "platform/files.h"

#include <cerrno>
#include <cstring>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace {

// The names Windows maps to devices in every folder, with or without an
// extension: CON, PRN, AUX, NUL, COM0-9, LPT0-9, CONIN$ and CONOUT$.
bool is_device_name(const char* path)
{
    const char* last = path;
    for (const char* c = path; *c; ++c) {
        if (*c == '/' || *c == '\\' || *c == ':') last = c + 1;
    }
    size_t stem = 0;
    while (last[stem] && last[stem] != '.' && last[stem] != ' ' && last[stem] != ':') ++stem;
    char upper[8] = {};
    if (stem < 3 || stem > 7) return false;
    for (size_t i = 0; i < stem; ++i) {
        const char c = last[i];
        upper[i] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    if (stem == 3) {
        return std::strcmp(upper, "CON") == 0 || std::strcmp(upper, "PRN") == 0 || std::strcmp(upper, "AUX") == 0 ||
               std::strcmp(upper, "NUL") == 0;
    }
    if (stem == 4) {
        return (std::strncmp(upper, "COM", 3) == 0 || std::strncmp(upper, "LPT", 3) == 0) && upper[3] >= '0' &&
               upper[3] <= '9';
    }
    return std::strcmp(upper, "CONIN$") == 0 || std::strcmp(upper, "CONOUT$") == 0;
}

// Hard links are missing on the volume (or too many exist already).
bool is_link_unsupported(DWORD error)
{
    return error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_PARAMETER ||
           error == ERROR_TOO_MANY_LINKS;
}

}  // namespace

PathKind path_kind(const char* path)
{
    const DWORD attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        return (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) ? PathKind::Absent : PathKind::Unsafe;
    }
    if (attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) return PathKind::Unsafe;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return PathKind::Directory;
    // The attribute query answers for a device name as for an ordinary file.
    return is_device_name(path) ? PathKind::Unsafe : PathKind::File;
}

int create_directory(const char* path)
{
    if (CreateDirectoryA(path, nullptr)) return 0;
    switch (GetLastError()) {
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS: return EEXIST;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_FILE_NOT_FOUND: return ENOENT;
    case ERROR_ACCESS_DENIED: return EACCES;
    case ERROR_DISK_FULL: return ENOSPC;
    default: return EIO;
    }
}

bool remove_directory(const char* path)
{
    return RemoveDirectoryA(path) != 0;
}

bool delete_file(const char* path)
{
    return DeleteFileA(path) != 0;
}

bool rename_no_replace(const char* from, const char* to)
{
    // Without MOVEFILE_REPLACE_EXISTING the move fails when the target
    // exists; without MOVEFILE_COPY_ALLOWED it never copies across volumes.
    return MoveFileExA(from, to, MOVEFILE_WRITE_THROUGH) != 0;
}

ExchangeResult exchange_files(const char* a, const char* b)
{
    char spare[4096];
    const size_t length = std::strlen(a);
    if (length + sizeof ".swap" > sizeof spare) return ExchangeResult::Failed;
    std::memcpy(spare, a, length);
    std::memcpy(spare + length, ".swap", sizeof ".swap");

    if (!CreateHardLinkA(spare, b, nullptr)) {
        return is_link_unsupported(GetLastError()) ? ExchangeResult::Unsupported : ExchangeResult::Failed;
    }
    if (!MoveFileExA(a, b, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        DeleteFileA(spare);
        return ExchangeResult::Failed;
    }
    if (MoveFileExA(spare, a, MOVEFILE_WRITE_THROUGH)) return ExchangeResult::Exchanged;
    // Put everything back as it was: a's data under a again, b's under b.
    if (CreateHardLinkA(a, b, nullptr)) MoveFileExA(spare, b, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    return ExchangeResult::Failed;
}

int process_id()
{
    return static_cast<int>(GetCurrentProcessId());
}
