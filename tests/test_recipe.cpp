// The build command's recipe: every refusal with its exact lines, checked
// before any cook runs; the values that are accepted reach the cooks; and a
// failing material leaves nothing of the level published.
#include <gtest/gtest.h>

#include <stb/stb_image_write.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "capture_output.h"
#include "common/stage.h"
#include "fixtures.h"
#include "posix_files.h"
#include "level/recipe.h"
#include "pool/pool.h"

namespace {

// Each test works in its own scratch folder: src/ holds the recipe and its source images, and out/
// is where the stage publishes. A test writes a recipe, calls run() and compares the exact text
// from standard error; the outcome of the cook stays in ok. Tests that cook a real material must
// call start_pool() first, while the others expect a refusal and leave the pool unstarted.
class Recipe : public ::testing::Test {
protected:
    // A failed assertion in here ends the set-up and keeps the test body from running, but
    // TearDown() still runs, so it has to cope with a half-built folder.
    void SetUp() override
    {
        dir = make_scratch_folder("recipe");
        ASSERT_FALSE(dir.empty());
        folder = dir + "/src";
        recipe_path = folder + "/recipe.json";
        ASSERT_EQ(mkdir(folder.c_str(), 0777), 0);
        // This plain file serves two refusals: a source path that goes through it as if it were a
        // folder (file/e.png), and the target of the symbolic link below.
        ASSERT_TRUE(write_file(folder + "/file", "not a folder"));
        if (kTestsCanMakeSymlinks) {
            // The link has a .png name and an existing target, so being a link is what sets it
            // apart from a usable source path.
            ASSERT_EQ(symlink((folder + "/file").c_str(), (folder + "/link.png").c_str()), 0);
        }
    }
    void TearDown() override
    {
        // The pool is stopped before its memory goes away with the fixture, and only if
        // start_pool() got as far as setting the flag.
        if (pool_started) pool_stop(pool.get());
        remove_tree(dir);
    }

    // A failed assertion here returns from this helper only; the calling test is marked as failed
    // but carries on.
    void write_recipe(const std::string& text) const { ASSERT_TRUE(write_file(recipe_path, text)); }

    // Runs the build with a fresh stage on out/ and publishes (or discards)
    // like the driver; returns the lines on standard error.
    std::string run()
    {
        // A new stage for each call lets one test run several recipes in a row, each with its own
        // publish or discard at the end.
        auto stage = std::make_unique<OutputStage>();
        EXPECT_TRUE(create_output_stage(stage.get(), (dir + "/out").c_str()));
        // The capture begins after the stage exists, so the returned text holds what the cook and
        // the publish step print and nothing from creating the stage.
        OutputCapture capture(Stream::error);
        // The result goes into the member so that a test can check it after run() has returned the
        // lines.
        ok = cook_recipe(pool.get(), fastest_simd_path(), stage.get(), recipe_path.c_str());
        // The stage is told how the cook went. The check below then demands the same answer back:
        // a good cook must publish, and a failed one must not.
        bool published = publish_output_stage(stage.get(), ok);
        std::string lines = capture.finish();
        EXPECT_EQ(published, ok);
        return lines;
    }

    // Turns the placeholders of an expected text into this test's real paths, so "$F/link.png"
    // becomes the scratch folder followed by /src/link.png. Each search starts again from the
    // front after a replacement, so the inserted paths must not contain the markers themselves.
    std::string expand(std::string text) const
    {
        for (size_t at; (at = text.find("$R")) != std::string::npos;) text.replace(at, 2, recipe_path);
        for (size_t at; (at = text.find("$F")) != std::string::npos;) text.replace(at, 2, folder);
        return text;
    }

    // Every file under out/ (folders made at registration may remain empty).
    std::vector<std::string> published_files() const
    {
        std::vector<std::string> files;
        // The iterator throws if out/ does not exist, so call this after run(), which creates the
        // stage there.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir + "/out")) {
            // The 5 is the length of "/out/". With dir as /tmp/x, the file /tmp/x/out/a/b is
            // listed as a/b.
            if (!entry.is_directory()) files.push_back(entry.path().string().substr(dir.size() + 5));
        }
        // Directory iteration has no fixed order; sorting makes the list comparable.
        std::sort(files.begin(), files.end());
        return files;
    }

    // If the start fails, the assertion returns before the flag is set, and TearDown() will not
    // try to stop a pool that never ran.
    void start_pool()
    {
        ASSERT_TRUE(pool_start(pool.get(), 0));
        pool_started = true;
    }

    // A 1024 x 1024 8-bit RGB albedo with a gentle gradient.
    void write_albedo(const char* name) const
    {
        std::vector<unsigned char> rgb(1024 * 1024 * 3);
        // i / 3 is the pixel, its remainder by 1024 the column, and i % 3 the channel. The column
        // adds 0 to 127 and the channel 0, 16 or 32, so the largest value is 64 + 127 + 32 = 223
        // and the cast to a byte loses nothing. For i = 3070 that is column 1023, channel 1: 64 +
        // 127 + 16 = 207.
        for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = (unsigned char)(64 + (i / 3 % 1024) / 8 + i % 3 * 16);
        // The last argument is the row stride in bytes; rows are packed, so it is width times
        // three channels.
        ASSERT_TRUE(stbi_write_png((folder + "/" + name).c_str(), 1024, 1024, 3, rgb.data(), 1024 * 3));
    }

    // run() hands this pool to the cook whether or not it has been started.
    std::unique_ptr<WorkerPool> pool = std::make_unique<WorkerPool>();
    bool pool_started = false;
    std::string dir, folder, recipe_path;
    // Result of the latest run(); a second call in the same test overwrites it.
    bool ok = false;
};

// One row of the refusal table. The recipe is a std::string and not a plain pointer so that it can
// carry a NUL in the middle of its text.
struct RecipeCase {
    const char* what;
    std::string recipe;
    const char* lines;  // $R: the recipe path; $F: the recipe folder
};

// Joins the fixture with the table parameter, so each row runs as a test of its own with a fresh
// scratch folder.
class RecipeRefusal : public Recipe, public ::testing::WithParamInterface<RecipeCase> {};

// The whole captured text is compared, so an extra or missing line fails a row just as a wrong one
// does. The pool is never started for these rows.
TEST_P(RecipeRefusal, prints_its_lines_before_any_cook)
{
    const RecipeCase& c = GetParam();
    // SetUp() makes the link under the same condition. Without it the path would merely name a
    // missing file, and the expected "Unsafe file" line would not fit.
    if (!kTestsCanMakeSymlinks && c.recipe.find("link.png") != std::string::npos) {
        GTEST_SKIP() << "symbolic links cannot be made here";
    }
    write_recipe(c.recipe);
    EXPECT_EQ(run(), expand(c.lines)) << c.what;
    EXPECT_FALSE(ok);
    // An empty list is expected even though the folder itself exists by now, since run() created a
    // stage on it.
    EXPECT_TRUE(published_files().empty());
}

// Builds a recipe with one material and no sky by joining adjacent string literals, so the
// argument must itself be made of literals and not of a std::string.
#define MATERIAL(fields) "{\"version\": 1, \"materials\": [{" fields "}]}"
#define ROCK "\"name\": \"rock\", \"albedo\": \"a.png\""

// Each row ends with the "Could not build recipe" line; what stands before it goes from the detail
// to the field, as in the bad path, then "Invalid source path: albedo". Several rows hold two
// faults to pin the order of checks, for example a wrong key beside a bad name. The embedded NUL
// row passes its length, 28: 25 characters of JSON, the NUL, the x and the literal's own
// terminator. Without that length the string would end after the JSON and the tail would go
// untested.
const RecipeCase kRefusals[] = {
    {"syntax error", "{\"version\": 1,", "Expected a JSON object\nCould not build recipe: $R\n"},
    {"trailing text", "{\"version\": 1, \"sky\": {}} x", "Expected a JSON object\nCould not build recipe: $R\n"},
    {"text after an embedded NUL", std::string("{\"version\": 1, \"sky\": {}}\0x", 28),
     "Expected a JSON object\nCould not build recipe: $R\n"},
    {"empty file", "", "Expected a JSON object\nCould not build recipe: $R\n"},
    // One byte-order mark is skipped; a second one is not JSON.
    {"two byte-order marks", "\xEF\xBB\xBF\xEF\xBB\xBF{\"version\": 1, \"sky\": {}}",
     "Expected a JSON object\nCould not build recipe: $R\n"},
    {"a byte-order mark alone", "\xEF\xBB\xBF", "Expected a JSON object\nCould not build recipe: $R\n"},
    {"root an array", "[{\"version\": 1}]", "Expected a JSON object\nCould not build recipe: $R\n"},
    {"unknown root key", "{\"version\": 1, \"Sky\": {}}",
     "Unknown or duplicate recipe field: Sky\nCould not build recipe: $R\n"},
    {"repeated root key", "{\"version\": 1, \"version\": 1}",
     "Unknown or duplicate recipe field: version\nCould not build recipe: $R\n"},
    {"version 2", "{\"version\": 2, \"sky\": {}}", "Could not build recipe: $R\n"},
    {"version a string", "{\"version\": \"1\", \"sky\": {}}", "Could not build recipe: $R\n"},
    {"version missing", "{\"sky\": {}}", "Could not build recipe: $R\n"},
    {"materials not an array", "{\"version\": 1, \"materials\": {}, \"sky\": {}}", "Could not build recipe: $R\n"},
    {"neither materials nor sky", "{\"version\": 1}", "Could not build recipe: $R\n"},
    {"empty materials without sky", "{\"version\": 1, \"materials\": []}", "Could not build recipe: $R\n"},
    {"entry not an object", "{\"version\": 1, \"materials\": [\"rock\"]}",
     "Expected a JSON object\nCould not build recipe: $R\n"},
    {"sky not an object", "{\"version\": 1, \"sky\": \"alps\"}",
     "Expected a JSON object\nCould not build recipe: $R\n"},
    {"material key outside the seven", MATERIAL(ROCK ", \"roughness\": 0.5"),
     "Unknown or duplicate recipe field: roughness\nCould not build recipe: $R\n"},
    {"keys checked before the name", MATERIAL("\"name\": \"a b\", \"Albedo\": \"a.png\""),
     "Unknown or duplicate recipe field: Albedo\nCould not build recipe: $R\n"},
    {"repeated material key", MATERIAL(ROCK ", \"albedo\": \"b.png\""),
     "Unknown or duplicate recipe field: albedo\nCould not build recipe: $R\n"},
    {"sky key outside the two",
     "{\"version\": 1, \"sky\": {\"name\": \"alps\", \"panorama\": \"a.exr\", \"exposure\": 1}}",
     "Unknown or duplicate recipe field: exposure\nCould not build recipe: $R\n"},
    {"name missing", MATERIAL("\"albedo\": \"a.png\""),
     "Asset names must be 1..64 ASCII letters, digits, underscores or hyphens\nCould not build recipe: $R\n"},
    {"name not a string", MATERIAL("\"name\": 7, \"albedo\": \"a.png\""),
     "Asset names must be 1..64 ASCII letters, digits, underscores or hyphens\nCould not build recipe: $R\n"},
    {"name with a space", MATERIAL("\"name\": \"red rock\", \"albedo\": \"a.png\""),
     "Asset names must be 1..64 ASCII letters, digits, underscores or hyphens\nCould not build recipe: $R\n"},
    {"sky name invalid", "{\"version\": 1, \"sky\": {\"name\": \"\", \"panorama\": \"a.exr\"}}",
     "Asset names must be 1..64 ASCII letters, digits, underscores or hyphens\nCould not build recipe: $R\n"},
    {"albedo missing", MATERIAL("\"name\": \"rock\", \"height\": \"h.png\""),
     "Missing recipe field: albedo\nCould not build recipe: $R\n"},
    {"panorama missing", "{\"version\": 1, \"sky\": {\"name\": \"alps\"}}",
     "Missing recipe field: panorama\nCould not build recipe: $R\n"},
    {"albedo not a string", MATERIAL("\"name\": \"rock\", \"albedo\": [\"a.png\"]"),
     "Invalid source path: albedo\nCould not build recipe: $R\n"},
    {"albedo outside the recipe folder", MATERIAL("\"name\": \"rock\", \"albedo\": \"../textures/a.png\""),
     "Invalid relative path: ../textures/a.png\nInvalid source path: albedo\nCould not build recipe: $R\n"},
    {"absolute height", MATERIAL(ROCK ", \"height\": \"/etc/h.png\""),
     "Invalid relative path: /etc/h.png\nInvalid source path: height\nCould not build recipe: $R\n"},
    {"normal with a drive letter", MATERIAL(ROCK ", \"normal\": \"C:/n.png\""),
     "Invalid relative path: C:/n.png\nInvalid source path: normal\nCould not build recipe: $R\n"},
    {"ao with a backslash", MATERIAL(ROCK ", \"ao\": \"maps\\\\ao.png\""),
     "Invalid relative path: maps\\ao.png\nInvalid source path: ao\nCould not build recipe: $R\n"},
    {"emission under a file", MATERIAL(ROCK ", \"emission\": \"file/e.png\""),
     "Unsafe directory: $F/file/e.png\nInvalid source path: emission\nCould not build recipe: $R\n"},
    {"albedo a symbolic link", MATERIAL("\"name\": \"rock\", \"albedo\": \"link.png\""),
     "Unsafe file: $F/link.png\nInvalid source path: albedo\nCould not build recipe: $R\n"},
    {"panorama outside the recipe folder", "{\"version\": 1, \"sky\": {\"name\": \"alps\", \"panorama\": \"./a.exr\"}}",
     "Invalid relative path: ./a.exr\nInvalid source path: panorama\nCould not build recipe: $R\n"},
    {"relief above 1", MATERIAL(ROCK ", \"relief\": 1.5"), "Could not build recipe: $R\n"},
    {"relief below 0", MATERIAL(ROCK ", \"relief\": -0.1"), "Could not build recipe: $R\n"},
    {"relief a string", MATERIAL(ROCK ", \"relief\": \"0.5\""), "Could not build recipe: $R\n"},
    {"relief null", MATERIAL(ROCK ", \"relief\": null"), "Could not build recipe: $R\n"},
    {"materials fail before the sky is looked at",
     "{\"version\": 1, \"materials\": [{\"name\": \"rock\"}], \"sky\": 5}",
     "Missing recipe field: albedo\nCould not build recipe: $R\n"},
};

// The rows are numbered by position in the test names, so inserting a row in the middle renumbers
// those after it.
INSTANTIATE_TEST_SUITE_P(Rows, RecipeRefusal, ::testing::ValuesIn(kRefusals));

// Gives the entries the names m0, m1 and so on. They must differ, or a duplicate name could be
// refused in place of the thing under test.
std::string materials_recipe(int count)
{
    std::string text = "{\"version\": 1, \"materials\": [";
    for (int i = 0; i < count; ++i) {
        // Each entry names both a height and a normal map, which the material cook refuses at once.
        text += std::string(i ? ", " : "") + "{\"name\": \"m" + std::to_string(i) +
                "\", \"albedo\": \"a.png\", \"height\": \"h.png\", \"normal\": \"n.png\"}";
    }
    return text + "]}";
}

// The two counts sit on either side of the limit. With 33 entries no material is named in the
// output, so the count was refused before the first cook; with 32 the first cook is reached.
TEST_F(Recipe, refuses_33_materials_before_cooking_and_cooks_with_32)
{
    write_recipe(materials_recipe(33));
    EXPECT_EQ(run(), expand("Could not build recipe: $R\n"));
    write_recipe(materials_recipe(32));
    // Only m0 is reported although all 32 entries have the same fault: the build stops at the
    // first material that fails.
    EXPECT_EQ(run(), expand("Invalid material inputs: m0\nCould not build recipe: $R\n"));
}

TEST_F(Recipe, reports_an_unreadable_recipe_alone)
{
    // No recipe was written, so the file does not exist. The read failure has its own line, and
    // the usual final line does not follow it.
    EXPECT_EQ(run(), expand("Cannot read recipe: $R\n"));
    EXPECT_FALSE(ok);
}

// A recipe of exactly 32 MiB (a probe the material cook refuses, then white
// space) is read and parsed; one byte more and it is not read at all.
TEST_F(Recipe, reads_a_recipe_of_32_mib_and_refuses_one_byte_more)
{
    // 32 * 1024 * 1024 bytes.
    constexpr size_t kLimit = 33554432;
    const std::string probe =
        "{\"version\": 1, \"materials\": [{\"name\": \"Probe\", \"albedo\": \"a.png\", \"height\": \"h.png\", "
        "\"normal\": \"n.png\"}]}";
    // White space after the closing brace is legal JSON, so the padding changes the size and not
    // the meaning.
    std::string recipe = probe + std::string(kLimit - probe.size(), ' ');
    ASSERT_EQ(recipe.size(), kLimit);
    write_recipe(recipe);
    EXPECT_EQ(run(), expand("Invalid material inputs: Probe\nCould not build recipe: $R\n"));
    // A newline is white space as well, so the size is the one thing that can cause the refusal
    // below.
    recipe += '\n';
    write_recipe(recipe);
    EXPECT_EQ(run(), expand("Cannot read recipe: $R\n"));
    EXPECT_FALSE(ok);
}

// Values the recipe accepts hand the material to its cook, which refuses
// the height and normal pair: its line proves the recipe passed.
TEST_F(Recipe, accepted_values_reach_the_material_cook)
{
    const std::string probe =
        "\"name\": \"Probe\", \"albedo\": \"a.png\", \"height\": \"h.png\", \"normal\": \"n.png\"";
    // The rows cover other spellings of the number 1, both ends of the relief range, and a
    // byte-order mark with white space after the JSON. The ao path lies in a maps folder that is
    // never created, so a missing folder does not fail the path check either.
    const std::string recipes[] = {
        "{\"version\": 1.0, \"materials\": [{" + probe + "}]}",
        "{\"version\": 1e0, \"materials\": [{" + probe + "}]}",
        "{\"version\": 1, \"materials\": [{" + probe + ", \"relief\": 0}]}",
        "{\"version\": 1, \"materials\": [{" + probe + ", \"relief\": 1}]}",
        "{\"version\": 1, \"materials\": [{" + probe + ", \"ao\": \"maps/ao.png\", \"emission\": \"e.png\"}]}",
        "\xEF\xBB\xBF{\"version\": 1, \"materials\": [{" + probe + "}]}\n\t ",
    };
    for (const std::string& recipe : recipes) {
        write_recipe(recipe);
        EXPECT_EQ(run(), expand("Invalid material inputs: Probe\nCould not build recipe: $R\n")) << recipe;
    }
}

// A panorama that is neither OpenEXR nor Radiance HDR is refused by the sky
// cook with its joined path, so its line shows the sky was reached.
TEST_F(Recipe, a_sky_alone_reaches_the_sky_cook_with_its_joined_path)
{
    // The first recipe puts the panorama before the name, so key order does not matter. The second
    // has an empty materials list, which the refusal table rejects without a sky and which is
    // accepted here with one.
    const std::string recipes[] = {
        "{\"version\": 1, \"sky\": {\"panorama\": \"maps/sky.png\", \"name\": \"alps\"}}",
        "{\"version\": 1, \"materials\": [], \"sky\": {\"name\": \"alps\", \"panorama\": \"maps/sky.png\"}}",
    };
    for (const std::string& recipe : recipes) {
        write_recipe(recipe);
        // The panorama is joined to the folder of the recipe, not to the working directory.
        EXPECT_EQ(run(), expand("Expected .exr or .hdr panorama: $F/maps/sky.png\nCould not build recipe: $R\n"))
            << recipe;
    }
}

TEST_F(Recipe, refuses_a_name_repeated_in_another_case_after_cooking_the_first)
{
    // The first material is really cooked before the second name is looked at, so this test needs
    // a running pool and a real image.
    start_pool();
    write_albedo("a.png");
    write_recipe(
        "{\"version\": 1, \"materials\": [{\"name\": \"Rock\", \"albedo\": \"a.png\"},"
        " {\"name\": \"rock\", \"albedo\": \"a.png\"}]}");
    // The names Rock and rock count as the same, and the line quotes the later spelling.
    EXPECT_EQ(run(), expand("Duplicate material: rock\nCould not build recipe: $R\n"));
    EXPECT_FALSE(ok);
    // Rock was already cooked into the stage; the failure after it must discard that output too.
    EXPECT_TRUE(published_files().empty());
}

// The third entry is valid as a recipe and fails only when its image is opened, by which time two
// materials have been cooked.
TEST_F(Recipe, a_failing_third_material_publishes_nothing_of_the_first_two)
{
    start_pool();
    write_albedo("a.png");
    write_recipe(
        "{\"version\": 1, \"materials\": [{\"name\": \"rock\", \"albedo\": \"a.png\"},"
        " {\"name\": \"moss\", \"albedo\": \"a.png\", \"relief\": 0.5},"
        " {\"name\": \"sand\", \"albedo\": \"missing.png\"}]}");
    // The lines run from the cause to the material and then to the recipe.
    EXPECT_EQ(run(),
              expand("Cannot open PNG: $F/missing.png\nMaterial cook failed: sand\nCould not build recipe: $R\n"));
    EXPECT_FALSE(ok);
    EXPECT_TRUE(published_files().empty());
}

}  // namespace
