// Output stage: the staging folder, registration, and publishing with
// backups and roll-back, all on real files in a scratch folder.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "capture_output.h"
#include "common/stage.h"
#include "fixtures.h"
#include "posix_files.h"

namespace {

// Runs the output stage against real files: a test opens a stage on an output folder, registers
// names to get staged paths or handles, writes bytes there, publishes, and then compares the
// folders, the file contents and the exact text printed. The fixture supplies a scratch folder and
// an unopened stage, and closes what a test left open. Calls have a fixed order: create, register,
// write, publish. Publishing with true installs the staged files, while false throws them away.
class Stage : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = make_scratch_folder("stage");
        ASSERT_FALSE(dir.empty());
        // Just a path at this point. Some tests let the stage make the folder, others fill it
        // beforehand to play an earlier run's output.
        out = dir + "/out";
        stage.reset(new OutputStage());
        // TearDown compares against this value, so it has to be set before a test body runs;
        // otherwise a stage that was not opened would be published there.
        stage->staging_handle = kNoHandle;
    }
    void TearDown() override
    {
        // A stage a test left open holds handles on its folders, which
        // Windows does not delete while they are open.
        if (stage->staging_handle != kNoHandle) publish_output_stage(stage.get(), false);
        remove_tree(dir);
    }

    // Predicts the folder name the stage should pick, so tests can occupy it in advance. For
    // process 4321, attempt 1 gives ".tavrole-cook-4321-1".
    std::string staging_name(uint32_t attempt) const
    {
        return ".tavrole-cook-" + std::to_string(getpid()) + "-" + std::to_string(attempt);
    }
    // Registers name and writes bytes to its staged path.
    void stage_file(const char* name, const std::string& bytes)
    {
        // A failed ASSERT returns from this helper and not from the calling test, which carries on
        // with the failure recorded.
        const char* staged = stage_output_path(stage.get(), name);
        ASSERT_NE(staged, nullptr) << name;
        ASSERT_TRUE(write_file(staged, bytes)) << name;
    }
    // Opens the stage and also demands silence on the error stream. Tests that expect a message
    // call create_output_stage directly. The capture ends with this helper, so a test can start
    // its own afterwards.
    void create_stage()
    {
        OutputCapture captured_err(Stream::error);
        ASSERT_TRUE(create_output_stage(stage.get(), out.c_str()));
        ASSERT_EQ(captured_err.finish(), "");
    }

    // Victims and link targets are put here, beside the output folder, so a write that escapes
    // from it can be noticed and is still removed at the end.
    std::string dir;
    // Kept without a trailing separator, because expected paths and messages are built by
    // appending "/" and a name.
    std::string out;
    std::unique_ptr<OutputStage> stage;
};

// The output folder does not exist yet and is given with two extra slashes. The stored path must
// lose both, or the staging path and the printed paths would contain doubled separators.
TEST_F(Stage, creates_the_staging_folder_directly_inside_the_output_folder)
{
    ASSERT_TRUE(create_output_stage(stage.get(), (out + "//").c_str()));
    EXPECT_EQ(std::string(stage->output_folder), out);
    EXPECT_EQ(std::string(stage->staging_folder), out + "/" + staging_name(0));
    EXPECT_EQ(path_kind(stage->staging_folder), PathKind::Directory);
    EXPECT_EQ(stage->count, 0u);
}

TEST_F(Stage, strips_trailing_separators_but_keeps_a_drive_root)
{
    char previous[kPathCapacity];
    // The working folder belongs to the whole process, so it is remembered here and put back at
    // the end for the tests that follow.
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    // A drive root exists on the machines that have drives; elsewhere a
    // folder named C: stands in for it.
#ifndef _WIN32
    ASSERT_EQ(mkdir("C:", 0777), 0);
#endif
    struct Case {
        const char* given;
        const char* stored;
    } cases[] = {
        {"out/", "out"}, {"out//", "out"}, {"out\\/\\", "out"}, {"C:/", "C:/"}, {"C://", "C:/"}, {"a/b/", "a/b"},
    };
    for (const Case& c : cases) {
        std::unique_ptr<OutputStage> s(new OutputStage());
        // EXPECT rather than ASSERT, so a failing case does not leave the test before the working
        // folder is restored.
        EXPECT_TRUE(create_output_stage(s.get(), c.given)) << c.given;
        EXPECT_EQ(std::string(s->output_folder), c.stored) << c.given;
        // TearDown knows just the fixture's stage, so these local ones have to be closed here
        // before the scratch folder can be removed.
        if (s->staging_handle != kNoHandle) publish_output_stage(s.get(), false);
    }
    ASSERT_EQ(chdir(previous), 0);
}

// The two refusals differ in their text: an empty path has nothing to show, while the overlong one
// is printed in full. One capture spans both calls, so the expected string follows call order.
TEST_F(Stage, refuses_an_empty_or_overlong_output_folder)
{
    const std::string overlong(4096, 'o');
    OutputCapture captured_err(Stream::error);
    EXPECT_FALSE(create_output_stage(stage.get(), ""));
    EXPECT_FALSE(create_output_stage(stage.get(), overlong.c_str()));
    EXPECT_EQ(captured_err.finish(), "Invalid output directory\nInvalid output directory: " + overlong + "\n");
}

// Paths are passed with a trailing slash on purpose. On POSIX systems "link/" resolves to the
// folder behind the link, so the link is noticed only if the slash is stripped before the check.
// The message shows the stripped path.
TEST_F(Stage, refuses_an_output_folder_that_is_a_file_or_a_link)
{
    ASSERT_TRUE(write_file(dir + "/file", "x"));
    ASSERT_EQ(mkdir((dir + "/real").c_str(), 0777), 0);
    if (kTestsCanMakeSymlinks) {
        ASSERT_EQ(symlink((dir + "/real").c_str(), (dir + "/link").c_str()), 0);
    }
    for (const char* name : {"/file", "/link", "/file/sub"}) {
        // Without the link this name would be free, and creating the stage there would rightly
        // succeed.
        if (!kTestsCanMakeSymlinks && std::string(name) == "/link") continue;
        const std::string folder = dir + name;
        OutputCapture captured_err(Stream::error);
        EXPECT_FALSE(create_output_stage(stage.get(), (folder + "/").c_str())) << name;
        EXPECT_EQ(captured_err.finish(), "Cannot create output directory: " + folder + "\n");
    }
    // An empty target shows that no staging folder was made through the link.
    EXPECT_EQ(folder_entries(dir + "/real"), std::vector<std::string>{});
}

// Attempt 0 is blocked by a folder and attempt 1 by a file, so either kind has to count as taken.
// create_stage also checks that passing over them prints nothing.
TEST_F(Stage, takes_the_next_staging_name_when_one_is_taken)
{
    ASSERT_TRUE(make_directories(out.c_str()));
    ASSERT_EQ(mkdir((out + "/" + staging_name(0)).c_str(), 0777), 0);
    ASSERT_TRUE(write_file(out + "/" + staging_name(1), "a file takes the name too"));
    create_stage();
    EXPECT_EQ(std::string(stage->staging_folder), out + "/" + staging_name(2));
}

// Attempts 0 to 127 are all occupied, which exhausts the search. The message names the output
// folder instead of a staging name, and the final count shows that no entry was added or removed.
TEST_F(Stage, fails_after_128_taken_staging_names)
{
    ASSERT_TRUE(make_directories(out.c_str()));
    for (uint32_t i = 0; i < 128; ++i) ASSERT_EQ(mkdir((out + "/" + staging_name(i)).c_str(), 0777), 0);
    OutputCapture captured_err(Stream::error);
    EXPECT_FALSE(create_output_stage(stage.get(), out.c_str()));
    EXPECT_EQ(captured_err.finish(), "Cannot create temporary directory: " + out + "\n");
    EXPECT_EQ(folder_entries(out).size(), 128u);
}

// Staged names come from the registration index alone, so "sky/a/b/clouds_sky.dds" becomes "1.new"
// and needs no subfolders in the staging folder. The final folders are made now, before there is
// anything to publish.
TEST_F(Stage, registration_hands_out_numbered_staged_paths_and_makes_final_folders)
{
    create_stage();
    const std::string staging = stage->staging_folder;
    const char* first = stage_output_path(stage.get(), "textures/rock_color.dds");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(std::string(first), staging + "/0.new");
    EXPECT_EQ(path_kind((out + "/textures").c_str()), PathKind::Directory) << "made at registration";
    const char* second = stage_output_path(stage.get(), "sky/a/b/clouds_sky.dds");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(std::string(second), staging + "/1.new");
    EXPECT_EQ(path_kind((out + "/sky/a/b").c_str()), PathKind::Directory);
    EXPECT_EQ(std::string(stage->outputs[1].final_path), out + "/sky/a/b/clouds_sky.dds");
    EXPECT_EQ(stage->count, 2u);
}

TEST_F(Stage, the_68th_registration_is_refused_silently)
{
    create_stage();
    // Filling up to the constant keeps the test right if the capacity changes. The names are
    // registered without being written, since a slot is used up by registration itself.
    for (uint32_t i = 0; i < kMaxStagedOutputs; ++i) {
        ASSERT_NE(stage_output_path(stage.get(), ("o" + std::to_string(i)).c_str()), nullptr) << i;
    }
    OutputCapture captured_err(Stream::error);
    EXPECT_EQ(stage_output_path(stage.get(), "one_too_many"), nullptr);
    EXPECT_EQ(captured_err.finish(), "");
    EXPECT_EQ(stage->count, kMaxStagedOutputs);
}

TEST_F(Stage, registration_refuses_folders_links_and_unsafe_names)
{
    create_stage();
    ASSERT_EQ(mkdir((out + "/taken").c_str(), 0777), 0);
    ASSERT_TRUE(write_file(out + "/target", "x"));
    if (kTestsCanMakeSymlinks) {
        ASSERT_EQ(symlink((out + "/target").c_str(), (out + "/link.dds").c_str()), 0);
    }
    ASSERT_TRUE(write_file(out + "/file", "x"));
    // An empty line means a refusal without a message. Rejected relative names are echoed as
    // given, whereas the unsafe cases print the full final path, even where a parent such as
    // "file" is the obstacle.
    struct Case {
        const char* name;
        std::string line;
    } cases[] = {
        {"taken", ""},
        {"link.dds", "Unsafe file: " + out + "/link.dds\n"},
        {"file/x.dds", "Unsafe directory: " + out + "/file/x.dds\n"},
        {"../escape.dds", "Invalid relative path: ../escape.dds\n"},
        {"/abs.dds", "Invalid relative path: /abs.dds\n"},
    };
    for (const Case& c : cases) {
        // With no link on disk, "link.dds" would be an ordinary free name and would be accepted.
        if (!kTestsCanMakeSymlinks && std::string(c.name) == "link.dds") continue;
        OutputCapture captured_err(Stream::error);
        EXPECT_EQ(stage_output_path(stage.get(), c.name), nullptr) << c.name;
        EXPECT_EQ(captured_err.finish(), c.line) << c.name;
    }
    EXPECT_EQ(stage->count, 0u);
    const char* staged = stage_output_path(stage.get(), "target");
    ASSERT_NE(staged, nullptr) << "an existing file may be replaced";
    EXPECT_EQ(std::string(staged), std::string(stage->staging_folder) + "/0.new") << "refusals take no index";
}

// Indices 0, 1 and 2 are printed as 2, 1, 0, on the output stream. The closing folder listing also
// proves that the staging folder is gone.
TEST_F(Stage, publish_installs_new_files_and_prints_them_in_reverse_order)
{
    create_stage();
    stage_file("rock_color.dds", "colour");
    stage_file("rock_normal.dds", "normal");
    stage_file("textures/x.dds", "x");
    OutputCapture captured_out(Stream::output);
    OutputCapture captured_err(Stream::error);
    EXPECT_TRUE(publish_output_stage(stage.get(), true));
    EXPECT_EQ(captured_err.finish(), "");
    EXPECT_EQ(captured_out.finish(),
              out + "/textures/x.dds\n" + out + "/rock_normal.dds\n" + out + "/rock_color.dds\n");
    EXPECT_EQ(read_file(out + "/rock_color.dds"), "colour");
    EXPECT_EQ(read_file(out + "/rock_normal.dds"), "normal");
    EXPECT_EQ(read_file(out + "/textures/x.dds"), "x");
    EXPECT_EQ(folder_entries(out), (std::vector<std::string>{"rock_color.dds", "rock_normal.dds", "textures"}));
}

TEST_F(Stage, publish_replaces_existing_files_without_leaving_backups)
{
    ASSERT_TRUE(make_directories((out + "/textures").c_str()));
    ASSERT_TRUE(write_file(out + "/a.dds", "old a"));
    ASSERT_TRUE(write_file(out + "/textures/b.dds", "old b"));
    ASSERT_TRUE(create_output_stage(stage.get(), (out + "/").c_str()));
    stage_file("a.dds", "new a");
    stage_file("textures/b.dds", "new b");
    OutputCapture captured_out(Stream::output);
    EXPECT_TRUE(publish_output_stage(stage.get(), true));
    EXPECT_EQ(captured_out.finish(), out + "/textures/b.dds\n" + out + "/a.dds\n");
    EXPECT_EQ(read_file(out + "/a.dds"), "new a");
    EXPECT_EQ(read_file(out + "/textures/b.dds"), "new b");
    // Exact listing: a leftover backup or staging folder would show up as an extra entry.
    EXPECT_EQ(folder_entries(out), (std::vector<std::string>{"a.dds", "textures"}));
}

// Installing follows registration order: a.dds goes in, b.dds fails, c.dds is not attempted. The
// old a.dds must then return from its backup.
TEST_F(Stage, failed_second_install_rolls_back_the_first_and_skips_the_rest)
{
    ASSERT_TRUE(make_directories(out.c_str()));
    ASSERT_TRUE(write_file(out + "/a.dds", "old a"));
    ASSERT_TRUE(write_file(out + "/c.dds", "old c"));
    create_stage();
    stage_file("a.dds", "new a");
    stage_file("b.dds", "new b");
    stage_file("c.dds", "new c");
    // Something takes b's place after registration: the install cannot move
    // the staged file there without replacing it.
    ASSERT_EQ(mkdir((out + "/b.dds").c_str(), 0777), 0);
    OutputCapture captured_out(Stream::output);
    OutputCapture captured_err(Stream::error);
    EXPECT_FALSE(publish_output_stage(stage.get(), true));
    EXPECT_EQ(captured_err.finish(), "Cannot publish: " + out + "/b.dds\n");
    // Not even a.dds is listed, although it was installed for a moment, so printed paths stand for
    // a publish that succeeded as a whole.
    EXPECT_EQ(captured_out.finish(), "");
    EXPECT_EQ(read_file(out + "/a.dds"), "old a");
    EXPECT_EQ(read_file(out + "/c.dds"), "old c");
    EXPECT_EQ(path_kind((out + "/b.dds").c_str()), PathKind::Directory);
    EXPECT_EQ(folder_entries(out), (std::vector<std::string>{"a.dds", "b.dds", "c.dds"})) << "no staging folder left";
}

// Here a.dds replaced nothing, so roll-back has no backup to restore and must delete the installed
// file. The install of b.dds fails because its staged file does not exist.
TEST_F(Stage, failed_install_deletes_new_files_that_had_no_predecessor)
{
    create_stage();
    stage_file("a.dds", "new a");
    ASSERT_NE(stage_output_path(stage.get(), "b.dds"), nullptr) << "registered but never written";
    OutputCapture captured_err(Stream::error);
    EXPECT_FALSE(publish_output_stage(stage.get(), true));
    EXPECT_EQ(captured_err.finish(), "Cannot publish: " + out + "/b.dds\n");
    EXPECT_EQ(folder_entries(out), std::vector<std::string>{});
}

// With false the staged files are dropped without a word on either stream, and the result is false
// as well. Existing outputs keep their old bytes.
TEST_F(Stage, failed_command_leaves_nothing_staged_behind)
{
    ASSERT_TRUE(make_directories(out.c_str()));
    ASSERT_TRUE(write_file(out + "/a.dds", "old a"));
    create_stage();
    // Copied now because the check on this path runs after publishing has finished with the stage.
    const std::string staging = stage->staging_folder;
    stage_file("a.dds", "new a");
    stage_file("textures/b.dds", "new b");
    stage_file("textures/c.dds", "new c");
    OutputCapture captured_out(Stream::output);
    OutputCapture captured_err(Stream::error);
    EXPECT_FALSE(publish_output_stage(stage.get(), false));
    EXPECT_EQ(captured_out.finish(), "");
    EXPECT_EQ(captured_err.finish(), "");
    EXPECT_EQ(path_kind(staging.c_str()), PathKind::Absent);
    EXPECT_EQ(read_file(out + "/a.dds"), "old a");
    EXPECT_EQ(folder_entries(out), (std::vector<std::string>{"a.dds", "textures"})) << "registration folders remain";
    EXPECT_EQ(folder_entries(out + "/textures"), std::vector<std::string>{});
}

// Zero registered outputs is a success, not an error, and prints nothing.
TEST_F(Stage, publishing_nothing_succeeds_and_removes_the_staging_folder)
{
    create_stage();
    OutputCapture captured_out(Stream::output);
    EXPECT_TRUE(publish_output_stage(stage.get(), true));
    EXPECT_EQ(captured_out.finish(), "");
    EXPECT_EQ(folder_entries(out), std::vector<std::string>{});
}

TEST_F(Stage, the_staging_folder_is_private_to_the_user)
{
    create_stage();
#ifdef _WIN32
    // Owned by this user, whose entry alone in its access list grants anything.
    const OwnedHandle staging(open_folder(stage->staging_folder, false));
    ASSERT_TRUE(staging);
    EXPECT_TRUE(is_private_folder(staging.get()));
#else
    struct stat st {};
    // lstat does not follow links, so a link to a private folder would fail the directory check
    // below.
    ASSERT_EQ(lstat(stage->staging_folder, &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The mask drops the file type bits, leaving the permissions to be compared exactly: full
    // access for the owner, none for group or others.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, geteuid());
#endif
}

TEST_F(Stage, staged_files_are_created_new_and_never_through_a_link)
{
    create_stage();
    ASSERT_TRUE(write_file(dir + "/victim", "the victim"));
    // A link waiting at the name the first output will be staged under (a
    // folder where the tests cannot make links).
    const std::string waiting = std::string(stage->staging_folder) + "/0.new";
    ASSERT_EQ(
        kTestsCanMakeSymlinks ? symlink((dir + "/victim").c_str(), waiting.c_str()) : mkdir(waiting.c_str(), 0777), 0);
    {
        OutputCapture captured_err(Stream::error);
        EXPECT_EQ(stage_output_file(stage.get(), "a.dds"), kNoHandle);
        EXPECT_EQ(captured_err.finish(), "");
    }
    const OwnedHandle second(stage_output_file(stage.get(), "b.dds"));
    ASSERT_TRUE(second);
    ASSERT_TRUE(write_all(second.get(), "new b", 5));
    OutputCapture captured_out(Stream::output);
    OutputCapture captured_err(Stream::error);
    EXPECT_FALSE(publish_output_stage(stage.get(), true));
    EXPECT_EQ(captured_err.finish(), "Cannot publish: " + out + "/a.dds\n");
    // Ends the capture; its text is not part of this test.
    captured_out.finish();
    EXPECT_EQ(read_file(dir + "/victim"), "the victim");
    EXPECT_EQ(path_kind((out + "/a.dds").c_str()), PathKind::Absent) << "the link is never published";
}

// A matching path is not enough: publishing has to notice that the file at "0.new" is not the one
// created through the handle. The handle stays open until the test ends, so it is still held
// during publishing.
TEST_F(Stage, a_file_put_in_place_of_a_staged_file_is_not_published)
{
    ASSERT_TRUE(make_directories(out.c_str()));
    ASSERT_TRUE(write_file(out + "/a.dds", "old a"));
    create_stage();
    const OwnedHandle staged(stage_output_file(stage.get(), "a.dds"));
    ASSERT_TRUE(staged);
    ASSERT_TRUE(write_all(staged.get(), "new a", 5));
    // Another file under the staged name: not the one this run wrote, which
    // is moved aside (and so stays a file of its own while the run holds it).
    const std::string staged_path = std::string(stage->staging_folder) + "/0.new";
    ASSERT_EQ(rename(staged_path.c_str(), (dir + "/aside").c_str()), 0);
    ASSERT_TRUE(write_file(staged_path, "planted"));
    OutputCapture captured_out(Stream::output);
    OutputCapture captured_err(Stream::error);
    EXPECT_FALSE(publish_output_stage(stage.get(), true));
    EXPECT_EQ(captured_err.finish(), "Cannot publish: " + out + "/a.dds\n");
    EXPECT_EQ(captured_out.finish(), "");
    EXPECT_EQ(read_file(out + "/a.dds"), "old a");
    EXPECT_EQ(folder_entries(out), std::vector<std::string>{"a.dds"});
}

// The registered folder is renamed and something else takes its name. The new file must land in
// the renamed folder, while the printed path stays the registered one.
TEST_F(Stage, publishing_goes_to_the_folders_made_at_registration_not_a_link_put_in_their_place)
{
    create_stage();
    ASSERT_TRUE(make_directories((dir + "/victim").c_str()));
    // Same file name as the output, so publishing through the link would overwrite these bytes and
    // be caught.
    ASSERT_TRUE(write_file(dir + "/victim/rock.dds", "the victim's"));
    stage_file("textures/rock.dds", "new rock");
#ifdef _WIN32
    if (running_under_wine()) GTEST_SKIP() << "Wine does not follow a renamed folder through its handle";
#endif
    ASSERT_EQ(rename((out + "/textures").c_str(), (out + "/moved").c_str()), 0);
    // A link to another folder, or where the tests cannot make one, another
    // folder under the registered name.
    if (kTestsCanMakeSymlinks) {
        ASSERT_EQ(symlink((dir + "/victim").c_str(), (out + "/textures").c_str()), 0);
    } else {
        ASSERT_EQ(mkdir((out + "/textures").c_str(), 0777), 0);
    }
    OutputCapture captured_out(Stream::output);
    EXPECT_TRUE(publish_output_stage(stage.get(), true));
    EXPECT_EQ(captured_out.finish(), out + "/textures/rock.dds\n") << "the path as registered";
    EXPECT_EQ(read_file(dir + "/victim/rock.dds"), "the victim's");
    EXPECT_EQ(read_file(out + "/moved/rock.dds"), "new rock");
    if (!kTestsCanMakeSymlinks) {
        EXPECT_EQ(folder_entries(out + "/textures"), std::vector<std::string>{}) << "nothing in the stand-in";
    }
}

}  // namespace
