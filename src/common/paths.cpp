// Path, file and error-line services. Every failure the program reports goes
// through print_error, and every relative path that comes from outside (recipes,
// level files, output names) is checked here twice: lexically, then on disk,
// folder by folder, so that no link or file can redirect a write or a read.
// The checks on disk give the lines; the file is then opened beneath a
// folder handle with no link allowed at any component (open_input_beneath),
// so a link swapped in after the check fails the open instead of being
// followed. Inputs are opened once, without blocking, and only regular files
// are ever read.
#include "common/paths.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/types.h>

#include "platform/expect.h"
#include "platform/owned.h"

namespace {

const char kAssetAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-";

bool is_separator(char c)
{
    return c == '/' || c == '\\';
}

bool is_forbidden_in_relative_path(unsigned char c)
{
    return (c >= 0x01 && c <= 0x1F) || std::strchr("\\:*?\"<>|", c) != nullptr;
}

bool is_safe_component(const char* begin, size_t length)
{
    if (length == 0) return false;
    const char tail = begin[length - 1];
    if (tail == '.' || tail == ' ') return false;
    for (size_t i = 0; i < length; ++i) {
        if (is_forbidden_in_relative_path(static_cast<unsigned char>(begin[i]))) return false;
    }
    return true;
}

}  // namespace

bool print_error(const char* message, const char* value)
{
    if (value == nullptr) value = "";
    std::fprintf(stderr, "%s%s%s\n", message, value[0] ? ": " : "", value);
    return false;
}

bool is_valid_asset_name(const char* name)
{
    const char* message = "Asset names must be 1..64 ASCII letters, digits, underscores or hyphens";
    if (name == nullptr) return print_error(message, "");
    const size_t length = std::strlen(name);
    if (length == 0 || length > 64) return print_error(message, "");
    for (size_t i = 0; i < length; ++i) {
        if (std::strchr(kAssetAlphabet, name[i]) == nullptr) return print_error(message, "");
    }
    return true;
}

bool is_safe_relative_path(const char* rel)
{
    if (rel == nullptr) return false;
    const size_t length = std::strlen(rel);
    if (length == 0 || length >= kPathCapacity) return false;
    size_t start = 0;
    for (size_t i = 0; i <= length; ++i) {
        if (i == length || rel[i] == '/') {
            if (!is_safe_component(rel + start, i - start)) return false;
            start = i + 1;
        }
    }
    return true;
}

bool join_path(char out[kPathCapacity], const char* a, const char* b)
{
    TAVROLE_EXPECT(out != nullptr && a != nullptr && b != nullptr);
    const size_t la = std::strlen(a);
    const size_t lb = std::strlen(b);
    if (la + 1 + lb >= kPathCapacity) return false;
    std::memmove(out, a, la);
    out[la] = '/';
    std::memmove(out + la + 1, b, lb);
    out[la + 1 + lb] = '\0';
    return true;
}

bool join_safe_relative(char out[kPathCapacity], const char* base, const char* rel)
{
    TAVROLE_EXPECT(out != nullptr && base != nullptr);
    if (!is_safe_relative_path(rel) || !join_path(out, base, rel)) {
        return print_error("Invalid relative path", rel ? rel : "");
    }
    // Only the folders named by rel are checked: base is the caller's own
    // folder. Each prefix is cut in place and restored.
    const size_t length = std::strlen(out);
    for (size_t i = length - std::strlen(rel); i < length; ++i) {
        if (out[i] != '/') continue;
        out[i] = '\0';
        const PathKind kind = path_kind(out);
        out[i] = '/';
        if (kind != PathKind::Absent && kind != PathKind::Directory) {
            return print_error("Unsafe directory", out);
        }
    }
    if (path_kind(out) == PathKind::Unsafe) return print_error("Unsafe file", out);
    return true;
}

bool split_parent(const char* path, char parent[kPathCapacity], const char** last)
{
    TAVROLE_EXPECT(path != nullptr && parent != nullptr && last != nullptr);
    const size_t length = std::strlen(path);
    if (length >= kPathCapacity) return false;
    size_t separator = length;  // length means none
    for (size_t i = 0; i < length; ++i) {
        if (is_separator(path[i])) separator = i;
    }
    const size_t last_start = separator == length ? 0 : separator + 1;
    if (last_start == length) return false;  // empty path or trailing separator
    if (separator == length) {
        std::memcpy(parent, ".", 2);
    } else {
        // The root "/" and a drive root such as "C:/" keep their separator.
        const bool keep = separator == 0 || path[separator - 1] == ':';
        const size_t parent_length = keep ? separator + 1 : separator;
        std::memcpy(parent, path, parent_length);
        parent[parent_length] = '\0';
    }
    *last = path + last_start;
    return true;
}

bool make_directories(const char* path)
{
    // Walks up to the first existing ancestor, then creates the missing
    // levels top-down. Iterative, so that a path of two thousand missing
    // levels cannot exhaust the stack with one path buffer per level.
    const size_t length = std::strlen(path);
    if (length >= kPathCapacity) return false;
    char work[kPathCapacity];
    std::memcpy(work, path, length + 1);
    uint16_t missing[kPathCapacity / 2 + 1];  // lengths of the prefixes still to create, deepest first
    uint32_t missing_count = 0;
    for (;;) {
        const PathKind kind = path_kind(work);
        if (kind == PathKind::Directory) break;
        if (kind != PathKind::Absent) return false;
        char parent[kPathCapacity];
        const char* last = nullptr;
        if (!split_parent(work, parent, &last)) return false;
        missing[missing_count++] = static_cast<uint16_t>(std::strlen(work));
        if (last == work) {
            // A bare name: its parent is the current folder.
            if (path_kind(".") != PathKind::Directory) return false;
            break;
        }
        std::memcpy(work, parent, std::strlen(parent) + 1);
    }
    while (missing_count > 0) {
        const uint16_t level = missing[--missing_count];
        std::memcpy(work, path, level);
        work[level] = '\0';
        if (create_directory(work) != 0 && path_kind(work) != PathKind::Directory) return false;
    }
    return true;
}

char* read_whole_file(const char* path, uint64_t cap, size_t* size)
{
    TAVROLE_EXPECT(path != nullptr && size != nullptr);
    FileHandle opened = kNoHandle;
    if (open_for_reading(path, &opened) != OpenStatus::Opened) return nullptr;
    const OwnedHandle file(opened);
    return read_whole_handle(file.get(), cap, size);
}

char* read_whole_handle(FileHandle file, uint64_t cap, size_t* size)
{
    TAVROLE_EXPECT(file != kNoHandle && size != nullptr);
    uint64_t length = 0;
    if (handle_kind(file) != PathKind::File || !handle_size(file, &length)) return nullptr;
    if (length > cap || length >= SIZE_MAX) return nullptr;
    HeapBuffer<char> data = allocate_buffer<char>(static_cast<size_t>(length) + 1);
    if (!data) return nullptr;
    if (read_at(file, data.get(), static_cast<size_t>(length), 0) != static_cast<int64_t>(length)) return nullptr;
    data[length] = '\0';
    *size = static_cast<size_t>(length);
    return data.release();
}

OpenStatus open_input_file(const char* path, OwnedHandle* file)
{
    TAVROLE_EXPECT(path != nullptr && file != nullptr);
    FileHandle opened = kNoHandle;
    const OpenStatus status = open_for_reading(path, &opened);
    file->reset(opened);
    if (status == OpenStatus::Unsafe) print_error("Unsafe file", path);
    return status;
}

OpenStatus open_input_beneath(FileHandle folder, const char* rel, const char* shown, OwnedHandle* file)
{
    TAVROLE_EXPECT(rel != nullptr && shown != nullptr && file != nullptr);
    FileHandle opened = kNoHandle;
    const OpenStatus status = folder == kNoHandle ? OpenStatus::Failed : open_for_reading_beneath(folder, rel, &opened);
    file->reset(opened);
    if (status == OpenStatus::Unsafe) print_error("Unsafe file", shown);
    return status;
}

bool equals_ignore_case(const char* a, const char* b)
{
    for (;; ++a, ++b) {
        unsigned char ca = static_cast<unsigned char>(*a);
        unsigned char cb = static_cast<unsigned char>(*b);
        if (ca >= 'A' && ca <= 'Z') ca = static_cast<unsigned char>(ca - 'A' + 'a');
        if (cb >= 'A' && cb <= 'Z') cb = static_cast<unsigned char>(cb - 'A' + 'a');
        if (ca != cb) return false;
        if (ca == '\0') return true;
    }
}
