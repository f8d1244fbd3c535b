// Faults around the output folder, each on the real program: a nearly full
// file system, a read-only output folder, links where the output folder or
// an output should be, a previous version that cannot be moved, a roll-back
// whose move back fails, and two runs publishing into one folder. Every
// command must fail with status 1 (or, when two runs race, each end with
// whole files) and leave the output folder exactly as it was, except where
// a previous version could not be moved back: then the staging folder keeps
// it and the run says where.
//
// The sky cook takes many seconds, so of the cases that get past staging
// only the full file system one runs it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <stb/stb_image_write.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <dirent.h>
#include <functional>
#include <string>
#include <vector>

#include "archive_reader.h"
#include "fixtures.h"
#include "kill_points.h"
#include "common/paths.h"

namespace {

const std::string kBinary = TAVROLE_BINARY_DIR "/tavrole-cook";

enum CommandKind { kPackage, kMaterial, kSky, kBuild };

struct Command {
    CommandKind kind;
    const char* word;
    bool slow;                         // a run takes many seconds: only the full file system case runs it
    std::vector<const char*> outputs;  // relative names inside the output folder, in registration order
};

const Command kCommands[] = {
    {kPackage, "package", false, {"map.zip"}},
    {kMaterial, "material", false, {"rock_color.dds", "rock_normal.dds"}},
    {kSky, "sky", true, {"dusk_sky.dds", "dusk_diffuse.dds", "dusk_specular.dds"}},
    {kBuild, "build", false, {"textures/rock_color.dds", "textures/rock_normal.dds"}},
};

struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

struct ExecJob {
    std::vector<std::string> args;
    std::string out_path;  // standard output goes here ("" keeps the caller's)
    std::string err_path;
    uint64_t file_size_limit;  // RLIMIT_FSIZE for the program, 0 for none
};

// In a forked child: redirects, limits and runs the program; returns only
// when the exec fails.
int exec_program(void* context)
{
    const ExecJob* job = static_cast<const ExecJob*>(context);
    if (!job->out_path.empty()) {
        const int out_fd = open(job->out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err_fd = open(job->err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out_fd < 0 || err_fd < 0 || dup2(out_fd, 1) < 0 || dup2(err_fd, 2) < 0) return 99;
    }
    if (job->file_size_limit != 0) {
        // An ignored SIGXFSZ stays ignored across exec, so a write past the
        // limit fails with EFBIG instead of killing the program.
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{job->file_size_limit, job->file_size_limit};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 99;
    }
    std::vector<char*> argv{const_cast<char*>(kBinary.c_str())};
    for (const std::string& a : job->args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(kBinary.c_str(), argv.data());
    return 98;
}

// The fixture's helpers are public, so the table of fault set-ups below can
// name them.
class Faults : public ::testing::Test {
public:
    void SetUp() override
    {
        ASSERT_EQ(access(kBinary.c_str(), X_OK), 0) << "build the tavrole-cook target first";
        dir = make_scratch_folder("faults");
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override
    {
        for (auto it = mounts.rbegin(); it != mounts.rend(); ++it) umount2(it->c_str(), MNT_DETACH);
        for (const std::string& path : immutable) set_immutable(path, false);
        for (const std::string& path : read_only) chmod(path.c_str(), 0755);
        remove_tree(dir);
    }

    Result run(const std::vector<std::string>& args, uint64_t file_size_limit = 0)
    {
        ExecJob job{args, dir + "/stdout", dir + "/stderr", file_size_limit};
        Result result;
        std::fflush(nullptr);
        const pid_t child = fork();
        if (child < 0) return result;
        if (child == 0) _exit(exec_program(&job));
        int status = 0;
        if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return result;
        result.status = WEXITSTATUS(status);
        result.out = read_file(job.out_path);
        result.err = read_file(job.err_path);
        return result;
    }

    // The inputs of a command in dir/in, made once per test.
    const std::string& level_file()
    {
        if (level_path.empty()) {
            make_directories((dir + "/in/textures").c_str());
            // Incompressible textures, so the archive is as large as they are.
            write_file(dir + "/in/textures/a_color.dds", "DDS " + patterned_bytes(393216, 1));
            write_file(dir + "/in/textures/a_normal.dds", "DDS " + patterned_bytes(393216, 2));
            level_path = dir + "/in/level.json";
            write_file(level_path,
                       "{\"version\": 2, \"materials\": [{\"color\": \"textures/a_color.dds\", "
                       "\"normal\": \"textures/a_normal.dds\"}]}");
        }
        return level_path;
    }
    const std::string& albedo_file()
    {
        if (albedo_path.empty()) {
            make_directories((dir + "/in").c_str());
            // One flat colour: the quickest albedo to cook.
            const std::string texels(1024 * 1024, '\x78');
            albedo_path = dir + "/in/rock.png";
            stbi_write_png(albedo_path.c_str(), 1024, 1024, 1, texels.data(), 1024);
        }
        return albedo_path;
    }
    const std::string& panorama_file()
    {
        if (panorama_path.empty()) {
            make_directories((dir + "/in").c_str());
            // The smallest panorama the sky cook takes, brighter towards the top.
            constexpr int kWidth = 4096;
            constexpr int kHeight = 2048;
            std::vector<float> texels(static_cast<size_t>(kWidth) * kHeight * 3);
            for (int y = 0; y < kHeight; ++y) {
                const float light = 0.1f + 2.0f * static_cast<float>(kHeight - y) / kHeight;
                for (int x = 0; x < kWidth * 3; ++x) texels[static_cast<size_t>(y) * kWidth * 3 + x] = light;
            }
            panorama_path = dir + "/in/dusk.hdr";
            stbi_write_hdr(panorama_path.c_str(), kWidth, kHeight, 3, texels.data());
        }
        return panorama_path;
    }
    const std::string& recipe_file()
    {
        if (recipe_path.empty()) {
            albedo_file();
            recipe_path = dir + "/in/recipe.json";
            write_file(recipe_path,
                       "{\"version\": 1, \"materials\": [{\"name\": \"rock\", \"albedo\": \"rock.png\"}]}");
        }
        return recipe_path;
    }

    // The command line that cooks a command's outputs into folder. The
    // inputs are made only when the cook will run (the case gets past
    // staging).
    std::vector<std::string> command_line(const Command& command, const std::string& folder, bool inputs = true)
    {
        switch (command.kind) {
        case kPackage:
            return {"package", inputs ? level_file() : dir + "/in/level.json", "--output", folder + "/map.zip"};
        case kMaterial:
            return {"material", "--name", "rock", "--albedo", inputs ? albedo_file() : dir + "/in/rock.png",
                    "--out",    folder};
        case kSky:
            return {"sky",   "--name", "dusk", "--panorama", inputs ? panorama_file() : dir + "/in/dusk.hdr",
                    "--out", folder};
        case kBuild: return {"build", inputs ? recipe_file() : dir + "/in/recipe.json", "--out", folder};
        }
        return {};
    }

    // The last line a failed run of the command prints ("" for none).
    std::string summary_line(const Command& command)
    {
        switch (command.kind) {
        case kPackage: return "Cannot package level: " + dir + "/in/level.json\n";
        case kMaterial: return "Material cook failed: rock\n";
        case kBuild: return "Could not build recipe: " + dir + "/in/recipe.json\n";
        case kSky: return "";
        }
        return "";
    }

    // Previous versions of every output, and the folders they sit in.
    void lay_previous_versions(const Command& command, const std::string& folder)
    {
        for (uint32_t i = 0; i < command.outputs.size(); ++i) {
            const std::string path = folder + "/" + command.outputs[i];
            make_directories(path.substr(0, path.rfind('/')).c_str());
            write_file(path, "previous " + std::string(command.outputs[i]) + "\n");
        }
    }

    bool mount_tmpfs(const std::string& folder, const char* options)
    {
        if (mount("tmpfs", folder.c_str(), "tmpfs", 0, options) != 0) return false;
        mounts.push_back(folder);
        return true;
    }

    // Makes folder read-only: a read-only bind mount on itself, or where
    // mounting is not allowed, no write permission (which binds only a user
    // without CAP_DAC_OVERRIDE).
    bool make_read_only(const std::string& folder)
    {
        if (mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) == 0) {
            mounts.push_back(folder);
            return mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
        }
        if (geteuid() == 0) return false;
        read_only.push_back(folder);
        return chmod(folder.c_str(), 0555) == 0;
    }

    bool set_immutable(const std::string& path, bool on)
    {
        const int fd = open(path.c_str(), O_RDONLY);
        if (fd < 0) return false;
        int flags = 0;
        bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ok && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        close(fd);
        if (ok && on) immutable.push_back(path);
        return ok;
    }

    std::string dir;
    std::string level_path;
    std::string albedo_path;
    std::string panorama_path;
    std::string recipe_path;
    std::vector<std::string> mounts;
    std::vector<std::string> immutable;
    std::vector<std::string> read_only;
};

// Runs a case for every command, or every quick one.
void for_commands(const std::function<void(const Command&)>& check, bool slow_too = false)
{
    for (const Command& command : kCommands) {
        if (command.slow && !slow_too) continue;
        SCOPED_TRACE(command.word);
        check(command);
        if (testing::Test::HasFatalFailure() || testing::Test::IsSkipped()) return;
    }
}

TEST_F(Faults, nearly_full_file_system_fails_every_command_and_keeps_the_folder)
{
    // Room for the staging folder and the first blocks, not for the outputs.
    constexpr uint64_t kRoom = 262144;
    for_commands(
        [&](const Command& command) {
            // A full 2 MiB tmpfs where mounting is allowed (the writes fail with
            // ENOSPC), and a file size limit (EFBIG): always for package, which
            // is quick, and for the cooks where nothing can be mounted.
            bool tested_on_tmpfs = false;
            for (const bool on_tmpfs : {true, false}) {
                if (!on_tmpfs && tested_on_tmpfs && command.kind != kPackage) continue;
                const std::string out = dir + (on_tmpfs ? "/full-" : "/limited-") + command.word;
                ASSERT_TRUE(make_directories(out.c_str()));
                const bool mounted = on_tmpfs && mount_tmpfs(out, "size=2m");
                if (on_tmpfs && !mounted) continue;
                tested_on_tmpfs = tested_on_tmpfs || mounted;
                lay_previous_versions(command, out);
                if (mounted) {
                    struct statvfs fs {};
                    ASSERT_EQ(statvfs(out.c_str(), &fs), 0);
                    const uint64_t free_bytes = static_cast<uint64_t>(fs.f_bavail) * fs.f_bsize;
                    ASSERT_GT(free_bytes, kRoom);
                    ASSERT_TRUE(write_file(out + "/filler", std::string(free_bytes - kRoom, 'f')));
                }
                const std::vector<std::string> before = tree_snapshot(out);
                const Result result = run(command_line(command, out), mounted ? 0 : kRoom);
                const char* how = mounted ? "on a full tmpfs" : "past the file size limit";
                EXPECT_EQ(result.status, 1) << how;
                // Nothing published; the sky cook's progress lines may be there.
                EXPECT_EQ(result.out.find(out), std::string::npos) << how << ": " << result.out;
                // The sky cook fails a short write without a line of its own.
                const std::string summary = summary_line(command);
                if (!summary.empty()) {
                    ASSERT_GE(result.err.size(), summary.size()) << how << ": " << result.err;
                    EXPECT_EQ(result.err.substr(result.err.size() - summary.size()), summary)
                        << how << ": " << result.err;
                }
                EXPECT_EQ(tree_snapshot(out), before) << how << ": " << result.err;
            }
        },
        true);
}

// One fault around the output folder, made ready for one command.
struct FaultSetUp {
    std::string output;              // the output folder handed to the command
    std::vector<std::string> kept;   // folders that must stay exactly as they were
    std::vector<std::string> links;  // links that must stay links
    std::string err;                 // what the run prints on standard error
    bool err_continues = false;      // the command's own lines follow err
    std::string skip;                // why the fault cannot be made here ("" when it was)
};

struct FaultCase {
    const char* name;
    // The command gets past staging: its inputs are made, and the sky,
    // whose cook takes many seconds, is left out.
    bool cooks;
    void (*set_up)(Faults* test, const Command& command, FaultSetUp* fault);
};

const FaultCase kFaultCases[] = {
    {"read_only_output_folder", false,
     [](Faults* t, const Command& command, FaultSetUp* f) {
         f->output = t->dir + "/ro-" + command.word;
         ASSERT_TRUE(make_directories(f->output.c_str()));
         t->lay_previous_versions(command, f->output);
         if (!t->make_read_only(f->output)) f->skip = "cannot make a folder read-only here";
         f->kept = {f->output};
         f->err = "Cannot create temporary directory: " + f->output + "\n";
     }},
    {"output_folder_that_is_a_link", false,
     [](Faults* t, const Command& command, FaultSetUp* f) {
         const std::string target = t->dir + "/target-" + command.word;
         f->output = t->dir + "/link-" + command.word;
         ASSERT_TRUE(make_directories(target.c_str()));
         t->lay_previous_versions(command, target);
         ASSERT_EQ(symlink(target.c_str(), f->output.c_str()), 0);
         f->kept = {target};
         f->links = {f->output};
         f->err = "Cannot create output directory: " + f->output + "\n";
     }},
    // The first output, or for build the textures folder, is a link out of
    // the output folder.
    {"output_that_is_a_link", true,
     [](Faults* t, const Command& command, FaultSetUp* f) {
         f->output = t->dir + "/linked-" + command.word;
         const std::string victim = t->dir + "/victim-" + command.word;
         ASSERT_TRUE(make_directories(f->output.c_str()));
         ASSERT_TRUE(make_directories(victim.c_str()));
         ASSERT_TRUE(write_file(victim + "/file", "the link's target"));
         const std::string first = command.outputs[0];
         const bool folder_link = first.find('/') != std::string::npos;
         const std::string link = f->output + "/" + (folder_link ? first.substr(0, first.find('/')) : first);
         ASSERT_EQ(symlink(folder_link ? victim.c_str() : (victim + "/file").c_str(), link.c_str()), 0);
         f->kept = {f->output, victim};
         f->links = {link};
         f->err = (folder_link ? "Unsafe directory: " : "Unsafe file: ") + f->output + "/" + first + "\n";
         f->err_continues = true;
     }},
    // The last output's previous version can be neither renamed nor
    // exchanged, so every other output is installed before publishing fails
    // and must be rolled back.
    {"previous_version_that_cannot_be_moved", true,
     [](Faults* t, const Command& command, FaultSetUp* f) {
         f->output = t->dir + "/stuck-" + command.word;
         ASSERT_TRUE(make_directories(f->output.c_str()));
         t->lay_previous_versions(command, f->output);
         const std::string stuck = f->output + "/" + command.outputs.back();
         if (!t->set_immutable(stuck, true)) f->skip = "no immutable files here";
         f->kept = {f->output};
         f->err = "Cannot publish: " + stuck + "\n";
     }},
};

class FaultTable : public Faults, public ::testing::WithParamInterface<FaultCase> {};

// Every command fails with status 1 and its lines, prints nothing on
// standard output and leaves the folders as they were.
TEST_P(FaultTable, fails_every_command_and_keeps_the_folders)
{
    const FaultCase& fault = GetParam();
    for (const Command& command : kCommands) {
        if (fault.cooks && command.slow) continue;
        SCOPED_TRACE(command.word);
        FaultSetUp f;
        fault.set_up(this, command, &f);
        if (HasFatalFailure()) return;
        if (!f.skip.empty()) GTEST_SKIP() << f.skip;
        std::vector<std::vector<std::string>> before;
        for (const std::string& folder : f.kept) before.push_back(tree_snapshot(folder));
        const Result result = run(command_line(command, f.output, fault.cooks));
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
        if (f.err_continues) {
            EXPECT_EQ(result.err.substr(0, f.err.size()), f.err) << result.err;
        } else {
            EXPECT_EQ(result.err, f.err);
        }
        for (size_t i = 0; i < f.kept.size(); ++i) EXPECT_EQ(tree_snapshot(f.kept[i]), before[i]) << f.kept[i];
        for (const std::string& link : f.links) {
            EXPECT_EQ(path_kind(link.c_str()), PathKind::Unsafe) << link << ": the link stays a link";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultTable, ::testing::ValuesIn(kFaultCases),
                         [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

// Index of the first renameat2 at or after call number from in a call log,
// or the log's size.
uint32_t next_rename(const std::vector<long>& calls, uint32_t from)
{
    while (from < calls.size() && calls[from] != SYS_renameat2) ++from;
    return from;
}

// A roll-back whose move back fails: the previous version cannot return to
// its place, so publishing says where it is kept and leaves the staging
// folder holding it. Without the atomic exchange (refused by the tracer),
// a package run over a previous archive moves the previous archive aside
// and then the new one in; the tracer makes that last move fail, and then
// also the move back.
TEST_F(Faults, failed_move_back_retains_the_previous_version_in_the_staging_folder)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the tracer steps only uninstrumented binaries";
#endif
    constexpr unsigned kExchange = 1u << 1;  // the renameat2 flag
    const std::string out = dir + "/retained";
    const std::string map = out + "/map.zip";
    ExecJob job{command_line(kCommands[kPackage], out), dir + "/stdout", dir + "/stderr", 0};
    const auto lay_out = [&] {
        remove_tree(out);
        ASSERT_TRUE(make_directories(out.c_str()));
        ASSERT_TRUE(write_file(map, "previous archive"));
    };
    const auto result = [&](const KillPointRun& run) {
        Result r;
        r.status = run.exit_status;
        r.out = read_file(job.out_path);
        r.err = read_file(job.err_path);
        return r;
    };
    std::vector<long> calls;
    KillPointOptions options;
    options.refused_rename_flags = kExchange;
    options.call_log = &calls;

    // The whole run: its last rename moves the new archive in.
    lay_out();
    KillPointRun run = run_until_kill_point(kNoKillPoint, exec_program, &job, options);
    if (!run.traced) GTEST_SKIP() << "ptrace is not allowed here; no call can be made to fail";
    ASSERT_EQ(run.exit_status, 0) << result(run).err;
    uint32_t install = static_cast<uint32_t>(calls.size());
    for (uint32_t i = 0; i < calls.size(); ++i) {
        if (calls[i] == SYS_renameat2) install = i;
    }
    ASSERT_LT(install, calls.size());

    // The new archive cannot move in: the previous one is moved back.
    options.failures = {{install, EIO}};
    calls.clear();
    lay_out();
    run = run_until_kill_point(kNoKillPoint, exec_program, &job, options);
    Result r = result(run);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Cannot publish: " + map + "\n");
    EXPECT_EQ(read_file(map), "previous archive");
    EXPECT_EQ(folder_entries(out), std::vector<std::string>{"map.zip"});
    const uint32_t move_back = next_rename(calls, install + 1);
    ASSERT_LT(move_back, calls.size());

    // Nor can the previous one move back.
    options.failures = {{install, EIO}, {move_back, EIO}};
    lay_out();
    run = run_until_kill_point(kNoKillPoint, exec_program, &job, options);
    r = result(run);
    const std::string staging_name = ".tavrole-cook-" + std::to_string(run.pid) + "-0";
    const std::string backup = out + "/" + staging_name + "/0.old";
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Cannot publish: " + map + "\nOriginal retained at: " + backup + "\n");
    EXPECT_EQ(path_kind(map.c_str()), PathKind::Absent);
    EXPECT_EQ(read_file(backup), "previous archive");
    EXPECT_EQ(folder_entries(out), std::vector<std::string>{staging_name});
    EXPECT_EQ(folder_entries(out + "/" + staging_name), std::vector<std::string>{"0.old"});
}

// The level file inside the whole archive at path, or "" when path is no
// complete archive.
std::string archived_level_file(const std::string& path)
{
    std::string bytes;
    return read_archive_entry(path, "level.json", &bytes) ? bytes : std::string();
}

struct SecondRun {
    ExecJob job;
    int status;
};

void run_second_package(void* context)
{
    SecondRun* second = static_cast<SecondRun*>(context);
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) _exit(exec_program(&second->job));
    int status = 0;
    second->status = child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(Faults, two_package_runs_into_one_folder_leave_one_whole_archive)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The runs are interleaved by a single-thread tracer, which cannot step
    // the system calls and threads of a sanitizer runtime.
    GTEST_SKIP() << "the interleaving tracer steps only uninstrumented binaries";
#endif
    // Two small levels in one folder whose archives differ in their level
    // file; small, so that a run makes few file calls.
    const std::string level_folder = dir + "/race";
    ASSERT_TRUE(make_directories(level_folder.c_str()));
    ASSERT_TRUE(write_file(level_folder + "/a.dds", "DDS " + patterned_bytes(4096, 4)));
    const std::string first_level = level_folder + "/first.json";
    const std::string second_level = level_folder + "/second.json";
    const std::string first_bytes = "{\"version\": 2, \"materials\": [{\"color\": \"a.dds\"}]}";
    const std::string second_bytes = first_bytes + " ";
    ASSERT_TRUE(write_file(first_level, first_bytes));
    ASSERT_TRUE(write_file(second_level, second_bytes));
    const std::string out = dir + "/raced";
    const std::string map = out + "/map.zip";
    ExecJob first{{"package", first_level, "--output", map}, "", "", 0};
    SecondRun second{{{"package", second_level, "--output", map}, dir + "/stdout2", dir + "/stderr2", 0}, -1};
    KillPointOptions options;
    options.pause = run_second_package;
    options.pause_context = &second;
    // With and without a previous archive in place.
    for (const bool previous : {true, false}) {
        const auto lay_out = [&] {
            remove_tree(out);
            make_directories(out.c_str());
            if (previous) write_file(map, "previous archive");
        };
        // The first run's calls before it makes its staging folder (loading
        // libraries, reading the level) cannot meet the second run's: they
        // are held once, at the first.
        lay_out();
        std::vector<long> calls;
        KillPointOptions logging;
        logging.call_log = &calls;
        const KillPointRun whole = run_until_kill_point(kNoKillPoint, exec_program, &first, logging);
        if (!whole.traced) GTEST_SKIP() << "ptrace is not allowed here; the runs cannot be interleaved";
        ASSERT_EQ(whole.exit_status, 0);
        const uint32_t first_folder =
            static_cast<uint32_t>(std::find_if(calls.begin(), calls.end(),
                                               [](long call) { return call == SYS_mkdir || call == SYS_mkdirat; }) -
                                  calls.begin());
        ASSERT_LT(first_folder, calls.size());
        uint32_t held = 0;
        for (uint32_t hold_at = 0;; hold_at = hold_at == 0 ? first_folder : hold_at + 1) {
            ASSERT_LT(hold_at, 4000u) << "the run did not end";
            lay_out();
            second.status = -1;
            const KillPointRun run = run_until_kill_point(hold_at, exec_program, &first, options);
            if (!run.paused) break;
            held += 1;
            const std::string when = std::string(previous ? "over a previous archive" : "into an empty folder") +
                                     ", first run held at call " + std::to_string(hold_at);
            EXPECT_EQ(second.status, 0) << when << ": " << read_file(dir + "/stderr2");
            const std::string held = read_file(map);
            const std::string level = archived_level_file(map);
            if (run.exit_status == 0) {
                EXPECT_TRUE(level == first_bytes || level == second_bytes) << when;
            } else {
                EXPECT_EQ(run.exit_status, 1) << when;
                const bool kept = previous ? held == "previous archive" : path_kind(map.c_str()) == PathKind::Absent;
                EXPECT_TRUE(kept || level == second_bytes) << when << ": a failed run left its archive";
            }
            EXPECT_EQ(tree_snapshot(out).size(), path_kind(map.c_str()) == PathKind::Absent ? 0u : 1u)
                << when << ": something beside the archive was left";
            if (HasFailure()) return;
        }
        std::printf("[ package ] %s: held at %u of %zu file calls\n",
                    previous ? "over a previous archive" : "into an empty folder", held, calls.size());
    }
}

}  // namespace
