// Platform layer: path classification and the rename that never replaces.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "fixtures.h"
#include "platform/files.h"
#include "platform/threads.h"

namespace {

class PlatformFiles : public ::testing::Test {
protected:
    void SetUp() override { dir = make_scratch_folder("platform"); ASSERT_FALSE(dir.empty()); }
    void TearDown() override { remove_tree(dir); }
    std::string path(const char* name) const { return dir + "/" + name; }
    void write(const char* name, const char* text) const { std::ofstream(path(name)) << text; }
    std::string read(const char* name) const
    {
        std::ifstream in(path(name));
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::string dir;
};

TEST_F(PlatformFiles, path_kind_tells_files_folders_and_unsafe_entries_apart)
{
    write("file", "x");
    ASSERT_EQ(mkdir(path("folder").c_str(), 0777), 0);
    ASSERT_EQ(symlink(path("folder").c_str(), path("link").c_str()), 0);
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
    struct Case { std::string p; PathKind kind; } cases[] = {
        {path("file"), PathKind::File},
        {path("folder"), PathKind::Directory},
        {path("missing"), PathKind::Absent},
        {path("file") + "/under", PathKind::Absent},
        {path("link"), PathKind::Unsafe},
        {path("fifo"), PathKind::Unsafe},
        {"/dev/null", PathKind::Unsafe},
    };
    for (const Case& c : cases) EXPECT_EQ(path_kind(c.p.c_str()), c.kind) << c.p;
}

TEST_F(PlatformFiles, rename_no_replace_moves_but_refuses_an_existing_target)
{
    write("a", "new");
    write("b", "old");
    EXPECT_FALSE(rename_no_replace(path("a").c_str(), path("b").c_str()));
    EXPECT_EQ(read("a"), "new");
    EXPECT_EQ(read("b"), "old");
    EXPECT_TRUE(rename_no_replace(path("a").c_str(), path("c").c_str()));
    EXPECT_EQ(path_kind(path("a").c_str()), PathKind::Absent);
    EXPECT_EQ(read("c"), "new");
}

TEST_F(PlatformFiles, create_directory_reports_already_exists)
{
    EXPECT_EQ(create_directory(path("d").c_str()), 0);
    EXPECT_EQ(create_directory(path("d").c_str()), EEXIST);
    EXPECT_TRUE(remove_directory(path("d").c_str()));
}

TEST(PlatformThreads, affinity_count_is_positive)
{
    EXPECT_GE(affinity_cpu_count(), 1u);
}

}  // namespace
