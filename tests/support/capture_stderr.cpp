// Standard error is redirected into an anonymous temporary file, so that
// output of any size is kept without a reader thread.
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
    off_t offset = 0;
    ssize_t got;
    while ((got = pread(capture_fd_, buffer, sizeof buffer, offset)) > 0) {
        text.append(buffer, (size_t)got);
        offset += got;
    }
    close(capture_fd_);
    capture_fd_ = -1;
    return text;
}
