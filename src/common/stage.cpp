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
// Every step after the output folder is made goes through handles: the
// output folder, the staging folder and the folder of each final path are
// opened once (at creation and at registration), and files are created,
// moved, exchanged and deleted relative to them. A folder of the output
// folder replaced by a link after registration, or a look-alike put in
// place of the staging folder, is therefore never written through: the run
// keeps working in the folders it opened. The staging folder is created
// with mode 0700 and used only when it is still this user's private folder
// once opened; staged files are created new, never through a link, and
// publishing installs only the very files this run created there (an entry
// put in place of one is refused before the move, or taken out again by the
// roll-back when it was swapped in at the moment of the move).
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

#include "platform/expect.h"

namespace {

bool is_separator(char c)
{
    return c == '/' || c == '\\';
}

// "%u.old" or "%u.new" of an output index: the entry's name inside the
// staging folder.
void staging_file_name(char (&name)[32], uint32_t index, const char* suffix)
{
    std::snprintf(name, sizeof name, "%u.%s", index, suffix);
}

// The same name joined under the staging folder's path, for the lines and
// for callers that write by path.
bool staging_file_path(char out[kPathCapacity], const OutputStage* stage, uint32_t index, const char* suffix)
{
    char name[32];
    staging_file_name(name, index, suffix);
    return join_path(out, stage->staging_folder, name);
}

bool same_identity(const FileIdentity& a, const FileIdentity& b)
{
    return a.device == b.device && a.inode == b.inode;
}

// The folder an output's final name lives in.
FileHandle final_folder(const OutputStage* stage, const StagedOutput* output)
{
    return output->folder != kNoHandle ? output->folder : stage->output_handle;
}

// The entry name inside folder is a plain file and, when this run created
// the output's staged file, still that very file.
bool is_staged_file(const StagedOutput* output, FileHandle folder, const char* name)
{
    if (kind_at(folder, name) != PathKind::File) return false;
    if (!output->staged_known) return true;
    FileIdentity identity;
    return entry_identity(folder, name, &identity) && same_identity(identity, output->staged_identity);
}

// Replaces the previous version at an output's final path with its staged
// file. The staged file first takes the backup name, then trades places with
// the previous version, which so ends up under the backup name. Where the
// file system has no exchange, the previous version is moved aside and the
// staged file moved in.
bool replace_previous(const OutputStage* stage, StagedOutput* output, const char* staged_name, const char* backup_name)
{
    const FileHandle staging = stage->staging_handle;
    const FileHandle folder = final_folder(stage, output);
    if (!rename_no_replace_at(staging, staged_name, staging, backup_name)) return false;
    const ExchangeResult exchanged = exchange_at(staging, backup_name, folder, output->final_name);
    if (exchanged == ExchangeResult::Exchanged) {
        output->backed_up = 1;
        output->installed = 1;
        return true;
    }
    if (exchanged == ExchangeResult::Failed || !rename_no_replace_at(staging, backup_name, staging, staged_name)) {
        delete_file_at(staging, backup_name);
        return false;
    }
    output->backed_up = rename_no_replace_at(folder, output->final_name, staging, backup_name) ? 1 : 0;
    if (!output->backed_up) return false;
    output->installed = rename_no_replace_at(staging, staged_name, folder, output->final_name) ? 1 : 0;
    return output->installed != 0;
}

// Puts the previous version back in place of this run's file in one
// exchange and deletes this run's file, which then has the backup name.
// False when nothing moved: the caller then deletes and moves back.
bool restore_previous(const OutputStage* stage, const StagedOutput* output, const char* backup_name)
{
    const FileHandle folder = final_folder(stage, output);
    if (kind_at(folder, output->final_name) != PathKind::File) return false;
    if (exchange_at(stage->staging_handle, backup_name, folder, output->final_name) != ExchangeResult::Exchanged) {
        return false;
    }
    delete_file_at(stage->staging_handle, backup_name);
    return true;
}

// Creates the staging folder name inside the output folder and opens it.
// 0 when it is this run's private folder; the errno value of the creation
// (EEXIST for a name taken), or EPERM when what was opened is not private
// to this user (someone put another folder in place between the two steps).
int create_staging_folder(OutputStage* stage, const char* name)
{
    const int error = create_folder_at(stage->output_handle, name, true);
    if (error != 0) return error;
    OwnedHandle staging(open_folder_beneath(stage->output_handle, name));
    if (!staging || !is_private_folder(staging.get()) || !handle_identity(staging.get(), &stage->staging_identity)) {
        return EPERM;
    }
    stage->staging_handle = staging.release();
    return 0;
}

// Registers the next output: its final path checked and joined, the folders
// of its final location made and opened beneath the output folder, and its
// staged path. The index, or -1 (silently, or after the path check's line).
int register_output(OutputStage* stage, const char* name)
{
    if (stage->count >= kMaxStagedOutputs) return -1;
    const uint32_t index = stage->count;
    StagedOutput* output = &stage->outputs[index];
    if (!join_safe_relative(output->final_path, stage->output_folder, name)) return -1;
    // The folders of the final location exist from now on, so publishing is
    // nothing but renames, and they are held open, so publishing goes where
    // they were made whatever is later put in their place.
    const char* slash = std::strrchr(name, '/');
    OwnedHandle folder;
    if (slash != nullptr) {
        char relative_folder[kPathCapacity];
        const size_t length = static_cast<size_t>(slash - name);
        std::memcpy(relative_folder, name, length);
        relative_folder[length] = '\0';
        folder.reset(make_folders_beneath(stage->output_handle, relative_folder));
        if (!folder) return -1;
    }
    const char* leaf = slash != nullptr ? slash + 1 : name;
    const PathKind kind = kind_at(folder ? folder.get() : stage->output_handle, leaf);
    if (kind != PathKind::Absent && kind != PathKind::File) return -1;
    if (!staging_file_path(output->staged_path, stage, index, "new")) return -1;
    output->final_name = output->final_path + std::strlen(output->final_path) - std::strlen(leaf);
    output->folder = folder.release();
    output->backed_up = 0;
    output->installed = 0;
    output->staged_known = 0;
    stage->count += 1;
    return static_cast<int>(index);
}

// Removes the staging folder if it is still the one this run created, and
// closes every handle of the stage.
void close_output_stage(OutputStage* stage, bool remove_staging_folder)
{
    if (remove_staging_folder && stage->staging_handle != kNoHandle) {
        const char* name = stage->staging_folder + std::strlen(stage->output_folder) + 1;
        FileIdentity identity;
        if (entry_identity(stage->output_handle, name, &identity) && same_identity(identity, stage->staging_identity)) {
            remove_folder_at(stage->output_handle, name);
        }
    }
    for (uint32_t i = 0; i < stage->count; ++i) {
        close_handle(stage->outputs[i].folder);
        stage->outputs[i].folder = kNoHandle;
    }
    close_handle(stage->staging_handle);
    close_handle(stage->output_handle);
    stage->staging_handle = kNoHandle;
    stage->output_handle = kNoHandle;
}

}  // namespace

bool create_output_stage(OutputStage* stage, const char* folder)
{
    TAVROLE_EXPECT(stage != nullptr);
    stage->count = 0;
    stage->output_handle = kNoHandle;
    stage->staging_handle = kNoHandle;
    const size_t length = folder ? std::strlen(folder) : 0;
    if (length == 0 || length >= kPathCapacity) return print_error("Invalid output directory", folder ? folder : "");
    std::memcpy(stage->output_folder, folder, length + 1);
    // Trailing separators go, but a lone root and a drive root ("C:/") keep theirs.
    size_t end = length;
    while (end > 1 && is_separator(stage->output_folder[end - 1]) && stage->output_folder[end - 2] != ':') {
        stage->output_folder[--end] = '\0';
    }
    if (!make_directories(stage->output_folder)) {
        return print_error("Cannot create output directory", stage->output_folder);
    }
    // Opened once, refusing a link as make_directories does: whatever is
    // put in its place from here on is never written into.
    stage->output_handle = open_folder(stage->output_folder, false);
    if (stage->output_handle == kNoHandle) return print_error("Cannot create output directory", stage->output_folder);
    // Separate processes, and a run that finds a stale folder of a process
    // with the same id, each get a folder of their own.
    const int pid = process_id();
    for (uint32_t attempt = 0; attempt < 128; ++attempt) {
        char name[64];
        std::snprintf(name, sizeof name, ".tavrole-cook-%d-%u", pid, attempt);
        if (!join_path(stage->staging_folder, stage->output_folder, name)) break;
        const int error = create_staging_folder(stage, name);
        if (error == 0) return true;
        if (error != EEXIST) break;
    }
    close_output_stage(stage, false);
    return print_error("Cannot create temporary directory", stage->output_folder);
}

const char* stage_output_path(OutputStage* stage, const char* name)
{
    TAVROLE_EXPECT(stage != nullptr && name != nullptr && stage->staging_handle != kNoHandle);
    const int index = register_output(stage, name);
    return index < 0 ? nullptr : stage->outputs[index].staged_path;
}

FileHandle stage_output_file(OutputStage* stage, const char* name)
{
    TAVROLE_EXPECT(stage != nullptr && name != nullptr && stage->staging_handle != kNoHandle);
    const int index = register_output(stage, name);
    if (index < 0) return kNoHandle;
    StagedOutput* output = &stage->outputs[index];
    char staged_name[32];
    staging_file_name(staged_name, static_cast<uint32_t>(index), "new");
    const FileHandle file = create_file_at(stage->staging_handle, staged_name);
    if (file != kNoHandle && handle_identity(file, &output->staged_identity)) output->staged_known = 1;
    return file;
}

bool publish_output_stage(OutputStage* stage, bool ok)
{
    TAVROLE_EXPECT(stage != nullptr && stage->count <= kMaxStagedOutputs);
    TAVROLE_EXPECT(stage->staging_handle != kNoHandle);
    const FileHandle staging = stage->staging_handle;
    char backup[kPathCapacity];
    char staged_name[32];
    char backup_name[32];
    if (ok) {
        for (uint32_t i = 0; i < stage->count && ok; ++i) {
            StagedOutput* output = &stage->outputs[i];
            staging_file_name(staged_name, i, "new");
            staging_file_name(backup_name, i, "old");
            ok = staging_file_path(backup, stage, i, "old") && is_staged_file(output, staging, staged_name);
            if (ok && kind_at(final_folder(stage, output), output->final_name) == PathKind::File) {
                ok = replace_previous(stage, output, staged_name, backup_name);
            } else if (ok) {
                output->installed =
                    rename_no_replace_at(staging, staged_name, final_folder(stage, output), output->final_name) ? 1 : 0;
                ok = output->installed != 0;
            }
            // Something put in place of the staged file between the check and
            // the move has been moved in instead: it is taken out again with
            // the roll-back, and the previous version put back.
            ok = ok && is_staged_file(output, final_folder(stage, output), output->final_name);
            if (!ok) print_error("Cannot publish", output->final_path);
        }
    }

    bool keep_staging_folder = false;
    for (uint32_t i = stage->count; i-- > 0;) {
        StagedOutput* output = &stage->outputs[i];
        const FileHandle folder = final_folder(stage, output);
        staging_file_name(staged_name, i, "new");
        staging_file_name(backup_name, i, "old");
        if (!ok && output->installed && output->backed_up) {
            if (restore_previous(stage, output, backup_name)) {
                delete_file_at(staging, staged_name);
                continue;
            }
        }
        if (!ok && output->installed) delete_file_at(folder, output->final_name);
        if (output->backed_up) {
            if (ok) {
                delete_file_at(staging, backup_name);
                delete_file_at(staging, staged_name);
                std::printf("%s\n", output->final_path);
            } else {
                if (!rename_no_replace_at(staging, backup_name, folder, output->final_name)) {
                    staging_file_path(backup, stage, i, "old");
                    print_error("Original retained at", backup);
                    keep_staging_folder = true;
                }
                delete_file_at(staging, staged_name);
            }
        } else {
            delete_file_at(staging, staged_name);
            if (ok) std::printf("%s\n", output->final_path);
        }
    }

    close_output_stage(stage, !keep_staging_folder);
    return ok;
}
