// Output staging and publishing. Cooks write only into a private staging
// folder inside the output folder; publishing moves each staged file to its
// final path with renames that never replace a target, and sets the previous
// version aside in the staging folder. Previous versions are deleted only
// once every output is in place; any failure deletes what this run installed
// and moves every previous version back.
//
// A final path that held a file is never left empty, not even when the
// process is killed while publishing or rolling back: where the file system
// can, the new file and the previous version trade places in one atomic
// exchange (and trade back on roll-back). Only where it cannot are they
// moved in two renames, with a moment in between when the final path is
// empty.
//
// A killed run leaves its staging folder behind. Later runs have another
// process id and so a folder of their own; they leave the stale one alone,
// since a folder named after another process id may as well belong to a run
// that is still going. With the exchange, a stale folder never holds the
// only copy of a previous version, only litter to delete by hand.
#include "common/stage.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

bool is_separator(char c)
{
    return c == '/' || c == '\\';
}

// "%u.old" or "%u.new" of an output index, joined under the staging folder.
bool staging_file_path(char out[kPathCapacity], const OutputStage* stage, uint32_t index, const char* suffix)
{
    char name[32];
    std::snprintf(name, sizeof name, "%u.%s", index, suffix);
    return join_path(out, stage->staging_folder, name);
}

// Replaces the previous version at an output's final path with its staged
// file. The staged file first takes the backup name, then trades places with
// the previous version, which so ends up under the backup name. Where the
// file system has no exchange, the previous version is moved aside and the
// staged file moved in.
bool replace_previous(StagedOutput* output, const char* backup)
{
    if (!rename_no_replace(output->staged_path, backup)) return false;
    const ExchangeResult exchanged = exchange_files(backup, output->final_path);
    if (exchanged == ExchangeResult::Exchanged) {
        output->backed_up = 1;
        output->installed = 1;
        return true;
    }
    if (exchanged == ExchangeResult::Failed || !rename_no_replace(backup, output->staged_path)) {
        delete_file(backup);
        return false;
    }
    output->backed_up = rename_no_replace(output->final_path, backup) ? 1 : 0;
    if (!output->backed_up) return false;
    output->installed = rename_no_replace(output->staged_path, output->final_path) ? 1 : 0;
    return output->installed != 0;
}

// Puts the previous version back in place of this run's file in one
// exchange and deletes this run's file, which then has the backup name.
// False when nothing moved: the caller then deletes and moves back.
bool restore_previous(const StagedOutput* output, const char* backup)
{
    if (path_kind(output->final_path) != PathKind::File) return false;
    if (exchange_files(backup, output->final_path) != ExchangeResult::Exchanged) return false;
    delete_file(backup);
    return true;
}

}  // namespace

bool create_output_stage(OutputStage* stage, const char* folder)
{
    const size_t length = folder ? std::strlen(folder) : 0;
    if (length == 0 || length >= kPathCapacity) return print_error("Invalid output directory", folder ? folder : "");
    stage->count = 0;
    std::memcpy(stage->output_folder, folder, length + 1);
    // Trailing separators go, but a lone root and a drive root ("C:/") keep theirs.
    size_t end = length;
    while (end > 1 && is_separator(stage->output_folder[end - 1]) && stage->output_folder[end - 2] != ':') {
        stage->output_folder[--end] = '\0';
    }
    if (!make_directories(stage->output_folder)) {
        return print_error("Cannot create output directory", stage->output_folder);
    }
    // Separate processes, and a run that finds a stale folder of a process
    // with the same id, each get a folder of their own.
    const int pid = process_id();
    for (uint32_t attempt = 0; attempt < 128; ++attempt) {
        char name[64];
        std::snprintf(name, sizeof name, ".tavrole-cook-%d-%u", pid, attempt);
        if (!join_path(stage->staging_folder, stage->output_folder, name)) break;
        const int error = create_directory(stage->staging_folder);
        if (error == 0) return true;
        if (error != EEXIST) break;
    }
    return print_error("Cannot create temporary directory", stage->output_folder);
}

const char* stage_output_path(OutputStage* stage, const char* name)
{
    if (stage->count >= kMaxStagedOutputs) return nullptr;
    StagedOutput* output = &stage->outputs[stage->count];
    if (!join_safe_relative(output->final_path, stage->output_folder, name)) return nullptr;
    // The folders of the final location exist from now on, so publishing is
    // nothing but renames.
    char parent[kPathCapacity];
    const char* last = nullptr;
    if (!split_parent(output->final_path, parent, &last) || !make_directories(parent)) return nullptr;
    const PathKind kind = path_kind(output->final_path);
    if (kind != PathKind::Absent && kind != PathKind::File) return nullptr;
    if (!staging_file_path(output->staged_path, stage, stage->count, "new")) return nullptr;
    output->backed_up = 0;
    output->installed = 0;
    stage->count += 1;
    return output->staged_path;
}

bool publish_output_stage(OutputStage* stage, bool ok)
{
    char backup[kPathCapacity];
    if (ok) {
        for (uint32_t i = 0; i < stage->count && ok; ++i) {
            StagedOutput* output = &stage->outputs[i];
            ok = staging_file_path(backup, stage, i, "old");
            if (ok && path_kind(output->final_path) == PathKind::File) {
                ok = replace_previous(output, backup);
            } else if (ok) {
                output->installed = rename_no_replace(output->staged_path, output->final_path) ? 1 : 0;
                ok = output->installed != 0;
            }
            if (!ok) print_error("Cannot publish", output->final_path);
        }
    }

    bool keep_staging_folder = false;
    for (uint32_t i = stage->count; i-- > 0;) {
        StagedOutput* output = &stage->outputs[i];
        if (!ok && output->installed && output->backed_up) {
            staging_file_path(backup, stage, i, "old");
            if (restore_previous(output, backup)) {
                delete_file(output->staged_path);
                continue;
            }
        }
        if (!ok && output->installed) delete_file(output->final_path);
        if (output->backed_up) {
            staging_file_path(backup, stage, i, "old");
            if (ok) {
                delete_file(backup);
                delete_file(output->staged_path);
                std::printf("%s\n", output->final_path);
            } else {
                if (!rename_no_replace(backup, output->final_path)) {
                    print_error("Original retained at", backup);
                    keep_staging_folder = true;
                }
                delete_file(output->staged_path);
            }
        } else {
            delete_file(output->staged_path);
            if (ok) std::printf("%s\n", output->final_path);
        }
    }

    if (!keep_staging_folder) remove_directory(stage->staging_folder);
    return ok;
}
