// Fuzzes the relative-path rules that guard every path taken from a recipe,
// a level file or an output name: the lexical check, the on-disk join
// against a scratch folder holding a folder, a file, links and a FIFO, and
// the parent split. Each result is compared with a small independent model
// of the rule, and an accepted path is checked for what the callers rely
// on: no empty, "." or ".." component, no separator other than "/", nothing
// but folders or absent names on the way.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/paths.h"
#include "fixtures.h"
#include "fuzz_checks.h"

namespace {

std::string g_base;

std::vector<std::string> split_at_slash(const std::string& rel)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t slash = rel.find('/', start);
        parts.push_back(rel.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (slash == std::string::npos) return parts;
        start = slash + 1;
    }
}

bool model_is_safe_relative_path(const std::string& rel)
{
    if (rel.empty() || rel.size() >= kPathCapacity) return false;
    for (const std::string& part : split_at_slash(rel)) {
        if (part.empty() || part.back() == '.' || part.back() == ' ') return false;
        for (unsigned char c : part) {
            if (c < 0x20 || std::string("\\:*?\"<>|").find(char(c)) != std::string::npos) return false;
        }
    }
    return true;
}

void check_relative_rule(const std::string& rel)
{
    const bool safe = is_safe_relative_path(rel.c_str());
    require(safe == model_is_safe_relative_path(rel), "is_safe_relative_path disagrees with the rule");
    if (!safe) return;
    require(rel.front() != '/' && rel.back() != '/', "accepted path starts or ends with a slash");
    require(rel.find("//") == std::string::npos, "accepted path has an empty component");
    require(rel.find('\\') == std::string::npos && rel.find(':') == std::string::npos,
            "accepted path has a backslash or a colon");
    for (const std::string& part : split_at_slash(rel)) {
        require(part != "." && part != "..", "accepted path has a dot component");
    }
}

void check_join(const std::string& rel)
{
    char out[kPathCapacity];
    const bool joined = join_safe_relative(out, g_base.c_str(), rel.c_str());
    const bool fits = g_base.size() + 1 + rel.size() < kPathCapacity;
    if (!model_is_safe_relative_path(rel) || !fits) {
        require(!joined, "join_safe_relative accepted a refused or oversized path");
        return;
    }
    if (!joined) {
        // Only the disk can refuse now: some folder on the way is not a
        // folder, or the path itself is unsafe.
        bool unsafe_on_disk = path_kind((g_base + "/" + rel).c_str()) == PathKind::Unsafe;
        for (size_t i = g_base.size() + 1; i < g_base.size() + 1 + rel.size() && !unsafe_on_disk; ++i) {
            std::string full = g_base + "/" + rel;
            if (full[i] != '/') continue;
            PathKind kind = path_kind(full.substr(0, i).c_str());
            unsafe_on_disk = kind != PathKind::Absent && kind != PathKind::Directory;
        }
        require(unsafe_on_disk, "join_safe_relative refused a safe path over plain folders");
        return;
    }
    const std::string full(out);
    require(full == g_base + "/" + rel, "joined path is not base/rel");
    require(full.size() < kPathCapacity, "joined path overflows");
    for (size_t i = g_base.size() + 1; i < full.size(); ++i) {
        if (full[i] != '/') continue;
        PathKind kind = path_kind(full.substr(0, i).c_str());
        require(kind == PathKind::Absent || kind == PathKind::Directory, "joined path runs through a link or file");
    }
    require(path_kind(out) != PathKind::Unsafe, "joined path is unsafe");
}

void check_split(const std::string& path)
{
    char parent[kPathCapacity];
    const char* last = nullptr;
    const bool ok = split_parent(path.c_str(), parent, &last);
    const size_t sep = path.find_last_of("/\\");
    const size_t last_start = sep == std::string::npos ? 0 : sep + 1;
    const bool expected = path.size() < kPathCapacity && last_start < path.size();
    require(ok == expected, "split_parent result disagrees with the rule");
    if (!ok) return;
    require(last == path.c_str() + last_start, "last component starts elsewhere");
    require(std::strpbrk(last, "/\\") == nullptr && *last != '\0', "last component is empty or has a separator");
    std::string expected_parent;
    if (sep == std::string::npos) {
        expected_parent = ".";
    } else {
        const bool keep = sep == 0 || path[sep - 1] == ':';
        expected_parent = path.substr(0, keep ? sep + 1 : sep);
    }
    require(expected_parent == parent, "parent differs from the rule");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // A folder, a nested folder, a file, a file inside the folder, links to
    // a folder and to the root, and a FIFO: every kind the join must tell apart.
    g_base = make_scratch_folder("fuzz-paths");
    if (g_base.empty()) std::abort();
    auto at = [](const char* name) { return g_base + "/" + name; };
    mkdir(at("d").c_str(), 0777);
    mkdir(at("d/e").c_str(), 0777);
    std::fclose(std::fopen(at("f").c_str(), "wb"));
    std::fclose(std::fopen(at("d/g").c_str(), "wb"));
    if (symlink("d", at("l").c_str()) != 0 || symlink("/", at("d/m").c_str()) != 0) std::abort();
    if (mkfifo(at("p").c_str(), 0666) != 0) std::abort();
    std::atexit([] { remove_tree(g_base); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The bytes up to the first NUL are the path, as a C string would see them.
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string path = text.substr(0, text.find('\0'));
    check_relative_rule(path);
    check_join(path);
    check_split(path);
    return 0;
}
