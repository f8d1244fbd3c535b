// build.ninja for a plan. Paths of the plan folder are relative (Ninja runs
// in it); inputs and tools are absolute. Every cook edge writes
// cache/KEY/, where the key covers the cooker, the parameters and the bytes
// of every input: an edge whose outputs exist is therefore up to date, and
// a changed input shows as a new key, that is a new edge, after the plan
// has re-planned itself. So cook edges list no inputs of their own, and a
// touched but unchanged file re-plans (cheaply) without re-cooking.
//
// The re-planning edge depends on every recipe, recipe folder (a level.json
// appearing), input file and both tools. Each of those also gets a phony
// edge without inputs, so that one deleted or renamed is a reason to
// re-plan (and the planner's own error line), not a Ninja error about a
// missing file. The planner rewrites only files whose text changed, and
// restat tells Ninja so.
//
// Level folders are assembled from hard links to the cache: a linked file
// keeps the cache file's time, so the assembly edge uses restat, which
// makes Ninja remember when it ran rather than compare the files' times.
#include "plan/plan_ninja.h"

#include <cstdio>

namespace {

// A path in a build line: "$", " " and ":" are escaped with "$".
std::string ninja_path(const std::string& path)
{
    std::string out;
    for (char c : path) {
        if (c == '$' || c == ' ' || c == ':') out += '$';
        out += c;
    }
    return out;
}

// Text in a variable or command: only "$" is special.
std::string ninja_text(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '$') out += '$';
        out += c;
    }
    return out;
}

std::string cook_folder(const PlanCook& cook)
{
    return "cache/" + cook.key;
}

std::string level_folder(const PlanLevel& level)
{
    return "levels/" + level.name;
}

std::string relief_text(float relief)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", double(relief));  // nine digits give the float back exactly
    return text;
}

void write_header(std::string* out, const Plan& plan, uint32_t cook_depth)
{
    *out += "# The build plan of " + std::to_string(plan.levels.size()) +
            " levels, written by tavrole-plan. Run it with: ninja -C THIS_FOLDER\n"
            "# It re-plans itself when a recipe, an input or a tool changes; do not edit it.\n"
            "ninja_required_version = 1.10\n\n";
    *out +=
        "# Each cook runs the cooker's worker pool on the processors it may use\n"
        "# (all but two, at most 14 threads, one on two processors), and has\n"
        "# phases on one thread (loading inputs, writing files). Enough cooks run\n"
        "# at once to cover every processor, and at least two so that one's\n"
        "# single-threaded phases overlap another's parallel work; no more than\n"
        "# that, which would only make the cooks' threads share processors. A sky\n"
        "# cook holds 200-300 MiB, so the count is also kept to what half the\n"
        "# memory holds at 320 MiB a cook. Assembly and packaging are light and\n"
        "# stay outside the pool.\n";
    *out += "pool cook\n  depth = " + std::to_string(cook_depth) + "\n\n";
    const std::string cooker = ninja_text(shell_word(plan.cooker));
    const std::string planner = ninja_text(shell_word(plan.planner));
    *out += "rule plan\n  command = " + planner + " --out .";
    for (const PlanLevel& level : plan.levels) *out += " " + ninja_text(shell_word(level.recipe));
    *out += " > /dev/null\n  description = PLAN $out\n  generator = 1\n  restat = 1\n\n";
    *out += "rule material\n  command = " + cooker +
            " material --name $name $inputs --out $dir > /dev/null\n  description = MATERIAL $name $dir\n"
            "  pool = cook\n\n";
    *out += "rule sky\n  command = " + cooker +
            " sky --name $name --panorama $panorama --out $dir > /dev/null\n  description = SKY $name $dir\n"
            "  pool = cook\n\n";
    *out += "rule assemble\n  command = " + planner +
            " assemble --out $dir $files > /dev/null\n  description = LEVEL $dir\n  restat = 1\n\n";
    *out += "rule package\n  command = " + cooker +
            " package $level --output $map > /dev/null\n  description = MAP $map\n\n";
}

void write_replanning(std::string* out, const Plan& plan)
{
    *out += "build build.ninja: plan |";
    for (const std::string& path : plan.watched) *out += " " + ninja_path(path);
    *out += "\n";
    for (const std::string& path : plan.watched) *out += "build " + ninja_path(path) + ": phony\n";
    *out += "\n";
}

void write_cook(std::string* out, const PlanCook& cook)
{
    const std::string folder = cook_folder(cook);
    *out += "build";
    for (const std::string& output : cook.outputs) *out += " " + folder + "/" + output;
    *out += cook.kind == CookKind::Material ? ": material\n" : ": sky\n";
    *out += "  name = " + cook.name + "\n";
    if (cook.kind == CookKind::Material) {
        *out += "  inputs =";
        for (int slot = 0; slot < kCookInputSlots; ++slot) {
            if (cook.inputs[slot].empty()) continue;
            *out += std::string(" ") + kMaterialInputOptions[slot] + " " + ninja_text(shell_word(cook.inputs[slot]));
        }
        *out += " --relief " + relief_text(cook.relief) + "\n";
    } else {
        *out += "  panorama = " + ninja_text(shell_word(cook.inputs[0])) + "\n";
    }
    *out += "  dir = " + folder + "\n\n";
}

void write_level(std::string* out, const PlanLevel& level, const std::string& planner, const std::string& cooker)
{
    const std::string folder = level_folder(level);
    *out += "build";
    for (const LevelFile& file : level.files) *out += " " + folder + "/" + file.name;
    *out += ": assemble";
    for (const LevelFile& file : level.files) *out += " " + ninja_path(file.source);
    *out += " | " + ninja_path(planner) + "\n  dir = " + folder + "\n  files =";
    for (const LevelFile& file : level.files) *out += " " + ninja_text(shell_word(file.source)) + " " + file.name;
    *out += "\n\n";
    if (!level.packaged) return;
    *out += "build maps/" + level.name + ".zip: package";
    for (const LevelFile& file : level.files) *out += " " + folder + "/" + file.name;
    *out +=
        " | " + ninja_path(cooker) + "\n  level = " + folder + "/level.json\n  map = maps/" + level.name + ".zip\n\n";
}

}  // namespace

uint32_t cook_pool_depth(uint32_t processors, uint64_t memory_bytes)
{
    const uint32_t threads_per_cook = processors > 2 ? (processors - 2 < 14 ? processors - 2 : 14) : 1;
    uint32_t depth = (processors + threads_per_cook - 1) / threads_per_cook;
    if (depth < 2) depth = 2;
    const uint64_t fit = memory_bytes / 2 / (uint64_t(320) << 20);
    if (fit < depth) depth = fit > 1 ? uint32_t(fit) : 1;
    return depth;
}

std::string shell_word(const std::string& text)
{
    bool plain = !text.empty();
    for (char c : text) {
        const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
                          c == '.' || c == '_' || c == '-' || c == '+' || c == ',' || c == '@';
        if (!safe) plain = false;
    }
    if (plain) return text;
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

std::string ninja_plan_text(const Plan& plan, uint32_t cook_depth)
{
    std::string out;
    write_header(&out, plan, cook_depth);
    write_replanning(&out, plan);
    for (const PlanCook& cook : plan.cooks) write_cook(&out, cook);
    for (const PlanLevel& level : plan.levels) write_level(&out, level, plan.planner, plan.cooker);
    out += "build all: phony";
    for (const PlanLevel& level : plan.levels) {
        if (level.packaged)
            out += " maps/" + level.name + ".zip";
        else if (!level.files.empty())
            out += " " + level_folder(level) + "/" + level.files.front().name;
    }
    out += "\ndefault all\n";
    return out;
}
