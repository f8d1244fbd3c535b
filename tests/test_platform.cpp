// Platform layer: path classification and the rename that never replaces.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "fixtures.h"
#include "kill_points.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "platform/threads.h"

namespace {

// Drives the platform calls against real files, links, FIFOs and sockets in a scratch folder made
// anew for each fixture test, then checks both the returned value and what is left on disk.
// Path-based tests use this fixture as it is; the handle-based ones derive from it, add a small
// tree and open its base folder, so that names are then resolved from that handle. The
// link-and-unlink fallback runs in a traced child process, because its system calls have to be
// refused or failed on demand. The process id, memory and CPU count checks need no folder and are
// plain tests.
class PlatformFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = make_scratch_folder("platform");
        // A fatal failure here makes gtest skip the test body. With an empty dir, path("file")
        // would become "/file" and the tests would write at the root of the file system.
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override { remove_tree(dir); }
    // Returns a temporary, so path(x).c_str() is valid only until the end of the full expression.
    // The calls pass it on directly; a pointer kept for later would dangle.
    std::string path(const char* name) const { return dir + "/" + name; }
    bool write(const char* name, const char* text) const { return write_file(path(name), text); }
    // The fallback test counts on a missing file reading as an empty string, so the kind has to be
    // checked too where missing and empty must be told apart.
    std::string read(const char* name) const { return read_file(path(name)); }
    std::string dir;
};

// Two rows show the less obvious rules. "file/under" runs through a regular file and counts as
// Absent, not as an error, and "link" is Unsafe although it leads to a real folder, because the
// last component is judged without being followed.
TEST_F(PlatformFiles, path_kind_tells_files_folders_and_unsafe_entries_apart)
{
    ASSERT_TRUE(write("file", "x"));
    ASSERT_EQ(mkdir(path("folder").c_str(), 0777), 0);
    ASSERT_EQ(symlink(path("folder").c_str(), path("link").c_str()), 0);
    // Opening a FIFO for reading blocks while it has no writer, so a classification that opened
    // the entry would hang here.
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
    struct Case {
        std::string p;
        PathKind kind;
    } cases[] = {
        {path("file"), PathKind::File},      {path("folder"), PathKind::Directory},
        {path("missing"), PathKind::Absent}, {path("file") + "/under", PathKind::Absent},
        {path("link"), PathKind::Unsafe},    {path("fifo"), PathKind::Unsafe},
        {"/dev/null", PathKind::Unsafe},
    };
    for (const Case& c : cases) EXPECT_EQ(path_kind(c.p.c_str()), c.kind) << c.p;
}

TEST_F(PlatformFiles, path_kind_calls_sockets_and_unreadable_attributes_unsafe)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socket_path = path("sock");
    // sun_path is a short fixed array, so a long scratch path could overrun it. The strict
    // comparison leaves room for the terminator, which the copy below includes with its + 1.
    ASSERT_LT(socket_path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
    // Binding is what creates the socket's entry in the file system; nothing needs to listen or
    // connect for path_kind to see it.
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // A link to itself can never be resolved. The test asks for "loop/x" and not "loop", because
    // only a link on the way is followed and gives ELOOP; as the last component it would just be a
    // link.
    ASSERT_EQ(symlink(path("loop").c_str(), path("loop").c_str()), 0);
    EXPECT_EQ(path_kind(socket_path.c_str()), PathKind::Unsafe);
    EXPECT_EQ(path_kind(path("loop/x").c_str()), PathKind::Unsafe) << "ELOOP";
    // Linux file systems limit a name to 255 bytes, so 300 make the query fail with something
    // other than not-found. Such a failure must not come out as Absent, which would say that the
    // name is free.
    EXPECT_EQ(path_kind(path(std::string(300, 'n').c_str()).c_str()), PathKind::Unsafe) << "ENAMETOOLONG";
    close(fd);
}

TEST_F(PlatformFiles, path_kind_follows_links_before_the_last_component)
{
    // Only the final component is classified without following links; the
    // path services check every folder on the way themselves.
    ASSERT_EQ(mkdir(path("folder").c_str(), 0777), 0);
    ASSERT_TRUE(write("folder/file", "x"));
    ASSERT_EQ(symlink(path("folder").c_str(), path("link").c_str()), 0);
    // The same link that is Unsafe as the last component passes as a middle one, so File here does
    // not tell where the file really lies.
    EXPECT_EQ(path_kind(path("link/file").c_str()), PathKind::File);
}

TEST_F(PlatformFiles, rename_no_replace_moves_but_refuses_an_existing_target)
{
    ASSERT_TRUE(write("a", "new"));
    ASSERT_TRUE(write("b", "old"));
    // A plain POSIX rename would silently replace b. The two files hold different text, so the
    // reads below show that neither side was moved or overwritten.
    EXPECT_FALSE(rename_no_replace(path("a").c_str(), path("b").c_str()));
    EXPECT_EQ(read("a"), "new");
    EXPECT_EQ(read("b"), "old");
    EXPECT_TRUE(rename_no_replace(path("a").c_str(), path("c").c_str()));
    EXPECT_EQ(path_kind(path("a").c_str()), PathKind::Absent);
    EXPECT_EQ(read("c"), "new");
}

// Three different obstacles: the target is an existing folder, the source is missing, the target's
// parent is missing. After all of them a must still hold its text and b must not have appeared as
// a by-product.
TEST_F(PlatformFiles, rename_no_replace_refuses_folders_and_missing_sources)
{
    ASSERT_TRUE(write("a", "new"));
    ASSERT_EQ(mkdir(path("folder").c_str(), 0777), 0);
    EXPECT_FALSE(rename_no_replace(path("a").c_str(), path("folder").c_str()));
    EXPECT_FALSE(rename_no_replace(path("missing").c_str(), path("b").c_str()));
    EXPECT_FALSE(rename_no_replace(path("a").c_str(), path("nowhere/b").c_str()));
    EXPECT_EQ(read("a"), "new");
    EXPECT_EQ(path_kind(path("b").c_str()), PathKind::Absent);
}

// In a traced child: rename_no_replace of two paths; exit status 0 when it
// reports success, 1 when it reports failure.
struct RenameJob {
    std::string from, to;
};

// Has the callback shape run_until_kill_point takes, so the job travels as an untyped pointer and
// context must really point to a RenameJob.
int rename_in_child(void* context)
{
    const RenameJob* job = static_cast<const RenameJob*>(context);
    return rename_no_replace(job->from.c_str(), job->to.c_str()) ? 0 : 1;
}

// Where the file system has no no-replace rename (renameat2 refuses the
// flag with EINVAL), the move is a link to the new name, which fails when
// that name exists, and an unlink of the old one, undone when it fails.
TEST_F(PlatformFiles, rename_no_replace_falls_back_to_link_and_unlink)
{
    constexpr unsigned kNoReplace = 1u << 0;
    // Each row lists the exact file calls expected, in order. The refused target ends at the link:
    // an unlink after a failed link would delete the only name the file has.
    const struct {
        const char* what;
        const char* to;
        bool unlink_fails;        // the unlink of the old name fails with EACCES
        bool moved;               // the result
        std::vector<long> calls;  // the file calls it makes
    } cases[] = {
        {"moves the file", "c", false, true, {SYS_renameat2, SYS_link, SYS_unlink}},
        {"refuses an existing target", "b", false, false, {SYS_renameat2, SYS_link}},
        {"takes the new name back when the old one stays",
         "c",
         true,
         false,
         {SYS_renameat2, SYS_link, SYS_unlink, SYS_unlink}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Written again in every round, because a case that succeeds moves a away. The cases then
        // start from the same two files.
        ASSERT_TRUE(write("a", "new"));
        ASSERT_TRUE(write("b", "old"));
        RenameJob job{path("a"), path(c.to)};
        std::vector<long> calls;
        KillPointOptions options;
        options.refused_rename_flags = kNoReplace;
        options.call_log = &calls;
        // File calls are counted from zero: renameat2 is 0, link is 1 and the first unlink is 2.
        // Failing just number 2 leaves number 3, the unlink that takes the new name back, free to
        // succeed.
        if (c.unlink_fails) options.failures.push_back({2, EACCES});
        // With kNoKillPoint the child runs to its end, so its exit status carries the result of
        // the rename.
        const KillPointRun run = run_until_kill_point(kNoKillPoint, rename_in_child, &job, options);
        if (!run.traced) GTEST_SKIP() << "ptrace is not allowed here; the fallback cannot be forced";
        EXPECT_EQ(run.exit_status, c.moved ? 0 : 1);
        // Comparing the whole sequence also proves that the fallback was taken. The exit status
        // alone would look the same if the first rename had simply worked.
        EXPECT_EQ(calls, c.calls);
        EXPECT_EQ(read("a"), c.moved ? "" : "new");
        EXPECT_EQ(path_kind(path("a").c_str()), c.moved ? PathKind::Absent : PathKind::File);
        EXPECT_EQ(read("b"), "old");
        EXPECT_EQ(read("c"), c.moved ? "new" : "");
        EXPECT_EQ(path_kind(path("c").c_str()), c.moved ? PathKind::File : PathKind::Absent);
        // Only one of the two names exists by now, so one deletion finds nothing and the results
        // are ignored. Without this, the c left by the first case would stop the link in the third
        // case, which is meant to fail one step later.
        delete_file(path("a").c_str());
        delete_file(path("c").c_str());
    }
}

TEST_F(PlatformFiles, exchange_files_swaps_two_files_in_place)
{
    ASSERT_TRUE(write("a", "new"));
    ASSERT_TRUE(write("b", "old"));
    const ExchangeResult result = exchange_files(path("a").c_str(), path("b").c_str());
    // Unsupported describes the file system and not the call, so the test is skipped instead of
    // failed. Any other result has to be Exchanged.
    if (result == ExchangeResult::Unsupported) GTEST_SKIP() << "no atomic exchange on the scratch file system";
    ASSERT_EQ(result, ExchangeResult::Exchanged);
    EXPECT_EQ(read("a"), "old");
    EXPECT_EQ(read("b"), "new");
}

TEST_F(PlatformFiles, exchange_files_fails_without_moving_when_a_side_is_missing)
{
    ASSERT_TRUE(write("a", "new"));
    for (const char* missing : {"missing", "nowhere/b"}) {
        const ExchangeResult result = exchange_files(path("a").c_str(), path(missing).c_str());
        if (result == ExchangeResult::Unsupported) GTEST_SKIP() << "no atomic exchange on the scratch file system";
        EXPECT_EQ(result, ExchangeResult::Failed) << missing;
        // The missing side is tried as the second argument and then as the first, once with an
        // existing parent folder and once without. A half-done swap would show in the reads after
        // the loop.
        EXPECT_EQ(exchange_files(path(missing).c_str(), path("a").c_str()), ExchangeResult::Failed) << missing;
    }
    EXPECT_EQ(read("a"), "new");
    EXPECT_EQ(path_kind(path("missing").c_str()), PathKind::Absent);
}

TEST_F(PlatformFiles, delete_and_remove_report_failure)
{
    ASSERT_TRUE(write("a", "x"));
    ASSERT_EQ(mkdir(path("full").c_str(), 0777), 0);
    ASSERT_TRUE(write("full/f", "x"));
    EXPECT_TRUE(delete_file(path("a").c_str()));
    EXPECT_FALSE(delete_file(path("a").c_str()));
    EXPECT_FALSE(remove_directory(path("full").c_str())) << "only empty folders go";
    EXPECT_TRUE(delete_file(path("full/f").c_str()));
    EXPECT_TRUE(remove_directory(path("full").c_str()));
}

// The staging folder is named after the process id, so each process must
// get its own: a forked child reports the id its parent was handed by fork,
// not a value remembered from the parent.
TEST(PlatformProcess, process_id_is_the_calling_process_own)
{
    // This is a plain TEST on purpose of name lookup: inside the PlatformFiles fixture, read and
    // write would name its members and hide the system calls used below.
    const int parent = process_id();
    int channel[2];
    ASSERT_EQ(pipe(channel), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int id = process_id();
        // _exit ends the child without running the exit handlers or flushing the buffers it
        // inherited from the test program, which would otherwise act twice.
        _exit(write(channel[1], &id, sizeof id) == static_cast<ssize_t>(sizeof id) ? 0 : 1);
    }
    // The parent gives up its write end before reading. If the child died without writing, the
    // read then returns 0 at end of file instead of waiting forever on a pipe the parent itself
    // keeps open.
    close(channel[1]);
    int reported = 0;
    const ssize_t got = read(channel[0], &reported, sizeof reported);
    close(channel[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_EQ(got, static_cast<ssize_t>(sizeof reported));
    EXPECT_EQ(reported, static_cast<int>(child));
    EXPECT_NE(reported, parent);
    EXPECT_EQ(process_id(), parent) << "the same process keeps its id";
}

TEST_F(PlatformFiles, create_directory_reports_already_exists)
{
    EXPECT_EQ(create_directory(path("d").c_str()), 0);
    // The result is an errno value and not a bool: 0 means created, and EEXIST lets a caller tell
    // a name already taken from a real failure.
    EXPECT_EQ(create_directory(path("d").c_str()), EEXIST);
    EXPECT_TRUE(remove_directory(path("d").c_str()));
}

// Large blocks come aligned to the huge-page size and hold every byte asked
// for; small ones are ordinary blocks. Both are released with free.
TEST(PlatformMemory, large_blocks_are_aligned_whole_and_freed_with_free)
{
    // The border is 1 << 21 = 2097152 bytes. One byte less carries no alignment promise, exactly
    // that many does, and 5 MiB + 3 is no multiple of the alignment, so a length rounded down
    // would be too short.
    const size_t sizes[] = {1, 4096, (size_t(1) << 21) - 1, size_t(1) << 21, (size_t(5) << 20) + 3};
    for (size_t bytes : sizes) {
        unsigned char* block = static_cast<unsigned char*>(allocate_large_block(bytes));
        ASSERT_NE(block, nullptr) << bytes;
        if (bytes >= (size_t(1) << 21)) {
            EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % (size_t(1) << 21), 0u) << bytes;
        }
        std::memset(block, 0xA5, bytes);
        EXPECT_EQ(block[bytes - 1], 0xA5) << bytes;
        std::free(block);
    }
}

TEST(PlatformThreads, affinity_count_is_positive)
{
    EXPECT_GE(affinity_cpu_count(), 1u);
}

// The handle calls: everything beneath a folder opened once, no link at any
// component, nothing read that is no regular file.
class PlatformHandles : public PlatformFiles {
protected:
    void SetUp() override
    {
        // The base class makes dir, which every path below is built from, so it has to run first.
        PlatformFiles::SetUp();
        ASSERT_EQ(mkdir(path("base").c_str(), 0777), 0);
        ASSERT_EQ(mkdir(path("base/sub").c_str(), 0777), 0);
        write("base/sub/a.txt", "inside");
        write("outside.txt", "outside");
        // A relative link target is resolved from the folder that holds the link. "sub" therefore
        // stays inside base, while "../../outside.txt" climbs from base/sub to the scratch folder
        // and leaves base.
        ASSERT_EQ(symlink("sub", path("base/link").c_str()), 0);
        ASSERT_EQ(symlink("../../outside.txt", path("base/sub/out.txt").c_str()), 0);
        ASSERT_EQ(mkfifo(path("base/sub/fifo").c_str(), 0600), 0);
        base.reset(open_folder(path("base").c_str(), false));
        ASSERT_TRUE(base);
    }
    // Reads what open_for_reading_beneath opens, or the status it gives.
    std::string read_beneath(const char* rel, OpenStatus* status)
    {
        // Starts as kNoHandle because it is wrapped below before the status is looked at, also
        // when nothing was opened.
        FileHandle handle = kNoHandle;
        *status = open_for_reading_beneath(base.get(), rel, &handle);
        const OwnedHandle owned(handle);
        if (*status != OpenStatus::Opened) return "";
        char bytes[64] = {};
        const int64_t got = read_at(owned.get(), bytes, sizeof bytes - 1, 0);
        // An error and an end of file both become "". That is why the row for "sub" expects Opened
        // with no bytes: the folder opens, but reading it fails.
        return got > 0 ? std::string(bytes, size_t(got)) : "";
    }
    // Still held while TearDown removes the tree, which POSIX allows for an open folder.
    OwnedHandle base;
};

TEST_F(PlatformHandles, inputs_beneath_a_folder_refuse_links_escapes_and_special_files)
{
    // The dot-dot rows are refused for their form, not for where they lead: "sub/../sub/a.txt"
    // names a file inside base and fails all the same. Absent is kept for well-formed names that
    // do not exist.
    struct Case {
        const char* rel;
        OpenStatus status;
        const char* bytes;
    } cases[] = {
        {"sub/a.txt", OpenStatus::Opened, "inside"},
        {"sub", OpenStatus::Opened, ""},  // a folder opens; reading it fails later
        {"sub/missing", OpenStatus::Absent, ""},
        {"missing/a.txt", OpenStatus::Absent, ""},
        {"link/a.txt", OpenStatus::Failed, ""},   // a link to a folder inside
        {"sub/out.txt", OpenStatus::Unsafe, ""},  // a link: refused before the open
        {"sub/fifo", OpenStatus::Unsafe, ""},     // would block: never opened
        {"../outside.txt", OpenStatus::Failed, ""},
        {"sub/../sub/a.txt", OpenStatus::Failed, ""},
        {"/etc/hostname", OpenStatus::Failed, ""},
        {"sub//a.txt", OpenStatus::Failed, ""},
    };
    for (const Case& c : cases) {
        // Starts as Opened so that a call which forgot to set it would fail the rows that expect
        // another status.
        OpenStatus status = OpenStatus::Opened;
        EXPECT_EQ(read_beneath(c.rel, &status), c.bytes) << c.rel;
        EXPECT_EQ(status, c.status) << c.rel;
    }
}

TEST_F(PlatformHandles, inputs_by_path_follow_links_but_refuse_fifos_and_devices)
{
    FileHandle handle = kNoHandle;
    EXPECT_EQ(open_for_reading(path("base/sub/out.txt").c_str(), &handle), OpenStatus::Opened);
    OwnedHandle owned(handle);
    char bytes[16] = {};
    EXPECT_EQ(read_at(owned.get(), bytes, 7, 0), 7);
    EXPECT_EQ(std::string(bytes), "outside");
    // Each of these would do harm if it were read like a file: the FIFO blocks without a writer
    // and /dev/zero never ends. A refusal must also leave the handle at kNoHandle, so there is
    // nothing to close.
    for (const std::string& special : {path("base/sub/fifo"), std::string("/dev/zero"), std::string("/dev/null")}) {
        handle = kNoHandle;
        EXPECT_EQ(open_for_reading(special.c_str(), &handle), OpenStatus::Unsafe) << special;
        EXPECT_EQ(handle, kNoHandle) << special;
    }
    EXPECT_EQ(open_for_reading(path("missing").c_str(), &handle), OpenStatus::Absent);
}

TEST_F(PlatformHandles, folders_beneath_are_opened_or_made_one_component_at_a_time)
{
    const OwnedHandle sub(open_folder_beneath(base.get(), "sub"));
    ASSERT_TRUE(sub);
    EXPECT_EQ(kind_at(sub.get(), "a.txt"), PathKind::File);
    // Wrapping the result in a temporary tests it and also closes the handle should the call
    // succeed against expectation.
    EXPECT_FALSE(OwnedHandle(open_folder_beneath(base.get(), "link")));
    EXPECT_FALSE(OwnedHandle(open_folder_beneath(base.get(), "sub/a.txt")));
    const OwnedHandle made(make_folders_beneath(base.get(), "sub/x/y"));
    ASSERT_TRUE(made);
    EXPECT_EQ(path_kind(path("base/sub/x/y").c_str()), PathKind::Directory);
    EXPECT_FALSE(OwnedHandle(make_folders_beneath(base.get(), "link/z"))) << "never made through a link";
    // link leads to sub, so a folder made through it would have turned up as sub/z.
    EXPECT_EQ(path_kind(path("base/sub/z").c_str()), PathKind::Absent);
    // The second argument decides about a link as the last component: false refuses it, true
    // follows it.
    EXPECT_FALSE(OwnedHandle(open_folder(path("base/link").c_str(), false)));
    EXPECT_TRUE(OwnedHandle(open_folder(path("base/link").c_str(), true)));
}

TEST_F(PlatformHandles, new_files_are_never_created_through_a_link_or_over_an_entry)
{
    const OwnedHandle sub(open_folder_beneath(base.get(), "sub"));
    ASSERT_TRUE(sub);
    // out.txt is a link to an existing file outside base. Creating through it would open or empty
    // that file, which the read of outside.txt below would show.
    EXPECT_EQ(create_file_at(sub.get(), "out.txt"), kNoHandle);
    EXPECT_EQ(create_file_at(sub.get(), "a.txt"), kNoHandle);
    EXPECT_EQ(read("outside.txt"), "outside");
    const OwnedHandle made(create_file_at(sub.get(), "new.txt"));
    ASSERT_TRUE(made);
    EXPECT_TRUE(write_all(made.get(), "fresh", 5));
    EXPECT_EQ(read("base/sub/new.txt"), "fresh");
    FileIdentity by_handle{}, by_name{};
    ASSERT_TRUE(handle_identity(made.get(), &by_handle));
    ASSERT_TRUE(entry_identity(sub.get(), "new.txt", &by_name));
    EXPECT_EQ(by_handle.inode, by_name.inode);
    ASSERT_TRUE(entry_identity(sub.get(), "out.txt", &by_name)) << "the link itself";
    EXPECT_NE(by_handle.inode, by_name.inode);
}

TEST_F(PlatformHandles, moves_and_deletions_act_on_the_entries_never_on_link_targets)
{
    const OwnedHandle sub(open_folder_beneath(base.get(), "sub"));
    ASSERT_TRUE(sub);
    EXPECT_FALSE(rename_no_replace_at(sub.get(), "a.txt", base.get(), "sub")) << "the target exists";
    EXPECT_TRUE(rename_no_replace_at(sub.get(), "a.txt", base.get(), "moved.txt"));
    EXPECT_EQ(read("base/moved.txt"), "inside");
    const ExchangeResult exchanged = exchange_at(base.get(), "moved.txt", sub.get(), "out.txt");
    // The checks after this block do not need the exchange, so the test goes on without it instead
    // of being skipped.
    if (exchanged != ExchangeResult::Unsupported) {
        ASSERT_EQ(exchanged, ExchangeResult::Exchanged);
        EXPECT_EQ(path_kind(path("base/moved.txt").c_str()), PathKind::Unsafe) << "now the link";
        EXPECT_EQ(read("base/sub/out.txt"), "inside");
        EXPECT_TRUE(delete_file_at(base.get(), "moved.txt"));
    }
    EXPECT_EQ(read("outside.txt"), "outside");
    EXPECT_FALSE(remove_folder_at(base.get(), "link")) << "a link is no folder";
    EXPECT_EQ(create_folder_at(base.get(), "private", true), 0);
    EXPECT_EQ(create_folder_at(base.get(), "private", true), EEXIST);
    // A link occupies its name like any other entry, so the answer is EEXIST even though link
    // leads to a folder.
    EXPECT_EQ(create_folder_at(base.get(), "link", true), EEXIST);
    const OwnedHandle made(open_folder_beneath(base.get(), "private"));
    EXPECT_TRUE(is_private_folder(made.get()));
    EXPECT_FALSE(is_private_folder(sub.get()));
    EXPECT_TRUE(remove_folder_at(base.get(), "private"));
}

}  // namespace
