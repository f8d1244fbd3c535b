// Kill points for crash tests: runs a child process under ptrace and kills it
// with SIGKILL as it enters a chosen system call. Stepping the kill point
// through every call a run makes stops the run at every moment where it can
// change the file system, in a fixed order and without depending on timing.
// Callers: the publishing crash tests.
#pragma once
#include <sys/types.h>

#include <cstdint>

struct KillPointRun {
    bool traced;        // false when ptrace was refused: the caller should skip
    bool killed;        // the child died by SIGKILL as it entered the chosen call
    int exit_status;    // the child's exit status when it ran to its end, else -1
    uint32_t calls;     // system calls the child entered before it was killed or ended
    long killed_call;   // the number of the system call it was entering when killed, else -1
    pid_t pid;          // the child's process id
};

// Never kill: the run goes to its end.
constexpr uint32_t kNoKillPoint = UINT32_MAX;

// Forks a child that sends its standard output and error to /dev/null, stops
// for the tracer and then exits with body(context). The child is killed as
// it enters its system call number kill_at (counted from 0 after the stop);
// a run with fewer calls ends normally. Only the child's first thread is
// traced: other threads run freely and die with it. A body that execs keeps
// being traced in the new program.
// With refuse_exchange, every renameat2 with RENAME_EXCHANGE of the traced
// thread fails with EINVAL without running, as on a file system that has no
// exchange (x86-64 only; elsewhere the run is reported as not traced).
KillPointRun run_until_kill_point(uint32_t kill_at, int (*body)(void* context), void* context,
                                  bool refuse_exchange = false);
