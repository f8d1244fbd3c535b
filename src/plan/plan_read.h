// The plan of a game: its levels, read from their recipes with the build
// command's reader and checks, and the distinct cooks they need, each named
// by its key. Filled by read_plan; the Ninja and Bazel writers and the
// command line read it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "plan/plan_digest.h"

enum class CookKind { Material, Sky };

// The five material inputs in the order of MaterialSpec and of the
// material command's options; a sky uses the first slot for its panorama.
constexpr int kCookInputSlots = 5;
extern const char* const kMaterialInputOptions[kCookInputSlots];  // "--albedo", ...

// One distinct cook. Its outputs go to cache/KEY/ under the names the
// material and sky commands give them.
struct PlanCook {
    CookKind kind;
    std::string name;
    float relief;
    std::string key;                        // 64 hexadecimal digits
    std::string inputs[kCookInputSlots];    // absolute paths, "" when absent
    std::string relative[kCookInputSlots];  // the same inside the folder of the first level that uses it
    uint32_t first_level;                   // index of that level
    std::vector<std::string> outputs;       // file names inside cache/KEY/
};

// One file of a level folder and where it comes from: a cook output in the
// cache ("cache/KEY/NAME_color.dds", relative to the plan folder) or a file
// of the recipe folder (absolute).
struct LevelFile {
    std::string source;
    std::string name;  // relative name inside the level folder
    bool from_cache;
};

struct PlanLevel {
    std::string name;              // the recipe folder's name
    std::string folder;            // the recipe folder, absolute
    std::string recipe;            // the recipe file, absolute
    std::vector<uint32_t> cooks;   // indices into Plan::cooks, in recipe order
    std::vector<LevelFile> files;  // textures, sky, then level.json and preview.jpg
    bool packaged;                 // the folder holds a level.json
};

struct Plan {
    std::string cooker;   // the tavrole-cook beside the planner, absolute
    std::string planner;  // the planner itself, absolute
    std::vector<PlanLevel> levels;
    std::vector<PlanCook> cooks;
    std::vector<std::string> watched;  // every file and folder the plan was made from, for re-planning
};

// Reads every recipe into the plan, finds the distinct cooks and hashes
// their inputs. On failure prints the lines the build command prints for
// the same recipe (or the plan's own line for a level name, a duplicate
// level or a recipe named twice) and returns false.
bool read_plan(const char* planner_path, const char* const* recipes, int recipe_count, Plan* plan);
