// Kill points: the child installs a seccomp filter that hands every system
// call able to change files to its ptrace tracer, so the tracer stops once
// per such call (and never for the rest) and can kill the child there, hold
// it while something else runs, or make a call fail without running.
#include "kill_points.h"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>

namespace {

#if defined(__x86_64__)

constexpr bool kSupported = true;
constexpr long kOpenat2 = SYS_openat2;

// Calls that can change what a file or folder holds or where it is.
constexpr long kFileCalls[] = {
    SYS_open,      SYS_openat,    SYS_creat,           SYS_write,     SYS_pwrite64, SYS_writev, SYS_pwritev,
    SYS_pwritev2,  SYS_rename,    SYS_renameat,        SYS_renameat2, SYS_link,     SYS_linkat, SYS_symlink,
    SYS_symlinkat, SYS_unlink,    SYS_unlinkat,        SYS_mkdir,     SYS_mkdirat,  SYS_rmdir,  SYS_truncate,
    SYS_ftruncate, SYS_fallocate, SYS_copy_file_range, SYS_sendfile,  SYS_splice,   kOpenat2,
};
constexpr unsigned kFileCallCount = sizeof kFileCalls / sizeof kFileCalls[0];

// Sends the file calls to the tracer and lets every other call run.
bool install_filter()
{
    sock_filter program[4 + kFileCallCount + 2];
    unsigned n = 0;
    program[n++] = BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch));
    program[n++] = BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0);
    program[n++] = BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
    program[n++] = BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr));
    for (unsigned i = 0; i < kFileCallCount; ++i) {
        // A match jumps over the remaining comparisons and the allow.
        const auto to_trace = static_cast<uint8_t>(kFileCallCount - i);
        program[n++] = BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(kFileCalls[i]), to_trace, 0);
    }
    program[n++] = BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
    program[n++] = BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRACE);
    sock_fprog fprog{static_cast<unsigned short>(n), program};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &fprog) == 0;
}

// At a seccomp stop: skip the call and make it return -error.
void refuse_call(pid_t pid, long error)
{
    ptrace(PTRACE_POKEUSER, pid, offsetof(struct user, regs.orig_rax), -1L);
    ptrace(PTRACE_POKEUSER, pid, offsetof(struct user, regs.rax), -error);
}

#else

constexpr bool kSupported = false;
constexpr long kOpenat2 = -1;
bool install_filter()
{
    return false;
}
void refuse_call(pid_t, long) {}

#endif

// Exit status of a child that could not be traced.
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

KillPointRun trace_child(uint32_t kill_at, int (*body)(void* context), void* context, const KillPointOptions& options)
{
    KillPointRun run{};
    run.exit_status = -1;
    run.stopped_call = -1;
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
        // The tracer asks for seccomp stops while the child is stopped; a
        // filter that traced before that would fail the calls instead.
        if (!install_filter()) _exit(kNotTraced);
        _exit(body(context));
    }
    run.pid = pid;
    if (options.child_pid != nullptr) *options.child_pid = pid;
    int status = 0;
    if (!wait_child(pid, &status) || !WIFSTOPPED(status)) return run;
    ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESECCOMP | PTRACE_O_EXITKILL | PTRACE_O_TRACEEXEC);
    int deliver = 0;
    for (;;) {
        ptrace(PTRACE_CONT, pid, nullptr, deliver);
        deliver = 0;
        if (!wait_child(pid, &status)) return run;
        if (WIFEXITED(status)) {
            run.traced = WEXITSTATUS(status) != kNotTraced;
            run.exit_status = WEXITSTATUS(status);
            return run;
        }
        if (WIFSIGNALED(status)) {
            run.traced = true;
            return run;
        }
        if (!WIFSTOPPED(status)) continue;
        const int event = status >> 16;
        if (event == PTRACE_EVENT_SECCOMP) {
            run.traced = true;
            __ptrace_syscall_info info{};
            if (ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info) <= 0) continue;
            if (options.call_log != nullptr) options.call_log->push_back(static_cast<long>(info.seccomp.nr));
            if (run.calls == kill_at) {
                run.stopped_call = static_cast<long>(info.seccomp.nr);
                if (options.pause == nullptr) {
                    // The call has not run yet; the kernel drops it as the
                    // killed tracee leaves the stop.
                    kill(pid, SIGKILL);
                    reap_child(pid);
                    run.killed = true;
                    return run;
                }
                options.pause(options.pause_context);
                run.paused = true;
            }
            for (const FailedCall& failure : options.failures) {
                if (failure.call == run.calls) refuse_call(pid, failure.error);
            }
            run.calls += 1;
            if (options.refused_rename_flags != 0 && info.seccomp.nr == SYS_renameat2 &&
                (info.seccomp.args[4] & options.refused_rename_flags) != 0) {
                refuse_call(pid, EINVAL);
            }
            if (options.refuse_openat2 && info.seccomp.nr == kOpenat2) refuse_call(pid, ENOSYS);
        } else if (event != 0) {
            // Another ptrace event (the exec): nothing to deliver.
        } else {
            deliver = WSTOPSIG(status);
        }
    }
}

}  // namespace

KillPointRun run_until_kill_point(uint32_t kill_at, int (*body)(void* context), void* context,
                                  const KillPointOptions& options)
{
    if (!kSupported) return KillPointRun{false, false, false, -1, 0, -1, 0};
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
    const KillPointRun run = trace_child(kill_at, body, context, options);
    if (pinned) sched_setaffinity(0, sizeof saved, &saved);
    return run;
}
