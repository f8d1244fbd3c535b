// Kill points for crash and fault tests: runs a child process under ptrace
// and kills it with SIGKILL as it enters a chosen one of its file calls
// (opens, openat2 included, writes, renames, links, deletions, folder
// creation and removal, truncation), or holds it there, or makes chosen calls fail with an error
// number without running them. Between two such calls the file system
// cannot change, so stepping the kill point through every file call of a
// run stops it at every moment that matters, in a fixed order and without
// depending on timing. Writes through shared memory maps are not seen.
// Callers: the publishing crash tests, the fault tests and the platform
// tests of the rename fallback.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <vector>

struct KillPointRun {
    bool traced;        // false when ptrace was refused: the caller should skip
    bool killed;        // the child died by SIGKILL as it entered the chosen call
    bool paused;        // the child was held at the chosen call while the pause ran
    int exit_status;    // the child's exit status when it ran to its end, else -1
    uint32_t calls;     // file calls the child entered before it was killed or ended
    long stopped_call;  // the system call number of the file call it was held or killed at, else -1
    pid_t pid;          // the child's process id
};

// Never stop: the run goes to its end.
constexpr uint32_t kNoKillPoint = UINT32_MAX;

// A file call, counted from 0 like the kill point, that fails with error
// (an errno value) without running; the child goes on.
struct FailedCall {
    uint32_t call;
    int error;
};

struct KillPointOptions {
    // Every renameat2 of the traced thread whose flags hold any of these bits
    // (RENAME_EXCHANGE, RENAME_NOREPLACE) fails with EINVAL without running,
    // as on a file system that has no such rename.
    unsigned refused_rename_flags = 0;
    // Calls that fail without running, whatever they are.
    std::vector<FailedCall> failures;
    // When set, the child is not killed at the chosen call but held there
    // (the call not yet run) while pause(pause_context) runs, then let go.
    void (*pause)(void* context) = nullptr;
    void* pause_context = nullptr;
    // When set, receives the system call number of every file call entered.
    std::vector<long>* call_log = nullptr;
    // Every openat2 of the traced thread fails with ENOSYS without running,
    // as on a kernel before 5.6 or under a filter that does not know it.
    bool refuse_openat2 = false;
    // When set, receives the child's process id as soon as it is forked,
    // before any pause runs.
    pid_t* child_pid = nullptr;
};

// Forks a child that sends its standard output and error to /dev/null, stops
// for the tracer and then exits with body(context). The child is killed (or
// held) as it enters its file call number kill_at, counted from 0 after the
// stop; a run with fewer file calls ends normally. Only the child's first
// thread is traced: other threads run freely and die with it, but a file
// call of theirs fails with ENOSYS, having no tracer to stop for (the cooks'
// worker threads make none). A body that
// execs keeps being traced in the new program. Only on x86-64; elsewhere,
// and where ptrace or seccomp is refused, the run is reported as not traced.
KillPointRun run_until_kill_point(uint32_t kill_at, int (*body)(void* context), void* context,
                                  const KillPointOptions& options = {});
