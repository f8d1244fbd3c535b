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
// without writing, and the driver's publish step removes whatever the
// staging folder holds.
#include "level/package.h"

#include <cjson/cJSON.h>
#include <zip.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "common/paths.h"
#include "common/stage.h"
#include "level/json_document.h"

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

struct PackageContext {
    zip_t* archive;
    const char* added_paths[kMaxDdsPaths];  // point into the JSON tree
    uint32_t added_count;
    uint64_t total_bytes;
    const char* level_folder;
    time_t packaging_time;  // every entry's modification time
};

// Hands bytes (a malloc'ed buffer) to the archive as one entry, deflated at
// level 6, stamped with the packaging time and without extra fields. The
// archive owns the bytes from here on, also when adding fails.
bool add_archive_entry(PackageContext* context, const char* name, char* bytes, size_t size)
{
    zip_source_t* source = zip_source_buffer(context->archive, bytes, size, 1);
    if (!source) {
        std::free(bytes);
        return false;
    }
    zip_int64_t index = zip_file_add(context->archive, name, source, ZIP_FL_ENC_GUESS);
    if (index < 0) {
        zip_source_free(source);
        return false;
    }
    zip_uint64_t entry = (zip_uint64_t)index;
    return zip_set_file_compression(context->archive, entry, ZIP_CM_DEFLATE, kDeflateLevel) == 0 &&
           zip_file_set_mtime(context->archive, entry, context->packaging_time, 0) == 0 &&
           zip_file_extra_field_delete(context->archive, entry, ZIP_EXTRA_FIELD_ALL,
                                       ZIP_FL_LOCAL | ZIP_FL_CENTRAL) == 0;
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
    size_t size = 0;
    char* bytes = read_whole_file(full_path, kMaxDdsBytes, &size);
    if (!bytes) return false;
    if (size < kMinDdsBytes || std::memcmp(bytes, "DDS ", 4) != 0 || !count_bytes(context, size)) {
        std::free(bytes);
        return false;
    }
    return add_archive_entry(context, path, bytes, size);
}

// The finished archive's size, or UINT64_MAX when it cannot be measured.
uint64_t file_size(const char* path)
{
    FILE* file = std::fopen(path, "rb");
    if (!file) return UINT64_MAX;
    long size = std::fseek(file, 0, SEEK_END) == 0 ? std::ftell(file) : -1;
    std::fclose(file);
    return size < 0 ? UINT64_MAX : (uint64_t)size;
}

// Adds one DDS texture under its path unless that exact path was added before.
bool add_dds_entry(PackageContext* context, const char* path)
{
    if (!path) return print_error("Expected a DDS path", "");
    if (is_added(context, path)) return true;

    size_t length = std::strlen(path);
    char full_path[kPathCapacity];
    if (length < kMinDdsPathLength || length > kMaxDdsPathLength ||
        std::memcmp(path + length - 4, ".dds", 4) != 0 || context->added_count >= kMaxDdsPaths ||
        !join_safe_relative(full_path, context->level_folder, path)) {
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
    if (path_kind(preview_path) == PathKind::Absent) return true;
    size_t size = 0;
    char* bytes = read_whole_file(preview_path, kMaxPreviewBytes, &size);
    if (!bytes) return false;
    const unsigned char* b = (const unsigned char*)bytes;
    if (size < 3 || b[0] != 0xFF || b[1] != 0xD8 || b[2] != 0xFF || !count_bytes(context, size)) {
        std::free(bytes);
        return false;
    }
    return add_archive_entry(context, "preview.jpg", bytes, size);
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

// Everything after the level file was read: the archive is opened, filled
// and closed here. level_bytes passes to the archive or is freed.
bool write_package(OutputStage* stage, const char* zip_name, const char* preview_path, const char* level_folder,
                   char* level_bytes, size_t level_size, const cJSON* root)
{
    const cJSON* version = cJSON_GetObjectItemCaseSensitive(root, "version");

    const char* staged_path = stage_output_path(stage, zip_name);
    PackageContext context = {};
    context.level_folder = level_folder;
    context.packaging_time = std::time(nullptr);
    if (staged_path) {
        int error = 0;
        context.archive = zip_open(staged_path, ZIP_CREATE | ZIP_EXCL, &error);
    }
    if (!context.archive) {
        std::free(level_bytes);
        return false;
    }

    bool ok = cJSON_IsObject(root) && cJSON_IsNumber(version) &&
              (version->valuedouble == 1.0 || version->valuedouble == 2.0);
    if (ok) {
        ok = count_bytes(&context, level_size) && add_archive_entry(&context, "level.json", level_bytes, level_size);
    } else {
        std::free(level_bytes);
    }
    ok = ok && add_preview(&context, preview_path);
    ok = ok && add_textures(&context, root, version->valuedouble == 1.0 ? 1 : 2);  // version is 1 or 2 once ok

    if (ok && zip_close(context.archive) == 0) {
        return file_size(staged_path) <= kMaxArchiveBytes;
    }
    // Nothing was written, or zip_close failed and left the writer open.
    zip_discard(context.archive);
    return false;
}

}  // namespace

bool package_level(OutputStage* stage, const char* level_path, const char* zip_name)
{
    char level_folder[kPathCapacity];
    const char* last = nullptr;
    if (!split_parent(level_path, level_folder, &last)) return false;
    char preview_path[kPathCapacity];
    if (!join_safe_relative(preview_path, level_folder, "preview.jpg")) return false;

    size_t level_size = 0;
    char* level_bytes = read_whole_file(level_path, kMaxLevelBytes, &level_size);
    if (!level_bytes) return print_error("Cannot read level", level_path);
    cJSON* root = parse_json_document(level_bytes, level_size);

    bool ok = write_package(stage, zip_name, preview_path, level_folder, level_bytes, level_size, root);
    cJSON_Delete(root);
    if (!ok) return print_error("Cannot package level", level_path);
    return true;
}
