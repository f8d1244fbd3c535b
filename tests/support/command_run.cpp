// Commands through the shell, their streams sent to files in a scratch
// folder and read back after the command ended.
#include "command_run.h"

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "fixtures.h"

CommandRun run_command(const std::string& command, const std::string& folder)
{
    CommandRun run = {-1, "", ""};
    const std::string streams = make_scratch_folder("command");
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    const std::string line = "cd " + shell_quote(folder) + " && ( " + command + " ) > " +
                             shell_quote(streams + "/out") + " 2> " + shell_quote(streams + "/err") + " < /dev/null";
    const int status = std::system(line.c_str());
    if (status != -1 && WIFEXITED(status)) run.status = WEXITSTATUS(status);
    run.out = read_bytes(streams + "/out");
    run.err = read_bytes(streams + "/err");
    remove_tree(streams);
    return run;
}

std::map<std::string, std::string> read_tree(const std::string& folder)
{
    std::map<std::string, std::string> files;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        // The tree may change while it is read (a cook removing its staging
        // folder): the relative name is taken lexically and the entry's type
        // with an error code, so a vanished entry is skipped, not thrown on.
        const std::string relative = it->path().lexically_relative(folder).string();
        std::error_code type_error;
        if (it->is_symlink(type_error))
            files[relative] = "<link>";
        else if (it->is_regular_file(type_error))
            files[relative] = read_bytes(it->path().string());
    }
    return files;
}

std::string read_bytes(const std::string& path, bool* present)
{
    std::ifstream file(path, std::ios::binary);
    if (present) *present = bool(file);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

std::string shell_quote(const std::string& path)
{
    std::string quoted = "'";
    for (char c : path) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}
