// Assembly of a level folder. Every file is first placed in a private
// staging folder inside the level folder (a hard link to its source, or a
// copy) and then published by the output stage, which moves each file to
// its final path in one rename or exchange: a final path always holds a
// whole file, the previous one or the new one. The stage takes 67 files; a
// level has up to 69 (32 materials, a sky, level.json and preview.jpg), so
// they are published in groups. A run killed between two groups leaves
// whole files of both assemblies; the Ninja edge has not finished then and
// runs again.
//
// A hard link from the cache costs no copy, and the cache never changes a
// file in place (a cook publishes new files by rename), so the level's
// file keeps its bytes. Links fail across file systems and on some; then
// the file is copied.
#include "plan/plan_assemble.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <set>
#include <string>

#include "common/paths.h"
#include "common/stage.h"

namespace {

constexpr size_t kCopyPiece = 1 << 20;

bool copy_file(const char* source, const char* target)
{
    FILE* in = std::fopen(source, "rb");
    if (!in) return false;
    FILE* out = std::fopen(target, "wb");
    char* piece = static_cast<char*>(std::malloc(kCopyPiece));
    bool ok = out && piece;
    while (ok) {
        const size_t got = std::fread(piece, 1, kCopyPiece, in);
        if (got > 0) ok = std::fwrite(piece, 1, got, out) == got;
        if (got < kCopyPiece) {
            ok = ok && !std::ferror(in);
            break;
        }
    }
    std::free(piece);
    if (out && std::fclose(out) != 0) ok = false;
    std::fclose(in);
    return ok;
}

// A regular file (after links) at source becomes the staged file.
bool place_file(const char* source, const char* staged, bool copy)
{
    struct stat info;
    if (stat(source, &info) != 0 || !S_ISREG(info.st_mode)) return false;
    if (!copy && linkat(AT_FDCWD, source, AT_FDCWD, staged, AT_SYMLINK_FOLLOW) == 0) return true;
    return copy_file(source, staged);
}

// Stages and publishes pairs [first, end).
bool assemble_group(OutputStage* stage, const char* folder, const char* const* pairs, int first, int end, bool copy)
{
    if (!create_output_stage(stage, folder)) return false;
    bool ok = true;
    for (int i = first; i < end && ok; ++i) {
        const char* staged = stage_output_path(stage, pairs[2 * i + 1]);
        if (!staged)
            ok = print_error("Cannot assemble", pairs[2 * i + 1]);
        else if (!place_file(pairs[2 * i], staged, copy))
            ok = print_error("Cannot assemble", pairs[2 * i]);
    }
    return publish_output_stage(stage, ok) && ok;
}

// Deletes the regular files in folder and its subfolders that are not
// named in kept, leaving staging folders of other runs alone.
void prune_folder(const std::string& folder, const std::string& prefix, const std::set<std::string>& kept, int depth)
{
    DIR* listing = opendir(folder.c_str());
    if (!listing) return;
    while (const dirent* entry = readdir(listing)) {
        const std::string name = entry->d_name;
        if (name == "." || name == ".." || name.rfind(".tavrole-cook-", 0) == 0) continue;
        const std::string path = folder + "/" + name;
        const PathKind kind = path_kind(path.c_str());
        if (kind == PathKind::File && kept.count(prefix + name) == 0) delete_file(path.c_str());
        if (kind == PathKind::Directory && depth > 0) prune_folder(path, prefix + name + "/", kept, depth - 1);
    }
    closedir(listing);
}

}  // namespace

bool assemble_level(const char* folder, const char* const* pairs, int pair_count, bool copy)
{
    OutputStage* stage = new (std::nothrow) OutputStage();
    if (!stage) return print_error("Cannot assemble", folder);
    bool ok = true;
    for (int first = 0; first < pair_count && ok; first += int(kMaxStagedOutputs)) {
        const int end = first + int(kMaxStagedOutputs) < pair_count ? first + int(kMaxStagedOutputs) : pair_count;
        *stage = OutputStage{};
        ok = assemble_group(stage, folder, pairs, first, end, copy);
    }
    delete stage;
    if (!ok) return false;
    std::set<std::string> kept;
    for (int i = 0; i < pair_count; ++i) kept.insert(pairs[2 * i + 1]);
    prune_folder(folder, "", kept, 1);
    return true;
}
