// Kill points for crash tests: runs a child process under ptrace and kills it
// with SIGKILL as it enters a chosen one of its file calls (opens, writes,
// renames, links, deletions, folder creation and removal, truncation).
// Between two such calls the file system cannot change, so stepping the kill
// point through every file call of a run stops it at every moment that
// matters, in a fixed order and without depending on timing. Writes through
// shared memory maps are not seen.
// Callers: the publishing crash tests.
#pragma once
#include <sys/types.h>

#include <cstdint>

struct KillPointRun {
    bool traced;        // false when ptrace was refused: the caller should skip
    bool killed;        // the child died by SIGKILL as it entered the chosen call
    int exit_status;    // the child's exit status when it ran to its end, else -1
    uint32_t calls;     // file calls the child entered before it was killed or ended
    long killed_call;   // the system call number of the file call it was entering when killed, else -1
    pid_t pid;          // the child's process id
};

// Never kill: the run goes to its end.
constexpr uint32_t kNoKillPoint = UINT32_MAX;

// Forks a child that sends its standard output and error to /dev/null, stops
// for the tracer and then exits with body(context). The child is killed as
// it enters its file call number kill_at (counted from 0 after the stop); a
// run with fewer file calls ends normally. Only the child's first thread is
// traced: other threads run freely and die with it. A body that execs keeps
// being traced in the new program.
// With refuse_exchange, every renameat2 with RENAME_EXCHANGE of the traced
// thread fails with EINVAL without running, as on a file system that has no
// exchange.
KillPointRun run_until_kill_point(uint32_t kill_at, int (*body)(void* context), void* context,
                                  bool refuse_exchange = false);
