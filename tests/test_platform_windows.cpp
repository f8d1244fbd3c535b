// Windows platform layer: the attribute query (links, devices, the limits of
// the narrow file calls), folder creation, the rename that never replaces,
// the exchange made of a hard link and a replacing rename, threads,
// semaphores, the affinity count and the float control; and the path
// services with backslashes, drive letters and the \\?\ prefix.
#include <gtest/gtest.h>

#include <xmmintrin.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <memory>
#include <string>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "common/paths.h"
#include "common/stage.h"
#include "fixtures.h"
#include "platform/files.h"
#include "platform/threads.h"

namespace {

class WindowsFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = make_scratch_folder("platform-windows");
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override { remove_tree(dir); }
    std::string path(const std::string& name) const { return dir + "\\" + name; }
    void write(const std::string& name, const std::string& text) const
    {
        std::ofstream(path(name), std::ios::binary) << text;
    }
    std::string read(const std::string& name) const
    {
        std::ifstream in(path(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::string dir;
};

TEST_F(WindowsFiles, path_kind_tells_files_folders_devices_and_failures_apart)
{
    write("file", "x");
    ASSERT_TRUE(CreateDirectoryA(path("folder").c_str(), nullptr));
    const struct {
        std::string p;
        PathKind kind;
    } cases[] = {
        {path("file"), PathKind::File},
        {dir + "/file", PathKind::File},
        {path("folder"), PathKind::Directory},
        {path("folder\\"), PathKind::Directory},
        {path("missing"), PathKind::Absent},
        {path("missing\\deeper"), PathKind::Absent},
        {path("file\\under"), PathKind::Absent},
        // Device names answer like files to the attribute query, in any folder.
        {"NUL", PathKind::Unsafe},
        {path("nul"), PathKind::Unsafe},
        {path("CON.txt"), PathKind::Unsafe},
        {path("com1"), PathKind::Unsafe},
        {path("Lpt9.dds"), PathKind::Unsafe},
        {path("aux .png"), PathKind::Unsafe},
        {path("console"), PathKind::Absent},
        {path("com10"), PathKind::Absent},
        // Past MAX_PATH the narrow calls fail with another error than not-found.
        {path(std::string(300, 'n')), PathKind::Unsafe},
    };
    for (const auto& c : cases) EXPECT_EQ(path_kind(c.p.c_str()), c.kind) << c.p;
}

TEST_F(WindowsFiles, long_path_prefix_works_with_backslashes_only)
{
    // \\?\ passes the path on untouched: a slash is no separator there, so
    // the joined paths of the stage (always a slash) are refused, safely.
    write("file", "x");
    char full[MAX_PATH];
    ASSERT_GT(GetFullPathNameA(dir.c_str(), MAX_PATH, full, nullptr), 0u);
    const std::string prefixed = std::string("\\\\?\\") + full;
    EXPECT_EQ(path_kind(prefixed.c_str()), PathKind::Directory);
    EXPECT_EQ(path_kind((prefixed + "\\file").c_str()), PathKind::File);
    EXPECT_EQ(path_kind((prefixed + "/file").c_str()), PathKind::Unsafe);
}

TEST_F(WindowsFiles, create_directory_reports_an_existing_entry_as_eexist)
{
    write("file", "x");
    EXPECT_EQ(create_directory(path("new").c_str()), 0);
    EXPECT_EQ(create_directory(path("new").c_str()), EEXIST);
    EXPECT_EQ(create_directory(path("file").c_str()), EEXIST);
    EXPECT_EQ(create_directory(path("missing\\new").c_str()), ENOENT);
    EXPECT_TRUE(remove_directory(path("new").c_str()));
    EXPECT_FALSE(remove_directory(path("new").c_str()));
}

TEST_F(WindowsFiles, rename_no_replace_moves_but_refuses_an_existing_target)
{
    write("a", "first");
    write("b", "second");
    EXPECT_FALSE(rename_no_replace(path("a").c_str(), path("b").c_str()));
    EXPECT_EQ(read("a"), "first");
    EXPECT_EQ(read("b"), "second");
    EXPECT_TRUE(rename_no_replace(path("a").c_str(), path("c").c_str()));
    EXPECT_EQ(path_kind(path("a").c_str()), PathKind::Absent);
    EXPECT_EQ(read("c"), "first");
    EXPECT_FALSE(rename_no_replace(path("missing").c_str(), path("d").c_str()));
    EXPECT_TRUE(delete_file(path("c").c_str()));
    EXPECT_FALSE(delete_file(path("c").c_str()));
}

TEST_F(WindowsFiles, exchange_files_swaps_two_files_and_leaves_no_spare_name)
{
    write("new", "new version");
    write("final", "previous version");
    EXPECT_EQ(exchange_files(path("new").c_str(), path("final").c_str()), ExchangeResult::Exchanged);
    EXPECT_EQ(read("final"), "new version");
    EXPECT_EQ(read("new"), "previous version");
    EXPECT_EQ(path_kind(path("new.swap").c_str()), PathKind::Absent);
    // And back, as a roll-back does.
    EXPECT_EQ(exchange_files(path("new").c_str(), path("final").c_str()), ExchangeResult::Exchanged);
    EXPECT_EQ(read("final"), "previous version");
    EXPECT_EQ(read("new"), "new version");
}

TEST_F(WindowsFiles, exchange_files_fails_without_moving_when_a_side_is_missing)
{
    write("only", "x");
    EXPECT_EQ(exchange_files(path("only").c_str(), path("missing").c_str()), ExchangeResult::Failed);
    EXPECT_EQ(exchange_files(path("missing").c_str(), path("only").c_str()), ExchangeResult::Failed);
    EXPECT_EQ(read("only"), "x");
    EXPECT_EQ(path_kind(path("missing").c_str()), PathKind::Absent);
    EXPECT_EQ(path_kind(path("missing.swap").c_str()), PathKind::Absent);
    EXPECT_EQ(path_kind(path("only.swap").c_str()), PathKind::Absent);
}

TEST_F(WindowsFiles, path_services_split_and_create_backslash_and_drive_paths)
{
    const struct {
        const char* path;
        const char* parent;
        const char* last;
    } splits[] = {
        {"C:\\map.zip", "C:\\", "map.zip"},
        {"C:/map.zip", "C:/", "map.zip"},
        {"out\\map.zip", "out", "map.zip"},
        {"a/b\\c", "a/b", "c"},
        {"\\\\server\\share\\x", "\\\\server\\share", "x"},
    };
    for (const auto& s : splits) {
        char parent[kPathCapacity];
        const char* last = nullptr;
        ASSERT_TRUE(split_parent(s.path, parent, &last)) << s.path;
        EXPECT_STREQ(parent, s.parent) << s.path;
        EXPECT_STREQ(last, s.last) << s.path;
    }
    EXPECT_TRUE(make_directories(path("one\\two/three").c_str()));
    EXPECT_EQ(path_kind(path("one\\two\\three").c_str()), PathKind::Directory);
    EXPECT_EQ(path_kind("C:/"), PathKind::Directory);
    EXPECT_EQ(path_kind("C:\\"), PathKind::Directory);
}

TEST_F(WindowsFiles, stage_publishes_into_a_folder_given_with_backslashes)
{
    std::unique_ptr<OutputStage> stage(new OutputStage());
    const std::string given = path("out\\\\");
    ASSERT_TRUE(create_output_stage(stage.get(), given.c_str()));
    EXPECT_EQ(std::string(stage->output_folder), path("out"));
    const char* staged = stage_output_path(stage.get(), "textures/a.dds");
    ASSERT_NE(staged, nullptr);
    std::ofstream(staged, std::ios::binary) << "cooked";
    testing::internal::CaptureStdout();
    EXPECT_TRUE(publish_output_stage(stage.get(), true));
    // The printed path keeps the folder as given, then a slash.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), path("out") + "/textures/a.dds\n");
    EXPECT_EQ(read("out\\textures\\a.dds"), "cooked");
}

void* count_up(void* argument)
{
    static_cast<std::atomic<int>*>(argument)->fetch_add(1);
    return nullptr;
}

struct Handshake {
    BinarySemaphore go;
    BinarySemaphore done;
    int rounds;
};

void* answer(void* argument)
{
    Handshake* h = static_cast<Handshake*>(argument);
    for (int i = 0; i < h->rounds; ++i) {
        semaphore_wait(&h->go);
        semaphore_release(&h->done);
    }
    return nullptr;
}

TEST(WindowsThreads, threads_run_their_entry_and_are_joined)
{
    std::atomic<int> count{0};
    PlatformThread threads[4];
    for (PlatformThread& t : threads) ASSERT_TRUE(thread_create(&t, count_up, &count));
    for (PlatformThread& t : threads) thread_join(&t);
    EXPECT_EQ(count.load(), 4);
    for (PlatformThread& t : threads) EXPECT_FALSE(t.valid);
}

TEST(WindowsThreads, semaphores_hand_over_one_release_at_a_time)
{
    Handshake h{};
    h.rounds = 1000;
    ASSERT_TRUE(semaphore_create(&h.go));
    ASSERT_TRUE(semaphore_create(&h.done));
    PlatformThread thread;
    ASSERT_TRUE(thread_create(&thread, answer, &h));
    for (int i = 0; i < h.rounds; ++i) {
        semaphore_release(&h.go);
        semaphore_wait(&h.done);
    }
    thread_join(&thread);
    // Maximum count 1: a second release before a wait is lost.
    semaphore_release(&h.go);
    semaphore_release(&h.go);
    EXPECT_EQ(WaitForSingleObject(h.go.handle, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(h.go.handle, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    semaphore_destroy(&h.go);
    semaphore_destroy(&h.done);
    EXPECT_FALSE(h.go.valid);
}

TEST(WindowsThreads, affinity_count_is_the_population_of_the_process_mask)
{
    DWORD_PTR process_mask = 0;
    DWORD_PTR system_mask = 0;
    ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask));
    uint32_t expected = 0;
    for (DWORD_PTR m = process_mask; m; m &= m - 1) ++expected;
    EXPECT_EQ(affinity_cpu_count(), expected);
    EXPECT_GE(affinity_cpu_count(), 1u);
}

TEST(WindowsThreads, default_float_mode_clears_rounding_ftz_and_daz_but_keeps_flags)
{
    const unsigned int saved = _mm_getcsr();
    _mm_setcsr(0x6000u | 0x8000u | 0x0040u | 0x0001u);  // toward zero, FTZ, DAZ, invalid flag; exceptions unmasked
    set_default_float_mode();
    EXPECT_EQ(_mm_getcsr(), 0x1F80u | 0x0001u);
    _mm_setcsr(saved);
}

}  // namespace
