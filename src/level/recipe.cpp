// The build command. The recipe is validated entry by entry as it is
// cooked: each material is checked, then cooked completely into the run's
// one OutputStage before the next entry is looked at, and the sky comes
// last. Nothing is published here; the driver publishes the whole level
// when every cook succeeded and discards all of it otherwise, so a failing
// third material leaves no texture of the first two behind.
//
// Reading is split from cooking: the reader checks the root, then one entry
// per call, and cook_recipe cooks each entry as soon as it passed. The
// planner calls the same reader, so its lines for a bad recipe are these.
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
#include "material/material_cook.h"
#include "platform/expect.h"
#include "platform/owned.h"
#include "sky/sky_cook.h"

namespace {

constexpr uint64_t kMaxRecipeBytes = 33554432;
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

// Joins the key's relative source path to the recipe folder into the slot's
// buffer and opens it beneath the recipe folder into the slot's handle (a
// file that cannot be opened is left for the cook to report). An absent
// optional key leaves *path null and succeeds.
bool resolve_source_path(RecipeReader* reader, const cJSON* object, const char* key, int slot, const char** path,
                         bool required)
{
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, key);
    if (!item) {
        if (required) return print_error("Missing recipe field", key);
        return true;
    }
    char* buffer = reader->sources[slot];
    if (!cJSON_IsString(item) || !join_safe_relative(buffer, reader->recipe_folder, item->valuestring)) {
        return print_error("Invalid source path", key);
    }
    const OpenStatus opened =
        open_input_beneath(reader->folder.get(), item->valuestring, buffer, &reader->opened[slot]);
    if (opened == OpenStatus::Unsafe) return print_error("Invalid source path", key);
    reader->opened_handles[slot] = reader->opened[slot].get();
    *path = buffer;
    return true;
}

// Closes the sources of the previous entry.
void close_sources(RecipeReader* reader)
{
    for (int i = 0; i < kRecipeSourceSlots; ++i) {
        reader->opened[i].reset();
        reader->opened_handles[i] = kNoHandle;
    }
}

bool cook_recipe_entries(WorkerPool* pool, SimdPath path, OutputStage* stage, RecipeReader* reader,
                         const char* recipe_path)
{
    if (!check_recipe_root(reader, recipe_path)) return false;
    while (reader->next_material) {
        MaterialSpec spec = {};
        if (!read_recipe_material(reader, &spec)) return false;
        if (!cook_material(pool, path, stage, spec, true)) return false;
    }
    if (!reader->sky) return true;
    RecipeSky sky = {};
    if (!read_recipe_sky(reader, &sky)) return false;
    return cook_sky(pool, path, stage, sky.name, sky.panorama, true, sky.opened);
}

}  // namespace

bool read_recipe_file(RecipeReader* reader, const char* recipe_path)
{
    TAVROLE_EXPECT(recipe_path != nullptr);
    size_t size = 0;
    OwnedHandle file;
    HeapBuffer<char> bytes;
    if (open_input_file(recipe_path, &file) == OpenStatus::Opened) {
        bytes.reset(read_whole_handle(file.get(), kMaxRecipeBytes, &size));
    }
    file.reset();
    if (!bytes) return print_error("Cannot read recipe", recipe_path);
    reader->root = parse_json_document(bytes.get(), size);
    return true;
}

bool check_recipe_root(RecipeReader* reader, const char* recipe_path)
{
    const cJSON* root = reader->root.get();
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
    if (!split_parent(recipe_path, reader->recipe_folder, &last)) return false;
    // The recipe folder is the operator's own: a link to it is followed.
    reader->folder.reset(open_folder(reader->recipe_folder, true));
    reader->next_material = materials ? materials->child : nullptr;
    reader->sky = sky;
    return true;
}

bool read_recipe_material(RecipeReader* reader, MaterialSpec* spec)
{
    const cJSON* entry = reader->next_material;
    reader->next_material = entry->next;
    *spec = MaterialSpec{};
    spec->name = string_member(entry, "name");
    spec->relief = kDefaultRelief;
    close_sources(reader);
    spec->opened = reader->opened_handles;

    if (!check_object_fields(entry, kMaterialKeys, 7)) return false;
    if (!is_valid_asset_name(spec->name)) return false;
    if (!resolve_source_path(reader, entry, "albedo", 0, &spec->albedo, true)) return false;
    if (!resolve_source_path(reader, entry, "height", 1, &spec->height, false)) return false;
    if (!resolve_source_path(reader, entry, "normal", 2, &spec->normal, false)) return false;
    if (!resolve_source_path(reader, entry, "ao", 3, &spec->ao, false)) return false;
    if (!resolve_source_path(reader, entry, "emission", 4, &spec->emission, false)) return false;

    for (int i = 0; i < reader->name_count; ++i) {
        if (equals_ignore_case(reader->names[i], spec->name)) return print_error("Duplicate material", spec->name);
    }
    reader->names[reader->name_count++] = spec->name;

    const cJSON* relief = cJSON_GetObjectItemCaseSensitive(entry, "relief");
    if (relief) {
        if (!cJSON_IsNumber(relief) || !(relief->valuedouble >= 0.0 && relief->valuedouble <= 1.0)) return false;
        spec->relief = (float)relief->valuedouble;
    }
    return true;
}

bool read_recipe_sky(RecipeReader* reader, RecipeSky* sky)
{
    sky->name = string_member(reader->sky, "name");
    sky->panorama = nullptr;
    sky->opened = &reader->opened_handles[0];
    if (!check_object_fields(reader->sky, kSkyKeys, 2)) return false;
    if (!is_valid_asset_name(sky->name)) return false;
    close_sources(reader);
    return resolve_source_path(reader, reader->sky, "panorama", 0, &sky->panorama, true);
}

void close_recipe(RecipeReader* reader)
{
    close_sources(reader);
    reader->folder.reset();
    reader->root.reset();
}

bool cook_recipe(WorkerPool* pool, SimdPath path, OutputStage* stage, const char* recipe_path)
{
    TAVROLE_EXPECT(stage != nullptr && recipe_path != nullptr);
    RecipeReader reader = {};
    if (!read_recipe_file(&reader, recipe_path)) return false;
    bool ok = cook_recipe_entries(pool, path, stage, &reader, recipe_path);
    close_recipe(&reader);
    if (!ok) return print_error("Could not build recipe", recipe_path);
    return true;
}
