// Captured output goes into anonymous temporary files, so that output of
// any size is kept without a reader thread, and a child's streams are
// captured the same way an in-process block's are. On Windows the temporary
// file is in binary mode, and so is the stream while it is redirected: the
// captured lines end in a bare newline there too.
#include "capture_output.h"

#include <unistd.h>
#ifdef _WIN32
#include <io.h>
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <sys/wait.h>
#endif

#include <cstdio>

namespace {

// A descriptor of a fresh anonymous temporary file, or -1.
int temporary_file()
{
    FILE* file = std::tmpfile();
    if (file == nullptr) return -1;
    const int fd = dup(fileno(file));
    std::fclose(file);
    return fd;
}

// Everything written to fd from its start; closes fd.
std::string read_and_close(int fd)
{
    std::string text;
    char buffer[4096];
    if (lseek(fd, 0, SEEK_SET) == 0) {
        int got;
        while ((got = static_cast<int>(read(fd, buffer, sizeof buffer))) > 0) {
            text.append(buffer, static_cast<size_t>(got));
        }
    }
    close(fd);
    return text;
}

}  // namespace

OutputCapture::OutputCapture(Stream stream) : stream_fd_(static_cast<int>(stream))
{
    std::fflush(nullptr);
    saved_fd_ = dup(stream_fd_);
    capture_fd_ = temporary_file();
    if (capture_fd_ >= 0) dup2(capture_fd_, stream_fd_);
}

OutputCapture::~OutputCapture()
{
    finish();
}

std::string OutputCapture::finish()
{
    if (capture_fd_ < 0) return std::string();
    std::fflush(nullptr);
    dup2(saved_fd_, stream_fd_);
    close(saved_fd_);
    const int fd = capture_fd_;
    capture_fd_ = -1;
    return read_and_close(fd);
}

#ifndef _WIN32
ProgramRun run_program(const std::string& program, const std::vector<std::string>& args,
                       const std::string& working_folder)
{
    ProgramRun run{-1, std::string(), std::string()};
    const int out_fd = temporary_file();
    const int err_fd = temporary_file();
    std::fflush(nullptr);
    const pid_t child = out_fd >= 0 && err_fd >= 0 ? fork() : -1;
    if (child == 0) {
        if (dup2(out_fd, 1) < 0 || dup2(err_fd, 2) < 0) _exit(126);
        if (!working_folder.empty() && chdir(working_folder.c_str()) != 0) _exit(126);
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status)) run.status = WEXITSTATUS(status);
    if (out_fd >= 0) run.out = read_and_close(out_fd);
    if (err_fd >= 0) run.err = read_and_close(err_fd);
    return run;
}

bool is_program(const std::string& program)
{
    return access(program.c_str(), X_OK) == 0;
}
#else
namespace {

// Appends arg to a command line so that the C runtime of the child parses
// it back unchanged: quoted when it holds white space or a quote, each
// quote escaped, and backslashes doubled where a quote follows them.
void append_argument(std::string* line, const std::string& arg)
{
    if (!line->empty()) line->push_back(' ');
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) {
        line->append(arg);
        return;
    }
    line->push_back('"');
    size_t backslashes = 0;
    for (const char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        line->append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        line->push_back(c);
        backslashes = 0;
    }
    line->append(backslashes * 2, '\\');
    line->push_back('"');
}

// The program's file: its name with ".exe" added when it has none.
std::string program_file(const std::string& program)
{
    const bool has_suffix = program.size() > 4 && program.compare(program.size() - 4, 4, ".exe") == 0;
    return has_suffix ? program : program + ".exe";
}

// The text with each CR LF, the line end a Windows program writes to its
// standard streams in text mode, turned into the newline alone.
std::string with_newlines(const std::string& text)
{
    std::string lines;
    for (size_t i = 0; i < text.size(); ++i) {
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) lines.push_back(text[i]);
    }
    return lines;
}

// An inheritable handle on the file of fd, or null.
HANDLE inheritable_handle(int fd)
{
    HANDLE copy = nullptr;
    const HANDLE file = fd >= 0 ? reinterpret_cast<HANDLE>(_get_osfhandle(fd)) : INVALID_HANDLE_VALUE;
    if (file == INVALID_HANDLE_VALUE ||
        !DuplicateHandle(GetCurrentProcess(), file, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
        return nullptr;
    }
    return copy;
}

}  // namespace

ProgramRun run_program(const std::string& program, const std::vector<std::string>& args,
                       const std::string& working_folder)
{
    ProgramRun run{-1, std::string(), std::string()};
    const std::string file = program_file(program);
    std::string line;
    append_argument(&line, file);
    for (const std::string& a : args) append_argument(&line, a);
    const int out_fd = temporary_file();
    const int err_fd = temporary_file();
    const HANDLE out = inheritable_handle(out_fd);
    const HANDLE err = inheritable_handle(err_fd);
    std::fflush(nullptr);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = INVALID_HANDLE_VALUE;
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION process{};
    if (out != nullptr && err != nullptr &&
        CreateProcessA(file.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                       working_folder.empty() ? nullptr : working_folder.c_str(), &startup, &process)) {
        DWORD code = 0;
        if (WaitForSingleObject(process.hProcess, INFINITE) == WAIT_OBJECT_0 &&
            GetExitCodeProcess(process.hProcess, &code)) {
            run.status = static_cast<int>(code);
        }
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    if (out != nullptr) CloseHandle(out);
    if (err != nullptr) CloseHandle(err);
    if (out_fd >= 0) run.out = with_newlines(read_and_close(out_fd));
    if (err_fd >= 0) run.err = with_newlines(read_and_close(err_fd));
    return run;
}

bool is_program(const std::string& program)
{
    const DWORD attributes = GetFileAttributesA(program_file(program).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}
#endif
