// The one way the tests capture output: what a block of code writes to
// standard output or standard error (file descriptor 1 or 2), and what a
// program run as a child process writes to both, so tests can compare a
// run's exact lines.
#pragma once
#include <string>
#include <vector>

enum class Stream { output = 1, error = 2 };

class OutputCapture {
public:
    explicit OutputCapture(Stream stream);  // starts capturing
    ~OutputCapture();                       // restores the stream if still capturing
    OutputCapture(const OutputCapture&) = delete;
    OutputCapture& operator=(const OutputCapture&) = delete;
    std::string finish();  // restores the stream and returns what was written

private:
    int stream_fd_;
    int saved_fd_;
    int capture_fd_;
};

struct ProgramRun {
    int status;       // the exit status, or -1 when the program did not exit normally
    std::string out;  // what it wrote to standard output
    std::string err;  // what it wrote to standard error
};

// Runs program with args (no shell) in a child process, in working_folder
// when one is given, and waits for its end: fork and exec on Linux,
// CreateProcess on Windows (where ".exe" is added to a program named
// without it, each argument is quoted for the child's C runtime, and the
// child's CR LF line ends come back as newlines).
ProgramRun run_program(const std::string& program, const std::vector<std::string>& args,
                       const std::string& working_folder = std::string());

// True when program (named as for run_program) exists and may be run.
bool is_program(const std::string& program);
