// Command line: the help scan, command words, argument-count and option rules,
// the exact usage text and error lines, and the run of a whole command line
// up to the command and the publish step.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <string>
#include <vector>

#include "capture_output.h"
#include "driver/cli.h"
#include "fixtures.h"

namespace {

// Tests compare this text byte for byte with standard output, in process and from the built
// program, so a change to the help text must be repeated here. The material entry is one printed
// line built from two literals, with no newline between "[--ao AO.png] " and "[--emission".
const std::string kUsage =
    "TAVROLE level cooker\n"
    "  material --name NAME --albedo RGB.png [--height H.png | --normal N.png] [--relief METRES] [--ao AO.png] "
    "[--emission E.png] --out DIR\n"
    "  sky --name NAME --panorama SCENE.exr|SCENE.hdr --out DIR\n"
    "  build RECIPE.json --out LEVEL_FOLDER\n"
    "  package LEVEL.json --output MAP.zip\n";
// A refused name is reported on both streams: this line goes to standard error, while the usage
// text goes to standard output.
const std::string kAssetNameLine = "Asset names must be 1..64 ASCII letters, digits, underscores or hyphens\n";

// An argument vector that owns its strings, with the program name in front.
struct Args {
    // The pointers are taken only after every string is in place. Growing the vector can move the
    // strings, and a short string may keep its characters inside itself, so an earlier data()
    // pointer could dangle. The closing null mirrors argv[argc] of a real main.
    Args(std::initializer_list<std::string> list) : strings{"tavrole-cook"}
    {
        strings.insert(strings.end(), list);
        for (std::string& s : strings) pointers.push_back(s.data());
        pointers.push_back(nullptr);
    }
    // A copy would hold pointers into the strings of the original. Deleting the copy also leaves
    // the type without a move, so tables and calls must build an Args in place from a braced list.
    // An empty list gives argc 1, the program name alone.
    Args(const Args&) = delete;
    Args& operator=(const Args&) = delete;
    // Counts the strings and not the pointers, which hold one entry more for the closing null.
    int argc() const { return static_cast<int>(strings.size()); }
    char** argv() { return pointers.data(); }
    std::vector<std::string> strings;
    std::vector<char*> pointers;
};

// What one call printed, by stream. Each helper overwrites both members, so one object can serve
// several calls in a row.
struct Captured {
    std::string out;
    std::string err;
};

// Runs the parser alone, with both streams captured from before the call until after it. The
// captures finish before the caller's checks, as gtest prints its own failures on standard output.
// Args must outlive the use of line, which keeps pointers into argv.
ParseResult parse(Args& args, CommandLine* line, Captured* captured)
{
    OutputCapture captured_out(Stream::output);
    OutputCapture captured_err(Stream::error);
    const ParseResult result = parse_command_line(args.argc(), args.argv(), line);
    captured->out = captured_out.finish();
    captured->err = captured_err.finish();
    return result;
}

// Turns a result into a word, so a failed check is easier to read. EXPECT_EQ on two const char*
// values compares addresses and not text, so both sides of a check must come from this function
// and not from a literal written at the call.
const char* result_name(ParseResult r)
{
    return r == ParseResult::Run ? "Run" : r == ParseResult::Help ? "Help" : "Failed";
}

// The help scan comes before all other rules and looks at value positions too: "material --name
// -h" is Help, not a material named "-h". Options are then taken from left to right and the first
// refusal ends the parse: in "--relief x --bogus 1" the bad relief fails before --bogus is
// reported.
TEST(ParseCommandLine, refusals_print_exactly_their_lines)
{
    // The expected out and err are complete, so an empty string means that nothing may be printed
    // there. Malformed --relief values are refused with both streams empty, and only the result
    // tells them from an accepted line.
    struct Case {
        Args args;
        ParseResult result;
        std::string out;
        std::string err;
    } cases[] = {
        {{}, ParseResult::Failed, kUsage, ""},
        {{"-h"}, ParseResult::Help, kUsage, ""},
        {{"--help"}, ParseResult::Help, kUsage, ""},
        {{"material", "--name", "-h"}, ParseResult::Help, kUsage, ""},
        {{"unknown", "--relief", "bad", "--help"}, ParseResult::Help, kUsage, ""},
        {{"package", "l.json", "--output", "x", "-h"}, ParseResult::Help, kUsage, ""},
        {{"-H"}, ParseResult::Failed, kUsage, ""},
        {{"cook", "--out", "o"}, ParseResult::Failed, kUsage, ""},
        {{"Material", "--name", "a", "--out", "o"}, ParseResult::Failed, kUsage, ""},
        {{"material"}, ParseResult::Failed, kUsage, ""},
        {{"sky"}, ParseResult::Failed, kUsage, ""},
        {{"material", "--name"}, ParseResult::Failed, kUsage, ""},
        {{"material", "--name", "rock"}, ParseResult::Failed, kUsage, ""},
        {{"material", "--name", "rock", "--out"}, ParseResult::Failed, kUsage, ""},
        {{"build"}, ParseResult::Failed, kUsage, ""},
        {{"build", "r.json"}, ParseResult::Failed, kUsage, ""},
        {{"build", "r.json", "--out"}, ParseResult::Failed, kUsage, ""},
        {{"package", "l.json"}, ParseResult::Failed, kUsage, ""},
        {{"package", "l.json", "--output", "m.zip", "x"}, ParseResult::Failed, kUsage, ""},
        {{"sky", "--name", "s", "--albedo", "a.png", "--out", "o"},
         ParseResult::Failed,
         "",
         "Unknown or duplicate option: --albedo\n"},
        {{"material", "--name", "a", "--name", "b", "--out", "o"},
         ParseResult::Failed,
         "",
         "Unknown or duplicate option: --name\n"},
        {{"material", "--out", "o", "--name", "a", "--out", "p"},
         ParseResult::Failed,
         "",
         "Unknown or duplicate option: --out\n"},
        {{"material", "--NAME", "a", "--out", "o"}, ParseResult::Failed, "", "Unknown or duplicate option: --NAME\n"},
        {{"material", "--name=a", "--out"}, ParseResult::Failed, "", "Unknown or duplicate option: --name=a\n"},
        {{"material", "-n", "a", "--out", "o"}, ParseResult::Failed, "", "Unknown or duplicate option: -n\n"},
        {{"package", "l.json", "--out", "m.zip"}, ParseResult::Failed, "", "Unknown or duplicate option: --out\n"},
        {{"build", "r.json", "--name", "x", "--out", "o"},
         ParseResult::Failed,
         "",
         "Unknown or duplicate option: --name\n"},
        {{"sky", "--name", "s", "--output", "o"}, ParseResult::Failed, "", "Unknown or duplicate option: --output\n"},
        {{"material", "--name", "a", "--relief", "0.5x", "--out", "o"}, ParseResult::Failed, "", ""},
        {{"material", "--name", "a", "--relief", "", "--out", "o"}, ParseResult::Failed, "", ""},
        {{"material", "--name", "a", "--relief", "0.5 ", "--out", "o"}, ParseResult::Failed, "", ""},
        {{"material", "--name", "a", "--relief", "0,5", "--out", "o"}, ParseResult::Failed, "", ""},
        {{"material", "--name", "a", "--relief", " ", "--out", "o"}, ParseResult::Failed, "", ""},
        {{"material", "--relief", "x", "--bogus", "1"}, ParseResult::Failed, "", ""},
        {{"material", "--name", "a", "--albedo", "a.png"}, ParseResult::Failed, kUsage, ""},
        {{"material", "--out", "o"}, ParseResult::Failed, kUsage, kAssetNameLine},
        {{"material", "--name", "", "--out", "o"}, ParseResult::Failed, kUsage, kAssetNameLine},
        {{"sky", "--name", "night sky", "--panorama", "p.exr", "--out", "o"},
         ParseResult::Failed,
         kUsage,
         kAssetNameLine},
        {{"sky", "--name", std::string(65, 'n'), "--panorama", "p.exr", "--out", "o"},
         ParseResult::Failed,
         kUsage,
         kAssetNameLine},
        {{"sky", "--name", "s", "--out", "o"}, ParseResult::Failed, kUsage, ""},
        {{"package", "l.json", "--output", "out/map"}, ParseResult::Failed, "", "Expected ZIP output: out/map\n"},
        {{"package", "l.json", "--output", "out/"}, ParseResult::Failed, "", "Expected ZIP output: out/\n"},
        {{"package", "l.json", "--output", "out/map.zip.bak"},
         ParseResult::Failed,
         "",
         "Expected ZIP output: out/map.zip.bak\n"},
        {{"package", "l.json", "--output", "out/map.zipx"},
         ParseResult::Failed,
         "",
         "Expected ZIP output: out/map.zipx\n"},
        {{"package", "l.json", "--output", "out.zip/map"},
         ParseResult::Failed,
         "",
         "Expected ZIP output: out.zip/map\n"},
        {{"package", "l.json", "--output", ""}, ParseResult::Failed, "", "Expected ZIP output\n"},
    };
    // The reference is not const because argv() hands out writable pointers, as main receives
    // them, and parse therefore needs a mutable Args.
    for (Case& c : cases) {
        std::string label;
        // Brackets keep empty arguments and stray spaces visible in a failure message: an empty
        // relief shows as [--relief][].
        for (const std::string& s : c.args.strings) label += "[" + s + "]";
        // A new CommandLine for each case keeps a refused parse from leaving values behind for the
        // next one.
        CommandLine line;
        Captured captured;
        const ParseResult result = parse(c.args, &line, &captured);
        EXPECT_EQ(result_name(result), result_name(c.result)) << label;
        EXPECT_EQ(captured.out, c.out) << label;
        EXPECT_EQ(captured.err, c.err) << label;
    }
}

// Options may come in any order, and each takes the argument after it without looking at its form.
// Here --albedo takes the first "--out" as its file name, so the later "--out dir" is the first
// real output option and not a duplicate.
TEST(ParseCommandLine, material_fills_its_inputs_with_pointers_into_argv)
{
    Args args{"material", "--ao",     "ao.png", "--name",     "rock",  "--albedo", "--out", "--height",
              "h.png",    "--normal", "n.png",  "--emission", "e.png", "--out",    "dir"};
    CommandLine line;
    Captured captured;
    ASSERT_EQ(parse(args, &line, &captured), ParseResult::Run);
    EXPECT_EQ(captured.out + captured.err, "");
    EXPECT_EQ(line.command, kCommandMaterial);
    // Compares addresses, not text: the parser must store the argv pointer itself. Index 5 is
    // "rock", counting the program name as 0, material as 1, --ao and its value as 2 and 3, and
    // --name as 4.
    EXPECT_EQ(line.material.name, args.argv()[5]);
    EXPECT_STREQ(line.material.albedo, "--out") << "a value is never taken for an option";
    EXPECT_STREQ(line.material.height, "h.png");
    EXPECT_STREQ(line.material.normal, "n.png") << "height and normal together are the cook's to refuse";
    EXPECT_STREQ(line.material.ao, "ao.png");
    EXPECT_STREQ(line.material.emission, "e.png");
    EXPECT_STREQ(line.output, "dir");
    EXPECT_EQ(line.material.relief, 0.01f) << "default relief";
    // Only build and package take a file without an option in front, so a material leaves this
    // null.
    EXPECT_EQ(line.input, nullptr);
}

// The parser checks the form of the number, not its range: negative and infinite values pass.
// Leading spaces are accepted because strtof skips them, while trailing text, even one space, is
// refused in the table of refusals above.
TEST(ParseCommandLine, relief_takes_whatever_strtof_reads_whole)
{
    // 0x1p-3 is a hexadecimal float, 1 times 2 to the power -3, or 0.125. 1e50 is beyond the
    // largest float, about 3.4e38, so strtof returns HUGE_VALF and the parser passes that on.
    struct Case {
        const char* text;
        float value;
    } cases[] = {
        {"0.5", 0.5f},   {"2", 2.0f},       {"-0.1", -0.1f},          {"  0.25", 0.25f},   {"0x1p-3", 0.125f},
        {"1e-2", 0.01f}, {"inf", INFINITY}, {"-Infinity", -INFINITY}, {"1e50", HUGE_VALF},
    };
    for (const Case& c : cases) {
        Args args{"material", "--name", "a", "--relief", c.text, "--out", "o"};
        CommandLine line;
        Captured captured;
        ASSERT_EQ(parse(args, &line, &captured), ParseResult::Run) << c.text;
        EXPECT_EQ(line.material.relief, c.value) << c.text;
    }
    // NaN stands apart from the table because it compares unequal to itself, so the EXPECT_EQ
    // there could not pass.
    Args args{"material", "--name", "a", "--relief", "nan", "--out", "o"};
    CommandLine line;
    Captured captured;
    ASSERT_EQ(parse(args, &line, &captured), ParseResult::Run);
    EXPECT_TRUE(std::isnan(line.material.relief));
}

TEST(ParseCommandLine, sky_build_and_package_keep_their_arguments)
{
    // One CommandLine serves all the parses below, so each block checks only the fields its own
    // command fills.
    CommandLine line;
    Captured captured;
    Args sky{"sky", "--out", "o", "--panorama", "p.hdr", "--name", "dusk"};
    ASSERT_EQ(parse(sky, &line, &captured), ParseResult::Run);
    EXPECT_EQ(line.command, kCommandSky);
    // The sky has its name in the same field as a material.
    EXPECT_STREQ(line.material.name, "dusk");
    EXPECT_STREQ(line.panorama, "p.hdr");
    EXPECT_STREQ(line.output, "o");

    Args build{"build", "r.json", "--out", "level"};
    ASSERT_EQ(parse(build, &line, &captured), ParseResult::Run);
    EXPECT_EQ(line.command, kCommandBuild);
    EXPECT_STREQ(line.input, "r.json");
    EXPECT_STREQ(line.output, "level");

    // The path splits at its last separator, and a backslash counts as one: "a/b\c.Zip" gives
    // "a/b" and "c.Zip". With no separator the folder is ".", and for a file in the root it stays
    // "/". The extension matches in either case, but the name keeps its spelling.
    struct Zip {
        const char* output;
        const char* folder;
        const char* name;
    } zips[] = {
        {"out/map.ZIP", "out", "map.ZIP"}, {"map.zip", ".", "map.zip"}, {"a/b\\c.Zip", "a/b", "c.Zip"},
        {"/map.zip", "/", "map.zip"},      {"out/.zip", "out", ".zip"}, {"out/a.b.zip", "out", "a.b.zip"},
    };
    // The checks stay inside the loop because package, whose strings line may point into, is
    // destroyed at the end of each pass.
    for (const Zip& z : zips) {
        Args package{"package", "lvl/level.json", "--output", z.output};
        ASSERT_EQ(parse(package, &line, &captured), ParseResult::Run) << z.output;
        EXPECT_EQ(line.command, kCommandPackage);
        EXPECT_STREQ(line.input, "lvl/level.json");
        EXPECT_STREQ(line.zip_folder, z.folder) << z.output;
        EXPECT_STREQ(line.zip_name, z.name) << z.output;
    }
}

// Runs whole command lines inside the test process, each test in its own scratch folder, which is
// removed afterwards with whatever the run left there.
class RunCommandLine : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = make_scratch_folder("cli");
        // A fatal failure in SetUp skips the test body, so no test builds paths such as "/file"
        // from an empty dir.
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override { remove_tree(dir); }

    // Takes Args by value, so callers pass a braced list that builds it in place. The return value
    // is the exit status of the command line, and both streams are captured as in parse.
    int run(Args args, Captured* captured)
    {
        OutputCapture captured_out(Stream::output);
        OutputCapture captured_err(Stream::error);
        const int status = run_command_line(args.argc(), args.argv(), fastest_simd_path());
        captured->out = captured_out.finish();
        captured->err = captured_err.finish();
        return status;
    }
    std::string dir;
};

TEST_F(RunCommandLine, exit_status_follows_the_parse)
{
    Captured captured;
    EXPECT_EQ(run({}, &captured), 1);
    EXPECT_EQ(captured.out, kUsage);
    EXPECT_EQ(run({"-h"}, &captured), 0);
    EXPECT_EQ(captured.out, kUsage);
    EXPECT_EQ(run({"material", "--name", "a", "--relief", "0.5x", "--out", dir + "/o"}, &captured), 1);
    EXPECT_EQ(captured.out + captured.err, "");
    // The last run named dir + "/o" as its output, so an empty dir shows that a refused command
    // line does not even create that folder.
    EXPECT_EQ(folder_entries(dir).size(), 0u) << "nothing touched before the command line is accepted";
}

TEST_F(RunCommandLine, staging_failures_end_the_run_before_the_command)
{
    // A plain file stands where a folder is needed, so creating the output folder must fail.
    ASSERT_TRUE(write_file(dir + "/file", "x"));
    Captured captured;
    // The albedo is missing as well, but only the folder error is printed, which shows that
    // staging comes before the cook checks its inputs.
    EXPECT_EQ(run({"material", "--name", "a", "--out", dir + "/file"}, &captured), 1);
    EXPECT_EQ(captured.out, "");
    EXPECT_EQ(captured.err, "Cannot create output directory: " + dir + "/file\n");
    // An empty --out value passes the parser and is refused only at staging, before any complaint
    // about the recipe.
    EXPECT_EQ(run({"build", "r.json", "--out", ""}, &captured), 1);
    EXPECT_EQ(captured.err, "Invalid output directory\n");
    // The message names the folder part of the ZIP path, as staging works on the folder and not on
    // the file.
    EXPECT_EQ(run({"package", dir + "/l.json", "--output", dir + "/file/map.zip"}, &captured), 1);
    EXPECT_EQ(captured.err, "Cannot create output directory: " + dir + "/file\n");
}

TEST_F(RunCommandLine, package_reaches_package_level_in_the_zip_folder)
{
    // This file is never written, so the command itself must fail after staging has created
    // maps/new with its missing parent.
    const std::string level = dir + "/level/level.json";
    Captured captured;
    EXPECT_EQ(run({"package", level, "--output", dir + "/maps/new/map.zip"}, &captured), 1);
    EXPECT_EQ(captured.out, "");
    const std::string tail = ": " + level + "\n";
    // Without this check a shorter message would make the unsigned subtraction below wrap, and
    // substr would throw instead of reporting a failure. Only the end of the message is compared,
    // which leaves its wording free.
    ASSERT_GE(captured.err.size(), tail.size());
    EXPECT_EQ(captured.err.substr(captured.err.size() - tail.size()), tail) << captured.err;
    EXPECT_EQ(folder_entries(dir + "/maps/new").size(), 0u) << "staging folder made and removed, nothing published";
}

TEST_F(RunCommandLine, failed_cooking_command_leaves_an_empty_output_folder)
{
    // No albedo: the cook refuses, and the staged outputs are discarded.
    Captured captured;
    // The trailing slashes are deliberate: the output must still land in dir + "/out", the folder
    // looked at below.
    EXPECT_EQ(run({"material", "--name", "rock", "--out", dir + "/out//"}, &captured), 1);
    EXPECT_EQ(captured.out, "");
    EXPECT_EQ(captured.err, "Invalid material inputs: rock\n");
    EXPECT_EQ(folder_entries(dir + "/out").size(), 0u);
    // A missing panorama: the program opens the file itself, so the sky
    // cook's line is the only one.
    const std::string panorama = dir + "/missing.exr";
    EXPECT_EQ(run({"sky", "--name", "dusk", "--panorama", panorama, "--out", dir + "/sky"}, &captured), 1);
    EXPECT_EQ(captured.out, "");
    EXPECT_EQ(captured.err, "Cannot open EXR: " + panorama + "\n");
    EXPECT_EQ(folder_entries(dir + "/sky").size(), 0u);
}

// The program itself: exit status and byte-exact streams.
TEST_F(RunCommandLine, program_prints_usage_and_returns_the_status)
{
    // The macro must expand to a string literal, since it is joined to the path as adjacent
    // literals. Running the built program also covers its main, which the in-process tests bypass.
    const std::string binary = TAVROLE_BINARY_DIR "/tavrole-cook";
    ASSERT_TRUE(is_program(binary)) << "build the tavrole-cook target first";
    // These args leave out the program name, unlike Args, which puts it in front itself.
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;
        std::string err;
    } cases[] = {
        {{}, 1, kUsage, ""},
        {{"--help"}, 0, kUsage, ""},
        {{"build", "r.json", "--out"}, 1, kUsage, ""},
        {{"sky", "--name", "s", "--albedo", "a", "--out", "o"}, 1, "", "Unknown or duplicate option: --albedo\n"},
        {{"material", "--name", "a", "--relief", "", "--out", "o"}, 1, "", ""},
    };
    for (const Case& c : cases) {
        const ProgramRun run = run_program(binary, c.args, dir);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, c.err);
    }
}

}  // namespace
