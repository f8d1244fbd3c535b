// The build planner with Ninja on small generated games: every level folder
// equals what `tavrole-cook build` writes for its recipe (plus the level
// file and preview it carries), each distinct cook runs once however many
// levels share it, a finished plan has no work left, and a change re-runs
// only what it reaches. Bad recipes, inputs and plan folders end the plan
// with the lines `build` prints for them, and leave the folder as it was.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "archive_reader.h"
#include "command_run.h"
#include "fixtures.h"
#include "material_samples.h"
#include "plan/plan_ninja.h"
#include "sample_game.h"

namespace {

// The macro has to expand to a string literal, because it is joined to the program name at compile
// time. The tests run the built programs as separate processes, so both must be built beforehand.
const std::string kPlanner = TAVROLE_BINARY_DIR "/tavrole-plan";
const std::string kCooker = TAVROLE_BINARY_DIR "/tavrole-cook";

// Removal in the destructor also covers a test that leaves early through a failed ASSERT. Each
// test passes its own tag.
struct Scratch {
    explicit Scratch(const char* tag) : path(make_scratch_folder(tag)) {}
    ~Scratch() { remove_tree(path); }
    std::string path;
};

std::string plan_command(const std::string& folder, const std::vector<std::string>& recipes)
{
    // Every path is quoted by itself, so spaces in the scratch folder do not split an argument.
    std::string command = shell_quote(kPlanner) + " --out " + shell_quote(folder);
    for (const std::string& recipe : recipes) command += " " + shell_quote(recipe);
    return command;
}

CommandRun ninja(const std::string& folder, const char* extra = "")
{
    // The extra text goes to the shell unquoted, so it can carry several flags but must not hold a
    // raw path.
    return run_command("ninja -C " + shell_quote(folder) + " " + extra);
}

// How many of Ninja's status lines start their description with word.
int count_steps(const std::string& out, const std::string& word)
{
    // Ninja prints lines such as "[3/12] MAP ...", so the search is for "] MAP ". The closing
    // bracket keeps a word inside a path or message from counting, and the space after it rejects
    // longer words. Moving on by the word's length passes the start of the match, so no line
    // counts twice.
    int count = 0;
    size_t at = 0;
    while ((at = out.find("] " + word + " ", at)) != std::string::npos) {
        ++count;
        at += word.size();
    }
    return count;
}

std::string level_name(const std::string& recipe)
{
    // A level is named after the folder that holds its recipe: "game/forest/recipe.json" gives
    // "forest".
    return std::filesystem::path(recipe).parent_path().filename().string();
}

void write_text(const std::string& path, const std::string& text)
{
    // The stream is a temporary, closed at the end of the statement, so the bytes are flushed
    // before a command is started to read them.
    std::ofstream(path, std::ios::binary) << text;
}

// The levels of a generated game whose recipe names word.
std::vector<std::string> levels_naming(const std::vector<std::string>& recipes, const std::string& word)
{
    std::vector<std::string> levels;
    for (const std::string& recipe : recipes) {
        // This is a plain text search of the whole recipe, so the word must not also be part of
        // some other name or path in it.
        if (read_bytes(recipe).find(word) != std::string::npos) levels.push_back(level_name(recipe));
    }
    return levels;
}

bool no_work(const std::string& folder)
{
    // With -n Ninja reports what it would do and runs no command, so asking does not bring the
    // plan up to date and spoil a later count.
    return ninja(folder, "-n").out.find("ninja: no work to do.") != std::string::npos;
}

TEST(PlanNinja, level_folders_and_maps_equal_the_build_of_each_recipe)
{
    ASSERT_EQ(access(kPlanner.c_str(), X_OK), 0) << "build the tavrole-plan target first";
    Scratch scratch("plan-game");
    // Three levels of two materials from a pool of three, so each material
    // serves two levels; the first level also has a sky.
    std::vector<std::string> recipes;
    // Three levels of two materials make six uses. Spread over a pool of three, that is two levels
    // for each material, and the step counts below depend on this sharing.
    ASSERT_TRUE(write_sample_game(scratch.path + "/game", {3, 2, 3, 1, 1, true}, &recipes));
    const std::string plan = scratch.path + "/plan";
    const CommandRun planned = run_command(plan_command(plan, recipes));
    ASSERT_EQ(planned.status, 0) << planned.err;
    EXPECT_EQ(planned.err, "");

    const CommandRun cold = ninja(plan);
    ASSERT_EQ(cold.status, 0) << cold.out << cold.err;
    // Six uses but three MATERIAL steps: a cook repeated for each level would show up here as 6.
    // LEVEL and MAP are steps of the levels themselves and are not shared.
    EXPECT_EQ(count_steps(cold.out, "MATERIAL"), 3) << cold.out;
    EXPECT_EQ(count_steps(cold.out, "SKY"), 1) << cold.out;
    EXPECT_EQ(count_steps(cold.out, "LEVEL"), 3) << cold.out;
    EXPECT_EQ(count_steps(cold.out, "MAP"), 3) << cold.out;
    // The total expected under cache is 3 * 2 + 3 = 9. A cook stored again under a second key
    // would raise it.
    EXPECT_EQ(read_tree(plan + "/cache").size(), 3u * 2 + 3) << "one cache entry per distinct cook";
    EXPECT_TRUE(no_work(plan)) << "a finished plan has work left";

    for (const std::string& recipe : recipes) {
        const std::string name = level_name(recipe);
        // The cooker builds into a folder of its own, outside the plan, so its output cannot touch
        // the files it is compared with.
        const std::string built = scratch.path + "/built/" + name;
        const CommandRun build =
            run_command(shell_quote(kCooker) + " build " + shell_quote(recipe) + " --out " + shell_quote(built));
        ASSERT_EQ(build.status, 0) << build.err;
        std::map<std::string, std::string> expected = read_tree(built);
        const std::string source_folder = std::filesystem::path(recipe).parent_path().string();
        // The level file is not among the files that build writes, so it is added to the expected
        // set from the source folder. The preview is optional and is added only when the read
        // reports that it exists.
        expected["level.json"] = read_bytes(source_folder + "/level.json");
        bool has_preview = false;
        const std::string preview = read_bytes(source_folder + "/preview.jpg", &has_preview);
        if (has_preview) expected["preview.jpg"] = preview;
        const std::map<std::string, std::string> level = read_tree(plan + "/levels/" + name);
        // Equal sizes, together with finding every expected file below, prove that the two sets of
        // names are the same. Without the size check an extra file in the level folder would go
        // unnoticed.
        EXPECT_EQ(level.size(), expected.size()) << name;
        for (const auto& [file, bytes] : expected) {
            auto found = level.find(file);
            ASSERT_NE(found, level.end()) << name << ": " << file << " missing";
            // Comparing inside EXPECT_TRUE keeps the binary contents out of the failure message,
            // where EXPECT_EQ would print them.
            EXPECT_TRUE(found->second == bytes) << name << ": " << file << " differs from the build's";
        }
        // The map holds every file of the level folder.
        for (const auto& [file, bytes] : level) {
            std::string entry;
            ASSERT_TRUE(read_archive_entry(plan + "/maps/" + name + ".zip", file.c_str(), &entry))
                << name << ": " << file;
            EXPECT_TRUE(entry == bytes) << name << ": " << file << " differs in the map";
        }
    }
}

TEST(PlanNinja, changes_rerun_only_what_they_reach)
{
    Scratch scratch("plan-change");
    std::vector<std::string> recipes;
    ASSERT_TRUE(write_sample_game(scratch.path + "/game", {3, 2, 3, 0, 0, true}, &recipes));
    const std::string plan = scratch.path + "/plan";
    ASSERT_EQ(run_command(plan_command(plan, recipes)).status, 0);
    ASSERT_EQ(ninja(plan).status, 0);
    // The old bytes are kept in memory because the run after the albedo change overwrites the
    // level folders.
    const std::map<std::string, std::string> before = read_tree(plan + "/levels");

    // A touched input re-plans, finds the same keys and cooks nothing.
    const std::string pool = scratch.path + "/game/pool";
    // Null times set the file's timestamps to now and leave its bytes alone. Ninja goes by
    // timestamps and so runs PLAN, whereas the keys stay the same and nothing downstream has to
    // run.
    ASSERT_EQ(utimensat(AT_FDCWD, (pool + "/m01/albedo.png").c_str(), nullptr, 0), 0);
    CommandRun run = ninja(plan);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(count_steps(run.out, "PLAN"), 1) << run.out;
    EXPECT_EQ(count_steps(run.out, "MATERIAL") + count_steps(run.out, "LEVEL") + count_steps(run.out, "MAP"), 0)
        << run.out;
    EXPECT_TRUE(no_work(plan));

    // New bytes in one material's albedo (linked into every level that uses
    // it): that material is cooked again, and only its levels are assembled
    // and packaged again.
    MaterialSamplePaths other;
    std::filesystem::create_directories(scratch.path + "/other");
    ASSERT_TRUE(write_material_samples(scratch.path + "/other", 999, &other));
    {
        // Truncating rewrites the same file in place, so links to it, hard or symbolic, show the
        // new bytes. The inner block closes the stream before Ninja runs, as unflushed bytes could
        // otherwise be missed.
        std::ofstream albedo(pool + "/m01/albedo.png", std::ios::binary | std::ios::trunc);
        albedo << read_bytes(other.albedo);
    }
    run = ninja(plan);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> reached = levels_naming(recipes, "m01");
    // The counts that follow assume two levels use m01. If the generator spread the materials
    // differently, the test stops here instead of blaming the plan.
    ASSERT_EQ(reached.size(), 2u);
    EXPECT_EQ(count_steps(run.out, "MATERIAL"), 1) << run.out;
    EXPECT_EQ(count_steps(run.out, "LEVEL"), 2) << run.out;
    EXPECT_EQ(count_steps(run.out, "MAP"), 2) << run.out;
    for (const std::string& name : reached) {
        // The newline after the name makes the match exact, so a level whose name merely begins
        // with this one does not satisfy it.
        EXPECT_NE(run.out.find("LEVEL levels/" + name + "\n"), std::string::npos) << run.out;
        EXPECT_TRUE(read_bytes(plan + "/levels/" + name + "/textures/m01_color.dds") !=
                    before.at(name + "/textures/m01_color.dds"));
    }
    EXPECT_TRUE(no_work(plan));

    // A level file appearing in a recipe folder of a level without one
    // re-plans, and the level is packaged from then on.
    const std::string bare = std::filesystem::path(recipes[1]).parent_path().string();
    // Moving the file out first creates the level without a level file that the second half starts
    // from. A rename keeps the modification time, so when the file returns its own timestamp does
    // not mark it as new.
    std::filesystem::rename(bare + "/level.json", scratch.path + "/level.json");
    run = ninja(plan);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(count_steps(run.out, "LEVEL"), 1) << run.out;
    EXPECT_EQ(read_tree(plan + "/levels/" + level_name(recipes[1])).count("level.json"), 0u)
        << "a level file gone from the recipe folder stays in the level folder";
    std::filesystem::rename(scratch.path + "/level.json", bare + "/level.json");
    run = ninja(plan);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(count_steps(run.out, "MAP"), 1) << run.out;
    EXPECT_TRUE(no_work(plan));
}

// A small folder holding one level whose recipe is text; the inputs it
// names are written as plain bytes (a plan hashes inputs, it never decodes
// them).
std::string write_level(const std::string& folder, const std::string& recipe, std::vector<std::string> inputs)
{
    // The src folder is made even without inputs, so a missing input means that the file is absent
    // and not the folder it belongs in. Input names are relative to the level folder, as the
    // recipe writes them.
    std::filesystem::create_directories(folder + "/src");
    for (const std::string& input : inputs) write_text(folder + "/" + input, "bytes of " + input);
    write_text(folder + "/recipe.json", recipe);
    return folder + "/recipe.json";
}

// This recipe is valid and names one input. Tests use it where the fault should lie elsewhere: in
// the input, the level name or the plan folder.
const char kGoodRecipe[] = R"({"version": 1, "materials": [{"name": "rock", "albedo": "src/rock.png"}]})";

TEST(PlanErrors, bad_recipes_and_inputs_print_the_lines_of_build_and_write_nothing)
{
    // Each case aims at one fault. "version 2" and "unknown field", for example, still write
    // src/rock.png, so that a missing input cannot be the reason for the refusal.
    struct Case {
        const char* name;
        const char* recipe;
        std::vector<std::string> inputs;
    } cases[] = {
        {"syntax error", R"({"version": 1, "materials": [)", {}},
        {"version 2", R"({"version": 2, "materials": [{"name": "rock", "albedo": "src/rock.png"}]})", {"src/rock.png"}},
        {"unknown field",
         R"({"version": 1, "materials": [{"name": "rock", "albedo": "src/rock.png", "gloss": 1}]})",
         {"src/rock.png"}},
        {"no materials and no sky", R"({"version": 1, "materials": []})", {}},
        {"missing albedo", R"({"version": 1, "materials": [{"name": "rock"}]})", {}},
        {"bad name", R"({"version": 1, "materials": [{"name": "ro ck", "albedo": "src/rock.png"}]})", {"src/rock.png"}},
        {"path outside", R"({"version": 1, "materials": [{"name": "rock", "albedo": "../rock.png"}]})", {}},
        {"relief out of range",
         R"({"version": 1, "materials": [{"name": "rock", "albedo": "src/rock.png", "relief": 2}]})",
         {"src/rock.png"}},
        {"height and normal",
         R"({"version": 1, "materials": [{"name": "rock", "albedo": "src/a.png", "height": "src/h.png", "normal": "src/n.png"}]})",
         {"src/a.png", "src/h.png", "src/n.png"}},
        {"missing albedo file", kGoodRecipe, {}},
        {"input that is a folder", kGoodRecipe, {"src/rock.png/x"}},
        {"missing panorama", R"({"version": 1, "sky": {"name": "dusk", "panorama": "src/dusk.exr"}})", {}},
        {"missing radiance panorama", R"({"version": 1, "sky": {"name": "dusk", "panorama": "src/dusk.hdr"}})", {}},
        {"panorama of another kind",
         R"({"version": 1, "sky": {"name": "dusk", "panorama": "src/dusk.png"}})",
         {"src/dusk.png"}},
        {"sky without name", R"({"version": 1, "sky": {"panorama": "src/dusk.exr"}})", {"src/dusk.exr"}},
    };
    Scratch scratch("plan-errors");
    int index = 0;
    for (const Case& c : cases) {
        // A numbered parent for each case keeps the built and plan folders of one case from being
        // seen by the next.
        const std::string folder = scratch.path + "/case" + std::to_string(index++) + "/forest";
        const std::string recipe = write_level(folder, c.recipe, c.inputs);
        // Both programs run from the same folder with the same relative recipe path. Error lines
        // repeat paths, so a difference there would break the exact comparison below.
        const CommandRun build =
            run_command(shell_quote(kCooker) + " build forest/recipe.json --out built", folder + "/..");
        const CommandRun plan = run_command(shell_quote(kPlanner) + " --out plan forest/recipe.json", folder + "/..");
        EXPECT_EQ(build.status, 1) << c.name;
        EXPECT_EQ(plan.status, 1) << c.name;
        // Without this check, two programs that both fail silently would pass the comparison on
        // the next line.
        EXPECT_NE(plan.err, "") << c.name;
        EXPECT_EQ(plan.err, build.err) << c.name;
        EXPECT_EQ(plan.out, "") << c.name;
        EXPECT_FALSE(std::filesystem::exists(folder + "/../plan")) << c.name << ": the plan folder was made";
    }
}

TEST(PlanErrors, plans_refused_by_their_own_rules)
{
    Scratch scratch("plan-rules");
    const std::string root = scratch.path;
    const std::string forest = write_level(root + "/a/forest", kGoodRecipe, {"src/rock.png"});
    // The two levels have different parents and differ in case alone. They must still clash,
    // because level names become folder names and some file systems ignore case. The line names
    // the later one, "Forest".
    const std::string other_forest = write_level(root + "/b/Forest", kGoodRecipe, {"src/rock.png"});
    const std::string spaced = write_level(root + "/my level", kGoodRecipe, {"src/rock.png"});
    const std::string desert = write_level(root + "/desert", kGoodRecipe, {"src/rock.png"});
    struct Case {
        const char* name;
        std::string arguments;
        std::string err;
    } cases[] = {
        {"no recipe", "--out plan", "Expected at least one recipe\n"},
        {"same level name", "--out plan a/forest/recipe.json b/Forest/recipe.json", "Duplicate level: Forest\n"},
        {"recipe named twice", "--out plan a/forest/recipe.json desert/recipe.json ./a/../a/forest/recipe.json",
         "Recipe named twice: ./a/../a/forest/recipe.json\n"},
        {"level folder name", "--out plan 'my level/recipe.json'",
         "Level folder names must be 1..64 ASCII letters, digits, underscores or hyphens: " + root + "/my level\n"},
        {"unreadable recipe", "--out plan nowhere/recipe.json", "Cannot read recipe: nowhere/recipe.json\n"},
    };
    for (const Case& c : cases) {
        // The arguments are not quoted here because they form a piece of command line already,
        // with its own quotes around 'my level/recipe.json'.
        const CommandRun plan = run_command(shell_quote(kPlanner) + " " + c.arguments, root);
        EXPECT_EQ(plan.status, 1) << c.name;
        EXPECT_EQ(plan.err, c.err) << c.name;
        EXPECT_FALSE(std::filesystem::exists(root + "/plan")) << c.name << ": the plan folder was made";
    }
}

TEST(PlanErrors, plan_folders_refused_by_the_output_rules)
{
    Scratch scratch("plan-folders");
    const std::string root = scratch.path;
    write_level(root + "/forest", kGoodRecipe, {"src/rock.png"});
    std::filesystem::create_directories(root + "/target");
    std::filesystem::create_directory_symlink(root + "/target", root + "/linked");
    write_text(root + "/file", "a file");
    // The folders are a link to a folder, a plain file, a path below a file, a place under /proc
    // where no folder can be made, and an empty name.
    for (const std::string folder : {"linked", "file", "file/plan", "/proc/tavrole-plan", ""}) {
        // The snapshot is taken before both commands, so the last check covers what either of them
        // might have written.
        const auto before = read_tree(root);
        const CommandRun build =
            run_command(shell_quote(kCooker) + " build forest/recipe.json --out " + shell_quote(folder), root);
        const CommandRun plan =
            run_command(shell_quote(kPlanner) + " --out " + shell_quote(folder) + " forest/recipe.json", root);
        EXPECT_EQ(plan.status, 1) << folder;
        EXPECT_NE(plan.err, "") << folder;
        EXPECT_EQ(plan.err, build.err) << folder;
        EXPECT_EQ(read_tree(root), before) << folder << ": something was written";
    }
}

TEST(PlanErrors, a_plan_with_nothing_changed_rewrites_nothing)
{
    Scratch scratch("plan-again");
    const std::string recipe = write_level(scratch.path + "/forest", kGoodRecipe, {"src/rock.png"});
    const std::string plan = scratch.path + "/plan";
    const CommandRun first = run_command(plan_command(plan, {recipe}));
    ASSERT_EQ(first.status, 0) << first.err;
    // The planner prints the path of each file it writes, one to a line, so the empty output of
    // the second run below means that it wrote none.
    EXPECT_EQ(first.out, plan + "/bazel/.bazelrc\n" + plan + "/bazel/BUILD\n" + plan + "/bazel/WORKSPACE\n" + plan +
                             "/build.ninja\n");
    struct stat before = {};
    ASSERT_EQ(stat((plan + "/build.ninja").c_str(), &before), 0);
    const auto files = read_tree(plan);
    const CommandRun second = run_command(plan_command(plan, {recipe}));
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(second.out, "");
    EXPECT_EQ(read_tree(plan), files);
    struct stat after = {};
    ASSERT_EQ(stat((plan + "/build.ninja").c_str(), &after), 0);
    // Writing a new file and renaming it over the old one gives a new inode even when the bytes
    // match, which the comparison of contents above cannot see.
    EXPECT_EQ(after.st_ino, before.st_ino) << "build.ninja was replaced";
}

TEST(PlanNinjaText, cook_pool_covers_the_processors_within_half_the_memory)
{
    // The shift is done in 64 bits, and so are the products below: 256 * kGiB is 2^38, too large
    // for 32 bits.
    constexpr uint64_t kGiB = uint64_t(1) << 30;
    // Rows with the same processors show the memory limit: 64 processors get 5 with 256 GiB but 3
    // with 2 GiB. With ample memory the depth does not drop below 2, even for a count of 0, but 1
    // GiB brings 16 processors down to 1.
    struct Case {
        uint32_t processors;
        uint64_t memory;
        uint32_t depth;
    } cases[] = {
        {1, 16 * kGiB, 2},   {2, 24 * kGiB, 2}, {4, 16 * kGiB, 2}, {16, 64 * kGiB, 2}, {32, 64 * kGiB, 3},
        {64, 256 * kGiB, 5}, {64, 2 * kGiB, 3}, {16, 1 * kGiB, 1}, {0, 16 * kGiB, 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cook_pool_depth(c.processors, c.memory), c.depth) << c.processors << " processors, " << c.memory;
    }
}

TEST(PlanNinjaText, paths_become_single_shell_words)
{
    // A path of plain characters stays bare, and others go in single quotes, where the shell
    // leaves $HOME as it is. An apostrophe cannot stand inside such quotes, so it closes them,
    // adds \' and opens them again. The empty path becomes '' because otherwise the argument would
    // vanish. The $ is not doubled, so this is quoting for the shell and not for Ninja's own
    // syntax.
    const char* const cases[][2] = {
        {"/game/levels/forest/src/rock.png", "/game/levels/forest/src/rock.png"},
        {"/game/my level/a.png", "'/game/my level/a.png'"},
        {"/game/it's/a.png", "'/game/it'\\''s/a.png'"},
        {"/game/$HOME/a.png", "'/game/$HOME/a.png'"},
        {"", "''"},
    };
    for (const auto& c : cases) EXPECT_EQ(shell_word(c[0]), c[1]) << c[0];
}

}  // namespace
