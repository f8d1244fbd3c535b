// The build command. The recipe is validated entry by entry as it is
// cooked: each material is checked, then cooked completely into the run's
// one OutputStage before the next entry is looked at, and the sky comes
// last. Nothing is published here; the driver publishes the whole level
// when every cook succeeded and discards all of it otherwise, so a failing
// third material leaves no texture of the first two behind.
#include "level/recipe.h"

#include <cjson/cJSON.h>
#include <cstdlib>
#include <cstring>

#include "common/paths.h"
#include "level/json_document.h"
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

// Joins the key's relative source path to the recipe folder into buffer.
// An absent optional key leaves *path null and succeeds.
bool resolve_source_path(const cJSON* object, const char* key, const char* recipe_folder,
                         char buffer[kPathCapacity], const char** path, bool required)
{
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, key);
    if (!item) {
        if (required) return print_error("Missing recipe field", key);
        return true;
    }
    if (!cJSON_IsString(item) || !join_safe_relative(buffer, recipe_folder, item->valuestring)) {
        return print_error("Invalid source path", key);
    }
    *path = buffer;
    return true;
}

struct RecipeBuild {
    WorkerPool* pool;
    OutputStage* stage;
    char recipe_folder[kPathCapacity];
    const char* names[kMaxRecipeMaterials];  // point into the JSON tree
    int name_count;
    char sources[5][kPathCapacity];
};

bool cook_recipe_material(RecipeBuild* build, const cJSON* entry)
{
    MaterialSpec spec = {};
    spec.name = string_member(entry, "name");
    spec.relief = kDefaultRelief;

    if (!check_object_fields(entry, kMaterialKeys, 7)) return false;
    if (!is_valid_asset_name(spec.name)) return false;
    const char* folder = build->recipe_folder;
    if (!resolve_source_path(entry, "albedo", folder, build->sources[0], &spec.albedo, true)) return false;
    if (!resolve_source_path(entry, "height", folder, build->sources[1], &spec.height, false)) return false;
    if (!resolve_source_path(entry, "normal", folder, build->sources[2], &spec.normal, false)) return false;
    if (!resolve_source_path(entry, "ao", folder, build->sources[3], &spec.ao, false)) return false;
    if (!resolve_source_path(entry, "emission", folder, build->sources[4], &spec.emission, false)) return false;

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
    if (!resolve_source_path(sky, "panorama", build->recipe_folder, build->sources[0], &panorama, true)) return false;
    return cook_sky(build->pool, build->stage, name, panorama, true);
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

    for (const cJSON* entry = materials ? materials->child : nullptr; entry; entry = entry->next) {
        if (!cook_recipe_material(build, entry)) return false;
    }
    if (sky && !cook_recipe_sky(build, sky)) return false;
    return true;
}

}  // namespace

bool cook_recipe(WorkerPool* pool, OutputStage* stage, const char* recipe_path)
{
    size_t size = 0;
    char* bytes = read_whole_file(recipe_path, kMaxRecipeBytes, &size);
    if (!bytes) return print_error("Cannot read recipe", recipe_path);
    cJSON* root = parse_json_document(bytes, size);
    std::free(bytes);

    RecipeBuild build = {};
    build.pool = pool;
    build.stage = stage;
    bool ok = cook_recipe_tree(&build, root, recipe_path);
    cJSON_Delete(root);
    if (!ok) return print_error("Could not build recipe", recipe_path);
    return true;
}
