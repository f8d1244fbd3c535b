// Path services: the error line, asset names, relative-path safety, joining,
// splitting, folder creation and capped whole-file reading.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "capture_output.h"
#include "common/paths.h"
#include "fixtures.h"
#include "posix_files.h"

namespace {

// This is the whole expected output, newline included. The refusal test compares for equality, so
// echoing the refused name or adding a second line would fail it.
const char kAssetNameLine[] = "Asset names must be 1..64 ASCII letters, digits, underscores or hyphens\n";

// GoogleTest builds a new fixture object for each test, so the tests share no files and may reuse
// names such as "file" and "real".
class Scratch : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so no test goes on to build paths
    // from an empty dir, which would point at the file system root.
    void SetUp() override
    {
        dir = make_scratch_folder("paths");
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override { remove_tree(dir); }
    std::string path(const std::string& name) const { return dir + "/" + name; }
    bool write(const std::string& name, const std::string& bytes) const { return write_file(path(name), bytes); }
    // An ASSERT needs a function returning void, and its failure leaves this helper without ending
    // the calling test. mkdir makes one level, so parents come first: "real" before "real/inner".
    void folder(const std::string& name) const { ASSERT_EQ(mkdir(path(name).c_str(), 0777), 0); }
    std::string dir;
};

TEST(PrintError, joins_message_and_value_and_omits_the_colon_without_value)
{
    // The capture has to exist before the calls whose output it collects. Both calls are also
    // checked to return false, which lets a failing function print and return in one statement.
    OutputCapture captured_err(Stream::error);
    EXPECT_FALSE(print_error("Cannot read recipe", "levels/a.json"));
    EXPECT_FALSE(print_error("Expected a DDS path", ""));
    EXPECT_EQ(captured_err.finish(), "Cannot read recipe: levels/a.json\nExpected a DDS path\n");
}

TEST(AssetName, accepts_the_alphabet_up_to_64_bytes)
{
    // The string does two jobs: 26 + 26 + 10 + 2 characters cover every allowed byte and also
    // reach the maximum length of 64 exactly.
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-";
    ASSERT_EQ(alphabet.size(), 64u);
    OutputCapture captured_err(Stream::error);
    EXPECT_TRUE(is_valid_asset_name(alphabet.c_str()));
    EXPECT_TRUE(is_valid_asset_name("r"));
    EXPECT_EQ(captured_err.finish(), "");
}

TEST(AssetName, refuses_and_prints_the_rule_alone)
{
    const std::string too_long(65, 'a');
    // The list holds null, empty, one byte over the limit (65), then a space, a dot, a slash,
    // bytes above 127 and a tab. Null has to be refused like any bad name, with the same line.
    const char* refused[] = {nullptr,   "",       too_long.c_str(),    "rock wall",
                             "rock.v2", "rock/x", "\xC3\xA9t\xC3\xA9", "a\tb"};
    for (const char* name : refused) {
        // A new capture for each name ties the output to that one call, so a name refused silently
        // cannot hide behind the line of another.
        OutputCapture captured_err(Stream::error);
        EXPECT_FALSE(is_valid_asset_name(name)) << (name ? name : "(null)");
        EXPECT_EQ(captured_err.finish(), kAssetNameLine);
    }
}

TEST(SafeRelativePath, refuses_escapes_and_forbidden_characters)
{
    // This is one byte more than the longest path accepted in the next test. 4095 characters and
    // the closing NUL fill 4096 bytes.
    const std::string too_long(4096, 'a');
    // The rules apply to each component, not just the whole string: "end." and "a/end./b" both
    // fail for the trailing dot, as "space " and "a/space /b" do for the trailing space. Empty
    // components show up as a leading, trailing or doubled slash.
    const char* refused[] = {
        nullptr,       "",       "/abs",    "trailing/", "a//b",     ".",         "..",
        "a/./b",       "a/../b", "../x",    "end.",      "a/end./b", "space ",    "a/space /b",
        "back\\slash", "C:/x",   "c:x",     "a*b",       "a?b",      "a\"b",      "a<b",
        "a>b",         "a|b",    "ctl\x01", "ctl\x1f",   "tab\tx",   "new\nline", too_long.c_str(),
    };
    for (const char* rel : refused) EXPECT_FALSE(is_safe_relative_path(rel)) << (rel ? rel : "(null)");
}

TEST(SafeRelativePath, accepts_dotted_and_high_byte_components)
{
    const std::string longest(4095, 'a');
    // These sit just inside the rules. Dots are fine within or at the start of a component
    // ("a..b", ".cache"), a space may lead but not end one, and bytes from 0x80 up pass unchecked
    // for encoding.
    const char* accepted[] = {
        "textures/rock_color.dds", ".cache/x", "a..b", "a.b/c", " lead", "x/ y", "\x80\xff", "~user", longest.c_str(),
    };
    for (const char* rel : accepted) EXPECT_TRUE(is_safe_relative_path(rel)) << rel;
}

TEST(JoinPath, always_inserts_a_slash_and_respects_the_buffer)
{
    char out[kPathCapacity];
    ASSERT_TRUE(join_path(out, "out", "a.dds"));
    EXPECT_STREQ(out, "out/a.dds");
    // The base is not inspected for a slash at its end, so "out/" gives a doubled one. Code
    // comparing joined paths as text must pass the base in one form.
    ASSERT_TRUE(join_path(out, "out/", "a.dds"));
    EXPECT_STREQ(out, "out//a.dds");
    const std::string a(2000, 'a');
    // 2000 characters, the slash and 2094 more make 4095, which leaves room for the NUL. Adding
    // one "b" makes 4096 and the join must fail.
    const std::string fits(4095 - 2001, 'b');
    ASSERT_TRUE(join_path(out, a.c_str(), fits.c_str()));
    EXPECT_EQ(std::string(out).size(), 4095u);
    EXPECT_FALSE(join_path(out, a.c_str(), (fits + "b").c_str()));
}

TEST_F(Scratch, join_safe_relative_refuses_a_join_that_does_not_fit)
{
    // path() adds dir and a slash, so the base comes to exactly 4000 bytes. With a slash and the
    // 200 bytes of rel the result would need 4201, although rel is safe by itself.
    const std::string base = path(std::string(4000 - dir.size() - 1, 'b'));
    const std::string rel(200, 'r');
    ASSERT_TRUE(is_safe_relative_path(rel.c_str()));
    char out[kPathCapacity];
    OutputCapture captured_err(Stream::error);
    EXPECT_FALSE(join_safe_relative(out, base.c_str(), rel.c_str()));
    EXPECT_FALSE(join_safe_relative(out, dir.c_str(), "../x"));
    // A join that is too long and an unsafe path print the same line, and it names the relative
    // path as given instead of the joined one.
    EXPECT_EQ(captured_err.finish(), "Invalid relative path: " + rel + "\nInvalid relative path: ../x\n");
}

TEST_F(Scratch, join_safe_relative_refuses_files_and_links_on_the_way)
{
    ASSERT_TRUE(write("file", "x"));
    folder("real");
    folder("real/inner");
    SKIP_WITHOUT_SYMLINKS();
    ASSERT_EQ(symlink(path("real").c_str(), path("link").c_str()), 0);
    // This link lies one level down, inside a real folder, so a check of the first component alone
    // would miss it.
    ASSERT_EQ(symlink(path("real/inner").c_str(), path("real/deep").c_str()), 0);
    // A component with more path after it must not be a file or a link ("Unsafe directory"), while
    // a link in last place gives "Unsafe file". The line shows the full joined path, not the
    // component at fault: "file/a/b/x.dds" is printed whole although "file" is what stops it.
    struct Case {
        const char* rel;
        const char* line;
    } cases[] = {
        {"file/x.dds", "Unsafe directory"},
        {"link/x.dds", "Unsafe directory"},
        {"real/deep/x.dds", "Unsafe directory"},
        {"file/a/b/x.dds", "Unsafe directory"},
        {"link", "Unsafe file"},
        {"real/deep", "Unsafe file"},
    };
    for (const Case& c : cases) {
        char out[kPathCapacity];
        OutputCapture captured_err(Stream::error);
        EXPECT_FALSE(join_safe_relative(out, dir.c_str(), c.rel)) << c.rel;
        EXPECT_EQ(captured_err.finish(), std::string(c.line) + ": " + path(c.rel) + "\n") << c.rel;
    }
}

TEST_F(Scratch, join_safe_relative_passes_absent_files_and_folders)
{
    ASSERT_TRUE(write("file", "x"));
    folder("real");
    // The last component may be a regular file, a folder or absent, and whole missing branches
    // pass too. The join therefore does not promise that the result exists or can be opened as a
    // file.
    const char* accepted[] = {"file", "real", "real/new.dds", "missing/deeper/new.dds", ".hidden/x"};
    for (const char* rel : accepted) {
        char out[kPathCapacity];
        OutputCapture captured_err(Stream::error);
        EXPECT_TRUE(join_safe_relative(out, dir.c_str(), rel)) << rel;
        EXPECT_EQ(captured_err.finish(), "");
        EXPECT_EQ(std::string(out), path(rel));
    }
}

TEST_F(Scratch, join_safe_relative_leaves_the_base_unexamined)
{
    folder("real");
    SKIP_WITHOUT_SYMLINKS();
    ASSERT_EQ(symlink(path("real").c_str(), path("link").c_str()), 0);
    char out[kPathCapacity];
    // The base here is itself a link and still passes, since the checks cover the components of
    // the relative path. Whoever calls this is responsible for the base.
    EXPECT_TRUE(join_safe_relative(out, path("link").c_str(), "x.dds"));
    EXPECT_EQ(std::string(out), path("link/x.dds"));
}

TEST(SplitParent, keeps_root_and_drive_separators)
{
    struct Case {
        const char* path;
        const char* parent;
        // The cut falls at the last separator of either kind, and that separator is dropped unless
        // it is the root's or the drive's: "C:/map.zip" keeps "C:/". "out//map.zip" loses one
        // slash and leaves "out/", and "C:map.zip" has no separator, so its parent is ".".
        const char* last;
    } cases[] = {
        {"map.zip", ".", "map.zip"},        {"out/map.zip", "out", "map.zip"},   {"a/b/map.zip", "a/b", "map.zip"},
        {"out\\map.zip", "out", "map.zip"}, {"a/b\\map.zip", "a/b", "map.zip"},  {"/map.zip", "/", "map.zip"},
        {"\\map.zip", "\\", "map.zip"},     {"C:/map.zip", "C:/", "map.zip"},    {"C:\\map.zip", "C:\\", "map.zip"},
        {"C:map.zip", ".", "C:map.zip"},    {"out//map.zip", "out/", "map.zip"},
    };
    for (const Case& c : cases) {
        char parent[kPathCapacity];
        const char* last = nullptr;
        ASSERT_TRUE(split_parent(c.path, parent, &last)) << c.path;
        EXPECT_STREQ(parent, c.parent) << c.path;
        EXPECT_STREQ(last, c.last) << c.path;
        // The last component is a pointer into the argument, not a copy: for "out/map.zip" it is
        // offset 11 - 7 = 4. It is valid for as long as the caller's path string is.
        EXPECT_EQ(last, c.path + std::string(c.path).size() - std::string(c.last).size()) << "points into the path";
    }
}

TEST(SplitParent, fails_without_a_last_component_or_when_too_long)
{
    // The limit is on the whole path, 4096 characters here against 4095 below, even though the
    // parent to be stored is just "a".
    const std::string too_long = "a/" + std::string(4094, 'b');
    const std::string longest = "a/" + std::string(4093, 'b');
    const char* refused[] = {"", "out/", "out\\", "/", "C:/", too_long.c_str()};
    for (const char* p : refused) {
        char parent[kPathCapacity];
        const char* last = nullptr;
        EXPECT_FALSE(split_parent(p, parent, &last)) << p;
    }
    char parent[kPathCapacity];
    const char* last = nullptr;
    EXPECT_TRUE(split_parent(longest.c_str(), parent, &last));
}

TEST_F(Scratch, make_directories_creates_every_missing_level)
{
    EXPECT_TRUE(make_directories(path("a/b/c").c_str()));
    EXPECT_EQ(path_kind(path("a/b/c").c_str()), PathKind::Directory);
    // Asking again for a folder that exists is a success, so callers need not test for it first.
    EXPECT_TRUE(make_directories(path("a/b/c").c_str()));
    EXPECT_TRUE(make_directories(dir.c_str()));
}

TEST_F(Scratch, make_directories_refuses_files_and_links_in_the_way)
{
    ASSERT_TRUE(write("file", "x"));
    folder("real");
    SKIP_WITHOUT_SYMLINKS();
    ASSERT_EQ(symlink(path("real").c_str(), path("link").c_str()), 0);
    // A link is refused even when it leads to a real folder, both as the last component and on the
    // way. The two checks after the loop show that "link/sub" made nothing behind the link and
    // that "trailing/" was refused before its folder was made.
    const char* refused[] = {"file", "file/sub", "link", "link/sub", "trailing/"};
    for (const char* rel : refused) EXPECT_FALSE(make_directories(path(rel).c_str())) << rel;
    EXPECT_EQ(path_kind(path("real/sub").c_str()), PathKind::Absent);
    EXPECT_EQ(path_kind(path("trailing").c_str()), PathKind::Absent);
}

TEST_F(Scratch, make_directories_creates_a_bare_name_in_the_current_folder)
{
    char previous[kPathCapacity];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    // The current folder belongs to the whole process, so the results are kept and checked after
    // it is restored. A fatal check in between would leave later tests running in a folder that
    // TearDown removes.
    const bool made = make_directories("bare");
    const bool nested = make_directories("one/two");
    ASSERT_EQ(chdir(previous), 0);
    EXPECT_TRUE(made);
    EXPECT_TRUE(nested);
    EXPECT_EQ(path_kind(path("bare").c_str()), PathKind::Directory);
    EXPECT_EQ(path_kind(path("one/two").c_str()), PathKind::Directory);
}

TEST_F(Scratch, make_directories_survives_two_thousand_missing_levels)
{
    // One path buffer per level on the stack would need more than 8 MiB here.
    std::string deep = dir;
    while (deep.size() + 2 < kPathCapacity) deep += "/a";
    // The loop adds two characters while they fit, so the path ends one or two short of the
    // capacity and keeps room for the NUL.
    ASSERT_LT(deep.size(), kPathCapacity);
#ifdef _WIN32
    // The narrow Windows file calls stop at MAX_PATH (260 characters with the
    // NUL): the walk fails past it, and works up to it.
    EXPECT_FALSE(make_directories(deep.c_str()));
    // Stopping below 240 gives a path of 238 or 239 characters, provided the scratch folder itself
    // is shorter than that.
    std::string within = dir;
    while (within.size() + 2 < 240) within += "/a";
    EXPECT_TRUE(make_directories(within.c_str()));
    EXPECT_EQ(path_kind(within.c_str()), PathKind::Directory);
#else
    EXPECT_TRUE(make_directories(deep.c_str()));
    EXPECT_EQ(path_kind(deep.c_str()), PathKind::Directory);
#endif
}

TEST_F(Scratch, read_whole_file_cap_is_inclusive_and_data_ends_with_nul)
{
    ASSERT_TRUE(write("exact", "0123456789"));
    // The 99 is a marker no read of this file can produce. It is set again before the failing call
    // to show that size is written on success alone.
    size_t size = 99;
    char* data = read_whole_file(path("exact").c_str(), 10, &size);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(size, 10u);
    EXPECT_EQ(std::string(data, size), "0123456789");
    // The buffer holds one byte more than size reports, so text parsers may rely on the NUL. The
    // caller owns the buffer and releases it with free.
    EXPECT_EQ(data[10], '\0');
    std::free(data);

    size = 99;
    EXPECT_EQ(read_whole_file(path("exact").c_str(), 9, &size), nullptr);
    EXPECT_EQ(size, 99u) << "size untouched on failure";
}

TEST_F(Scratch, read_whole_file_reads_binary_and_empty_files)
{
    // The explicit length of 6 is needed because the constructor would otherwise stop at the
    // embedded NUL. On Windows a read in text mode would turn "\r\n" into "\n" and stop at 0x1A.
    const std::string bytes("a\r\n\0\x1a\xff", 6);
    ASSERT_TRUE(write("binary", bytes));
    ASSERT_TRUE(write("empty", ""));
    size_t size = 0;
    char* data = read_whole_file(path("binary").c_str(), 1024, &size);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::string(data, size), bytes);
    std::free(data);
    // An empty file fits a cap of 0 and gives a buffer holding just the NUL, so a null result
    // means failure and not emptiness.
    data = read_whole_file(path("empty").c_str(), 0, &size);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(data[0], '\0');
    std::free(data);
}

TEST_F(Scratch, read_whole_file_is_silent_on_missing_files_and_folders)
{
    folder("folder");
    size_t size = 0;
    OutputCapture captured_err(Stream::error);
    EXPECT_EQ(read_whole_file(path("missing").c_str(), 1 << 20, &size), nullptr);
    // On Linux a folder can be opened for reading and fails only once it is read, so checking the
    // open alone would not catch this. The reader stays silent, leaving the message to its caller.
    EXPECT_EQ(read_whole_file(path("folder").c_str(), 1 << 20, &size), nullptr);
    EXPECT_EQ(captured_err.finish(), "");
}

TEST(EqualsIgnoreCase, folds_ascii_letters_only)
{
    // The last three pairs differ by 0x20, just as "A" and "a" do, but are not ASCII letters, so a
    // fold that merely sets that bit would wrongly match them. The prefix pairs run both ways to
    // check that the end of either string is noticed.
    struct Case {
        const char* a;
        const char* b;
        bool equal;
    } cases[] = {
        {".zip", ".zip", true},   {".ZIP", ".zip", true},   {".ZiP", ".zIp", true}, {"", "", true},
        {".zipx", ".zip", false}, {".zip", ".zipx", false}, {".zi", ".zip", false}, {"", ".zip", false},
        {"\xC4", "\xE4", false},  {"@", "`", false},        {"[", "{", false},
    };
    for (const Case& c : cases) EXPECT_EQ(equals_ignore_case(c.a, c.b), c.equal) << c.a << " vs " << c.b;
}

}  // namespace
