// The JSON reader of recipes and level files: the bound on the number of
// values, which refuses a document before its tree is built, and what the
// commands cost in memory for the largest files they accept (32 MiB): a
// file of tiny values is refused with the syntax-error lines, and neither
// it nor the largest level file under the bound takes 100 MiB.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "fixtures.h"
#include "level/json_document.h"

namespace {

const std::string kBinary = TAVROLE_BINARY_DIR "/tavrole-cook";
constexpr size_t kMaxFileBytes = 33554432;

JsonTree parse(const std::string& text)
{
    return parse_json_document(text.c_str(), text.size());
}

// An array of count zeros: count + 1 values.
std::string zeros(size_t count)
{
    std::string text = "[";
    for (size_t i = 0; i < count; ++i) text += i ? ",0" : "0";
    return text + "]";
}

TEST(JsonDocument, a_document_at_the_value_bound_parses_and_one_value_more_is_refused)
{
    const JsonTree at_bound = parse(zeros(kMaxJsonValues - 1));
    ASSERT_TRUE(at_bound);
    EXPECT_EQ(cJSON_GetArraySize(at_bound.get()), int(kMaxJsonValues - 1));
    EXPECT_FALSE(parse(zeros(kMaxJsonValues)));
    EXPECT_FALSE(parse("\xEF\xBB\xBF" + zeros(kMaxJsonValues))) << "after a byte-order mark too";
}

// An object of count members "k0": 0, "k1": 0, ...: count + 1 values.
std::string members(size_t count)
{
    std::string text = "{";
    for (size_t i = 0; i < count; ++i) text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\": 0";
    return text + "}";
}

TEST(JsonDocument, keys_are_no_values_of_their_own)
{
    EXPECT_TRUE(parse(members(kMaxJsonValues - 1)));
    EXPECT_FALSE(parse(members(kMaxJsonValues)));
}

TEST(JsonDocument, brackets_commas_and_escaped_quotes_inside_strings_do_not_count)
{
    const std::string noise(3 * kMaxJsonValues, ',');
    const JsonTree tree = parse("{\"a\": \"" + noise + "[{\", \"b\": \"\\\"" + noise + "\\\\\", \"c\": [1, 2]}");
    ASSERT_TRUE(tree);
    EXPECT_EQ(std::string(cJSON_GetObjectItemCaseSensitive(tree.get(), "a")->valuestring), noise + "[{");
    EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItemCaseSensitive(tree.get(), "c")), 2);
}

struct ProgramRun {
    int status = -1;
    std::string err;
    long peak_kib = -1;  // the program's largest resident set
};

// Runs the program with its streams in files; the exit status, standard
// error and peak memory. The test process stays small when it forks, since
// the child's peak counts what it had before the exec.
ProgramRun run_program(const std::vector<std::string>& args, const std::string& folder)
{
    const std::string err_path = folder + "/stderr";
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        const int null = open("/dev/null", O_WRONLY);
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (null < 0 || err < 0 || dup2(null, 1) < 0 || dup2(err, 2) < 0) _exit(99);
        std::vector<char*> argv{const_cast<char*>(kBinary.c_str())};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(kBinary.c_str(), argv.data());
        _exit(98);
    }
    ProgramRun run;
    int status = 0;
    rusage usage{};
    if (child > 0 && wait4(child, &status, 0, &usage) == child && WIFEXITED(status)) {
        run.status = WEXITSTATUS(status);
        run.peak_kib = usage.ru_maxrss;
    }
    std::ifstream in(err_path, std::ios::binary);
    run.err.assign(std::istreambuf_iterator<char>(in), {});
    return run;
}

// Writes a file of exactly kMaxFileBytes: head, then copies of unit, then
// tail, padded with spaces before the tail.
void write_full_file(const std::string& path, const std::string& head, const std::string& unit, const std::string& tail,
                     size_t units)
{
    std::ofstream file(path, std::ios::binary);
    file << head;
    size_t written = head.size();
    for (size_t i = 0; i < units; ++i) {
        file << (i ? "," : "") << unit;
        written += unit.size() + (i ? 1 : 0);
    }
    file << std::string(kMaxFileBytes - written - tail.size(), ' ') << tail;
}

class HostileJson : public ::testing::Test {
protected:
    void SetUp() override
    {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        GTEST_SKIP() << "the sanitizer runtimes multiply the memory a run takes";
#endif
        ASSERT_EQ(access(kBinary.c_str(), X_OK), 0) << "build the tavrole-cook target first";
        dir = make_scratch_folder("hostile-json");
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override
    {
        if (!dir.empty()) remove_tree(dir);
    }
    std::string dir;
};

constexpr long kPeakLimitKib = 100 * 1024;

TEST_F(HostileJson, a_32_mib_file_of_tiny_values_is_refused_as_a_syntax_error_in_under_100_mib)
{
    // Over sixteen million values: about 1.35 GB as a tree.
    const std::string recipe = dir + "/recipe.json";
    write_full_file(recipe, "{\"version\": 1, \"materials\": [", "0", "]}", (kMaxFileBytes - 40) / 2);
    ProgramRun run = run_program({"build", recipe, "--out", dir + "/level"}, dir);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "Expected a JSON object\nCould not build recipe: " + recipe + "\n");
    EXPECT_LT(run.peak_kib, kPeakLimitKib);
    std::printf("[ recipe ] peak %ld KiB\n", run.peak_kib);

    const std::string level = dir + "/level.json";
    std::rename(recipe.c_str(), level.c_str());
    run = run_program({"package", level, "--output", dir + "/map.zip"}, dir);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "Cannot package level: " + level + "\n");
    EXPECT_LT(run.peak_kib, kPeakLimitKib);
    std::printf("[ level ] peak %ld KiB\n", run.peak_kib);
}

TEST_F(HostileJson, the_largest_level_file_under_the_bound_packages_in_under_100_mib)
{
    // As many values as the bound allows, filled out to 32 MiB with strings.
    const std::string level = dir + "/level.json";
    const size_t strings = kMaxJsonValues - 3;
    const std::string unit = "\"" + std::string(kMaxFileBytes / strings - 4, 'n') + "\"";
    write_full_file(level, "{\"version\": 1, \"notes\": [", unit, "]}", strings);
    const ProgramRun run = run_program({"package", level, "--output", dir + "/map.zip"}, dir);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_LT(run.peak_kib, kPeakLimitKib);
    std::printf("[ level at the bound ] peak %ld KiB\n", run.peak_kib);
}

}  // namespace
