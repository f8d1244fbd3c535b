// The build command. The recipe is validated entry by entry as it is
// cooked: each material is checked, then cooked completely into the run's
// one OutputStage before the next entry is looked at, and the sky comes
// last. Nothing is published here; the driver publishes the whole level
// when every cook succeeded and discards all of it otherwise, so a failing
// third material leaves no texture of the first two behind.
//
// The recipe folder is opened once, and each source is opened beneath it
// right after its path passed the checks, refusing a link at any
// component; the cooks read those very files, so a source swapped for a
// link after its check is never followed.
#include "level/recipe.h"

#include <cjson/cJSON.h>
#include <cstring>

#include "common/paths.h"
#include "level/json_document.h"
#include "platform/expect.h"
#include "platform/owned.h"
#include "material/material_cook.h"
#include "sky/sky_cook.h"

namespace {

constexpr uint64_t kMaxRecipeBytes = 33554432;
constexpr int kMaxRecipeMaterials = 32;
constexpr int kMaxAllowedKeys = 32;

const char* const kRootKeys[] = {"version", "materials", "sky"};
const char* const kMaterialKeys[] = {"name", "albedo", "normal", "height", "ao", "emission", "relief"};
const char* const kSkyKeys[] = {"name", "panorama"};

const char* string_member(const cJSON* object, const char* key)
{
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, key);
    return cJSON_IsString(item) ? item->valuestring : nullptr;
}

// Every member's key must be one of the allowed keys, each at most once.
// cJSON keeps repeated keys as separate members, so repeats are visible here.
bool check_object_fields(const cJSON* value, const char* const* allowed, int count)
{
    if (!cJSON_IsObject(value)) return print_error("Expected a JSON object", "");
    bool seen[kMaxAllowedKeys] = {};
    for (const cJSON* member = value->child; member; member = member->next) {
        int found = -1;
        for (int i = 0; i < count && i < kMaxAllowedKeys; ++i) {
            if (std::strcmp(member->string, allowed[i]) == 0) {
                found = i;
                break;
            }
        }
        if (found < 0 || seen[found]) return print_error("Unknown or duplicate recipe field", member->string);
        seen[found] = true;
    }
    return true;
}

constexpr int kSourceSlots = 5;  // albedo, height, normal, ao, emission; the sky uses the first

struct RecipeBuild {
    WorkerPool* pool;
    OutputStage* stage;
    char recipe_folder[kPathCapacity];
    OwnedHandle folder;                      // the recipe folder, opened once
    const char* names[kMaxRecipeMaterials];  // point into the JSON tree
    int name_count;
    char sources[kSourceSlots][kPathCapacity];
    OwnedHandle opened[kSourceSlots];        // the current entry's sources, as opened when checked
    FileHandle opened_handles[kSourceSlots];
};

// Joins the key's relative source path to the recipe folder into the slot's
// buffer and opens it beneath the recipe folder into the slot's handle (a
// file that cannot be opened is left for the cook to report). An absent
// optional key leaves *path null and succeeds.
bool resolve_source_path(RecipeBuild* build, const cJSON* object, const char* key, int slot, const char** path,
                         bool required)
{
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, key);
    if (!item) {
        if (required) return print_error("Missing recipe field", key);
        return true;
    }
    char* buffer = build->sources[slot];
    if (!cJSON_IsString(item) || !join_safe_relative(buffer, build->recipe_folder, item->valuestring)) {
        return print_error("Invalid source path", key);
    }
    const OpenStatus opened = open_input_beneath(build->folder.get(), item->valuestring, buffer, &build->opened[slot]);
    if (opened == OpenStatus::Unsafe) return print_error("Invalid source path", key);
    build->opened_handles[slot] = build->opened[slot].get();
    *path = buffer;
    return true;
}

// Closes the sources of the previous entry.
void close_sources(RecipeBuild* build)
{
    for (int i = 0; i < kSourceSlots; ++i) {
        build->opened[i].reset();
        build->opened_handles[i] = kNoHandle;
    }
}

bool cook_recipe_material(RecipeBuild* build, const cJSON* entry)
{
    MaterialSpec spec = {};
    spec.name = string_member(entry, "name");
    spec.relief = kDefaultRelief;
    close_sources(build);
    spec.opened = build->opened_handles;

    if (!check_object_fields(entry, kMaterialKeys, 7)) return false;
    if (!is_valid_asset_name(spec.name)) return false;
    if (!resolve_source_path(build, entry, "albedo", 0, &spec.albedo, true)) return false;
    if (!resolve_source_path(build, entry, "height", 1, &spec.height, false)) return false;
    if (!resolve_source_path(build, entry, "normal", 2, &spec.normal, false)) return false;
    if (!resolve_source_path(build, entry, "ao", 3, &spec.ao, false)) return false;
    if (!resolve_source_path(build, entry, "emission", 4, &spec.emission, false)) return false;

    for (int i = 0; i < build->name_count; ++i) {
        if (equals_ignore_case(build->names[i], spec.name)) return print_error("Duplicate material", spec.name);
    }
    build->names[build->name_count++] = spec.name;

    const cJSON* relief = cJSON_GetObjectItemCaseSensitive(entry, "relief");
    if (relief) {
        if (!cJSON_IsNumber(relief) || !(relief->valuedouble >= 0.0 && relief->valuedouble <= 1.0)) return false;
        spec.relief = (float)relief->valuedouble;
    }
    return cook_material(build->pool, build->stage, spec, true);
}

bool cook_recipe_sky(RecipeBuild* build, const cJSON* sky)
{
    const char* name = string_member(sky, "name");
    if (!check_object_fields(sky, kSkyKeys, 2)) return false;
    if (!is_valid_asset_name(name)) return false;
    const char* panorama = nullptr;
    close_sources(build);
    if (!resolve_source_path(build, sky, "panorama", 0, &panorama, true)) return false;
    return cook_sky(build->pool, build->stage, name, panorama, true, &build->opened_handles[0]);
}

bool cook_recipe_tree(RecipeBuild* build, const cJSON* root, const char* recipe_path)
{
    const cJSON* version = cJSON_GetObjectItemCaseSensitive(root, "version");
    const cJSON* materials = cJSON_GetObjectItemCaseSensitive(root, "materials");
    const cJSON* sky = cJSON_GetObjectItemCaseSensitive(root, "sky");

    if (!check_object_fields(root, kRootKeys, 3)) return false;
    if (!cJSON_IsNumber(version) || version->valuedouble != 1.0) return false;
    if (materials && !cJSON_IsArray(materials)) return false;
    int material_count = materials ? cJSON_GetArraySize(materials) : 0;
    if (material_count > kMaxRecipeMaterials) return false;
    if (material_count == 0 && !sky) return false;
    const char* last = nullptr;
    if (!split_parent(recipe_path, build->recipe_folder, &last)) return false;
    // The recipe folder is the operator's own: a link to it is followed.
    build->folder.reset(open_folder(build->recipe_folder, true));

    for (const cJSON* entry = materials ? materials->child : nullptr; entry; entry = entry->next) {
        if (!cook_recipe_material(build, entry)) return false;
    }
    if (sky && !cook_recipe_sky(build, sky)) return false;
    return true;
}

}  // namespace

bool cook_recipe(WorkerPool* pool, OutputStage* stage, const char* recipe_path)
{
    TAVROLE_EXPECT(stage != nullptr && recipe_path != nullptr);
    size_t size = 0;
    OwnedHandle file;
    HeapBuffer<char> bytes;
    if (open_input_file(recipe_path, &file) == OpenStatus::Opened) {
        bytes.reset(read_whole_handle(file.get(), kMaxRecipeBytes, &size));
    }
    file.reset();
    if (!bytes) return print_error("Cannot read recipe", recipe_path);
    const JsonTree root = parse_json_document(bytes.get(), size);
    bytes.reset();

    RecipeBuild build = {};
    build.pool = pool;
    build.stage = stage;
    if (!cook_recipe_tree(&build, root.get(), recipe_path)) return print_error("Could not build recipe", recipe_path);
    return true;
}
