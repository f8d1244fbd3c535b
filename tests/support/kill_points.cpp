// Kill points: a minimal ptrace syscall stepper.
#include "kill_points.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>

namespace {

// Exit status of a child whose PTRACE_TRACEME was refused.
constexpr int kNotTraced = 125;

// Waits for the next state change of the child; false when there is no
// child to wait for any more.
bool wait_child(pid_t pid, int* status)
{
    while (waitpid(pid, status, 0) < 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

// Waits until the child is gone for good (a killed tracee can still report
// stops on its way out).
void reap_child(pid_t pid)
{
    int status = 0;
    while (wait_child(pid, &status) && !WIFEXITED(status) && !WIFSIGNALED(status)) {
        ptrace(PTRACE_CONT, pid, nullptr, nullptr);
    }
}

#ifndef RENAME_EXCHANGE
#define RENAME_EXCHANGE (1 << 1)
#endif

#if defined(__x86_64__)
constexpr bool kCanRefuseCalls = true;

// At a call's entry: skip it. At its exit: make it return -error.
void skip_call(pid_t pid)
{
    ptrace(PTRACE_POKEUSER, pid, offsetof(struct user, regs.orig_rax), -1L);
}
void set_call_result(pid_t pid, long error)
{
    ptrace(PTRACE_POKEUSER, pid, offsetof(struct user, regs.rax), -error);
}
#else
constexpr bool kCanRefuseCalls = false;
void skip_call(pid_t) {}
void set_call_result(pid_t, long) {}
#endif

bool is_exchange(const __ptrace_syscall_info& info)
{
    return info.entry.nr == SYS_renameat2 && (info.entry.args[4] & RENAME_EXCHANGE) != 0;
}

KillPointRun trace_child(uint32_t kill_at, int (*body)(void* context), void* context, bool refuse_exchange)
{
    KillPointRun run{};
    run.exit_status = -1;
    run.killed_call = -1;
    if (refuse_exchange && !kCanRefuseCalls) return run;
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) return run;
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, 1);
            dup2(null, 2);
        }
        if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(kNotTraced);
        raise(SIGSTOP);
        _exit(body(context));
    }
    run.pid = pid;
    int status = 0;
    if (!wait_child(pid, &status) || !WIFSTOPPED(status)) return run;
    run.traced = true;
    ptrace(PTRACE_SETOPTIONS, pid, nullptr,
           PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL | PTRACE_O_TRACEEXEC);
    int deliver = 0;
    bool refusing = false;
    for (;;) {
        ptrace(PTRACE_SYSCALL, pid, nullptr, deliver);
        deliver = 0;
        if (!wait_child(pid, &status)) return run;
        if (WIFEXITED(status)) {
            run.exit_status = WEXITSTATUS(status);
            return run;
        }
        if (WIFSIGNALED(status)) return run;
        if (!WIFSTOPPED(status)) continue;
        const int stop = WSTOPSIG(status);
        if (stop == (SIGTRAP | 0x80)) {
            __ptrace_syscall_info info{};
            if (ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info) <= 0) continue;
            if (info.op == PTRACE_SYSCALL_INFO_EXIT && refusing) {
                set_call_result(pid, EINVAL);
                refusing = false;
            }
            if (info.op != PTRACE_SYSCALL_INFO_ENTRY) continue;
            if (run.calls == kill_at) {
                // The call has not run yet; a pending SIGKILL makes the
                // kernel skip it as the tracee leaves the stop.
                kill(pid, SIGKILL);
                reap_child(pid);
                run.killed = true;
                run.killed_call = static_cast<long>(info.entry.nr);
                return run;
            }
            if (refuse_exchange && is_exchange(info)) {
                skip_call(pid);
                refusing = true;
            }
            run.calls += 1;
        } else if (stop == SIGTRAP && (status >> 16) != 0) {
            // A ptrace event (the exec): nothing to deliver.
        } else {
            deliver = stop;
        }
    }
}

}  // namespace

KillPointRun run_until_kill_point(uint32_t kill_at, int (*body)(void* context), void* context,
                                  bool refuse_exchange)
{
    // Tracer and child take turns at every stop; on one processor each hands
    // over to the other at once instead of waking a processor that is busy
    // with something else, which makes a run several times faster on a
    // loaded machine. The child inherits the mask.
    cpu_set_t saved;
    const int cpu = sched_getcpu();
    const bool pinned = cpu >= 0 && sched_getaffinity(0, sizeof saved, &saved) == 0;
    if (pinned) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        sched_setaffinity(0, sizeof one, &one);
    }
    const KillPointRun run = trace_child(kill_at, body, context, refuse_exchange);
    if (pinned) sched_setaffinity(0, sizeof saved, &saved);
    return run;
}
