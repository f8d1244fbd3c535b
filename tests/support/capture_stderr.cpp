// Standard error is redirected into an anonymous temporary file, so that
// output of any size is kept without a reader thread. On Windows the
// temporary file is in binary mode, and so is standard error while it is
// redirected: the captured lines end in a bare newline there too.
#include "capture_stderr.h"

#include <cstdio>
#include <unistd.h>

StderrCapture::StderrCapture()
{
    std::fflush(stderr);
    saved_fd_ = dup(2);
    FILE* file = std::tmpfile();
    capture_fd_ = file ? dup(fileno(file)) : -1;
    if (file) std::fclose(file);
    if (capture_fd_ >= 0) dup2(capture_fd_, 2);
}

StderrCapture::~StderrCapture()
{
    finish();
}

std::string StderrCapture::finish()
{
    if (capture_fd_ < 0) return std::string();
    std::fflush(stderr);
    dup2(saved_fd_, 2);
    close(saved_fd_);
    std::string text;
    char buffer[4096];
    if (lseek(capture_fd_, 0, SEEK_SET) == 0) {
        int got;
        while ((got = static_cast<int>(read(capture_fd_, buffer, sizeof buffer))) > 0) text.append(buffer, (size_t)got);
    }
    close(capture_fd_);
    capture_fd_ = -1;
    return text;
}
