// Reading the recipes of a game into a plan. Each recipe goes through the
// build command's reader, entry by entry, and every input a cook would read
// is hashed right after its entry passed, in the order the cook would open
// it: so a bad recipe or a missing input ends the plan with the lines that
// `build` prints for the same recipe. A plan never decodes an image; inputs
// that exist but would not decode fail when their cook runs.
//
// An input that cannot be read is handed to the cook's own loader, which
// fails on it and prints the very lines the cook would.
//
// Paths in the plan are absolute, made from the real path of each recipe
// folder, so the plan reads the same wherever it was made from and its
// regeneration edge can run from inside the plan folder.
#include "plan/plan_read.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "common/paths.h"
#include "level/recipe.h"
#include "material/material_input.h"
#include "sky/panorama.h"

const char* const kMaterialInputOptions[kCookInputSlots] = {"--albedo", "--height", "--normal", "--ao", "--emission"};

namespace {

struct PlanReading {
    Plan* plan;
    Sha256 cooker;
    std::unordered_map<std::string, Sha256> digests;       // by absolute path
    std::unordered_map<std::string, uint32_t> cook_index;  // by key
    std::unordered_set<std::string> watched;
};

void watch(PlanReading* reading, const std::string& path)
{
    if (reading->watched.insert(path).second) reading->plan->watched.push_back(path);
}

// Build files name paths one a line: a path with a control byte (which
// relative source paths never have) cannot be planned.
bool plannable_path(const std::string& path)
{
    for (char c : path) {
        if ((unsigned char)c < 0x20 || c == 0x7F) {
            return print_error("Paths with control characters cannot be planned", path.c_str());
        }
    }
    return true;
}

// The real path of a folder; false (silent) when it cannot be had.
bool real_folder(const char* folder, std::string* out)
{
    char* resolved = realpath(folder, nullptr);
    if (!resolved) return false;
    *out = resolved;
    std::free(resolved);
    return true;
}

const Sha256* input_digest(PlanReading* reading, const std::string& path)
{
    auto found = reading->digests.find(path);
    if (found != reading->digests.end()) return &found->second;
    Sha256 digest = {};
    if (!sha256_file(path.c_str(), &digest)) return nullptr;
    watch(reading, path);
    return &reading->digests.emplace(path, digest).first->second;
}

// Records the cook unless an earlier level needs the same one, and lists
// its outputs among the level's files.
void add_cook(PlanReading* reading, PlanCook cook, const char* folder_in_level)
{
    Plan* plan = reading->plan;
    const uint32_t level_index = uint32_t(plan->levels.size() - 1);
    auto found = reading->cook_index.find(cook.key);
    uint32_t index = 0;
    if (found != reading->cook_index.end()) {
        index = found->second;
    } else {
        index = uint32_t(plan->cooks.size());
        cook.first_level = level_index;
        reading->cook_index.emplace(cook.key, index);
        plan->cooks.push_back(std::move(cook));
    }
    PlanLevel& level = plan->levels.back();
    level.cooks.push_back(index);
    for (const std::string& output : plan->cooks[index].outputs) {
        level.files.push_back(
            {"cache/" + plan->cooks[index].key + "/" + output, std::string(folder_in_level) + output, true});
    }
}

// The path of a source inside the recipe folder: what the reader joined
// after the folder it was given.
std::string relative_source(const RecipeReader& reader, const char* joined)
{
    return std::string(joined + std::strlen(reader.recipe_folder) + 1);
}

// Prints the material cook's lines for an input it cannot load.
bool report_material_input(const char* path, int slot, const char* name)
{
    const MaterialInputKind kinds[kCookInputSlots] = {MaterialInputKind::Albedo, MaterialInputKind::Height,
                                                      MaterialInputKind::Normal, MaterialInputKind::Ao,
                                                      MaterialInputKind::Emission};
    MaterialTexel* surface = static_cast<MaterialTexel*>(std::malloc(sizeof(MaterialTexel) * kMaterialTexelCount));
    float* heights = static_cast<float*>(std::malloc(sizeof(float) * kMaterialTexelCount));
    if (!surface || !heights || load_material_input(path, kinds[slot], surface, heights)) {
        print_error("Cannot open PNG", path);
    }
    std::free(surface);
    std::free(heights);
    return print_error("Material cook failed", name);
}

// Prints the sky cook's lines for a panorama it cannot load.
bool report_panorama(const char* path)
{
    Panorama panorama = {};
    if (load_panorama(path, &panorama)) print_error("Cannot open EXR", path);
    std::free(panorama.pixels);
    return false;
}

bool plan_material(PlanReading* reading, const RecipeReader& reader, const MaterialSpec& spec)
{
    if (spec.height && spec.normal) return print_error("Invalid material inputs", spec.name);
    const PlanLevel& level = reading->plan->levels.back();
    const char* const sources[kCookInputSlots] = {spec.albedo, spec.height, spec.normal, spec.ao, spec.emission};
    PlanCook cook = {};
    cook.kind = CookKind::Material;
    cook.name = spec.name;
    cook.relief = spec.relief;
    CookKeyParts parts = {"material", spec.name, spec.relief, "", {}};
    for (int slot = 0; slot < kCookInputSlots; ++slot) {
        if (!sources[slot]) continue;
        cook.relative[slot] = relative_source(reader, sources[slot]);
        cook.inputs[slot] = level.folder + "/" + cook.relative[slot];
        parts.inputs[slot] = input_digest(reading, cook.inputs[slot]);
        if (!parts.inputs[slot]) return report_material_input(sources[slot], slot, spec.name);
    }
    cook.key = sha256_hex(cook_key(reading->cooker, parts));
    cook.outputs = {cook.name + "_color.dds", cook.name + "_normal.dds"};
    add_cook(reading, std::move(cook), "textures/");
    return true;
}

bool plan_sky(PlanReading* reading, const RecipeReader& reader, const RecipeSky& sky)
{
    const char* dot = std::strrchr(sky.panorama, '.');
    const bool exr = dot && equals_ignore_case(dot, ".exr");
    const bool hdr = dot && equals_ignore_case(dot, ".hdr");
    if (!exr && !hdr) return report_panorama(sky.panorama);
    PlanCook cook = {};
    cook.kind = CookKind::Sky;
    cook.name = sky.name;
    cook.relative[0] = relative_source(reader, sky.panorama);
    cook.inputs[0] = reading->plan->levels.back().folder + "/" + cook.relative[0];
    CookKeyParts parts = {"sky", sky.name, 0.0f, exr ? "exr" : "hdr", {}};
    parts.inputs[0] = input_digest(reading, cook.inputs[0]);
    if (!parts.inputs[0]) return report_panorama(sky.panorama);
    cook.key = sha256_hex(cook_key(reading->cooker, parts));
    cook.outputs = {cook.name + "_sky.dds", cook.name + "_diffuse.dds", cook.name + "_specular.dds"};
    add_cook(reading, std::move(cook), "sky/");
    return true;
}

// A level file of the recipe folder that goes into the level folder when
// it is there. False after "Unsafe file" when a link or device stands there.
bool add_level_file(PlanLevel* level, const char* name, bool* present)
{
    const std::string path = level->folder + "/" + name;
    const PathKind kind = path_kind(path.c_str());
    if (kind == PathKind::Unsafe) return print_error("Unsafe file", path.c_str());
    *present = kind == PathKind::File;
    if (*present) level->files.push_back({path, name, false});
    return true;
}

// The name of the folder as the recipe path gives it (a link keeps its own
// name), or of the real folder when the path ends in "." or "..".
std::string level_name(const char* folder, const std::string& real)
{
    char parent[kPathCapacity];
    const char* last = nullptr;
    if (split_parent(folder, parent, &last) && std::strcmp(last, ".") != 0 && std::strcmp(last, "..") != 0) {
        return last;
    }
    return real.substr(real.find_last_of('/') + 1);
}

// The level's identity: its folder, its name and its recipe, none of which
// an earlier recipe of the plan may share.
bool start_level(PlanReading* reading, const RecipeReader& reader, const char* recipe_path)
{
    Plan* plan = reading->plan;
    PlanLevel level = {};
    const char* last = nullptr;
    char parent[kPathCapacity];
    if (!split_parent(recipe_path, parent, &last) || !real_folder(reader.recipe_folder, &level.folder)) {
        return print_error("Cannot read recipe", recipe_path);
    }
    level.recipe = level.folder + "/" + last;
    if (!plannable_path(level.recipe)) return false;
    level.name = level_name(reader.recipe_folder, level.folder);
    if (level.name.empty() || level.name.size() > 64 ||
        level.name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-") !=
            std::string::npos) {
        return print_error("Level folder names must be 1..64 ASCII letters, digits, underscores or hyphens",
                           level.folder.c_str());
    }
    for (const PlanLevel& earlier : plan->levels) {
        if (earlier.recipe == level.recipe) return print_error("Recipe named twice", recipe_path);
        if (equals_ignore_case(earlier.name.c_str(), level.name.c_str())) {
            return print_error("Duplicate level", level.name.c_str());
        }
    }
    watch(reading, level.recipe);
    watch(reading, level.folder);  // a level.json or preview.jpg appearing changes it
    plan->levels.push_back(std::move(level));
    return true;
}

// The entries of one recipe whose root passed, in the build command's order.
bool plan_entries(PlanReading* reading, RecipeReader* reader)
{
    while (reader->next_material) {
        MaterialSpec spec = {};
        if (!read_recipe_material(reader, &spec)) return false;
        if (!plan_material(reading, *reader, spec)) return false;
    }
    if (!reader->sky) return true;
    RecipeSky sky = {};
    if (!read_recipe_sky(reader, &sky)) return false;
    return plan_sky(reading, *reader, sky);
}

// One recipe: the build command's checks, then the level's identity, then
// its entries and its level files. Prints its lines and returns false on
// the first failure.
bool plan_recipe(PlanReading* reading, const char* recipe_path)
{
    RecipeReader reader = {};
    if (!read_recipe_file(&reader, recipe_path)) return false;
    bool ok = check_recipe_root(&reader, recipe_path);
    bool summary = !ok;
    if (ok) ok = start_level(reading, reader, recipe_path);
    if (ok) {
        ok = plan_entries(reading, &reader);
        summary = !ok;
    }
    close_recipe(&reader);
    if (summary) return print_error("Could not build recipe", recipe_path);
    if (!ok) return false;
    PlanLevel* level = &reading->plan->levels.back();
    bool preview = false;
    if (!add_level_file(level, "level.json", &level->packaged)) return false;
    return !level->packaged || add_level_file(level, "preview.jpg", &preview);
}

}  // namespace

bool read_plan(const char* planner_path, const char* const* recipes, int recipe_count, Plan* plan)
{
    PlanReading reading = {};
    reading.plan = plan;
    plan->planner = planner_path;
    plan->cooker = plan->planner.substr(0, plan->planner.find_last_of('/') + 1) + "tavrole-cook";
    if (path_kind(plan->cooker.c_str()) != PathKind::File || !sha256_file(plan->cooker.c_str(), &reading.cooker)) {
        return print_error("Cannot read the cooker", plan->cooker.c_str());
    }
    if (!plannable_path(plan->planner)) return false;
    watch(&reading, plan->cooker);
    watch(&reading, plan->planner);
    for (int i = 0; i < recipe_count; ++i) {
        if (!plan_recipe(&reading, recipes[i])) return false;
    }
    return true;
}
