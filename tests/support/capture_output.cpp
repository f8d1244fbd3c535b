// Captured output goes into anonymous temporary files, so that output of
// any size is kept without a reader thread, and a child's streams are
// captured the same way an in-process block's are. On Windows the temporary
// file is in binary mode, and so is the stream while it is redirected: the
// captured lines end in a bare newline there too.
#include "capture_output.h"

#include <unistd.h>
#ifndef _WIN32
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
#endif
