// The Bazel workspace of a plan.
//
// Bazel runs each action in a sandbox that holds only its declared inputs,
// so every file an action reads is a declared input: the cooks' source
// files come from one local repository per level folder (its files exported
// by name), and the cooker and the planner from a local repository of the
// folder that holds them, as tools, so that a new cooker changes every
// action's key. Action keys also cover command lines and output paths, so
// the sharing between levels is decided here, as in build.ninja: one
// genrule per distinct cook, writing cache/KEY/.
//
// Sandboxed inputs are symbolic links, which the package command refuses
// as level files (a level folder must hold its own files). The package
// action therefore assembles a private copy of the level from the cache
// and packages that; the assembly action copies instead of linking.
//
// Labels, repository names and command lines are written from plain
// characters only: a source path with others is refused.
#include "plan/plan_bazel.h"

#include <cstdio>
#include <set>

#include "common/paths.h"

namespace {

const char kTools[] = "@tavrole_tools//:";

bool is_label_safe(const std::string& text)
{
    if (text.empty()) return false;
    for (char c : text) {
        const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
                          c == '.' || c == '_' || c == '-' || c == '+';
        if (!safe) return false;
    }
    return true;
}

// A Starlark string literal.
std::string quoted(const std::string& text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if ((unsigned char)c < 0x20 || c == 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\%03o", (unsigned char)c);
            out += escape;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string repository(const PlanLevel& level)
{
    return "level_" + level.name;
}

// The label of a level file's source: a cook output of this package or a
// file of the level's repository.
std::string file_label(const LevelFile& file, const PlanLevel& level)
{
    if (file.from_cache) return ":" + file.source;
    return "@" + repository(level) + "//:" + file.name;
}

std::string list(const std::vector<std::string>& items, const char* indent)
{
    std::string out = "[\n";
    for (const std::string& item : items) out += std::string(indent) + "    " + quoted(item) + ",\n";
    return out + indent + "]";
}

std::string relief_text(float relief)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", double(relief));
    return text;
}

std::string genrule(const std::string& name, const std::vector<std::string>& srcs, const std::vector<std::string>& outs,
                    const std::vector<std::string>& tools, const std::string& cmd)
{
    return "genrule(\n    name = " + quoted(name) + ",\n    srcs = " + list(srcs, "    ") +
           ",\n    outs = " + list(outs, "    ") + ",\n    tools = " + list(tools, "    ") +
           ",\n    cmd = " + quoted(cmd) + ",\n)\n\n";
}

std::string cook_rule(const Plan& plan, const PlanCook& cook)
{
    const PlanLevel& level = plan.levels[cook.first_level];
    const std::string folder = "cache/" + cook.key;
    std::vector<std::string> srcs, outs;
    std::string cmd = std::string("$(location ") + kTools + "tavrole-cook) ";
    cmd += cook.kind == CookKind::Material ? "material" : "sky";
    cmd += " --name " + cook.name;
    for (int slot = 0; slot < kCookInputSlots; ++slot) {
        if (cook.relative[slot].empty()) continue;
        const std::string label = "@" + repository(level) + "//:" + cook.relative[slot];
        srcs.push_back(label);
        cmd += cook.kind == CookKind::Material ? std::string(" ") + kMaterialInputOptions[slot] : " --panorama";
        cmd += " $(location " + label + ")";
    }
    if (cook.kind == CookKind::Material) cmd += " --relief " + relief_text(cook.relief);
    cmd += " --out $(RULEDIR)/" + folder + " > /dev/null";
    for (const std::string& output : cook.outputs) outs.push_back(folder + "/" + output);
    return genrule("cook_" + cook.key, srcs, outs, {std::string(kTools) + "tavrole-cook"}, cmd);
}

// The assembly's arguments: each source's location and its name in the level.
std::string assemble_arguments(const PlanLevel& level, std::vector<std::string>* srcs)
{
    std::string arguments;
    for (const LevelFile& file : level.files) {
        const std::string label = file_label(file, level);
        srcs->push_back(label);
        arguments += " $(location " + label + ") " + file.name;
    }
    return arguments;
}

std::string level_rules(const PlanLevel& level)
{
    const std::string planner = std::string("$(location ") + kTools + "tavrole-plan)";
    std::vector<std::string> srcs, outs;
    const std::string arguments = assemble_arguments(level, &srcs);
    for (const LevelFile& file : level.files) outs.push_back("levels/" + level.name + "/" + file.name);
    std::string rules =
        genrule("level_" + level.name, srcs, outs, {std::string(kTools) + "tavrole-plan"},
                planner + " assemble --copy --out $(RULEDIR)/levels/" + level.name + arguments + " > /dev/null");
    if (!level.packaged) return rules;
    const std::string cmd = "d=$$(mktemp -d) && " + planner + " assemble --copy --out $$d/" + level.name + arguments +
                            " > /dev/null && $(location " + kTools + "tavrole-cook) package $$d/" + level.name +
                            "/level.json --output $@ > /dev/null; s=$$?; rm -rf $$d; exit $$s";
    return rules + genrule("map_" + level.name, srcs, {"maps/" + level.name + ".zip"},
                           {std::string(kTools) + "tavrole-cook", std::string(kTools) + "tavrole-plan"}, cmd);
}

// Each level folder as a repository exporting the files the plan reads there.
std::string level_repository(const Plan& plan, uint32_t level_index)
{
    const PlanLevel& level = plan.levels[level_index];
    std::vector<std::string> exported;
    std::set<std::string> seen;
    for (const PlanCook& cook : plan.cooks) {
        if (cook.first_level != level_index) continue;
        for (const std::string& relative : cook.relative) {
            if (!relative.empty() && seen.insert(relative).second) exported.push_back(relative);
        }
    }
    for (const LevelFile& file : level.files) {
        if (!file.from_cache && seen.insert(file.name).second) exported.push_back(file.name);
    }
    std::string exports = "exports_files([";
    for (size_t i = 0; i < exported.size(); ++i) exports += (i ? ", " : "") + quoted(exported[i]);
    exports += "])";
    return "new_local_repository(\n    name = " + quoted(repository(level)) + ",\n    path = " + quoted(level.folder) +
           ",\n    build_file_content = " + quoted(exports) + ",\n)\n\n";
}

bool check_labels(const Plan& plan)
{
    for (const PlanCook& cook : plan.cooks) {
        for (int slot = 0; slot < kCookInputSlots; ++slot) {
            if (!cook.relative[slot].empty() && !is_label_safe(cook.relative[slot])) {
                return print_error("Bazel labels allow only ASCII letters, digits and _ - + . / in source paths",
                                   cook.inputs[slot].c_str());
            }
        }
    }
    return true;
}

}  // namespace

bool bazel_workspace_texts(const Plan& plan, BazelWorkspace* out)
{
    if (!check_labels(plan)) return false;
    const std::string tools_folder = plan.planner.substr(0, plan.planner.find_last_of('/'));
    out->workspace =
        "# The workspace of a build plan, written by tavrole-plan; do not edit.\n"
        "workspace(name = \"tavrole_plan\")\n\n"
        "new_local_repository(\n    name = \"tavrole_tools\",\n    path = " +
        quoted(tools_folder) +
        ",\n    build_file_content = 'exports_files([\"tavrole-cook\", \"tavrole-plan\"])',\n)\n\n";
    for (uint32_t i = 0; i < plan.levels.size(); ++i) out->workspace += level_repository(plan, i);

    out->build =
        "# The actions of a build plan, written by tavrole-plan; do not edit.\n"
        "# One genrule per distinct cook (cache/KEY/), per level folder (levels/NAME/)\n"
        "# and per map (maps/NAME.zip).\n\n";
    for (const PlanCook& cook : plan.cooks) out->build += cook_rule(plan, cook);
    for (const PlanLevel& level : plan.levels) out->build += level_rules(level);

    out->bazelrc =
        "# Written by tavrole-plan; do not edit.\n"
        "# No convenience links in the workspace (find the outputs with: bazel info bazel-bin).\n"
        "build --symlink_prefix=/\n"
        "# Actions see a fixed environment, so their keys are the same on every machine.\n"
        "build --incompatible_strict_action_env\n"
        "# A shared cache or a farm, for example:\n"
        "#   build --remote_cache=grpcs://cache.example.com\n"
        "#   build --remote_executor=grpcs://farm.example.com\n";
    return true;
}
