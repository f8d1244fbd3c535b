// The planner's command line. `tavrole-plan --out DIR RECIPE...` reads the
// recipes (all of them, before DIR is touched), then writes build.ninja and
// the Bazel workspace into DIR through one output stage, so the plan is
// published whole or not at all. A file whose text has not changed is not
// rewritten: re-planning with nothing changed leaves every file as it was,
// and Ninja, told so by restat, does not re-plan again.
//
// The cooker is the tavrole-cook beside the planner's own executable: the
// plan runs that program and hashes its bytes into every cook key. Nothing
// from a recipe names a program.
#include "plan/plan_cli.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "common/paths.h"
#include "common/stage.h"
#include "plan/plan_assemble.h"
#include "plan/plan_bazel.h"
#include "plan/plan_ninja.h"
#include "plan/plan_read.h"
#include "platform/threads.h"

namespace {

const char kUsage[] =
    "TAVROLE build planner\n"
    "  --out DIR RECIPE.json...\n"
    "  assemble [--copy] --out LEVEL_FOLDER FILE NAME... (run by the plan's own actions)";

constexpr uint64_t kMaxPlanFileBytes = uint64_t(1) << 30;

struct PlanFileText {
    const char* name;  // relative to the plan folder
    const std::string* text;
};

// The absolute path of the running program.
bool own_executable(std::string* path)
{
    char buffer[kPathCapacity];
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0) return print_error("Cannot find the planner's own program", "/proc/self/exe");
    buffer[length] = '\0';
    *path = buffer;
    return true;
}

uint64_t memory_bytes()
{
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_size = sysconf(_SC_PAGE_SIZE);
    return pages > 0 && page_size > 0 ? uint64_t(pages) * uint64_t(page_size) : uint64_t(1) << 30;
}

bool same_text(const char* path, const std::string& text)
{
    size_t size = 0;
    char* bytes = read_whole_file(path, kMaxPlanFileBytes, &size);
    const bool same = bytes && size == text.size() && std::memcmp(bytes, text.data(), size) == 0;
    std::free(bytes);
    return same;
}

bool write_text(const char* path, const std::string& text)
{
    FILE* file = std::fopen(path, "wb");
    if (!file) return false;
    bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    return std::fclose(file) == 0 && ok;
}

// Stages the files whose text changed and publishes them together.
bool publish_plan(const char* folder, const PlanFileText* files, int count)
{
    OutputStage* stage = new (std::nothrow) OutputStage();
    if (!stage) return print_error("Cannot write the plan", folder);
    bool ok = create_output_stage(stage, folder);
    const bool staged = ok;
    for (int i = 0; i < count && ok; ++i) {
        char final_path[kPathCapacity];
        if (join_path(final_path, stage->output_folder, files[i].name) && path_kind(final_path) == PathKind::File &&
            same_text(final_path, *files[i].text)) {
            continue;
        }
        const char* path = stage_output_path(stage, files[i].name);
        if (!path || !write_text(path, *files[i].text)) ok = print_error("Cannot write the plan", files[i].name);
    }
    if (staged) ok = publish_output_stage(stage, ok) && ok;
    delete stage;
    return ok;
}

int run_plan(const char* folder, const char* const* recipes, int recipe_count)
{
    std::string planner;
    if (!own_executable(&planner)) return 1;
    Plan plan;
    if (!read_plan(planner.c_str(), recipes, recipe_count, &plan)) return 1;
    const std::string ninja = ninja_plan_text(plan, cook_pool_depth(affinity_cpu_count(), memory_bytes()));
    BazelWorkspace bazel;
    if (!bazel_workspace_texts(plan, &bazel)) return 1;
    const PlanFileText files[] = {
        {"build.ninja", &ninja},
        {"bazel/WORKSPACE", &bazel.workspace},
        {"bazel/BUILD", &bazel.build},
        {"bazel/.bazelrc", &bazel.bazelrc},
    };
    return publish_plan(folder, files, 4) ? 0 : 1;
}

int run_assemble(int argc, char** argv)
{
    int next = 2;
    const bool copy = argc > next && std::strcmp(argv[next], "--copy") == 0;
    if (copy) ++next;
    if (argc - next < 4 || std::strcmp(argv[next], "--out") != 0 || (argc - next) % 2 != 0) {
        print_plan_usage();
        return 1;
    }
    const int pair_count = (argc - next - 2) / 2;
    return assemble_level(argv[next + 1], argv + next + 2, pair_count, copy) ? 0 : 1;
}

}  // namespace

void print_plan_usage()
{
    std::printf("%s\n", kUsage);
}

int run_plan_command_line(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            print_plan_usage();
            return 0;
        }
    }
    if (argc >= 2 && std::strcmp(argv[1], "assemble") == 0) return run_assemble(argc, argv);
    if (argc < 3 || std::strcmp(argv[1], "--out") != 0) {
        print_plan_usage();
        return 1;
    }
    if (argc == 3) return print_error("Expected at least one recipe", "") ? 0 : 1;
    return run_plan(argv[2], argv + 3, argc - 3);
}
