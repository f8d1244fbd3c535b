// Captures what a block of code writes to standard error (file descriptor 2),
// so tests can compare a failure's exact lines.
#pragma once
#include <string>

class StderrCapture {
public:
    StderrCapture();   // starts capturing
    ~StderrCapture();  // restores standard error if still capturing
    std::string finish();  // restores standard error and returns what was written

private:
    int saved_fd_;
    int capture_fd_;
};
