// Fuzzes the recipe reader: the bytes are recipe.json in a scratch level
// source folder that holds a source folder, a file, a link to the folder
// and a link out of the tree. cook_material and cook_sky are defined here,
// so the library's cooks are not linked: these stand-ins record what the
// build hands over and check it: valid and case-insensitively unique
// names, every source path inside the recipe folder and reached through
// plain folders only, relief in [0, 1], at most 32 materials and one sky,
// and room in the run's OutputStage for every output.
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/paths.h"
#include "common/stage.h"
#include "fixtures.h"
#include "fuzz_checks.h"
#include "level/recipe.h"
#include "material/material_cook.h"
#include "sky/sky_cook.h"

namespace {

std::string g_scratch;
std::string g_recipe_folder;
std::string g_recipe_path;
std::string g_output_folder;
OutputStage g_stage;

struct Record {
    std::vector<std::string> names;  // material names of the current build
    int materials = 0;
    int skies = 0;
};
Record g_record;

void check_source_path(const char* path)
{
    if (path == nullptr) return;
    const std::string full(path);
    const std::string prefix = g_recipe_folder + "/";
    require(full.compare(0, prefix.size(), prefix) == 0, "source path outside the recipe folder");
    const std::string rel = full.substr(prefix.size());
    require(is_safe_relative_path(rel.c_str()), "source path with an unsafe relative part");
    for (size_t i = prefix.size(); i < full.size(); ++i) {
        if (full[i] != '/') continue;
        PathKind kind = path_kind(full.substr(0, i).c_str());
        require(kind == PathKind::Absent || kind == PathKind::Directory, "source path through a link or file");
    }
    require(path_kind(path) != PathKind::Unsafe, "source path is a link or device");
}

void check_name(const char* name)
{
    require(name != nullptr, "cook without a name");
    const size_t length = std::strlen(name);
    require(length >= 1 && length <= 64, "name length outside 1..64");
    for (size_t i = 0; i < length; ++i) {
        require(std::strchr("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-", name[i]) != nullptr,
                "name outside the asset alphabet");
    }
}

bool register_output(const char* folder, const char* name, const char* suffix)
{
    const std::string rel = std::string(folder) + "/" + name + suffix;
    return stage_output_path(&g_stage, rel.c_str()) != nullptr;
}

}  // namespace

bool cook_material(WorkerPool*, SimdPath, OutputStage* stage, const MaterialSpec& spec, bool in_level_folder)
{
    require(stage == &g_stage, "material cooked into another stage");
    require(in_level_folder, "recipe material cooked outside the level folder");
    check_name(spec.name);
    for (const std::string& earlier : g_record.names) {
        require(!equals_ignore_case(earlier.c_str(), spec.name), "two materials with the same name");
    }
    g_record.names.push_back(spec.name);
    require(++g_record.materials <= 32, "more than 32 materials cooked");
    require(g_record.skies == 0, "material cooked after the sky");
    require(spec.albedo != nullptr, "material without albedo");
    for (const char* path : {spec.albedo, spec.height, spec.normal, spec.ao, spec.emission}) check_source_path(path);
    require(std::isfinite(spec.relief) && spec.relief >= 0.0f && spec.relief <= 1.0f, "relief outside [0, 1]");
    // The real cook refuses a normal map together with a height map.
    if (spec.normal && spec.height) return false;
    require(register_output("textures", spec.name, "_color.dds"), "no room for a colour texture");
    require(register_output("textures", spec.name, "_normal.dds"), "no room for a normal texture");
    return true;
}

bool cook_sky(WorkerPool*, SimdPath, OutputStage* stage, const char* name, const char* panorama_path,
              bool in_level_folder, const FileHandle*)
{
    require(stage == &g_stage, "sky cooked into another stage");
    require(in_level_folder, "recipe sky cooked outside the level folder");
    check_name(name);
    require(++g_record.skies == 1, "more than one sky cooked");
    require(panorama_path != nullptr, "sky without panorama");
    check_source_path(panorama_path);
    for (const char* suffix : {"_sky.dds", "_diffuse.dds", "_specular.dds"}) {
        require(register_output("sky", name, suffix), "no room for a sky texture");
    }
    return true;
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_scratch = make_scratch_folder("fuzz-recipe");
    if (g_scratch.empty()) std::abort();
    g_recipe_folder = g_scratch + "/level";
    g_recipe_path = g_recipe_folder + "/recipe.json";
    g_output_folder = g_scratch + "/out";
    mkdir(g_recipe_folder.c_str(), 0777);
    mkdir((g_recipe_folder + "/src").c_str(), 0777);
    std::fclose(std::fopen((g_recipe_folder + "/src/rock.png").c_str(), "wb"));
    std::fclose(std::fopen((g_recipe_folder + "/file").c_str(), "wb"));
    if (symlink("src", (g_recipe_folder + "/link").c_str()) != 0) std::abort();
    if (symlink("/", (g_recipe_folder + "/src/root").c_str()) != 0) std::abort();
    std::atexit([] { remove_tree(g_scratch); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FILE* file = std::fopen(g_recipe_path.c_str(), "wb");
    if (!file) std::abort();
    if (std::fwrite(data, 1, size, file) != size || std::fclose(file) != 0) std::abort();

    g_record = Record();
    if (!create_output_stage(&g_stage, g_output_folder.c_str())) std::abort();
    const bool built = cook_recipe(nullptr, SimdPath::scalar, &g_stage, g_recipe_path.c_str());
    require(!built || g_record.materials + g_record.skies > 0, "a build that cooked nothing succeeded");
    // Nothing was written, so publishing the registered outputs must fail;
    // discarding always succeeds in leaving nothing behind.
    publish_output_stage(&g_stage, false);
    require(path_kind(g_stage.staging_folder) == PathKind::Absent, "staging folder left behind");
    return 0;
}
