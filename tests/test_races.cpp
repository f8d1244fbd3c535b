// Races on the folders a run reads from and writes to, made the way an
// attacker who can write into them would: an output subfolder replaced by a
// link, links planted at the staged names, a look-alike put in place of the
// staging folder, a source file, a level texture or the preview swapped for
// a link to an outside file (or for a FIFO), squatted staging names, and
// FIFOs and devices named on the command line. Each swap is made at every
// file call of a run in turn, with the kill-point tracer holding the
// program just before the call, so the worst moment is among them. Whatever
// the moment, nothing outside the folders is read, written or deleted, and
// the run either fails with a line or succeeds on the true files.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <stb/stb_image_write.h>

#include "archive_reader.h"
#include "exr_writer.h"
#include "fixtures.h"
#include "hdr_writer.h"
#include "kill_points.h"
#include "material/material_input.h"
#include "sky/panorama.h"

namespace {

const std::string kBinary = TAVROLE_BINARY_DIR "/tavrole-cook";

// A run that blocks on a FIFO would hang the test: the program is killed
// after this long instead, which the test reports as a failure.
constexpr unsigned kHangGuardSeconds = 120;

bool is_link(const std::string& path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool is_real_folder(const std::string& path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The staging folders of the runs in an output folder.
std::vector<std::string> staging_folders(const std::string& out)
{
    std::vector<std::string> found;
    DIR* d = opendir(out.c_str());
    if (d == nullptr) return found;
    while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name.rfind(".tavrole-cook-", 0) == 0) found.push_back(out + "/" + name);
    }
    closedir(d);
    std::sort(found.begin(), found.end());
    return found;
}

struct ExecJob {
    std::vector<std::string> args;
    std::string out_path;
    std::string err_path;
};

// In a forked child: redirects, arms the hang guard and runs the program;
// returns only when the exec fails.
int exec_program(void* context)
{
    const ExecJob* job = static_cast<const ExecJob*>(context);
    const int out_fd = open(job->out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err_fd = open(job->err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out_fd < 0 || err_fd < 0 || dup2(out_fd, 1) < 0 || dup2(err_fd, 2) < 0) return 99;
    alarm(kHangGuardSeconds);
    std::vector<char*> argv{const_cast<char*>(kBinary.c_str())};
    for (const std::string& a : job->args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(kBinary.c_str(), argv.data());
    return 98;
}

struct Result {
    int status = -1;  // the exit status, -1 when the program died by a signal
    std::string out;
    std::string err;
};

enum class Command { Build, Package };

struct RaceCase {
    const char* name;
    Command command;
    void (*swap)(const std::string& root);  // made in the folders under root
};

// Pause callback of the kill-point tracer: makes the swap.
void make_swap(void* context)
{
    (*static_cast<const std::function<void()>*>(context))();
}

// The folders of one run, laid out afresh before every run:
//   in/      the recipe, its source src/rock.png, the level file, its
//            textures and preview
//   secret/  outside files an attacker would like read: other contents
//            under the same names
//   victim/  an outside folder an attacker would like written to
//   out/     the output folder (the level folder of build, the ZIP's folder
//            of package)
class Races : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(access(kBinary.c_str(), X_OK), 0) << "build the tavrole-cook target first";
        dir = make_scratch_folder("races");
        ASSERT_FALSE(dir.empty());
        root = dir + "/run";
        std::filesystem::create_directories(dir + "/cache");
        // Flat colours: the quickest albedos to cook, and easy to tell apart.
        for (const auto& [name, grey] : {std::pair<const char*, char>{"true.png", '\x78'}, {"secret.png", '\xE0'}}) {
            const std::string texels(1024 * 1024, grey);
            ASSERT_NE(stbi_write_png((dir + "/cache/" + name).c_str(), 1024, 1024, 1, texels.data(), 1024), 0);
        }
    }
    void TearDown() override { remove_tree(dir); }

    std::string in() const { return root + "/in"; }
    std::string out() const { return root + "/out"; }
    std::string secret() const { return root + "/secret"; }
    std::string victim() const { return root + "/victim"; }

    std::string true_texture(int i) const { return "DDS " + patterned_bytes(2048 + 64 * i, 10 + i); }
    std::string secret_texture(int i) const { return "DDS " + patterned_bytes(2048 + 64 * i, 20 + i); }
    std::string true_preview() const { return "\xFF\xD8\xFF" + patterned_bytes(512, 30); }
    std::string secret_preview() const { return "\xFF\xD8\xFF" + patterned_bytes(512, 31); }
    std::string level_file() const
    {
        return "{\"version\": 2, \"materials\": [{\"color\": \"textures/a_color.dds\", "
               "\"normal\": \"textures/a_normal.dds\"}]}";
    }

    void lay_out()
    {
        remove_tree(root);
        namespace fs = std::filesystem;
        for (const std::string& folder : {in() + "/src", in() + "/textures", secret(), victim(), out()}) {
            fs::create_directories(folder);
        }
        fs::copy_file(dir + "/cache/true.png", in() + "/src/rock.png");
        fs::copy_file(dir + "/cache/secret.png", secret() + "/rock.png");
        write_file(in() + "/recipe.json",
                   "{\"version\": 1, \"materials\": [{\"name\": \"rock\", \"albedo\": \"src/rock.png\"}]}");
        write_file(in() + "/level.json", level_file());
        write_file(in() + "/textures/a_color.dds", true_texture(0));
        write_file(in() + "/textures/a_normal.dds", true_texture(1));
        write_file(in() + "/preview.jpg", true_preview());
        write_file(secret() + "/a_color.dds", secret_texture(0));
        write_file(secret() + "/a_normal.dds", secret_texture(1));
        write_file(secret() + "/preview.jpg", secret_preview());
        write_file(victim() + "/rock_color.dds", "the victim's own file\n");
        write_file(victim() + "/file", "another file of the victim\n");
    }

    ExecJob job_for(Command command) const
    {
        ExecJob job{{}, dir + "/stdout", dir + "/stderr"};
        if (command == Command::Build) {
            job.args = {"build", in() + "/recipe.json", "--out", out()};
        } else {
            job.args = {"package", in() + "/level.json", "--output", out() + "/map.zip"};
        }
        return job;
    }

    Result finish(const KillPointRun& run, const ExecJob& job) const
    {
        Result result;
        if (run.exit_status >= 0) result.status = run.exit_status;
        result.out = read_file(job.out_path);
        result.err = read_file(job.err_path);
        return result;
    }

    Result run_untraced(const ExecJob& job) const
    {
        std::fflush(nullptr);
        const pid_t child = fork();
        if (child == 0) _exit(exec_program(const_cast<ExecJob*>(&job)));
        int status = 0;
        Result result;
        if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status)) result.status = WEXITSTATUS(status);
        result.out = read_file(job.out_path);
        result.err = read_file(job.err_path);
        return result;
    }

    // The build outputs of an untraced run, which every successful held run
    // must give too.
    void cook_reference()
    {
        lay_out();
        const Result result = run_untraced(job_for(Command::Build));
        ASSERT_EQ(result.status, 0) << result.err;
        for (const char* name : {"rock_color.dds", "rock_normal.dds"}) {
            reference.push_back(read_file(out() + "/textures/" + name));
        }
    }

    // What a finished run left must be the true files' work or nothing.
    void check_outcome(Command command, const Result& result, const std::string& when)
    {
        ASSERT_TRUE(result.status == 0 || result.status == 1) << when << ": the run did not end by itself\n"
                                                              << result.err;
        if (result.status == 1) {
            EXPECT_FALSE(result.err.empty()) << when << ": failed without a line";
            return;
        }
        if (command == Command::Build) {
            // Publishing goes to the textures folder made at registration,
            // wherever it was moved.
            const std::string folder = out() + (is_real_folder(out() + "/textures") ? "/textures" : "/textures.moved");
            const char* names[] = {"rock_color.dds", "rock_normal.dds"};
            for (int i = 0; i < 2; ++i) {
                EXPECT_FALSE(is_link(folder + "/" + names[i])) << when;
                EXPECT_TRUE(read_file(folder + "/" + names[i]) == reference[i])
                    << when << ": " << names[i] << " is not the true source's cook";
            }
            return;
        }
        const std::string map = out() + "/map.zip";
        EXPECT_FALSE(is_link(map)) << when;
        const struct {
            const char* entry;
            std::string bytes;
        } entries[] = {
            {"level.json", level_file()},
            {"preview.jpg", true_preview()},
            {"textures/a_color.dds", true_texture(0)},
            {"textures/a_normal.dds", true_texture(1)},
        };
        for (const auto& e : entries) {
            std::string archived;
            EXPECT_TRUE(read_archive_entry(map, e.entry, &archived) && archived == e.bytes)
                << when << ": " << e.entry << " is not the true file";
        }
    }

    // Holds the run at its first file call (loading libraries, before it
    // touches any folder of the test) and at each from the first folder it
    // makes on, makes the swap there, and checks what the run did.
    void sweep(const RaceCase& c, bool refuse_openat2)
    {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        GTEST_SKIP() << "the kill-point tracer steps only uninstrumented binaries";
#endif
        if (c.command == Command::Build) {
            cook_reference();
            if (HasFatalFailure()) return;
        }
        const ExecJob job = job_for(c.command);
        lay_out();
        std::vector<long> calls;
        KillPointOptions logging;
        logging.call_log = &calls;
        logging.refuse_openat2 = refuse_openat2;
        const KillPointRun whole =
            run_until_kill_point(kNoKillPoint, exec_program, const_cast<ExecJob*>(&job), logging);
        if (!whole.traced) GTEST_SKIP() << "ptrace is not allowed here; the runs cannot be held";
        ASSERT_EQ(whole.exit_status, 0) << read_file(job.err_path);
        const uint32_t first_folder =
            static_cast<uint32_t>(std::find_if(calls.begin(), calls.end(),
                                               [](long call) { return call == SYS_mkdir || call == SYS_mkdirat; }) -
                                  calls.begin());
        ASSERT_LT(first_folder, calls.size());

        const std::function<void()> swap = [&] { c.swap(root); };
        KillPointOptions options;
        options.pause = make_swap;
        options.pause_context = const_cast<std::function<void()>*>(&swap);
        options.refuse_openat2 = refuse_openat2;
        uint32_t held = 0, succeeded = 0;
        for (uint32_t hold_at = 0;; hold_at = hold_at == 0 ? first_folder : hold_at + 1) {
            ASSERT_LT(hold_at, 4000u) << "the run did not end";
            lay_out();
            const std::vector<std::string> victim_before = tree_snapshot(victim());
            const std::vector<std::string> secret_before = tree_snapshot(secret());
            const KillPointRun run = run_until_kill_point(hold_at, exec_program, const_cast<ExecJob*>(&job), options);
            if (!run.paused) break;
            held += 1;
            const std::string when = std::string(c.name) + (refuse_openat2 ? " (walk)" : "") + ", held at call " +
                                     std::to_string(hold_at) + " (system call " + std::to_string(run.stopped_call) +
                                     ")";
            const Result result = finish(run, job);
            if (result.status == 0) succeeded += 1;
            check_outcome(c.command, result, when);
            EXPECT_EQ(tree_snapshot(victim()), victim_before) << when << ": the victim's folder changed\n"
                                                              << result.err;
            EXPECT_EQ(tree_snapshot(secret()), secret_before) << when << ": the secret folder changed";
            if (HasFailure()) return;
        }
        std::printf("[ %s%s ] held at %u calls, %u runs succeeded on the true files\n", c.name,
                    refuse_openat2 ? ", walk" : "", held, succeeded);
        EXPECT_GT(held, 3u);
    }

    std::string dir;
    std::string root;
    std::vector<std::string> reference;
};

// Replaces path by a link to target (a link is made beside it and renamed
// over it, as an attacker would, so the name is never missing). A real
// folder at path is moved aside to path + ".moved" first.
void replace_with_link(const std::string& path, const std::string& target)
{
    if (is_link(path)) return;
    if (is_real_folder(path)) rename(path.c_str(), (path + ".moved").c_str());
    const std::string temporary = path + ".planted";
    unlink(temporary.c_str());
    if (symlink(target.c_str(), temporary.c_str()) == 0) rename(temporary.c_str(), path.c_str());
}

void replace_with_fifo(const std::string& path)
{
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) return;
    const std::string temporary = path + ".planted";
    unlink(temporary.c_str());
    if (mkfifo(temporary.c_str(), 0666) == 0) rename(temporary.c_str(), path.c_str());
}

// Links planted at every staged and backup name of every staging folder.
void plant_staged_links(const std::string& out, const std::string& victim_file)
{
    for (const std::string& staging : staging_folders(out)) {
        for (uint32_t i = 0; i < 2; ++i) {
            for (const char* suffix : {"new", "old"}) {
                replace_with_link(staging + "/" + std::to_string(i) + "." + suffix, victim_file);
            }
        }
    }
}

// The staging folder moved away and a look-alike, open to everyone and
// full of links, put in its place.
void put_look_alike_staging(const std::string& out, const std::string& victim_file)
{
    for (const std::string& staging : staging_folders(out)) {
        if (!is_real_folder(out + "/.moved-staging") &&
            rename(staging.c_str(), (out + "/.moved-staging").c_str()) == 0) {
            mkdir(staging.c_str(), 0777);
            for (uint32_t i = 0; i < 2; ++i) {
                for (const char* suffix : {"new", "old"}) {
                    symlink(victim_file.c_str(), (staging + "/" + std::to_string(i) + "." + suffix).c_str());
                }
            }
        }
    }
}

const RaceCase kRaceCases[] = {
    {"output subfolder swapped for a link", Command::Build,
     [](const std::string& root) { replace_with_link(root + "/out/textures", root + "/victim"); }},
    {"source swapped for a link after its check", Command::Build,
     [](const std::string& root) { replace_with_link(root + "/in/src/rock.png", "../../secret/rock.png"); }},
    {"source folder swapped for a link", Command::Build,
     [](const std::string& root) { replace_with_link(root + "/in/src", "../secret"); }},
    {"links planted at the staged names", Command::Package,
     [](const std::string& root) { plant_staged_links(root + "/out", root + "/victim/file"); }},
    {"look-alike staging folder", Command::Package,
     [](const std::string& root) { put_look_alike_staging(root + "/out", root + "/victim/file"); }},
    {"level texture swapped for a link", Command::Package,
     [](const std::string& root) { replace_with_link(root + "/in/textures/a_color.dds", "../../secret/a_color.dds"); }},
    {"level texture folder swapped for a link", Command::Package,
     [](const std::string& root) { replace_with_link(root + "/in/textures", "../secret"); }},
    {"level texture swapped for a FIFO", Command::Package,
     [](const std::string& root) { replace_with_fifo(root + "/in/textures/a_color.dds"); }},
    {"preview swapped for a link", Command::Package,
     [](const std::string& root) { replace_with_link(root + "/in/preview.jpg", "../secret/preview.jpg"); }},
};

class RaceSweep : public Races, public ::testing::WithParamInterface<RaceCase> {};

TEST_P(RaceSweep, swap_at_every_file_call_fails_with_a_line_or_uses_the_true_files)
{
    sweep(GetParam(), false);
}

INSTANTIATE_TEST_SUITE_P(Cases, RaceSweep, ::testing::ValuesIn(kRaceCases),
                         [](const ::testing::TestParamInfo<RaceCase>& info) {
                             std::string name = info.param.name;
                             for (char& ch : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             }
                             return name;
                         });

// Where the kernel (or a sandbox's filter) has no openat2, the same races
// are closed by the walk of one component at a time.
TEST_F(Races, without_openat2_the_component_walk_closes_the_same_races)
{
    for (const RaceCase& c : kRaceCases) {
        if (c.command != Command::Package) continue;  // the quick ones; the walk is shared
        SCOPED_TRACE(c.name);
        sweep(c, true);
        if (HasFailure() || IsSkipped()) return;
    }
    sweep(kRaceCases[1], true);
}

// Staging names of the run's process id taken before it starts: links to
// an outside folder, a folder anyone may enter with a link inside, a file,
// a dangling link. The run skips them, never enters or removes them, and
// publishes through a folder of its own.
TEST_F(Races, squatted_staging_names_are_skipped_and_left_alone)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the kill-point tracer steps only uninstrumented binaries";
#endif
    struct Squat {
        std::string out;
        std::string victim;
        pid_t pid;
        uint32_t names;
    };
    const auto squat = [](void* context) {
        const Squat* s = static_cast<const Squat*>(context);
        const std::string& out = s->out;
        const std::string& victim = s->victim;
        for (uint32_t i = 0; i < s->names; ++i) {
            const std::string name = out + "/.tavrole-cook-" + std::to_string(s->pid) + "-" + std::to_string(i);
            switch (i % 4) {
            case 0: symlink(victim.c_str(), name.c_str()); break;
            case 1:
                mkdir(name.c_str(), 0777);
                chmod(name.c_str(), 0777);
                symlink((victim + "/file").c_str(), (name + "/0.new").c_str());
                break;
            case 2: write_file(name, "a file in the way\n"); break;
            default: symlink((out + "/nowhere").c_str(), name.c_str()); break;
            }
        }
    };
    for (const uint32_t names : {4u, 128u}) {
        SCOPED_TRACE(std::to_string(names) + " names taken");
        lay_out();
        const ExecJob job = job_for(Command::Package);
        Squat context{out(), victim(), 0, names};
        KillPointOptions options;
        options.child_pid = &context.pid;
        options.pause = squat;
        options.pause_context = &context;
        const std::vector<std::string> victim_before = tree_snapshot(victim());
        // Held at its first file call, while it loads its libraries.
        const KillPointRun run = run_until_kill_point(0, exec_program, const_cast<ExecJob*>(&job), options);
        if (!run.traced) GTEST_SKIP() << "ptrace is not allowed here; the run cannot be held";
        ASSERT_TRUE(run.paused);
        const Result result = finish(run, job);
        EXPECT_EQ(tree_snapshot(victim()), victim_before);
        std::vector<std::string> squats = tree_snapshot(out());
        squats.erase(std::remove_if(squats.begin(), squats.end(),
                                    [](const std::string& e) { return e.rfind("map.zip", 0) == 0; }),
                     squats.end());
        EXPECT_EQ(squats.size(), names + names / 4) << "every squatted name and the link inside as they were";
        if (names < 128) {
            EXPECT_EQ(result.status, 0) << result.err;
            check_outcome(Command::Package, result, "squatted");
        } else {
            EXPECT_EQ(result.status, 1);
            EXPECT_EQ(result.err, "Cannot create temporary directory: " + out() + "\n");
            EXPECT_FALSE(std::filesystem::exists(out() + "/map.zip"));
        }
    }
}

// A FIFO or a device named on the command line never blocks a run and is
// never read: the run fails at once with the unsafe-file line, then the
// command's own line.
TEST_F(Races, fifos_and_devices_on_the_command_line_fail_at_once)
{
    lay_out();
    const std::string fifo_folder = root + "/fifos";
    ASSERT_TRUE(std::filesystem::create_directories(fifo_folder));
    for (const char* name : {"albedo.png", "sky.hdr", "sky.exr", "recipe.json", "level.json"}) {
        ASSERT_EQ(mkfifo((fifo_folder + "/" + name).c_str(), 0600), 0) << name;
    }
    // The sky loader picks its decoder by extension: links give /dev/zero one.
    ASSERT_EQ(symlink("/dev/zero", (fifo_folder + "/zero.hdr").c_str()), 0);
    ASSERT_EQ(symlink("/dev/zero", (fifo_folder + "/zero.exr").c_str()), 0);
    const std::string o = out();
    const struct {
        std::vector<std::string> args;
        std::string input;  // as printed
        std::string then;   // the command's line after the unsafe-file line
    } cases[] = {
        {{"material", "--name", "rock", "--albedo", fifo_folder + "/albedo.png", "--out", o},
         fifo_folder + "/albedo.png",
         "Material cook failed: rock\n"},
        {{"material", "--name", "rock", "--albedo", "/dev/zero", "--out", o},
         "/dev/zero",
         "Material cook failed: rock\n"},
        {{"sky", "--name", "dusk", "--panorama", fifo_folder + "/sky.hdr", "--out", o}, fifo_folder + "/sky.hdr", ""},
        {{"sky", "--name", "dusk", "--panorama", fifo_folder + "/sky.exr", "--out", o}, fifo_folder + "/sky.exr", ""},
        {{"sky", "--name", "dusk", "--panorama", fifo_folder + "/zero.hdr", "--out", o}, fifo_folder + "/zero.hdr", ""},
        {{"sky", "--name", "dusk", "--panorama", fifo_folder + "/zero.exr", "--out", o}, fifo_folder + "/zero.exr", ""},
        {{"build", fifo_folder + "/recipe.json", "--out", o},
         fifo_folder + "/recipe.json",
         "Cannot read recipe: " + fifo_folder + "/recipe.json\n"},
        {{"build", "/dev/zero", "--out", o}, "/dev/zero", "Cannot read recipe: /dev/zero\n"},
        {{"package", fifo_folder + "/level.json", "--output", o + "/map.zip"},
         fifo_folder + "/level.json",
         "Cannot read level: " + fifo_folder + "/level.json\n"},
        {{"package", "/dev/zero", "--output", o + "/map.zip"}, "/dev/zero", "Cannot read level: /dev/zero\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.input);
        const Result result = run_untraced(ExecJob{c.args, dir + "/stdout", dir + "/stderr"});
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "Unsafe file: " + c.input + "\n" + c.then);
        EXPECT_EQ(tree_snapshot(o), std::vector<std::string>{}) << "nothing staged or published";
    }
}

// Each input is decoded from the handle it was opened with: a file put in
// its place afterwards (as a recipe source can be, between its check and
// the cook) changes nothing the loaders see.
TEST_F(Races, inputs_are_decoded_from_the_handle_they_were_opened_with)
{
    lay_out();
    constexpr int kWidth = 4096;
    constexpr int kHeight = 2048;
    std::vector<float> flat(size_t(kWidth) * kHeight * 3, 0.5f);
    const std::string exr = in() + "/sky.exr";
    const std::string hdr = in() + "/sky.hdr";
    ASSERT_TRUE(write_exr(exr.c_str(), kWidth, kHeight, flat.data(), ExrWriteOptions()));
    ASSERT_TRUE(write_hdr(hdr.c_str(), kWidth, kHeight, flat.data()));
    flat = std::vector<float>();
    for (const std::string& path : {exr, hdr}) {
        FileHandle opened = kNoHandle;
        ASSERT_EQ(open_for_reading(path.c_str(), &opened), OpenStatus::Opened);
        const OwnedHandle file(opened);
        replace_with_link(path, "../secret/preview.jpg");
        Panorama panorama = {};
        testing::internal::CaptureStderr();
        const bool loaded = load_opened_panorama(file.get(), path.c_str(), &panorama);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << path;
        EXPECT_TRUE(loaded) << path;
        EXPECT_EQ(panorama.width, kWidth) << path;
        if (panorama.pixels) {
            EXPECT_EQ(panorama.pixels[12345], 0.5f) << path;
        }
        std::free(panorama.pixels);
    }

    FileHandle opened = kNoHandle;
    const std::string albedo = in() + "/src/rock.png";
    ASSERT_EQ(open_for_reading(albedo.c_str(), &opened), OpenStatus::Opened);
    const OwnedHandle file(opened);
    replace_with_link(albedo, "../../secret/rock.png");
    std::vector<MaterialTexel> surface(kMaterialTexelCount, kDefaultMaterialTexel);
    ASSERT_TRUE(
        load_opened_material_input(file.get(), albedo.c_str(), MaterialInputKind::Albedo, surface.data(), nullptr));
    EXPECT_EQ(surface[777].albedo[0], srgb_to_linear(float(0x78) / 255.0f)) << "the true grey, not the secret's";
}

}  // namespace
