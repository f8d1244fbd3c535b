// The build planner under SIGKILL. A Ninja run of a generated game is
// killed with all its children at several points (while a cook stages,
// after some cooks published, while levels are assembled and maps packaged)
// and run again; after every kill each final path (cache entry, level file,
// map) holds a whole file equal to a clean run's, and the run that finally
// completes leaves every output byte-identical to the clean run (maps entry
// for entry: an archive carries the time it was packaged). The assembly
// step alone is killed at every one of its file calls.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "archive_reader.h"
#include "command_run.h"
#include "fixtures.h"
#include "kill_points.h"
#include "sample_game.h"

namespace {

const std::string kPlanner = TAVROLE_BINARY_DIR "/tavrole-plan";

struct Scratch {
    explicit Scratch(const char* tag) : path(make_scratch_folder(tag)) {}
    ~Scratch() { remove_tree(path); }
    std::string path;
};

// The files of a tree that are final paths: everything but the staging
// folders that killed runs leave behind.
std::map<std::string, std::string> final_files(const std::string& folder)
{
    std::map<std::string, std::string> files;
    for (auto& [path, bytes] : read_tree(folder)) {
        if (path.find(".tavrole-cook-") == std::string::npos) files[path] = std::move(bytes);
    }
    return files;
}

// Starts ninja in a session of its own, so that it and every process it
// starts (each in a process group of its own) can be found and killed.
pid_t start_ninja(const std::string& folder)
{
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        setsid();
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execlp("ninja", "ninja", "-C", folder.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    return child;
}

// Live processes of a session (zombies excluded).
std::vector<pid_t> session_members(pid_t session)
{
    std::vector<pid_t> members;
    DIR* proc = opendir("/proc");
    if (!proc) return members;
    while (const dirent* entry = readdir(proc)) {
        const pid_t pid = pid_t(std::atoi(entry->d_name));
        if (pid <= 0) continue;
        const std::string stat = read_bytes("/proc/" + std::to_string(pid) + "/stat");
        const size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        int parent = 0, group = 0, sid = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %d %d %d", &state, &parent, &group, &sid) == 4 &&
            sid == session && state != 'Z') {
            members.push_back(pid);
        }
    }
    closedir(proc);
    return members;
}

// SIGKILL to ninja first (so it starts nothing more), then to every
// process left in its session until none is.
void kill_session(pid_t ninja)
{
    kill(ninja, SIGKILL);
    int status = 0;
    waitpid(ninja, &status, 0);
    for (int round = 0; round < 1000; ++round) {
        const std::vector<pid_t> members = session_members(ninja);
        if (members.empty()) return;
        for (pid_t pid : members) kill(pid, SIGKILL);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ADD_FAILURE() << "processes of the killed run are still alive";
}

bool has_staging_folder(const std::string& folder)
{
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        if (it->path().filename().string().rfind(".tavrole-cook-", 0) == 0) return true;
    }
    return false;
}

struct KillPoint {
    const char* when;
    bool (*reached)(const std::string& plan);
};

const KillPoint kKillPoints[] = {
    {"while the first cooks stage", [](const std::string& plan) { return has_staging_folder(plan + "/cache"); }},
    {"after one cook published", [](const std::string& plan) { return final_files(plan + "/cache").size() >= 2; }},
    {"after two cooks published", [](const std::string& plan) { return final_files(plan + "/cache").size() >= 4; }},
    {"while levels are assembled", [](const std::string& plan) { return !final_files(plan + "/levels").empty(); }},
    {"while maps are packaged", [](const std::string& plan) { return std::filesystem::exists(plan + "/maps"); }},
};

// Every final path present holds the clean run's bytes (maps: a complete
// archive with the clean map's entries).
void expect_whole(const std::string& plan, const std::string& clean, const std::string& when)
{
    for (const char* part : {"/cache", "/levels"}) {
        const auto expected = final_files(clean + part);
        for (const auto& [path, bytes] : final_files(plan + part)) {
            auto found = expected.find(path);
            ASSERT_NE(found, expected.end()) << when << ": " << part << "/" << path << " is not an output";
            EXPECT_TRUE(bytes == found->second) << when << ": " << part << "/" << path << " is not whole";
        }
    }
    const auto clean_levels = final_files(clean + "/levels");
    for (const auto& [map, bytes] : final_files(plan + "/maps")) {
        const std::string level = map.substr(0, map.size() - 4) + "/";
        for (const auto& [path, level_bytes] : clean_levels) {
            if (path.compare(0, level.size(), level) != 0) continue;
            std::string entry;
            ASSERT_TRUE(read_archive_entry(plan + "/maps/" + map, path.substr(level.size()).c_str(), &entry))
                << when << ": " << map << " is not a whole map";
            EXPECT_TRUE(entry == level_bytes) << when << ": " << map << ": " << path;
        }
    }
}

TEST(PlanFaults, killed_ninja_runs_finish_like_a_clean_run)
{
    ASSERT_EQ(access(kPlanner.c_str(), X_OK), 0) << "build the tavrole-plan target first";
    Scratch scratch("plan-kill");
    std::vector<std::string> recipes;
    ASSERT_TRUE(write_sample_game(scratch.path + "/game", {3, 2, 3, 0, 0, true}, &recipes));
    std::string recipe_list;
    for (const std::string& recipe : recipes) recipe_list += " " + shell_quote(recipe);
    const std::string clean = scratch.path + "/clean";
    const std::string plan = scratch.path + "/plan";
    for (const std::string& folder : {clean, plan}) {
        ASSERT_EQ(run_command(shell_quote(kPlanner) + " --out " + shell_quote(folder) + recipe_list).status, 0);
    }
    ASSERT_EQ(run_command("ninja -C " + shell_quote(clean)).status, 0);

    int kills = 0;
    for (const KillPoint& point : kKillPoints) {
        const pid_t ninja = start_ninja(plan);
        bool reached = false;
        int status = 0;
        // Poll until the point is reached or the run ended without it (a
        // short step may pass between two looks).
        while (!(reached = point.reached(plan)) && waitpid(ninja, &status, WNOHANG) == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        if (reached) {
            kill_session(ninja);
            ++kills;
        }
        expect_whole(plan, clean, point.when);
        if (testing::Test::HasFailure()) return;
    }
    EXPECT_GE(kills, 3) << "the cooks take seconds: the points while cooking are always reached";
    std::printf("[ killed ] at %d of %zu points\n", kills, sizeof kKillPoints / sizeof kKillPoints[0]);

    const CommandRun last = run_command("ninja -C " + shell_quote(plan));
    ASSERT_EQ(last.status, 0) << last.out << last.err;
    EXPECT_EQ(final_files(plan + "/cache"), final_files(clean + "/cache"));
    EXPECT_EQ(final_files(plan + "/levels"), final_files(clean + "/levels"));
    expect_whole(plan, clean, "after the last run");
    EXPECT_EQ(final_files(plan + "/maps").size(), final_files(clean + "/maps").size());
    EXPECT_NE(run_command("ninja -n -C " + shell_quote(plan)).out.find("no work to do"), std::string::npos);
}

// --- The assembly step at every file call.

struct AssembleCase {
    std::string folder;  // the level folder
    std::vector<std::string> args;
};

int exec_assemble(void* context)
{
    const AssembleCase* c = static_cast<const AssembleCase*>(context);
    std::vector<char*> argv{const_cast<char*>(kPlanner.c_str())};
    for (const std::string& a : c->args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(kPlanner.c_str(), argv.data());
    return 127;
}

void write_text(const std::string& path, const std::string& text)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// The level folder as a previous assembly left it: an older version of two
// of the files and a file the new assembly no longer has.
void lay_previous_level(const std::string& level)
{
    remove_tree(level);
    write_text(level + "/textures/rock_color.dds", std::string(3000, 'o'));
    write_text(level + "/level.json", "{\"version\": 1}");
    write_text(level + "/textures/gone_color.dds", std::string(2000, 'g'));
}

TEST(PlanFaults, assembly_killed_at_every_file_call_leaves_whole_files)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the kill-point tracer steps only uninstrumented binaries";
#endif
    ASSERT_EQ(access(kPlanner.c_str(), X_OK), 0) << "build the tavrole-plan target first";
    Scratch scratch("plan-assemble");
    const std::map<std::string, std::string> sources = {
        {"cache/k1/rock_color.dds", std::string(5000, 'r')},
        {"cache/k1/rock_normal.dds", std::string(5000, 'n')},
        {"cache/k2/dusk_sky.dds", std::string(7000, 's')},
        {"source/level.json", "{\"version\": 2, \"materials\": []}"},
    };
    for (const auto& [path, bytes] : sources) write_text(scratch.path + "/" + path, bytes);
    const std::map<std::string, std::string> assembled = {
        {"textures/rock_color.dds", sources.at("cache/k1/rock_color.dds")},
        {"textures/rock_normal.dds", sources.at("cache/k1/rock_normal.dds")},
        {"sky/dusk_sky.dds", sources.at("cache/k2/dusk_sky.dds")},
        {"level.json", sources.at("source/level.json")},
    };
    const std::map<std::string, std::string> previous = {
        {"textures/rock_color.dds", std::string(3000, 'o')},
        {"level.json", "{\"version\": 1}"},
        {"textures/gone_color.dds", std::string(2000, 'g')},
    };
    for (const bool copy : {false, true}) {
        AssembleCase c;
        c.folder = scratch.path + "/level";
        c.args = {"assemble"};
        if (copy) c.args.push_back("--copy");
        c.args.push_back("--out");
        c.args.push_back(c.folder);
        const char* const pairs[][2] = {{"cache/k1/rock_color.dds", "textures/rock_color.dds"},
                                        {"cache/k1/rock_normal.dds", "textures/rock_normal.dds"},
                                        {"cache/k2/dusk_sky.dds", "sky/dusk_sky.dds"},
                                        {"source/level.json", "level.json"}};
        for (const auto& pair : pairs) {
            c.args.push_back(scratch.path + "/" + pair[0]);
            c.args.push_back(pair[1]);
        }
        lay_previous_level(c.folder);
        std::vector<long> calls;
        KillPointOptions logging;
        logging.call_log = &calls;
        const KillPointRun whole = run_until_kill_point(kNoKillPoint, exec_assemble, &c, logging);
        if (!whole.traced) GTEST_SKIP() << "ptrace is not allowed here; the kill points cannot be stepped";
        ASSERT_EQ(whole.exit_status, 0);
        ASSERT_EQ(final_files(c.folder), assembled);
        for (uint32_t kill_at = 0; kill_at < calls.size(); ++kill_at) {
            lay_previous_level(c.folder);
            const KillPointRun run = run_until_kill_point(kill_at, exec_assemble, &c);
            ASSERT_TRUE(run.killed) << kill_at;
            const std::string when = std::string(copy ? "copying" : "linking") + ", killed at file call " +
                                     std::to_string(kill_at) + " of " + std::to_string(calls.size());
            for (const auto& [path, bytes] : final_files(c.folder)) {
                auto is_new = assembled.find(path);
                auto is_old = previous.find(path);
                EXPECT_TRUE((is_new != assembled.end() && bytes == is_new->second) ||
                            (is_old != previous.end() && bytes == is_old->second))
                    << when << ": " << path << " is neither its previous nor its new file";
            }
            for (const char* kept : {"textures/rock_color.dds", "level.json"}) {
                EXPECT_EQ(final_files(c.folder).count(kept), 1u) << when << ": " << kept << " went missing";
            }
            for (const auto& [path, bytes] : sources) {
                EXPECT_TRUE(read_bytes(scratch.path + "/" + path) == bytes)
                    << when << ": the source " << path << " changed";
            }
            if (testing::Test::HasFailure()) return;
        }
        // A later run completes the assembly beside the dead runs' litter.
        const CommandRun again = run_command([&] {
            std::string command = shell_quote(kPlanner);
            for (const std::string& a : c.args) command += " " + shell_quote(a);
            return command;
        }());
        ASSERT_EQ(again.status, 0) << again.err;
        EXPECT_EQ(final_files(c.folder), assembled);
        std::printf("[ %s ] %zu kill points\n", copy ? "copy" : "link", calls.size());
    }
}

}  // namespace
