// Running programs from tests through the shell with their output
// captured, and reading whole folder trees for byte-for-byte comparison.
// Callers: the build planner's tests.
#pragma once
#include <map>
#include <string>

struct CommandRun {
    int status;  // the exit status, or -1 when the command did not exit normally
    std::string out;
    std::string err;
};

// Runs command with /bin/sh in folder (created if absent), capturing
// standard output and error.
CommandRun run_command(const std::string& command, const std::string& folder = ".");

// Every regular file below folder by its relative path, with its bytes.
// Folders are not listed; links are listed with the bytes "<link>".
std::map<std::string, std::string> read_tree(const std::string& folder);

// The bytes of a file; present tells whether it could be read.
std::string read_bytes(const std::string& path, bool* present = nullptr);

// The path in single quotes for the shell.
std::string shell_quote(const std::string& path);
