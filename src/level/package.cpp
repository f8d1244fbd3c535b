// The package command. The level file is archived byte for byte as
// "level.json", then the optional "preview.jpg", then every DDS texture the
// level file names, each distinct path once, under its path as written.
//
// The archive is written with libzip, which defers all writing to
// zip_close: entries are registered with their bytes (libzip owns and frees
// them from then on), and zip_close compresses every entry, writes the
// central directory and closes the file in one step. It therefore stands
// for both finalising and ending the writer; the finished size is read from
// the staged file afterwards. After any failure the writer is discarded
// without writing (its owner does that on every early return), and the
// driver's publish step removes whatever the staging folder holds.
//
// libzip writes through a source of this unit's own on the staged file's
// handle (its file source would reopen the path and write a temporary file
// beside it). The level folder is opened once; the preview and every DDS
// file are opened beneath it with no link allowed at any component, after
// their paths passed the checks that give the lines.
#include "level/package.h"

#include <cjson/cJSON.h>
#include <zip.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <utility>

#include "common/paths.h"
#include "common/stage.h"
#include "level/json_document.h"
#include "platform/expect.h"
#include "platform/owned.h"

namespace {

constexpr uint64_t kMaxLevelBytes = 33554432;
constexpr uint64_t kMaxPreviewBytes = 1048575;
constexpr uint64_t kMinDdsBytes = 148;
constexpr uint64_t kMaxDdsBytes = 8388916;
constexpr uint64_t kMaxArchiveBytes = 134217728;
constexpr uint32_t kMaxDdsPaths = 69;  // 32 materials x 2, a fluid material x 2, a sky x 3
constexpr size_t kMinDdsPathLength = 5;
constexpr size_t kMaxDdsPathLength = 1023;
constexpr int kDeflateLevel = 6;

// The archive writer; discarded without writing anything unless it was
// closed (written) with close_archive.
struct ZipDiscarder {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
using ZipWriter = std::unique_ptr<zip_t, ZipDiscarder>;

// An entry's data source until the archive takes it over.
struct ZipSourceFreer {
    void operator()(zip_source_t* source) const { zip_source_free(source); }
};
using ZipSource = std::unique_ptr<zip_source_t, ZipSourceFreer>;

// Writes the archive and ends the writer. A failed zip_close leaves the
// writer open, so it stays owned and is discarded.
bool close_archive(ZipWriter& archive)
{
    if (zip_close(archive.get()) != 0) return false;
    archive.release();
    return true;
}

// The staged archive file as libzip's writable source: a new archive with
// nothing to read, whose writes go straight to the file.
struct ArchiveFile {
    FileHandle file;
    zip_error_t error;
};

zip_int64_t fail_archive_file(ArchiveFile* sink, int zip_error)
{
    zip_error_set(&sink->error, zip_error, errno);
    return -1;
}

zip_int64_t archive_file_command(void* user, void* data, zip_uint64_t length, zip_source_cmd_t command)
{
    ArchiveFile* sink = static_cast<ArchiveFile*>(user);
    switch (command) {
    case ZIP_SOURCE_SUPPORTS: return ZIP_SOURCE_SUPPORTS_WRITABLE;
    case ZIP_SOURCE_STAT:
        // What libzip's file source answers for a file that does not exist
        // yet: the archive starts empty.
        zip_error_set(&sink->error, ZIP_ER_READ, ENOENT);
        return -1;
    case ZIP_SOURCE_OPEN:
    case ZIP_SOURCE_READ:
    case ZIP_SOURCE_CLOSE:
    case ZIP_SOURCE_SEEK:
    case ZIP_SOURCE_TELL:
    case ZIP_SOURCE_COMMIT_WRITE:
    case ZIP_SOURCE_FREE: return 0;
    case ZIP_SOURCE_BEGIN_WRITE:
    case ZIP_SOURCE_ROLLBACK_WRITE:
    case ZIP_SOURCE_REMOVE:
        if (!truncate_handle(sink->file, 0) || seek_handle(sink->file, 0, SEEK_SET) != 0) {
            return fail_archive_file(sink, ZIP_ER_WRITE);
        }
        return 0;
    case ZIP_SOURCE_WRITE:
        if (!write_all(sink->file, data, size_t(length))) return fail_archive_file(sink, ZIP_ER_WRITE);
        return zip_int64_t(length);
    case ZIP_SOURCE_SEEK_WRITE: {
        const zip_source_args_seek_t* args = ZIP_SOURCE_GET_ARGS(zip_source_args_seek_t, data, length, &sink->error);
        if (!args) return -1;
        if (seek_handle(sink->file, args->offset, args->whence) < 0) return fail_archive_file(sink, ZIP_ER_SEEK);
        return 0;
    }
    case ZIP_SOURCE_TELL_WRITE: {
        const int64_t position = seek_handle(sink->file, 0, SEEK_CUR);
        if (position < 0) return fail_archive_file(sink, ZIP_ER_TELL);
        return position;
    }
    case ZIP_SOURCE_ERROR: return zip_error_to_data(&sink->error, data, length);
    default: zip_error_set(&sink->error, ZIP_ER_OPNOTSUPP, 0); return -1;
    }
}

// A writer for a new archive on the staged file; null on failure. The sink
// must outlive the writer.
zip_t* open_archive_writer(ArchiveFile* sink)
{
    ZipSource source(zip_source_function_create(archive_file_command, sink, &sink->error));
    if (!source) return nullptr;
    zip_t* archive = zip_open_from_source(source.get(), ZIP_CREATE | ZIP_EXCL, &sink->error);
    if (archive) source.release();  // the archive owns it now
    return archive;
}

struct PackageContext {
    ZipWriter archive;
    const char* added_paths[kMaxDdsPaths];  // point into the JSON tree
    uint32_t added_count;
    uint64_t total_bytes;
    const char* level_folder;
    FileHandle folder;      // the level folder, opened once
    time_t packaging_time;  // every entry's modification time
};

// Hands bytes to the archive as one entry, deflated at level 6, stamped
// with the packaging time and without extra fields. The bytes go to the
// entry's source, which the archive takes over once the entry is added.
bool add_archive_entry(PackageContext* context, const char* name, HeapBuffer<char> bytes, size_t size)
{
    zip_t* archive = context->archive.get();
    ZipSource source(zip_source_buffer(archive, bytes.get(), size, 1));
    if (!source) return false;
    bytes.release();
    const zip_int64_t index = zip_file_add(archive, name, source.get(), ZIP_FL_ENC_GUESS);
    if (index < 0) return false;
    source.release();
    const zip_uint64_t entry = (zip_uint64_t)index;
    return zip_set_file_compression(archive, entry, ZIP_CM_DEFLATE, kDeflateLevel) == 0 &&
           zip_file_set_mtime(archive, entry, context->packaging_time, 0) == 0 &&
           zip_file_extra_field_delete(archive, entry, ZIP_EXTRA_FIELD_ALL, ZIP_FL_LOCAL | ZIP_FL_CENTRAL) == 0;
}

// Adds size to the running total; false when it would pass the archive limit.
bool count_bytes(PackageContext* context, uint64_t size)
{
    if (size > kMaxArchiveBytes - context->total_bytes) return false;
    context->total_bytes += size;
    return true;
}

bool is_added(const PackageContext* context, const char* path)
{
    for (uint32_t i = 0; i < context->added_count; ++i) {
        if (std::strcmp(context->added_paths[i], path) == 0) return true;
    }
    return false;
}

bool read_and_add_dds(PackageContext* context, const char* path, const char* full_path)
{
    OwnedHandle file;
    if (open_input_beneath(context->folder, path, full_path, &file) != OpenStatus::Opened) return false;
    size_t size = 0;
    HeapBuffer<char> bytes(read_whole_handle(file.get(), kMaxDdsBytes, &size));
    if (!bytes) return false;
    if (size < kMinDdsBytes || std::memcmp(bytes.get(), "DDS ", 4) != 0 || !count_bytes(context, size)) return false;
    return add_archive_entry(context, path, std::move(bytes), size);
}

// Adds one DDS texture under its path unless that exact path was added before.
bool add_dds_entry(PackageContext* context, const char* path)
{
    if (!path) return print_error("Expected a DDS path", "");
    if (is_added(context, path)) return true;

    size_t length = std::strlen(path);
    char full_path[kPathCapacity];
    if (length < kMinDdsPathLength || length > kMaxDdsPathLength || std::memcmp(path + length - 4, ".dds", 4) != 0 ||
        context->added_count >= kMaxDdsPaths || !join_safe_relative(full_path, context->level_folder, path)) {
        return print_error("Invalid DDS path", path);
    }
    for (size_t i = 0; i < length; ++i) {
        if ((unsigned char)path[i] >= 0x7F) return print_error("Expected an ASCII DDS path", path);
    }
    bool added = read_and_add_dds(context, path, full_path);
    context->added_paths[context->added_count++] = path;
    if (!added) return print_error("Cannot package DDS", full_path);
    return true;
}

// A texture object's "color" then "normal"; a value that is not an object
// fails without a line of its own.
bool add_texture_pair(PackageContext* context, const cJSON* value)
{
    if (!cJSON_IsObject(value)) return false;
    const char* const keys[] = {"color", "normal"};
    for (const char* key : keys) {
        const cJSON* item = cJSON_GetObjectItemCaseSensitive(value, key);
        if (!item) continue;
        if (!add_dds_entry(context, cJSON_IsString(item) ? item->valuestring : nullptr)) return false;
    }
    return true;
}

bool add_preview(PackageContext* context, const char* preview_path)
{
    OwnedHandle file;
    const OpenStatus opened = open_input_beneath(context->folder, "preview.jpg", preview_path, &file);
    if (opened == OpenStatus::Absent) return true;
    if (opened != OpenStatus::Opened) return false;
    size_t size = 0;
    HeapBuffer<char> bytes(read_whole_handle(file.get(), kMaxPreviewBytes, &size));
    if (!bytes) return false;
    const unsigned char* b = (const unsigned char*)bytes.get();
    if (size < 3 || b[0] != 0xFF || b[1] != 0xD8 || b[2] != 0xFF || !count_bytes(context, size)) return false;
    return add_archive_entry(context, "preview.jpg", std::move(bytes), size);
}

bool add_textures(PackageContext* context, const cJSON* root, int version)
{
    const cJSON* textures = cJSON_GetObjectItemCaseSensitive(root, version == 1 ? "textures" : "materials");
    if (!textures) {
        if (version == 2) return false;
    } else {
        if (!cJSON_IsArray(textures)) return false;
        for (const cJSON* element = textures->child; element; element = element->next) {
            if (!add_texture_pair(context, element)) return false;
        }
    }

    const cJSON* fluid = cJSON_GetObjectItemCaseSensitive(root, "fluidMaterial");
    if (fluid && !add_texture_pair(context, fluid)) return false;

    const cJSON* skybox = cJSON_GetObjectItemCaseSensitive(root, "skybox");
    if (skybox) {
        if (!cJSON_IsObject(skybox)) return false;
        const char* const keys[] = {"sky", "diffuse", "specular"};
        for (const char* key : keys) {
            const cJSON* item = cJSON_GetObjectItemCaseSensitive(skybox, key);
            if (!add_dds_entry(context, cJSON_IsString(item) ? item->valuestring : nullptr)) return false;
        }
    }
    return true;
}

// Adds every entry (level file, preview, textures) and writes the archive.
bool fill_package(PackageContext* context, const cJSON* root, const cJSON* version, const char* preview_path,
                  HeapBuffer<char> level_bytes, size_t level_size)
{
    if (!cJSON_IsObject(root) || !cJSON_IsNumber(version) ||
        (version->valuedouble != 1.0 && version->valuedouble != 2.0)) {
        return false;
    }
    if (!count_bytes(context, level_size) ||
        !add_archive_entry(context, "level.json", std::move(level_bytes), level_size)) {
        return false;
    }
    if (!add_preview(context, preview_path)) return false;
    if (!add_textures(context, root, version->valuedouble == 1.0 ? 1 : 2)) return false;
    return close_archive(context->archive);
}

// Everything after the level file was read: the archive is opened, filled
// and closed here. level_bytes pass to the archive or are freed.
bool write_package(OutputStage* stage, const char* zip_name, const char* preview_path, const char* level_folder,
                   FileHandle folder, HeapBuffer<char> level_bytes, size_t level_size, const cJSON* root)
{
    const cJSON* version = cJSON_GetObjectItemCaseSensitive(root, "version");

    const OwnedHandle staged(stage_output_file(stage, zip_name));
    ArchiveFile sink = {staged.get(), {}};
    zip_error_init(&sink.error);
    PackageContext context = {};
    context.level_folder = level_folder;
    context.folder = folder;
    context.packaging_time = std::time(nullptr);
    if (staged) context.archive.reset(open_archive_writer(&sink));
    const bool written =
        context.archive && fill_package(&context, root, version, preview_path, std::move(level_bytes), level_size);
    context.archive.reset();  // discards a writer that was not closed, before the sink goes
    zip_error_fini(&sink.error);
    uint64_t size = 0;
    return written && handle_size(staged.get(), &size) && size <= kMaxArchiveBytes;
}

}  // namespace

bool package_level(OutputStage* stage, const char* level_path, const char* zip_name)
{
    TAVROLE_EXPECT(stage != nullptr && level_path != nullptr && zip_name != nullptr);
    char level_folder[kPathCapacity];
    const char* last = nullptr;
    if (!split_parent(level_path, level_folder, &last)) return false;
    char preview_path[kPathCapacity];
    if (!join_safe_relative(preview_path, level_folder, "preview.jpg")) return false;

    // The level folder is the operator's own: a link to it is followed.
    const OwnedHandle folder(open_folder(level_folder, true));

    size_t level_size = 0;
    HeapBuffer<char> level_bytes;
    {
        OwnedHandle file;
        if (open_input_file(level_path, &file) == OpenStatus::Opened) {
            level_bytes.reset(read_whole_handle(file.get(), kMaxLevelBytes, &level_size));
        }
    }
    if (!level_bytes) return print_error("Cannot read level", level_path);
    const JsonTree root = parse_json_document(level_bytes.get(), level_size);

    if (!write_package(stage, zip_name, preview_path, level_folder, folder.get(), std::move(level_bytes), level_size,
                       root.get())) {
        return print_error("Cannot package level", level_path);
    }
    return true;
}
