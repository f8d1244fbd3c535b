// Windows platform layer: the attribute query (links, devices, the limits of
// the narrow file calls), folder creation, the rename that never replaces,
// the exchange made of a hard link and a replacing rename, the handle calls
// (relative opens, refusals of devices and pipes, the private folder), threads,
// semaphores, the affinity count and the float control; and the path
// services with backslashes, drive letters and the \\?\ prefix.
#include <gtest/gtest.h>

#include <xmmintrin.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include "common/paths.h"
#include "common/stage.h"
#include "fixtures.h"
#include "platform/files.h"
#include "platform/owned.h"
#include "platform/threads.h"
#include "posix_files.h"

namespace {

// Checks the Windows calls against real files in a scratch folder, setting up and inspecting most
// of them with standard streams so that the calls under test do not vouch for themselves. The
// derived fixture adds a small tree and holds its base folder open; names are then resolved from
// that handle, and it has to be closed before the tree is removed. The permission test compares
// the access lists of open files as text. The thread tests use no folder: they pass shared state
// to their workers by pointer and join them before it goes away. The float test changes the
// control register of its own thread and puts it back.
class WindowsFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = make_scratch_folder("platform-windows");
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override { remove_tree(dir); }
    // Joins with a backslash, while some tests add a "/" by hand, so both separators get
    // exercised.
    std::string path(const std::string& name) const { return dir + "\\" + name; }
    void write(const std::string& name, const std::string& text) const
    {
        // The temporary stream closes at the end of the statement. The text is then in the file
        // and no open handle is left to get in the way of a later rename or deletion.
        std::ofstream(path(name), std::ios::binary) << text;
    }
    std::string read(const std::string& name) const
    {
        std::ifstream in(path(name), std::ios::binary);
        // A missing file leaves the stream failed and the iterator at its end at once, so the
        // result is "" and not an error. Binary mode keeps line ends as they are.
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::string dir;
};

TEST_F(WindowsFiles, path_kind_tells_files_folders_devices_and_failures_apart)
{
    write("file", "x");
    ASSERT_TRUE(CreateDirectoryA(path("folder").c_str(), nullptr));
    // The device rows mark out where a reserved name begins and ends. Case, an extension and a
    // space before the extension make no difference, so "Lpt9.dds" and "aux .png" are devices,
    // while "console" only starts like one and "com10" has a digit too many; both are ordinary
    // names and merely absent.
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
    // Unsafe and not Absent: the file does exist, and the failure of the query must not be taken
    // to mean that the name is free.
    EXPECT_EQ(path_kind((prefixed + "/file").c_str()), PathKind::Unsafe);
}

TEST_F(WindowsFiles, create_directory_reports_an_existing_entry_as_eexist)
{
    write("file", "x");
    EXPECT_EQ(create_directory(path("new").c_str()), 0);
    EXPECT_EQ(create_directory(path("new").c_str()), EEXIST);
    // EEXIST says only that the name is taken, by a file as well as by a folder. A caller that
    // needs a folder there still has to ask for its kind.
    EXPECT_EQ(create_directory(path("file").c_str()), EEXIST);
    // Just the last component is created; a missing parent is reported as ENOENT and not filled
    // in.
    EXPECT_EQ(create_directory(path("missing\\new").c_str()), ENOENT);
    EXPECT_TRUE(remove_directory(path("new").c_str()));
    EXPECT_FALSE(remove_directory(path("new").c_str()));
}

TEST_F(WindowsFiles, rename_no_replace_moves_but_refuses_an_existing_target)
{
    write("a", "first");
    write("b", "second");
    // The texts differ, so the two reads below prove that the refusal neither replaced b nor moved
    // a.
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
    // The exchange needs a third name while it runs, formed from its first argument plus ".swap".
    // A finished exchange must not leave it behind.
    EXPECT_EQ(path_kind(path("new.swap").c_str()), PathKind::Absent);
    // And back, as a roll-back does.
    EXPECT_EQ(exchange_files(path("new").c_str(), path("final").c_str()), ExchangeResult::Exchanged);
    EXPECT_EQ(read("final"), "previous version");
    EXPECT_EQ(read("new"), "new version");
}

TEST_F(WindowsFiles, exchange_files_fails_without_moving_when_a_side_is_missing)
{
    write("only", "x");
    // Both orders are tried because the spare name comes from the first argument: it would be
    // only.swap in this call and missing.swap in the next. Both are checked for leftovers below.
    EXPECT_EQ(exchange_files(path("only").c_str(), path("missing").c_str()), ExchangeResult::Failed);
    EXPECT_EQ(exchange_files(path("missing").c_str(), path("only").c_str()), ExchangeResult::Failed);
    EXPECT_EQ(read("only"), "x");
    EXPECT_EQ(path_kind(path("missing").c_str()), PathKind::Absent);
    EXPECT_EQ(path_kind(path("missing.swap").c_str()), PathKind::Absent);
    EXPECT_EQ(path_kind(path("only.swap").c_str()), PathKind::Absent);
}

TEST_F(WindowsFiles, path_services_split_and_create_backslash_and_drive_paths)
{
    // The parent of a file in a drive root keeps its separator, because "C:" alone means the
    // current folder of that drive. Elsewhere the separator is dropped, and the split falls at the
    // last one of either kind: "a/b\c" gives "a/b" and "c".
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
    // One path with both separators has to produce three nested folders, which the next line looks
    // up with backslashes only.
    EXPECT_TRUE(make_directories(path("one\\two/three").c_str()));
    EXPECT_EQ(path_kind(path("one\\two\\three").c_str()), PathKind::Directory);
    EXPECT_EQ(path_kind("C:/"), PathKind::Directory);
    EXPECT_EQ(path_kind("C:\\"), PathKind::Directory);
}

TEST_F(WindowsFiles, stage_publishes_into_a_folder_given_with_backslashes)
{
    std::unique_ptr<OutputStage> stage(new OutputStage());
    // The literal stands for "out" followed by two backslashes. The stage has to drop both, as the
    // comparison with path("out") shows, or they would end up inside the joined and printed paths.
    const std::string given = path("out\\\\");
    ASSERT_TRUE(create_output_stage(stage.get(), given.c_str()));
    EXPECT_EQ(std::string(stage->output_folder), path("out"));
    const char* staged = stage_output_path(stage.get(), "textures/a.dds");
    ASSERT_NE(staged, nullptr);
    // The stage only hands out a path; the caller creates the file there. This stream is closed
    // again at the end of the statement, before publishing moves the file.
    std::ofstream(staged, std::ios::binary) << "cooked";
    testing::internal::CaptureStdout();
    // Not a fatal assertion, so a failure still reaches the call below that ends the capture of
    // stdout.
    EXPECT_TRUE(publish_output_stage(stage.get(), true));
    // The printed path keeps the folder as given, then a slash.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), path("out") + "/textures/a.dds\n");
    EXPECT_EQ(read("out\\textures\\a.dds"), "cooked");
}

// The handle calls: everything beneath a folder opened once, one component
// at a time, nothing read that is no disk file. Links cannot be made here
// (see posix_files.h); the walk refuses them as it refuses a file in the
// way, by the kind of what each component opens.
class WindowsHandles : public WindowsFiles {
protected:
    void SetUp() override
    {
        // Has to come first, since it makes the scratch folder that the tree below is built in.
        WindowsFiles::SetUp();
        ASSERT_TRUE(CreateDirectoryA(path("base").c_str(), nullptr));
        ASSERT_TRUE(CreateDirectoryA(path("base\\sub").c_str(), nullptr));
        write("base\\sub\\a.txt", "inside");
        write("outside.txt", "outside");
        base.reset(open_folder(path("base").c_str(), false));
        ASSERT_TRUE(base);
    }
    void TearDown() override
    {
        // The handle is closed before the tree goes, since on Windows an open folder can hold up
        // its own deletion and that of its parents.
        base.reset();
        WindowsFiles::TearDown();
    }
    // Reads what open_for_reading_beneath opens, or the status it gives.
    std::string read_beneath(const char* rel, OpenStatus* status)
    {
        FileHandle handle = kNoHandle;
        *status = open_for_reading_beneath(base.get(), rel, &handle);
        // Takes the handle over before the status is checked, so an opened one is closed on each
        // way out of the function.
        const OwnedHandle owned(handle);
        if (*status != OpenStatus::Opened) return "";
        char bytes[64] = {};
        const int64_t got = read_at(owned.get(), bytes, sizeof bytes - 1, 0);
        return got > 0 ? std::string(bytes, size_t(got)) : "";
    }
    OwnedHandle base;
};

TEST_F(WindowsHandles, inputs_beneath_a_folder_refuse_escapes_streams_and_other_separators)
{
    // Well-formed relative names end as Opened or Absent, depending on what is on disk. Malformed
    // ones are Failed whatever is there: "sub/./a.txt" and "sub\a.txt" would both lead to an
    // existing file if Windows resolved them.
    struct Case {
        const char* rel;
        OpenStatus status;
        const char* bytes;
    } cases[] = {
        {"sub/a.txt", OpenStatus::Opened, "inside"},
        {"SUB/A.TXT", OpenStatus::Opened, "inside"},  // names match without case, as on every Windows path
        {"sub", OpenStatus::Opened, ""},              // a folder opens; reading it fails later
        {"sub/missing", OpenStatus::Absent, ""},
        {"missing/a.txt", OpenStatus::Absent, ""},
        {"sub/a.txt/x", OpenStatus::Absent, ""},  // a file where a folder should be
        {"../outside.txt", OpenStatus::Failed, ""},
        {"sub/../sub/a.txt", OpenStatus::Failed, ""},
        {"sub/./a.txt", OpenStatus::Failed, ""},
        {"/outside.txt", OpenStatus::Failed, ""},
        {"sub//a.txt", OpenStatus::Failed, ""},
        {"sub\\a.txt", OpenStatus::Failed, ""},        // only "/" separates; a backslash is refused
        {"sub/a.txt:stream", OpenStatus::Failed, ""},  // no alternate data streams
        {"C:/outside.txt", OpenStatus::Failed, ""},
    };
    for (const Case& c : cases) {
        // Preset to Opened so that a call leaving it untouched is caught by the rows expecting
        // Absent or Failed.
        OpenStatus status = OpenStatus::Opened;
        EXPECT_EQ(read_beneath(c.rel, &status), c.bytes) << c.rel;
        EXPECT_EQ(status, c.status) << c.rel;
    }
}

TEST_F(WindowsHandles, inputs_by_path_refuse_devices_and_pipes_without_opening_them)
{
    FileHandle handle = kNoHandle;
    ASSERT_EQ(open_for_reading(path("outside.txt").c_str(), &handle), OpenStatus::Opened);
    OwnedHandle owned(handle);
    char bytes[16] = {};
    EXPECT_EQ(read_at(owned.get(), bytes, 7, 0), 7);
    EXPECT_EQ(std::string(bytes), "outside");
    handle = kNoHandle;
    EXPECT_EQ(open_for_reading(path("base").c_str(), &handle), OpenStatus::Opened) << "a folder, as on Linux";
    // This handle has no owner object, so it is closed by hand before the variable is used again.
    close_handle(handle);
    // A pipe with a server waiting: opening it would connect, reading it
    // would wait for the server. Neither happens.
    const std::string pipe = "\\\\.\\pipe\\tavrole-test-" + std::to_string(GetCurrentProcessId());
    // An outbound pipe sends from the server to the client, so a client may open it for reading.
    // It really could be opened, which makes the refusal below meaningful.
    const HANDLE server = CreateNamedPipeA(pipe.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE, 1, 64, 64, 0, nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    std::vector<std::string> specials = {pipe, "NUL", "CON", "COM1", path("nul.png"), "\\\\.\\NUL", "//./NUL"};
    if (running_under_wine()) {
        // Wine shows the Unix devices of its host on drive Z:.
        specials.push_back("Z:\\dev\\zero");
        specials.push_back("Z:\\dev\\null");
    }
    for (const std::string& special : specials) {
        // Reset before each call, so that the second check shows whether the refused call stored a
        // handle.
        handle = kNoHandle;
        EXPECT_EQ(open_for_reading(special.c_str(), &handle), OpenStatus::Unsafe) << special;
        EXPECT_EQ(handle, kNoHandle) << special;
    }
    // The server has to stay open until the loop is done; without it the pipe's name would no
    // longer exist.
    CloseHandle(server);
    EXPECT_EQ(open_for_reading(path("missing").c_str(), &handle), OpenStatus::Absent);
    EXPECT_EQ(open_for_reading(path("missing\\deeper").c_str(), &handle), OpenStatus::Absent);
}

TEST_F(WindowsHandles, folders_beneath_are_opened_or_made_one_component_at_a_time)
{
    const OwnedHandle sub(open_folder_beneath(base.get(), "sub"));
    ASSERT_TRUE(sub);
    EXPECT_EQ(kind_at(sub.get(), "a.txt"), PathKind::File);
    EXPECT_EQ(kind_at(base.get(), "sub"), PathKind::Directory);
    EXPECT_EQ(kind_at(base.get(), "missing"), PathKind::Absent);
    EXPECT_EQ(handle_kind(sub.get()), PathKind::Directory);
    EXPECT_FALSE(OwnedHandle(open_folder_beneath(base.get(), "sub/a.txt")));
    EXPECT_FALSE(OwnedHandle(open_folder_beneath(base.get(), "sub/../sub")));
    const OwnedHandle made(make_folders_beneath(base.get(), "sub/x/y"));
    ASSERT_TRUE(made);
    EXPECT_EQ(path_kind(path("base\\sub\\x\\y").c_str()), PathKind::Directory);
    EXPECT_FALSE(OwnedHandle(make_folders_beneath(base.get(), "sub/a.txt/z"))) << "never made under a file";
    // Components are judged as the walk reaches them, not in advance: q is made, then ".." stops
    // the walk and r is not reached. Failure therefore does not mean that nothing was changed on
    // disk.
    EXPECT_FALSE(OwnedHandle(make_folders_beneath(base.get(), "sub/q/../r")));
    EXPECT_EQ(path_kind(path("base\\sub\\q").c_str()), PathKind::Directory) << "made before the bad component";
    EXPECT_FALSE(OwnedHandle(open_folder(path("outside.txt").c_str(), false)));
    // Even with the flag that is true here, a device is not accepted as a folder.
    EXPECT_FALSE(OwnedHandle(open_folder("NUL", true)));
    EXPECT_TRUE(OwnedHandle(open_folder((path("base") + "\\").c_str(), false)));
}

TEST_F(WindowsHandles, new_files_are_created_new_and_named_by_their_identity)
{
    const OwnedHandle sub(open_folder_beneath(base.get(), "sub"));
    ASSERT_TRUE(sub);
    EXPECT_EQ(create_file_at(sub.get(), "a.txt"), kNoHandle);
    // Names match without case, so A.TXT is already taken by a.txt. The read below shows that the
    // refused calls did not empty the file.
    EXPECT_EQ(create_file_at(sub.get(), "A.TXT"), kNoHandle);
    EXPECT_EQ(create_file_at(base.get(), "sub"), kNoHandle);
    EXPECT_EQ(read("base\\sub\\a.txt"), "inside");
    const OwnedHandle made(create_file_at(sub.get(), "new.txt"));
    ASSERT_TRUE(made);
    EXPECT_TRUE(write_all(made.get(), "fresh", 5));
    // Read by name while made is still open for writing. This needs a handle that shares the file
    // with readers, and bytes that are visible before it is closed.
    EXPECT_EQ(read("base\\sub\\new.txt"), "fresh");
    EXPECT_EQ(handle_kind(made.get()), PathKind::File);
    FileIdentity by_handle{}, by_name{}, other{};
    ASSERT_TRUE(handle_identity(made.get(), &by_handle));
    ASSERT_TRUE(entry_identity(sub.get(), "new.txt", &by_name));
    ASSERT_TRUE(entry_identity(sub.get(), "a.txt", &other));
    // A file number is unique only within its volume, so the identity is compared by inode and
    // device together.
    EXPECT_EQ(by_handle.inode, by_name.inode);
    EXPECT_EQ(by_handle.device, by_name.device);
    EXPECT_NE(by_handle.inode, other.inode);
    EXPECT_FALSE(entry_identity(sub.get(), "missing", &other));
}

TEST_F(WindowsHandles, positions_sizes_and_streams_behave_as_on_linux)
{
    const OwnedHandle made(create_file_at(base.get(), "data"));
    ASSERT_TRUE(made);
    ASSERT_TRUE(write_all(made.get(), "abcdefgh", 8));
    uint64_t size = 0;
    ASSERT_TRUE(handle_size(made.get(), &size));
    EXPECT_EQ(size, 8u);
    // Cutting the file leaves the position where it was, as ftruncate does.
    EXPECT_TRUE(truncate_handle(made.get(), 3));
    EXPECT_EQ(seek_handle(made.get(), 0, SEEK_CUR), 8);
    ASSERT_TRUE(handle_size(made.get(), &size));
    EXPECT_EQ(size, 3u);
    // Counted from the new end: 3 - 1 = 2.
    EXPECT_EQ(seek_handle(made.get(), -1, SEEK_END), 2);
    EXPECT_EQ(seek_handle(made.get(), 1, SEEK_SET), 1);

    FileHandle opened = kNoHandle;
    ASSERT_EQ(open_for_reading(path("outside.txt").c_str(), &opened), OpenStatus::Opened);
    const OwnedHandle input(opened);
    // A read at an offset leaves the position alone, as pread does, so a
    // stream opened after it starts at the start.
    char bytes[8] = {};
    // In "outside" the offsets 4, 5 and 6 hold "ide". The buffer was zeroed, so the three bytes
    // read are followed by a terminator.
    EXPECT_EQ(read_at(input.get(), bytes, 3, 4), 3);
    EXPECT_EQ(std::string(bytes), "ide");
    // Offset 7 is the length of the file. Reading there gives 0 bytes, which a caller must be able
    // to tell from an error.
    EXPECT_EQ(read_at(input.get(), bytes, 8, 7), 0) << "at the end";
    OwnedStream stream(open_stream(input.get(), "rb"));
    ASSERT_TRUE(stream);
    char all[16] = {};
    // Asks for 16 bytes and gets the 7 there are, from the first one on. Had read_at moved the
    // position, the stream would start later and the count would be smaller.
    EXPECT_EQ(std::fread(all, 1, sizeof all, stream.get()), 7u);
    EXPECT_EQ(std::string(all), "outside");
}

TEST_F(WindowsHandles, moves_exchanges_and_deletions_act_on_the_entries_named)
{
    const OwnedHandle sub(open_folder_beneath(base.get(), "sub"));
    ASSERT_TRUE(sub);
    EXPECT_FALSE(rename_no_replace_at(sub.get(), "a.txt", base.get(), "sub")) << "the target exists";
    write("base\\taken.txt", "taken");
    EXPECT_FALSE(rename_no_replace_at(sub.get(), "a.txt", base.get(), "TAKEN.txt")) << "in any case";
    EXPECT_EQ(read("base\\taken.txt"), "taken");
    EXPECT_TRUE(rename_no_replace_at(sub.get(), "a.txt", base.get(), "moved.txt"));
    EXPECT_EQ(read("base\\moved.txt"), "inside");
    EXPECT_FALSE(rename_no_replace_at(sub.get(), "a.txt", base.get(), "again.txt")) << "gone from sub";
    // The handle fixes the folder, so the name may hold a single component. The refusal leaves
    // moved.txt in place for the exchange below.
    EXPECT_FALSE(rename_no_replace_at(base.get(), "moved.txt", sub.get(), "x/y.txt")) << "one component only";

    write("base\\sub\\final.txt", "previous");
    ASSERT_EQ(exchange_at(base.get(), "moved.txt", sub.get(), "final.txt"), ExchangeResult::Exchanged);
    EXPECT_EQ(read("base\\sub\\final.txt"), "inside");
    EXPECT_EQ(read("base\\moved.txt"), "previous");
    EXPECT_EQ(path_kind(path("base\\moved.txt.swap").c_str()), PathKind::Absent);
    // One side is missing in each of these two calls, first the second and then the first. Neither
    // may move the side that exists or leave a spare name, as the checks below confirm.
    EXPECT_EQ(exchange_at(base.get(), "moved.txt", sub.get(), "missing.txt"), ExchangeResult::Failed);
    EXPECT_EQ(exchange_at(base.get(), "missing.txt", sub.get(), "final.txt"), ExchangeResult::Failed);
    EXPECT_EQ(read("base\\moved.txt"), "previous");
    EXPECT_EQ(read("base\\sub\\final.txt"), "inside");
    EXPECT_EQ(path_kind(path("base\\moved.txt.swap").c_str()), PathKind::Absent);
    EXPECT_EQ(path_kind(path("base\\missing.txt.swap").c_str()), PathKind::Absent);

    // Each removal call checks the kind of the entry: files go through one, folders through the
    // other, and a folder has to be empty.
    EXPECT_FALSE(delete_file_at(base.get(), "sub")) << "a folder is no file";
    EXPECT_FALSE(remove_folder_at(base.get(), "moved.txt")) << "a file is no folder";
    EXPECT_FALSE(remove_folder_at(base.get(), "sub")) << "not empty";
    EXPECT_TRUE(delete_file_at(base.get(), "moved.txt"));
    EXPECT_FALSE(delete_file_at(base.get(), "moved.txt"));
    EXPECT_EQ(path_kind(path("base\\moved.txt").c_str()), PathKind::Absent);
    // A read-only file goes as unlink takes it, whatever its permissions.
    ASSERT_TRUE(SetFileAttributesA(path("base\\taken.txt").c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_TRUE(delete_file_at(base.get(), "taken.txt"));
    EXPECT_EQ(path_kind(path("base\\taken.txt").c_str()), PathKind::Absent);

    EXPECT_EQ(create_folder_at(base.get(), "private", true), 0);
    EXPECT_EQ(create_folder_at(base.get(), "private", true), EEXIST);
    EXPECT_EQ(create_folder_at(base.get(), "sub", false), EEXIST);
    // A name with a separator is rejected as an argument, with EINVAL and not with a not-found
    // error.
    EXPECT_EQ(create_folder_at(base.get(), "outside/..", false), EINVAL);
    const OwnedHandle made(open_folder_beneath(base.get(), "private"));
    ASSERT_TRUE(made);
    EXPECT_TRUE(is_private_folder(made.get()));
    // The counterpart to the line above: sub was made without a special access list, so a check
    // that accepted every folder would fail here.
    EXPECT_FALSE(is_private_folder(sub.get()));
    EXPECT_EQ(create_folder_at(base.get(), "plain", false), 0);
    EXPECT_EQ(kind_at(base.get(), "plain"), PathKind::Directory);
    EXPECT_TRUE(remove_folder_at(base.get(), "plain"));
    // made still refers to the folder, so this works only if the handle was opened in a way that
    // allows deletion by others.
    EXPECT_TRUE(remove_folder_at(base.get(), "private")) << "even while this run holds it open";
}

// The access list of an open file or folder in the security descriptor
// string format, or "" when it cannot be read.
std::string access_list_text(FileHandle handle)
{
    PACL acl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // acl points into the memory of the descriptor and is not released on its own; the descriptor
    // is the one block to free.
    if (GetSecurityInfo(reinterpret_cast<HANDLE>(handle), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                        &acl, nullptr, &descriptor) != ERROR_SUCCESS) {
        return "";
    }
    char* text = nullptr;
    std::string result;
    if (ConvertSecurityDescriptorToStringSecurityDescriptorA(descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                             &text, nullptr)) {
        // Copied before the system's buffer is released, since result has to outlive it.
        result = text;
        LocalFree(text);
    }
    // Reached whether or not the conversion worked, so the descriptor is released on both ways.
    LocalFree(descriptor);
    return result;
}

TEST_F(WindowsHandles, files_made_in_a_private_folder_get_the_permissions_of_its_parent)
{
    ASSERT_EQ(create_folder_at(base.get(), "private", true), 0);
    const OwnedHandle folder(open_folder_beneath(base.get(), "private"));
    ASSERT_TRUE(folder);
    // By default a new file inherits from the folder it is made in, here the private one. The
    // plain file next to it in base is the sample of what the staged file should get instead.
    const OwnedHandle staged(create_file_at(folder.get(), "0.new"));
    const OwnedHandle plain(create_file_at(base.get(), "plain"));
    ASSERT_TRUE(staged);
    ASSERT_TRUE(plain);
    // If the private folder had the same list as its parent, the comparison of the two files would
    // prove nothing.
    EXPECT_NE(access_list_text(folder.get()), access_list_text(base.get()));
    // Two lists that could not be read would both be "" and compare equal, so one of them is first
    // shown to have been read.
    EXPECT_NE(access_list_text(plain.get()), "");
    EXPECT_EQ(access_list_text(staged.get()), access_list_text(plain.get()));
    // And it keeps them where it is published.
    EXPECT_TRUE(rename_no_replace_at(folder.get(), "0.new", base.get(), "published"));
    // The open handle follows the file through the rename, so this reads the list of the published
    // file without opening it by its new name.
    EXPECT_EQ(access_list_text(staged.get()), access_list_text(plain.get()));
}

void* count_up(void* argument)
{
    // Four threads add to the same counter, so the addition has to be atomic or counts could be
    // lost.
    static_cast<std::atomic<int>*>(argument)->fetch_add(1);
    return nullptr;
}

// Shared by the two sides of the hand-over: go lets the worker take a turn and done reports that
// it did. rounds is set before the thread starts and then left alone, so it needs no lock.
struct Handshake {
    BinarySemaphore go;
    BinarySemaphore done;
    int rounds;
};

void* answer(void* argument)
{
    Handshake* h = static_cast<Handshake*>(argument);
    // Waits first and releases second, the reverse of the loop in the test. Both sides run the
    // same number of rounds; with unequal counts one of them would wait forever.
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
    // Joining makes the final value of count visible here and keeps the threads from outliving the
    // local variable they point to. It also clears valid, which the last loop checks.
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
    // The worker has to be gone before the next step, or it could take one of the releases meant
    // for the checks below.
    thread_join(&thread);
    // Maximum count 1: a second release before a wait is lost.
    semaphore_release(&h.go);
    semaphore_release(&h.go);
    // A timeout of 0 polls without blocking. The first poll takes the one release that was kept,
    // and the second finds nothing, although release was called twice.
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
    // m &= m - 1 clears the lowest set bit, so the loop runs once per CPU in the mask: 1011
    // becomes 1010, then 1000, then 0, which counts 3.
    for (DWORD_PTR m = process_mask; m; m &= m - 1) ++expected;
    EXPECT_EQ(affinity_cpu_count(), expected);
    EXPECT_GE(affinity_cpu_count(), 1u);
}

TEST(WindowsThreads, default_float_mode_clears_rounding_ftz_and_daz_but_keeps_flags)
{
    // The register belongs to the thread, which goes on to run other tests, so its value is kept
    // and put back at the end.
    const unsigned int saved = _mm_getcsr();
    // With the exceptions unmasked, a floating-point operation could trap, so none may come
    // between this line and the call that restores the default mode.
    _mm_setcsr(0x6000u | 0x8000u | 0x0040u | 0x0001u);  // toward zero, FTZ, DAZ, invalid flag; exceptions unmasked
    set_default_float_mode();
    // 0x1F80 is the default state, with the six exceptions masked, rounding to nearest, and FTZ
    // and DAZ off. The invalid flag set before has to survive, which gives 0x1F81 in all.
    EXPECT_EQ(_mm_getcsr(), 0x1F80u | 0x0001u);
    _mm_setcsr(saved);
}

}  // namespace
