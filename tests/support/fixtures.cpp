// Scratch folders and whole files. Files are read and written through
// stdio as raw bytes, with every failure reported, so a short read or a
// failed write never passes for a file's contents.
#include "fixtures.h"

#include <dirent.h>
#ifdef _WIN32
#include <process.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>

// Gives tests fresh scratch folders, whole-file reads and writes, sorted folder listings and
// reproducible filler bytes. The public read and write overloads all go through read_whole and
// write_whole, which report failure as false; the readers that return the bytes themselves turn a
// failure into an empty result. tree_snapshot records a folder tree as sorted text lines, so two
// snapshots can be compared directly. A scratch folder stays on disk until the caller passes it to
// remove_tree.
std::string make_scratch_folder(const char* tag)
{
#ifdef _WIN32
    // No mkdtemp: the process id and the first free counter make the name.
    const std::filesystem::path temp = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100000; ++attempt) {
        const std::filesystem::path folder =
            temp / (std::string("tavrole-") + tag + "-" + std::to_string(_getpid()) + "-" + std::to_string(attempt));
        std::error_code error;
        // An existing folder returns false without an error, so the next counter is tried; a real
        // error ends the search.
        if (std::filesystem::create_directory(folder, error)) return folder.string();
        if (error) return std::string();
    }
    return std::string();
#else
    std::string pattern =
        (std::filesystem::temp_directory_path() / (std::string("tavrole-") + tag + "-XXXXXX")).string();
    // mkdtemp replaces the six X characters in place and creates the folder in the same step, so
    // two runs cannot get the same one.
    char* made = mkdtemp(pattern.data());
    return made ? std::string(made) : std::string();
#endif
}

void remove_tree(const std::string& path)
{
    std::error_code ignored;
    // Links inside the tree are removed themselves, not what they point to, and a path that does
    // not exist is no error.
    std::filesystem::remove_all(path, ignored);
}

namespace {

// Shared by the string and vector overloads. After a read error bytes may hold the part read so
// far, so callers must check the result.
template <typename Bytes>
bool read_whole(const std::string& path, Bytes* bytes)
{
    bytes->clear();
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    char buffer[65536];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes->insert(bytes->end(), buffer, buffer + got);
    // fread returns 0 both at the end and on an error; only ferror tells them apart.
    const bool ok = std::ferror(file) == 0;
    std::fclose(file);
    return ok;
}

bool write_whole(const std::string& path, const void* bytes, size_t size)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    const bool written = std::fwrite(bytes, 1, size, file) == size;
    // fclose stands first so that it runs even after a short write. It also flushes the buffer, so
    // a full disk may show up only here.
    return std::fclose(file) == 0 && written;
}

}  // namespace

bool read_file(const std::string& path, std::string* bytes)
{
    return read_whole(path, bytes);
}

bool read_file(const std::string& path, std::vector<uint8_t>* bytes)
{
    return read_whole(path, bytes);
}

// An empty file and an unreadable one look the same here; the overload returning bool tells them
// apart.
std::string read_file(const std::string& path)
{
    std::string bytes;
    return read_whole(path, &bytes) ? bytes : std::string();
}

std::vector<uint8_t> read_file_bytes(const std::string& path)
{
    std::vector<uint8_t> bytes;
    return read_whole(path, &bytes) ? bytes : std::vector<uint8_t>();
}

bool write_file(const std::string& path, const std::string& bytes)
{
    return write_whole(path, bytes.data(), bytes.size());
}

bool write_file(const std::string& path, const std::vector<uint8_t>& bytes)
{
    return write_whole(path, bytes.data(), bytes.size());
}

std::vector<std::string> folder_entries(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(d);
    }
    // readdir gives no fixed order, so the names are sorted to make listings comparable.
    std::sort(names.begin(), names.end());
    return names;
}

std::string test_data_path(const std::string& relative)
{
    // The macro must be a string literal, as it is joined to "/" at compile time.
    return std::string(TAVROLE_TEST_DATA_DIR "/") + relative;
}

std::string hex_bytes(const unsigned char* bytes, size_t count)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < count; ++i) {
        // The high half comes first, with leading zeros kept: 0x0A gives "0a".
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 15];
    }
    return text;
}

#ifndef _WIN32
namespace {

// Links are listed, never followed: the snapshot of a folder an attack may
// reach through a link shows the link, not the files behind it.
void snapshot_into(const std::string& folder, const std::string& prefix, std::vector<std::string>* entries)
{
    DIR* d = opendir(folder.c_str());
    if (d == nullptr) return;
    while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        const std::string path = folder + "/" + name;
        struct stat st {};
        // lstat describes the link itself, where stat would describe its target and let the walk
        // leave the folder.
        lstat(path.c_str(), &st);
        if (S_ISDIR(st.st_mode)) {
            entries->push_back(prefix + name + "/");
            snapshot_into(path, prefix + name + "/", entries);
        } else if (S_ISLNK(st.st_mode)) {
            char target[4096] = {};
            // readlink adds no terminator; the zeroed array and the byte held back supply it.
            if (readlink(path.c_str(), target, sizeof target - 1) < 0) target[0] = '\0';
            entries->push_back(prefix + name + " -> " + target);
        } else {
            // The size and a hash stand in for the contents. std::hash is only sure to repeat
            // within one run of the program, so snapshots must not be stored and compared later.
            entries->push_back(prefix + name + " " + std::to_string(st.st_size) + " " +
                               std::to_string(std::hash<std::string>()(read_file(path))));
        }
    }
    closedir(d);
}

}  // namespace

std::vector<std::string> tree_snapshot(const std::string& folder)
{
    std::vector<std::string> entries;
    snapshot_into(folder, "", &entries);
    std::sort(entries.begin(), entries.end());
    return entries;
}
#endif

// The same size and seed give the same bytes, and a shorter result is a prefix of a longer one
// with that seed.
std::string patterned_bytes(size_t size, uint32_t seed)
{
    std::string bytes(size, '\0');
    // A zero state would stay zero through the shifts below, so the 1 makes seed 0 usable: its
    // state goes from 1 to 0x42021, and the first byte is 0x21.
    uint32_t state = seed * 2654435761u + 1;
    for (char& byte : bytes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<char>(state);
    }
    return bytes;
}
