// Crash-safe publishing: a run that stages and publishes several outputs over
// previous versions is killed with SIGKILL as it enters each of its file
// calls in turn (while staging, while writing, while publishing or rolling
// back). After every kill, each final path must hold its previous file or its
// complete new one, and a later run must publish normally beside the dead
// run's staging folder, which it leaves alone. The same sweep runs with the
// atomic exchange refused, and with the no-replace rename refused too (the
// fallbacks of file systems without them: two renames, and link + unlink),
// on the program itself (package, material), and with a second run
// publishing while the first is held at each of its file calls.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <stb/stb_image_write.h>

#include "capture_output.h"
#include "archive_reader.h"
#include "common/stage.h"
#include "fixtures.h"
#include "kill_points.h"

namespace {

struct Output {
    const char* name;
    bool has_previous;
};

// The last output has a previous version, so a publish that fails there has
// already replaced every other previous version and must roll them all back.
constexpr Output kOutputs[] = {
    {"level_color.dds", true},  {"textures/rock_normal.dds", false}, {"textures/rock_color.dds", true},
    {"level_normal.dds", true}, {"sky/clouds_diffuse.dds", false},   {"sky/clouds_sky.dds", true},
};
constexpr uint32_t kOutputCount = sizeof kOutputs / sizeof kOutputs[0];

// Versions of an output's contents: the one in place before the run, the one
// the killed run publishes, and the one of the run after it.
enum Version : uint32_t { kPrevious = 0, kNew = 1, kLater = 2 };

// Distinct contents per output and version, of different lengths, so a
// truncated or mixed-up file never passes for a whole one.
std::string contents(uint32_t output, uint32_t version)
{
    const size_t size = 10240 + output * 1031 + version * 257;
    std::string bytes(size, '\0');
    uint32_t state = 0x9e3779b9u * (output * 3 + version + 1);
    for (char& byte : bytes) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<char>(state >> 24);
    }
    return bytes;
}

struct Scenario {
    const char* name;
    bool command_ok;      // the command's result handed to publishing
    bool last_unwritten;  // the last output is registered but never written
    int exit_status;      // of a run that is not killed
    bool may_install;     // new files may show at final paths, at least for a moment
};

constexpr Scenario kPublish = {"publish", true, false, 0, true};
constexpr Scenario kRollback = {"roll-back", true, true, 1, true};
constexpr Scenario kDiscard = {"discard", false, false, 1, false};

// renameat2 flags that a sweep can refuse, as a file system without them does.
constexpr unsigned kNoReplace = 1u << 0;
constexpr unsigned kExchange = 1u << 1;

// Writes in pieces, so kill points fall inside each staged file too.
bool write_in_pieces(const char* path, const std::string& bytes)
{
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    constexpr size_t kPiece = 4096;
    bool ok = true;
    for (size_t at = 0; ok && at < bytes.size(); at += kPiece) {
        const size_t length = std::min(kPiece, bytes.size() - at);
        ok = write(fd, bytes.data() + at, length) == static_cast<ssize_t>(length);
    }
    return close(fd) == 0 && ok;
}

// One run the way the driver does it: stage, register and write every
// output, then publish or discard. Returns the exit status.
int run_publisher(const std::string& out, const Scenario& scenario, uint32_t version)
{
    std::unique_ptr<OutputStage> stage(new OutputStage());
    if (!create_output_stage(stage.get(), out.c_str())) return 1;
    bool ok = true;
    for (uint32_t i = 0; i < kOutputCount && ok; ++i) {
        const char* staged = stage_output_path(stage.get(), kOutputs[i].name);
        if (staged == nullptr) {
            ok = false;
        } else if (!(scenario.last_unwritten && i + 1 == kOutputCount)) {
            ok = write_in_pieces(staged, contents(i, version));
        }
    }
    return publish_output_stage(stage.get(), ok && scenario.command_ok) ? 0 : 1;
}

struct ChildJob {
    std::string out;
    const Scenario* scenario;
};

int publisher_body(void* context)
{
    const ChildJob* job = static_cast<const ChildJob*>(context);
    return run_publisher(job->out, *job->scenario, kNew);
}

bool is_publishing_call(long call)
{
    switch (call) {
    case SYS_rename:
    case SYS_renameat:
    case SYS_renameat2:
    case SYS_link:
    case SYS_linkat:
    case SYS_unlink:
    case SYS_unlinkat:
    case SYS_rmdir: return true;
    default: return false;
    }
}

// Every entry under folder, as "relative/name" with a trailing "/" on folders.
void list_tree(const std::string& folder, const std::string& prefix, std::vector<std::string>* names)
{
    DIR* d = opendir(folder.c_str());
    if (d == nullptr) return;
    while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        const std::string path = folder + "/" + name;
        if (path_kind(path.c_str()) == PathKind::Directory) {
            names->push_back(prefix + name + "/");
            list_tree(path, prefix + name + "/", names);
        } else {
            struct stat st {};
            lstat(path.c_str(), &st);
            names->push_back(prefix + name + " " + std::to_string(st.st_size));
        }
    }
    closedir(d);
    std::sort(names->begin(), names->end());
}

std::vector<std::string> tree(const std::string& folder)
{
    std::vector<std::string> names;
    list_tree(folder, "", &names);
    return names;
}

// The output folder's entries apart from staging folders, as a finished run
// with the given versions leaves it.
std::vector<std::string> expected_tree(const std::vector<int>& versions)
{
    std::vector<std::string> names = {"sky/", "textures/"};
    for (uint32_t i = 0; i < kOutputCount; ++i) {
        if (versions[i] < 0) continue;
        names.push_back(std::string(kOutputs[i].name) + " " + std::to_string(contents(i, versions[i]).size()));
    }
    std::sort(names.begin(), names.end());
    return names;
}

struct Tally {
    uint32_t kill_points = 0;
    uint32_t at_publishing_calls = 0;
    uint32_t empty_final_paths = 0;  // a previous version gone with nothing in its place
};

class PublishCrash : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = make_scratch_folder("crash");
        ASSERT_FALSE(dir.empty());
        out = dir + "/out";
    }
    void TearDown() override { remove_tree(dir); }

    void lay_previous_versions()
    {
        remove_tree(out);
        ASSERT_EQ(mkdir(out.c_str(), 0777), 0);
        ASSERT_EQ(mkdir((out + "/textures").c_str(), 0777), 0);
        ASSERT_EQ(mkdir((out + "/sky").c_str(), 0777), 0);
        for (uint32_t i = 0; i < kOutputCount; ++i) {
            if (!kOutputs[i].has_previous) continue;
            ASSERT_TRUE(write_file(out + "/" + kOutputs[i].name, contents(i, kPrevious)));
        }
    }

    // Which version each final path holds (-1: none); fails the test for a
    // file that is no whole version, or a version the scenario cannot leave.
    std::vector<int> held_versions(const Scenario& scenario, const std::string& when, Tally* tally)
    {
        std::vector<int> versions(kOutputCount, -1);
        bool empty = false;
        for (uint32_t i = 0; i < kOutputCount; ++i) {
            std::string bytes;
            const bool present = read_file(out + "/" + kOutputs[i].name, &bytes);
            if (!present) {
                if (kOutputs[i].has_previous) {
                    empty = true;
                    if (!empty_allowed)
                        ADD_FAILURE() << when << ": " << kOutputs[i].name << " lost its previous version";
                }
            } else if (kOutputs[i].has_previous && bytes == contents(i, kPrevious)) {
                versions[i] = kPrevious;
            } else if (scenario.may_install && bytes == contents(i, kNew)) {
                versions[i] = kNew;
            } else {
                ADD_FAILURE() << when << ": " << kOutputs[i].name << " holds " << bytes.size()
                              << " bytes that are no whole version it may hold";
            }
        }
        if (empty) tally->empty_final_paths += 1;
        return versions;
    }

    // The dead run may leave its own staging folder and nothing else.
    void check_leftovers(const std::vector<int>& versions, pid_t child, const std::string& when, std::string* staging)
    {
        const std::string prefix = ".tavrole-cook-" + std::to_string(child) + "-0/";
        std::vector<std::string> seen;
        for (const std::string& name : tree(out)) {
            if (name.compare(0, prefix.size(), prefix) == 0) {
                if (name.size() == prefix.size()) *staging = out + "/" + name.substr(0, name.size() - 1);
                continue;
            }
            seen.push_back(name);
        }
        EXPECT_EQ(seen, expected_tree(versions)) << when;
    }

    // A later run publishes its own versions and leaves the dead run's
    // staging folder exactly as it was.
    void check_later_run(const std::string& staging, const std::string& when)
    {
        const std::vector<std::string> before = staging.empty() ? std::vector<std::string>{} : tree(staging);
        OutputCapture captured_out(Stream::output);
        const int status = run_publisher(out, kPublish, kLater);
        captured_out.finish();
        EXPECT_EQ(status, 0) << when << ": later run";
        std::vector<std::string> expected = expected_tree(std::vector<int>(kOutputCount, kLater));
        if (!staging.empty()) {
            EXPECT_EQ(tree(staging), before) << when << ": the dead run's staging folder changed";
            const std::string name = staging.substr(out.size() + 1) + "/";
            expected.push_back(name);
            for (const std::string& entry : before) expected.push_back(name + entry);
            std::sort(expected.begin(), expected.end());
        }
        EXPECT_EQ(tree(out), expected) << when << ": later run";
        for (uint32_t i = 0; i < kOutputCount; ++i) {
            EXPECT_TRUE(read_file(out + "/" + kOutputs[i].name) == contents(i, kLater))
                << when << ": later run, " << kOutputs[i].name;
        }
    }

    // Kills a run at each of its system calls in turn, then lets one finish.
    void kill_at_every_call(const Scenario& scenario)
    {
        ChildJob job{out, &scenario};
        Tally tally;
        // Bounded in case a run never ends; a run makes a few hundred calls.
        constexpr uint32_t kMostKillPoints = 4000;
        for (uint32_t kill_at = 0; kill_at <= kMostKillPoints; ++kill_at) {
            lay_previous_versions();
            if (HasFatalFailure()) return;
            KillPointOptions options;
            options.refused_rename_flags = refused_rename_flags;
            std::vector<long> calls;
            options.call_log = &calls;
            const KillPointRun run = run_until_kill_point(kill_at, publisher_body, &job, options);
            if (!run.traced) GTEST_SKIP() << "ptrace is not allowed here; the kill points cannot be stepped";
            const std::string name = std::string(scenario.name) + renames;
            const std::string when = name + ", killed at call " + std::to_string(kill_at) + " (system call " +
                                     std::to_string(run.stopped_call) + ")";
            const std::vector<int> versions = held_versions(scenario, when, &tally);
            std::string staging;
            check_leftovers(versions, run.pid, when, &staging);
            if (!run.killed) {
                EXPECT_EQ(run.exit_status, scenario.exit_status) << name << ", not killed";
                const int finished = scenario.command_ok && !scenario.last_unwritten ? kNew : kPrevious;
                for (uint32_t i = 0; i < kOutputCount; ++i) {
                    const int expected = finished == kPrevious && !kOutputs[i].has_previous ? -1 : finished;
                    EXPECT_EQ(versions[i], expected) << name << ", not killed: " << kOutputs[i].name;
                }
                EXPECT_TRUE(staging.empty()) << name << ", not killed: staging folder left";
                // Links are made exactly when the no-replace rename is refused.
                const bool linked = std::find(calls.begin(), calls.end(), SYS_link) != calls.end() ||
                                    std::find(calls.begin(), calls.end(), SYS_linkat) != calls.end();
                EXPECT_EQ(linked, (refused_rename_flags & kNoReplace) != 0) << name << ", not killed";
                std::printf("[ %s ] %u kill points, %u at publishing calls, %u left a final path empty\n", name.c_str(),
                            tally.kill_points, tally.at_publishing_calls, tally.empty_final_paths);
                EXPECT_GT(tally.at_publishing_calls, kOutputCount);
                if (!empty_allowed) {
                    EXPECT_EQ(tally.empty_final_paths, 0u);
                }
                return;
            }
            tally.kill_points += 1;
            if (is_publishing_call(run.stopped_call)) tally.at_publishing_calls += 1;
            check_later_run(staging, when);
            // Count on past a failure, so the tally says how many kill
            // points fail, but stop a flood.
            if (failure_count() > 40) return;
        }
        ADD_FAILURE() << scenario.name << ": the run did not end within " << kMostKillPoints << " system calls";
    }

    static int failure_count()
    {
        return testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
    }

    std::string dir;
    std::string out;
    unsigned refused_rename_flags = 0;  // renameat2 flags that fail as unsupported
    std::string renames;                // how the renames are made, for messages
    bool empty_allowed = false;         // a kill may leave a final path empty
};

// One sweep: a scenario on a file system with the given renames.
struct Sweep {
    const char* name;
    const Scenario* scenario;
    unsigned refused_rename_flags;
};

// Where the file system has no atomic exchange, publishing falls back to two
// renames: the outcome of every run is the same, but a kill between the two
// can leave a final path empty, which the sweep counts. Without the
// no-replace rename either, every move is a link and an unlink. A discard
// never moves a file, so it needs no sweep without them.
const Sweep kSweeps[] = {
    {"publish", &kPublish, 0},
    {"roll_back", &kRollback, 0},
    {"discard", &kDiscard, 0},
    {"publish_without_exchange", &kPublish, kExchange},
    {"roll_back_without_exchange", &kRollback, kExchange},
    {"publish_with_links_only", &kPublish, kExchange | kNoReplace},
    {"roll_back_with_links_only", &kRollback, kExchange | kNoReplace},
};

class PublishCrashSweep : public PublishCrash, public ::testing::WithParamInterface<Sweep> {};

TEST_P(PublishCrashSweep, killed_run_leaves_each_final_path_previous_or_complete)
{
    const Sweep& sweep = GetParam();
    refused_rename_flags = sweep.refused_rename_flags;
    renames = (refused_rename_flags & kNoReplace)  ? ", with links only"
              : (refused_rename_flags & kExchange) ? ", without exchange"
                                                   : "";
    empty_allowed = (refused_rename_flags & kExchange) != 0;
    kill_at_every_call(*sweep.scenario);
}

INSTANTIATE_TEST_SUITE_P(Renames, PublishCrashSweep, ::testing::ValuesIn(kSweeps),
                         [](const ::testing::TestParamInfo<Sweep>& info) { return std::string(info.param.name); });

struct Interloper {
    std::string out;
    int status;
};

// A second run, of another process, publishing its own versions.
void run_interloper(void* context)
{
    Interloper* interloper = static_cast<Interloper*>(context);
    OutputCapture captured_out(Stream::output);
    OutputCapture captured_err(Stream::error);
    interloper->status = run_publisher(interloper->out, kPublish, kLater);
    captured_out.finish();
    captured_err.finish();
}

// Two runs publish into the same folder: one is held at each of its file
// calls in turn while the other runs from start to end. Whoever wins, every
// final path holds one whole version; a run that fails leaves none of its
// own files; no staging folder is left behind.
TEST_F(PublishCrash, run_held_at_each_file_call_while_another_publishes_leaves_whole_files)
{
    ChildJob job{out, &kPublish};
    Interloper interloper{out, -1};
    KillPointOptions options;
    options.pause = run_interloper;
    options.pause_context = &interloper;
    uint32_t held_runs_failed = 0;
    uint32_t hold_at = 0;
    for (;; ++hold_at) {
        ASSERT_LT(hold_at, 4000u) << "the run did not end";
        lay_previous_versions();
        interloper.status = -1;
        const KillPointRun run = run_until_kill_point(hold_at, publisher_body, &job, options);
        if (!run.traced) GTEST_SKIP() << "ptrace is not allowed here; the runs cannot be interleaved";
        if (!run.paused) break;
        if (run.exit_status == 1) held_runs_failed += 1;
        const std::string when =
            "held at call " + std::to_string(hold_at) + " (system call " + std::to_string(run.stopped_call) + ")";
        EXPECT_EQ(interloper.status, 0) << when;
        ASSERT_TRUE(run.exit_status == 0 || run.exit_status == 1) << when;
        std::vector<int> versions(kOutputCount, -1);
        for (uint32_t i = 0; i < kOutputCount; ++i) {
            std::string bytes;
            const bool present = read_file(out + "/" + kOutputs[i].name, &bytes);
            if (present && bytes == contents(i, kLater)) {
                versions[i] = kLater;
            } else if (present && bytes == contents(i, kNew)) {
                versions[i] = kNew;
                EXPECT_EQ(run.exit_status, 0) << when << ": the failed run left " << kOutputs[i].name;
            } else if (present && kOutputs[i].has_previous && bytes == contents(i, kPrevious)) {
                versions[i] = kPrevious;
                EXPECT_EQ(run.exit_status, 1) << when << ": " << kOutputs[i].name << " was not replaced";
            } else if (present || kOutputs[i].has_previous) {
                ADD_FAILURE() << when << ": " << kOutputs[i].name << " holds no whole version";
            } else {
                EXPECT_EQ(run.exit_status, 1) << when << ": " << kOutputs[i].name << " is missing";
            }
        }
        EXPECT_EQ(tree(out), expected_tree(versions)) << when << ": something beside the outputs was left";
        if (failure_count() > 20) return;
    }
    std::printf("[ interleaved ] %u file calls held, the held run failed at %u\n", hold_at, held_runs_failed);
}

const std::string kBinary = TAVROLE_BINARY_DIR "/tavrole-cook";

// In a forked child: runs the program; returns only when the exec fails.
int exec_program(void* context)
{
    const std::vector<std::string>* args = static_cast<const std::vector<std::string>*>(context);
    std::vector<char*> argv{const_cast<char*>(kBinary.c_str())};
    for (const std::string& a : *args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(kBinary.c_str(), argv.data());
    return 127;
}

// Runs the program to its end with its streams on /dev/null; the exit status.
int run_program(std::vector<std::string> args)
{
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        const int null = open("/dev/null", O_WRONLY);
        if (null < 0 || dup2(null, 1) < 0 || dup2(null, 2) < 0) _exit(99);
        _exit(exec_program(&args));
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// A run of the program itself, killed at its file calls.
struct ProgramCase {
    std::vector<std::string> args;
    std::vector<std::string> outputs;  // relative names in the output folder
    // Whether bytes are the whole new version of an output; when not set,
    // the outputs are the same to the byte on every run and the whole new
    // versions are those that reference_args, the same command writing into
    // a folder of its own, leave there in a run without tracing.
    std::function<bool(uint32_t output, const std::string& bytes)> is_whole_new;
    std::vector<std::string> reference_args;
    std::string reference_folder;
    // Kill at every file call from the first folder the run makes (before
    // it, loading libraries and reading inputs, the output folder cannot
    // change: the first call stands for them all). Otherwise, for cooks too
    // slow to run once per call: once during the work, and at every call
    // from the first move of a staged file up to the first deletion after
    // them (with a later run after the first and last only).
    bool every_call;
};

std::string previous_version(const std::string& name)
{
    return "previous " + name + "\n";
}

class ProgramCrash : public PublishCrash {
protected:
    void lay_program_previous_versions(const ProgramCase& c)
    {
        remove_tree(out);
        for (const std::string& name : c.outputs) {
            const std::string path = out + "/" + name;
            ASSERT_TRUE(make_directories(path.substr(0, path.rfind('/')).c_str()));
            ASSERT_TRUE(write_file(path, previous_version(name)));
        }
    }

    // Fails the test for a final path that is neither its previous version
    // nor a whole new one; counts the empty ones.
    void check_outputs(const ProgramCase& c, const std::string& when, bool all_new, Tally* tally)
    {
        for (uint32_t i = 0; i < c.outputs.size(); ++i) {
            std::string bytes;
            const bool present = read_file(out + "/" + c.outputs[i], &bytes);
            if (!present) tally->empty_final_paths += 1;
            const bool whole = present && c.is_whole_new(i, bytes);
            EXPECT_TRUE(whole || (!all_new && present && bytes == previous_version(c.outputs[i])))
                << when << ": " << c.outputs[i] << " is neither its previous nor a whole new version";
        }
    }

    void kill_program_at_file_calls(ProgramCase c, const char* name)
    {
        ASSERT_EQ(access(kBinary.c_str(), X_OK), 0) << "build the tavrole-cook target first";
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        // The sanitizer runtime of an instrumented tavrole-cook makes system
        // calls and threads of its own that the single-thread tracer cannot
        // step; the uninstrumented build runs these sweeps.
        GTEST_SKIP() << "the kill-point tracer steps only uninstrumented binaries";
#endif
        Tally tally;
        if (!c.is_whole_new) {
            ASSERT_EQ(run_program(c.reference_args), 0) << "reference run";
            std::vector<std::string> whole(c.outputs.size());
            for (uint32_t i = 0; i < c.outputs.size(); ++i) {
                const bool present = read_file(c.reference_folder + "/" + c.outputs[i], &whole[i]);
                ASSERT_TRUE(present && !whole[i].empty()) << "reference run: " << c.outputs[i];
            }
            c.is_whole_new = [whole](uint32_t output, const std::string& bytes) { return bytes == whole[output]; };
        }
        std::vector<long> calls;
        KillPointOptions logging;
        logging.call_log = &calls;
        lay_program_previous_versions(c);
        const KillPointRun whole_run = run_until_kill_point(kNoKillPoint, exec_program, &c.args, logging);
        if (!whole_run.traced) GTEST_SKIP() << "ptrace is not allowed here; the kill points cannot be stepped";
        ASSERT_EQ(whole_run.exit_status, 0);
        // The traced run must leave what the reference run left.
        check_outputs(c, "not killed", true, &tally);
        std::vector<uint32_t> kill_points;
        const auto is_move = [](long call) { return call == SYS_renameat2 || call == SYS_rename || call == SYS_link; };
        const auto is_delete = [](long call) { return call == SYS_unlink || call == SYS_unlinkat; };
        const auto first_move = std::find_if(calls.begin(), calls.end(), is_move);
        const auto first_delete = std::find_if(first_move, calls.end(), is_delete);
        ASSERT_NE(first_delete, calls.end());
        const uint32_t from = static_cast<uint32_t>(first_move - calls.begin());
        const uint32_t to = static_cast<uint32_t>(first_delete - calls.begin());
        const uint32_t first_folder =
            static_cast<uint32_t>(std::find_if(calls.begin(), calls.end(),
                                               [](long call) { return call == SYS_mkdir || call == SYS_mkdirat; }) -
                                  calls.begin());
        for (uint32_t i = 0; i < calls.size(); ++i) {
            const bool after_first_folder = i >= first_folder;
            if ((c.every_call && (i == 0 || after_first_folder)) || i == from / 2 || (i >= from && i <= to)) {
                kill_points.push_back(i);
            }
        }
        for (const uint32_t kill_at : kill_points) {
            lay_program_previous_versions(c);
            const KillPointRun run = run_until_kill_point(kill_at, exec_program, &c.args);
            ASSERT_TRUE(run.killed) << "killed at call " << kill_at << " of a run that made " << calls.size();
            const std::string when = std::string(name) + ", killed at call " + std::to_string(kill_at) +
                                     " (system call " + std::to_string(run.stopped_call) + ")";
            check_outputs(c, when, false, &tally);
            // Nothing but the outputs, their folders and the dead run's own
            // staging folder.
            const std::string staging = ".tavrole-cook-" + std::to_string(run.pid) + "-0";
            for (const std::string& entry : tree(out)) {
                if (entry.compare(0, staging.size() + 1, staging + "/") == 0 || entry.back() == '/') continue;
                const std::string entry_name = entry.substr(0, entry.rfind(' '));
                EXPECT_NE(std::find(c.outputs.begin(), c.outputs.end(), entry_name), c.outputs.end())
                    << when << ": " << entry << " was left";
            }
            tally.kill_points += 1;
            if (is_publishing_call(run.stopped_call)) tally.at_publishing_calls += 1;
            // A later run publishes beside the dead run's staging folder and
            // leaves it as it was.
            if (!c.every_call && kill_at != from && kill_at != to) continue;
            const std::vector<std::string> left = tree(out + "/" + staging);
            EXPECT_EQ(run_program(c.args), 0) << when << ": later run";
            check_outputs(c, when + ", later run", true, &tally);
            EXPECT_EQ(tree(out + "/" + staging), left) << when << ": later run";
            if (failure_count() > 20) return;
        }
        std::printf("[ %s ] %u kill points of %zu file calls, %u at publishing calls, %u left a final path empty\n",
                    name, tally.kill_points, calls.size(), tally.at_publishing_calls, tally.empty_final_paths);
        EXPECT_EQ(tally.empty_final_paths, 0u);
    }
};

TEST_F(ProgramCrash, killed_package_run_leaves_the_previous_or_a_whole_archive)
{
    const std::string level_folder = dir + "/level";
    ASSERT_TRUE(make_directories((level_folder + "/textures").c_str()));
    ASSERT_TRUE(write_file(level_folder + "/textures/a_color.dds", "DDS " + contents(0, kNew)));
    ASSERT_TRUE(write_file(level_folder + "/textures/a_normal.dds", "DDS " + contents(1, kNew)));
    const std::string level =
        "{\"version\": 2, \"materials\": [{\"color\": \"textures/a_color.dds\", "
        "\"normal\": \"textures/a_normal.dds\"}]}";
    ASSERT_TRUE(write_file(level_folder + "/level.json", level));
    ProgramCase c;
    c.args = {"package", level_folder + "/level.json", "--output", out + "/map.zip"};
    c.outputs = {"map.zip"};
    c.is_whole_new = [&](uint32_t, const std::string&) {
        std::string archived;
        return read_archive_entry(out + "/map.zip", "level.json", &archived) && archived == level;
    };
    c.every_call = true;
    kill_program_at_file_calls(c, "package");
}

TEST_F(ProgramCrash, killed_material_run_leaves_previous_or_whole_textures)
{
    // One flat colour: the quickest albedo to cook.
    const std::string albedo = dir + "/rock.png";
    const std::string texels = std::string(1024 * 1024, '\x78');
    ASSERT_NE(stbi_write_png(albedo.c_str(), 1024, 1024, 1, texels.data(), 1024), 0);
    ProgramCase c;
    c.args = {"material", "--name", "rock", "--albedo", albedo, "--out", out};
    c.reference_folder = dir + "/reference";
    c.reference_args = {"material", "--name", "rock", "--albedo", albedo, "--out", c.reference_folder};
    c.outputs = {"rock_color.dds", "rock_normal.dds"};
    c.every_call = false;
    kill_program_at_file_calls(c, "material");
}

}  // namespace
