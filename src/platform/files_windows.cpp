// Windows implementation of the file-system primitives: the path calls with
// the narrow (ANSI code page) Win32 calls, the handle calls with the native
// ones (NtCreateFile, NtSetInformationFile) that name an entry relative to
// an open folder handle.
//
// Relative opens. NtCreateFile takes a folder handle as the root of the
// name it opens (OBJECT_ATTRIBUTES.RootDirectory), the native form of
// openat. Windows has no RESOLVE_NO_SYMLINKS, so a relative path is walked
// one component at a time, as the Linux layer's fallback walk does: each
// component opened relative to the folder opened before it, with
// FILE_OPEN_REPARSE_POINT, so that a symbolic link or junction there opens
// as itself and is refused instead of followed. Renames and hard links
// name their target relative to a folder handle too (RootDirectory of
// FILE_RENAME_INFORMATION and FILE_LINK_INFORMATION), on the handle of the
// entry that moves, so no step resolves a path from the top again.
//
// Special files. An NTFS folder holds no FIFOs or devices, and an entry a
// WSL process made as one is a reparse point, refused above. A path the
// operator gives can name a device (NUL, COM1, \\.\pipe\...), so the path
// open looks first and refuses device names and the device namespace, then
// checks that what it opened is a disk file (GetFileType) before anything
// reads from it. Opening a device does not block the way opening a FIFO
// does on Linux; only reading can, and nothing is read from one.
//
// Exchange. Windows has no call that swaps two names in one step.
// exchange_files and exchange_at get the same guarantee for the path that
// matters, the second one (the stage passes the final path there): a hard
// link keeps the second file's data under a spare name, a rename that
// replaces its target atomically puts the first file in place of the
// second, and the spare name takes the first path. The second path holds
// one whole file or the other at every moment; only the first path (a name
// in the staging folder) is briefly missing. Volumes without hard links
// (FAT, exFAT, some network shares) answer Unsupported, as a Linux file
// system without RENAME_EXCHANGE does.
//
// Private folders. A folder made private_to_user gets an explicit security
// descriptor: owned by this user, a protected access list that grants the
// folder itself to this user and to the system account alone (the system
// account, Windows' root, can open anything anyway), and, as inherit-only
// entries, the entries that the parent folder passes on to new files. A
// file made in the private folder so carries the permissions it would have
// had in the parent folder, and keeps them when it is renamed there, as a
// Linux file keeps its mode.
//
// Replacing. A replacing rename asks for POSIX semantics, as rename(2) has
// them, where Windows 10 (1809 on) has them; else the plain rename, which
// fails while another program holds the target open. Windows refuses to
// replace a read-only file either way.
#include "platform/files.h"

#include <cerrno>
#include <cstring>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <aclapi.h>
#include <fcntl.h>
#include <io.h>
#include <winternl.h>

namespace {

// Information classes and flags that mingw-w64's winternl.h leaves out.
constexpr FILE_INFORMATION_CLASS kFileDispositionInformationEx = static_cast<FILE_INFORMATION_CLASS>(64);
constexpr ULONG kDispositionDelete = 0x1;
constexpr ULONG kDispositionPosixSemantics = 0x2;
constexpr ULONG kDispositionIgnoreReadOnly = 0x10;
constexpr FILE_INFORMATION_CLASS kFileRenameInformationEx = static_cast<FILE_INFORMATION_CLASS>(65);
constexpr ULONG kRenameReplaceIfExists = 0x1;
constexpr ULONG kRenamePosixSemantics = 0x2;

// FILE_RENAME_INFORMATION with flags in place of ReplaceIfExists.
struct RenameInformationEx {
    ULONG Flags;
    HANDLE RootDirectory;
    ULONG FileNameLength;
    WCHAR FileName[1];
};

constexpr size_t kRelativeCapacity = 4096;
constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A folder handle: enough to open entries relative to it, list it, read its
// attributes and its security descriptor.
constexpr ACCESS_MASK kFolderAccess =
    FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE;
constexpr ACCESS_MASK kQueryAccess = FILE_READ_ATTRIBUTES | SYNCHRONIZE;
constexpr ACCESS_MASK kMoveAccess = DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;

HANDLE as_win32(FileHandle handle)
{
    return reinterpret_cast<HANDLE>(handle);
}

FileHandle as_file_handle(HANDLE handle)
{
    return reinterpret_cast<FileHandle>(handle);
}

// Closes a handle this file opened, keeping the error that made the caller give up.
void close_keeping_error(HANDLE handle)
{
    const DWORD error = GetLastError();
    CloseHandle(handle);
    SetLastError(error);
}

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

// \\.\ (or //./) opens the device namespace: pipes, drives, ports.
bool is_device_namespace(const char* path)
{
    const auto separator = [](char c) { return c == '/' || c == '\\'; };
    return separator(path[0]) && separator(path[1]) && path[2] == '.' && separator(path[3]);
}

// Hard links are missing on the volume (or too many exist already).
bool is_link_unsupported(DWORD error)
{
    return error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_PARAMETER ||
           error == ERROR_TOO_MANY_LINKS;
}

// The errno value closest to a Win32 error.
int errno_of(DWORD error)
{
    switch (error) {
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS: return EEXIST;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_FILE_NOT_FOUND: return ENOENT;
    case ERROR_DIRECTORY: return ENOTDIR;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION: return EACCES;
    case ERROR_DISK_FULL: return ENOSPC;
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_PARAMETER: return EINVAL;
    case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
    default: return EIO;
    }
}

// Sets the Win32 error of a native status; true when the status is success.
bool succeeded(NTSTATUS status)
{
    if (NT_SUCCESS(status)) return true;
    SetLastError(RtlNtStatusToDosError(status));
    return false;
}

// A single component in UTF-16, converted from the ANSI code page as the
// narrow Win32 calls convert. False (ERROR_INVALID_NAME) for an empty, "."
// or ".." name and for one holding a separator or a colon, which would
// reach another folder or a stream of the file.
struct WideName {
    WCHAR text[kRelativeCapacity];
    UNICODE_STRING string;
};

bool to_wide_name(const char* name, WideName* wide)
{
    const size_t length = std::strlen(name);
    bool valid =
        length > 0 && length < kRelativeCapacity && std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0;
    for (size_t i = 0; valid && i < length; ++i) valid = name[i] != '/' && name[i] != '\\' && name[i] != ':';
    const int count = valid ? MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, name, static_cast<int>(length),
                                                  wide->text, static_cast<int>(kRelativeCapacity - 1))
                            : 0;
    if (count <= 0) {
        SetLastError(ERROR_INVALID_NAME);
        return false;
    }
    wide->string.Buffer = wide->text;
    wide->string.Length = static_cast<USHORT>(count * sizeof(WCHAR));
    wide->string.MaximumLength = wide->string.Length;
    return true;
}

// Opens the entry name (one component) inside folder, never following a
// reparse point there. INVALID_HANDLE_VALUE with the Win32 error set.
HANDLE open_entry(HANDLE folder, const char* name, ACCESS_MASK access, ULONG disposition, ULONG options,
                  PSECURITY_DESCRIPTOR security = nullptr)
{
    WideName wide;
    if (!to_wide_name(name, &wide)) return INVALID_HANDLE_VALUE;
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &wide.string, OBJ_CASE_INSENSITIVE, folder, security);
    IO_STATUS_BLOCK io;
    HANDLE opened = INVALID_HANDLE_VALUE;
    const NTSTATUS status =
        NtCreateFile(&opened, access | SYNCHRONIZE, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL, kShareAll,
                     disposition, options | FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    return succeeded(status) ? opened : INVALID_HANDLE_VALUE;
}

// What an open handle holds: a disk file, a folder, or Unsafe (a reparse
// point, a device, a pipe, or a failed query).
PathKind kind_of(HANDLE handle)
{
    if (GetFileType(handle) != FILE_TYPE_DISK) return PathKind::Unsafe;
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info)) return PathKind::Unsafe;
    if (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) return PathKind::Unsafe;
    return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? PathKind::Directory : PathKind::File;
}

// Keeps handle when it holds what is wanted; otherwise closes it and gives
// INVALID_HANDLE_VALUE with ERROR_CANT_RESOLVE_FILENAME for a reparse point
// (the ELOOP of a link met with O_NOFOLLOW) or ERROR_DIRECTORY.
HANDLE keep_if(HANDLE handle, PathKind wanted)
{
    if (handle == INVALID_HANDLE_VALUE) return handle;
    const PathKind kind = kind_of(handle);
    if (kind == wanted) return handle;
    CloseHandle(handle);
    SetLastError(kind == PathKind::Unsafe ? ERROR_CANT_RESOLVE_FILENAME : ERROR_DIRECTORY);
    return INVALID_HANDLE_VALUE;
}

// Opens the folder rel (plain components separated by "/") beneath folder,
// one component at a time, each a folder and no reparse point; creates
// each missing one on the way when create is true.
HANDLE walk_folders(HANDLE folder, const char* rel, bool create)
{
    char name[kRelativeCapacity];
    const size_t length = std::strlen(rel);
    if (length == 0 || length >= kRelativeCapacity) {
        SetLastError(ERROR_INVALID_NAME);
        return INVALID_HANDLE_VALUE;
    }
    HANDLE current = folder;
    size_t start = 0;
    for (size_t i = 0; i <= length; ++i) {
        if (i < length && rel[i] != '/') continue;
        std::memcpy(name, rel + start, i - start);
        name[i - start] = '\0';
        start = i + 1;
        const HANDLE next =
            keep_if(open_entry(current, name, kFolderAccess, create ? FILE_OPEN_IF : FILE_OPEN, FILE_DIRECTORY_FILE),
                    PathKind::Directory);
        if (current != folder) close_keeping_error(current);
        if (next == INVALID_HANDLE_VALUE) return next;
        current = next;
    }
    return current;
}

// Opens the entry rel beneath folder: the folders on the way by the walk,
// the last component with access, disposition and options.
HANDLE open_beneath(HANDLE folder, const char* rel, ACCESS_MASK access, ULONG disposition, ULONG options)
{
    const char* slash = std::strrchr(rel, '/');
    if (slash == nullptr) return open_entry(folder, rel, access, disposition, options);
    char parent[kRelativeCapacity];
    const size_t length = static_cast<size_t>(slash - rel);
    if (length >= kRelativeCapacity) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return INVALID_HANDLE_VALUE;
    }
    std::memcpy(parent, rel, length);
    parent[length] = '\0';
    const HANDLE above = walk_folders(folder, parent, false);
    if (above == INVALID_HANDLE_VALUE) return above;
    const HANDLE opened = open_entry(above, slash + 1, access, disposition, options);
    close_keeping_error(above);
    return opened;
}

// Marks an open entry for deletion: at once where the volume deletes POSIX
// style (the name goes even while others hold the file open), else when the
// last handle closes. A read-only file goes too, as unlink ignores a
// file's mode: where the volume cannot be told to ignore the attribute, it
// is cleared first.
bool delete_opened(HANDLE handle)
{
    IO_STATUS_BLOCK io;
    ULONG flags = kDispositionDelete | kDispositionPosixSemantics | kDispositionIgnoreReadOnly;
    if (NT_SUCCESS(NtSetInformationFile(handle, &io, &flags, sizeof flags, kFileDispositionInformationEx))) return true;
    FILE_BASIC_INFO basic;
    if (GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) &&
        (basic.FileAttributes & FILE_ATTRIBUTE_READONLY)) {
        basic.FileAttributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
        if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
        SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic);
    }
    BOOLEAN delete_file = TRUE;
    return succeeded(NtSetInformationFile(handle, &io, &delete_file, sizeof delete_file, FileDispositionInformation));
}

// Renames (link false) or hard-links (link true) the open entry to name
// (one component) inside folder. A replacing rename asks for POSIX
// semantics first: the target goes even while another program holds it
// open sharing its deletion. Systems and volumes without them (Windows
// before 10 1809, FAT, Wine) take the plain rename.
bool move_opened(HANDLE handle, HANDLE folder, const char* name, bool replace, bool link)
{
    static_assert(sizeof(FILE_RENAME_INFORMATION) == sizeof(FILE_LINK_INFORMATION), "one buffer serves both");
    static_assert(offsetof(FILE_RENAME_INFORMATION, FileName) == offsetof(RenameInformationEx, FileName));
    WideName wide;
    if (!to_wide_name(name, &wide)) return false;
    alignas(FILE_RENAME_INFORMATION) unsigned char buffer[sizeof(FILE_RENAME_INFORMATION) + sizeof wide.text];
    const ULONG size = static_cast<ULONG>(offsetof(FILE_RENAME_INFORMATION, FileName) + wide.string.Length);
    IO_STATUS_BLOCK io;
    if (replace && !link) {
        RenameInformationEx* info = reinterpret_cast<RenameInformationEx*>(buffer);
        info->Flags = kRenameReplaceIfExists | kRenamePosixSemantics;
        info->RootDirectory = folder;
        info->FileNameLength = wide.string.Length;
        std::memcpy(info->FileName, wide.text, wide.string.Length);
        const NTSTATUS status = NtSetInformationFile(handle, &io, info, size, kFileRenameInformationEx);
        if (NT_SUCCESS(status)) return true;
    }
    FILE_RENAME_INFORMATION* info = reinterpret_cast<FILE_RENAME_INFORMATION*>(buffer);
    info->ReplaceIfExists = replace ? TRUE : FALSE;
    info->RootDirectory = folder;
    info->FileNameLength = wide.string.Length;
    std::memcpy(info->FileName, wide.text, wide.string.Length);
    return succeeded(NtSetInformationFile(handle, &io, info, size, link ? FileLinkInformation : FileRenameInformation));
}

// Opens the entry from inside from_folder (never following a reparse point)
// and renames it to to inside to_folder.
bool move_entry(HANDLE from_folder, const char* from, HANDLE to_folder, const char* to, bool replace)
{
    const HANDLE entry = open_entry(from_folder, from, kMoveAccess, FILE_OPEN, 0);
    if (entry == INVALID_HANDLE_VALUE) return false;
    const bool moved = move_opened(entry, to_folder, to, replace, false);
    close_keeping_error(entry);
    return moved;
}

// Deletes the entry name inside folder: a file (options
// FILE_NON_DIRECTORY_FILE) or an empty folder (FILE_DIRECTORY_FILE), never a
// reparse point met as the other kind.
bool delete_entry(HANDLE folder, const char* name, ULONG options, PathKind kind)
{
    const HANDLE entry = open_entry(folder, name, kMoveAccess | FILE_WRITE_ATTRIBUTES, FILE_OPEN, options);
    if (entry == INVALID_HANDLE_VALUE) return false;
    const bool is_kind = kind == PathKind::File || kind_of(entry) == kind;
    if (!is_kind) SetLastError(ERROR_DIRECTORY);
    const bool deleted = is_kind && delete_opened(entry);
    close_keeping_error(entry);
    return deleted;
}

// The user this process runs as and the system account.
struct Accounts {
    alignas(TOKEN_USER) unsigned char user_buffer[256];
    alignas(DWORD) unsigned char system_buffer[SECURITY_MAX_SID_SIZE];
    PSID user;
    PSID system;
};

bool find_accounts(Accounts* accounts)
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    DWORD size = 0;
    const BOOL got = GetTokenInformation(token, TokenUser, accounts->user_buffer, sizeof accounts->user_buffer, &size);
    CloseHandle(token);
    size = sizeof accounts->system_buffer;
    if (!got || !CreateWellKnownSid(WinLocalSystemSid, nullptr, accounts->system_buffer, &size)) return false;
    accounts->user = reinterpret_cast<TOKEN_USER*>(accounts->user_buffer)->User.Sid;
    accounts->system = accounts->system_buffer;
    return true;
}

// Appends to acl, as inherit-only entries for new files, the entries of the
// parent's access list that new files inherit.
bool add_file_inheritance(HANDLE parent, PACL acl)
{
    PACL parent_acl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(parent, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &parent_acl, nullptr,
                        &descriptor) != ERROR_SUCCESS) {
        return false;
    }
    bool ok = true;
    for (DWORD i = 0; ok && parent_acl != nullptr && i < parent_acl->AceCount; ++i) {
        ACE_HEADER* ace = nullptr;
        ok = GetAce(parent_acl, i, reinterpret_cast<void**>(&ace)) != 0;
        if (!ok || !(ace->AceFlags & OBJECT_INHERIT_ACE)) continue;
        const BYTE saved = ace->AceFlags;
        ace->AceFlags = OBJECT_INHERIT_ACE | INHERIT_ONLY_ACE;
        ok = AddAce(acl, ACL_REVISION, MAXDWORD, ace, ace->AceSize) != 0;
        ace->AceFlags = saved;
    }
    LocalFree(descriptor);
    return ok;
}

// Creates the folder name inside parent with the private security
// descriptor described at the top of this file; its handle, or
// INVALID_HANDLE_VALUE with the Win32 error set.
HANDLE create_private_folder(HANDLE parent, const char* name)
{
    Accounts accounts;
    alignas(ACL) unsigned char acl_buffer[16384];
    PACL acl = reinterpret_cast<PACL>(acl_buffer);
    SECURITY_DESCRIPTOR descriptor;
    if (!find_accounts(&accounts) || !InitializeAcl(acl, sizeof acl_buffer, ACL_REVISION) ||
        !AddAccessAllowedAceEx(acl, ACL_REVISION, 0, FILE_ALL_ACCESS, accounts.user) ||
        !AddAccessAllowedAceEx(acl, ACL_REVISION, 0, FILE_ALL_ACCESS, accounts.system) ||
        !add_file_inheritance(parent, acl) ||
        !InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorOwner(&descriptor, accounts.user, FALSE) ||
        !SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE) ||
        !SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
        return INVALID_HANDLE_VALUE;
    }
    return open_entry(parent, name, kFolderAccess, FILE_CREATE, FILE_DIRECTORY_FILE, &descriptor);
}

// Checks what an input open gave: anything but a disk file or folder is
// closed unread.
OpenStatus finish_input_open(HANDLE handle, FileHandle* out)
{
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_DIRECTORY)
                   ? OpenStatus::Absent
                   : OpenStatus::Failed;
    }
    if (kind_of(handle) == PathKind::Unsafe) {
        CloseHandle(handle);
        return OpenStatus::Unsafe;
    }
    *out = as_file_handle(handle);
    return OpenStatus::Opened;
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
    return CreateDirectoryA(path, nullptr) ? 0 : errno_of(GetLastError());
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

// ---- Handles ----

void close_handle(FileHandle handle)
{
    if (handle != kNoHandle) CloseHandle(as_win32(handle));
}

FileHandle open_folder(const char* path, bool follow_last_link)
{
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow_last_link ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    const HANDLE folder = CreateFileA(path, kFolderAccess, kShareAll, nullptr, OPEN_EXISTING, flags, nullptr);
    return as_file_handle(keep_if(folder, PathKind::Directory));
}

FileHandle open_folder_beneath(FileHandle folder, const char* rel)
{
    return as_file_handle(walk_folders(as_win32(folder), rel, false));
}

FileHandle make_folders_beneath(FileHandle folder, const char* rel)
{
    return as_file_handle(walk_folders(as_win32(folder), rel, true));
}

int create_folder_at(FileHandle folder, const char* name, bool private_to_user)
{
    const HANDLE made = private_to_user
                            ? create_private_folder(as_win32(folder), name)
                            : open_entry(as_win32(folder), name, kFolderAccess, FILE_CREATE, FILE_DIRECTORY_FILE);
    if (made == INVALID_HANDLE_VALUE) return errno_of(GetLastError());
    CloseHandle(made);
    return 0;
}

bool is_private_folder(FileHandle folder)
{
    if (kind_of(as_win32(folder)) != PathKind::Directory) return false;
    Accounts accounts;
    PSID owner = nullptr;
    PACL acl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!find_accounts(&accounts) ||
        GetSecurityInfo(as_win32(folder), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                        &owner, nullptr, &acl, nullptr, &descriptor) != ERROR_SUCCESS) {
        return false;
    }
    // No access list at all grants everything to everyone. Entries that
    // only pass on to new files, and denials, grant nothing on the folder.
    bool is_private = owner != nullptr && EqualSid(owner, accounts.user) && acl != nullptr;
    for (DWORD i = 0; is_private && i < acl->AceCount; ++i) {
        ACE_HEADER* ace = nullptr;
        is_private = GetAce(acl, i, reinterpret_cast<void**>(&ace)) != 0;
        if (!is_private || (ace->AceFlags & INHERIT_ONLY_ACE) || ace->AceType == ACCESS_DENIED_ACE_TYPE) continue;
        const PSID grantee = &reinterpret_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart;
        is_private = ace->AceType == ACCESS_ALLOWED_ACE_TYPE &&
                     (EqualSid(grantee, accounts.user) || EqualSid(grantee, accounts.system));
    }
    LocalFree(descriptor);
    return is_private;
}

PathKind kind_at(FileHandle folder, const char* name)
{
    const HANDLE entry = open_entry(as_win32(folder), name, kQueryAccess, FILE_OPEN, 0);
    if (entry == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) ? PathKind::Absent : PathKind::Unsafe;
    }
    const PathKind kind = kind_of(entry);
    CloseHandle(entry);
    return kind;
}

PathKind handle_kind(FileHandle handle)
{
    return kind_of(as_win32(handle));
}

bool handle_identity(FileHandle handle, FileIdentity* identity)
{
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(as_win32(handle), &info)) return false;
    *identity = FileIdentity{info.dwVolumeSerialNumber,
                             (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
    return true;
}

bool entry_identity(FileHandle folder, const char* name, FileIdentity* identity)
{
    const HANDLE entry = open_entry(as_win32(folder), name, kQueryAccess, FILE_OPEN, 0);
    if (entry == INVALID_HANDLE_VALUE) return false;
    const bool known = handle_identity(as_file_handle(entry), identity);
    CloseHandle(entry);
    return known;
}

FileHandle create_file_at(FileHandle folder, const char* name)
{
    return as_file_handle(open_entry(as_win32(folder), name, FILE_GENERIC_WRITE | FILE_READ_ATTRIBUTES, FILE_CREATE,
                                     FILE_NON_DIRECTORY_FILE));
}

bool delete_file_at(FileHandle folder, const char* name)
{
    return delete_entry(as_win32(folder), name, FILE_NON_DIRECTORY_FILE, PathKind::File);
}

bool remove_folder_at(FileHandle folder, const char* name)
{
    return delete_entry(as_win32(folder), name, FILE_DIRECTORY_FILE, PathKind::Directory);
}

bool rename_no_replace_at(FileHandle from_folder, const char* from, FileHandle to_folder, const char* to)
{
    return move_entry(as_win32(from_folder), from, as_win32(to_folder), to, false);
}

ExchangeResult exchange_at(FileHandle a_folder, const char* a, FileHandle b_folder, const char* b)
{
    char spare[kRelativeCapacity];
    const size_t length = std::strlen(a);
    if (length + sizeof ".swap" > sizeof spare) return ExchangeResult::Failed;
    std::memcpy(spare, a, length);
    std::memcpy(spare + length, ".swap", sizeof ".swap");
    const HANDLE folder_a = as_win32(a_folder);
    const HANDLE folder_b = as_win32(b_folder);

    // b's file keeps a second name, the spare, while a takes b's name. It is
    // opened for deletion too: when another program holds it without
    // sharing that, it cannot be replaced, and nothing is linked.
    const HANDLE file_b =
        open_entry(folder_b, b, kMoveAccess | FILE_WRITE_ATTRIBUTES, FILE_OPEN, FILE_NON_DIRECTORY_FILE);
    if (file_b == INVALID_HANDLE_VALUE) return ExchangeResult::Failed;
    const bool linked = move_opened(file_b, folder_a, spare, false, true);
    close_keeping_error(file_b);
    if (!linked) return is_link_unsupported(GetLastError()) ? ExchangeResult::Unsupported : ExchangeResult::Failed;

    const HANDLE file_a =
        open_entry(folder_a, a, kMoveAccess | FILE_WRITE_ATTRIBUTES, FILE_OPEN, FILE_NON_DIRECTORY_FILE);
    if (file_a == INVALID_HANDLE_VALUE || !move_opened(file_a, folder_b, b, true, false)) {
        if (file_a != INVALID_HANDLE_VALUE) CloseHandle(file_a);
        delete_file_at(a_folder, spare);
        return ExchangeResult::Failed;
    }
    if (move_entry(folder_a, spare, folder_a, a, false)) {
        CloseHandle(file_a);
        return ExchangeResult::Exchanged;
    }
    // Put everything back as it was: a's data under a again, b's under b.
    if (move_opened(file_a, folder_a, a, false, true)) move_entry(folder_a, spare, folder_b, b, true);
    CloseHandle(file_a);
    return ExchangeResult::Failed;
}

OpenStatus open_for_reading(const char* path, FileHandle* handle)
{
    // A device is refused before it is opened; what the path turns out to
    // open is checked again before anything reads from it.
    const DWORD attributes = GetFileAttributesA(path);
    if (is_device_namespace(path) || is_device_name(path) ||
        (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DEVICE))) {
        return OpenStatus::Unsafe;
    }
    return finish_input_open(
        CreateFileA(path, GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr),
        handle);
}

OpenStatus open_for_reading_beneath(FileHandle folder, const char* rel, FileHandle* handle)
{
    const HANDLE opened = open_beneath(as_win32(folder), rel, FILE_GENERIC_READ, FILE_OPEN, 0);
    // A reparse point as the last component is refused like a special file,
    // as the Linux look before the open refuses a link there.
    if (opened != INVALID_HANDLE_VALUE && kind_of(opened) == PathKind::Unsafe) {
        CloseHandle(opened);
        return OpenStatus::Unsafe;
    }
    return finish_input_open(opened, handle);
}

int64_t read_at(FileHandle handle, void* data, size_t size, uint64_t offset)
{
    // ReadFile at an offset also moves the file position, which pread does
    // not: the position is put back, so a stream opened later on the handle
    // starts where it would have.
    const HANDLE file = as_win32(handle);
    LARGE_INTEGER saved{};
    const BOOL have_position = SetFilePointerEx(file, LARGE_INTEGER{}, &saved, FILE_CURRENT);
    size_t done = 0;
    bool failed = false;
    while (done < size) {
        const uint64_t at = offset + done;
        OVERLAPPED where{};
        where.Offset = static_cast<DWORD>(at);
        where.OffsetHigh = static_cast<DWORD>(at >> 32);
        const DWORD chunk = static_cast<DWORD>(size - done < (1u << 30) ? size - done : (1u << 30));
        DWORD got = 0;
        if (!ReadFile(file, static_cast<char*>(data) + done, chunk, &got, &where)) {
            failed = GetLastError() != ERROR_HANDLE_EOF;
            break;
        }
        if (got == 0) break;
        done += got;
    }
    if (have_position) SetFilePointerEx(file, saved, nullptr, FILE_BEGIN);
    return failed ? -1 : static_cast<int64_t>(done);
}

bool handle_size(FileHandle handle, uint64_t* size)
{
    LARGE_INTEGER length;
    if (!GetFileSizeEx(as_win32(handle), &length) || length.QuadPart < 0) return false;
    *size = static_cast<uint64_t>(length.QuadPart);
    return true;
}

bool write_all(FileHandle handle, const void* data, size_t size)
{
    size_t done = 0;
    while (done < size) {
        const DWORD chunk = static_cast<DWORD>(size - done < (1u << 30) ? size - done : (1u << 30));
        DWORD wrote = 0;
        if (!WriteFile(as_win32(handle), static_cast<const char*>(data) + done, chunk, &wrote, nullptr) || wrote == 0) {
            return false;
        }
        done += wrote;
    }
    return true;
}

int64_t seek_handle(FileHandle handle, int64_t offset, int whence)
{
    const DWORD method = whence == SEEK_SET ? FILE_BEGIN : whence == SEEK_CUR ? FILE_CURRENT : FILE_END;
    LARGE_INTEGER distance;
    distance.QuadPart = offset;
    LARGE_INTEGER position;
    if (!SetFilePointerEx(as_win32(handle), distance, &position, method)) return -1;
    return position.QuadPart;
}

bool truncate_handle(FileHandle handle, uint64_t size)
{
    // SetEndOfFile cuts at the position; the position is put back after, as
    // ftruncate leaves it alone.
    const HANDLE file = as_win32(handle);
    LARGE_INTEGER saved;
    LARGE_INTEGER end;
    end.QuadPart = static_cast<LONGLONG>(size);
    if (!SetFilePointerEx(file, LARGE_INTEGER{}, &saved, FILE_CURRENT)) return false;
    const bool cut = SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && SetEndOfFile(file);
    return SetFilePointerEx(file, saved, nullptr, FILE_BEGIN) && cut;
}

FILE* open_stream(FileHandle handle, const char* mode)
{
    HANDLE copy = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), as_win32(handle), GetCurrentProcess(), &copy, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
        return nullptr;
    }
    const int flags = (mode[0] == 'r' ? _O_RDONLY : _O_WRONLY) | _O_BINARY;
    const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(copy), flags);
    if (descriptor < 0) {
        CloseHandle(copy);
        return nullptr;
    }
    FILE* stream = _fdopen(descriptor, mode);
    if (stream == nullptr) _close(descriptor);
    return stream;
}
