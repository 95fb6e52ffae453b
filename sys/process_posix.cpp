// POSIX processes: posix_spawnp with pipes made close-on-exec, waitpid,
// kill. Writes to a child's pipe block the broken-pipe signal for the calling
// thread only, so a child that has gone gives EPIPE instead of ending us.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "support/error.h"
#include "sys/fileio.h"
#include "sys/interrupts.h"
#include "sys/process.h"

extern char **environ;

namespace {

void CloseFd(int &fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

// Uses the monotonic clock, so a change of the wall clock can't stretch or cut short a deadline in
// Wait.
int64_t NowMs() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Keeps SIGPIPE from this thread during a write and swallows one that the
// write raised, leaving a signal that was pending before untouched.
class BrokenPipeGuard {
public:
    BrokenPipeGuard() {
        sigemptyset(&pipeSet);
        sigaddset(&pipeSet, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        // Must be read before the write: afterwards a signal raised by the write would look the
        // same as one that was already waiting.
        wasPending = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipeSet, &previous);
    }
    ~BrokenPipeGuard() {
        // The raised signal has to be taken while it is still blocked. Restoring the mask first
        // would deliver it and could end the process. The zero timeout keeps this from waiting
        // when nothing is pending.
        if (broke && !wasPending) {
            struct timespec none = {0, 0};
            while (sigtimedwait(&pipeSet, nullptr, &none) < 0 && errno == EINTR) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }
    void Broke() { broke = true; }

private:
    sigset_t pipeSet;
    sigset_t previous;
    bool wasPending = false;
    bool broke = false;
};

}  // namespace

Process::~Process() {
    CloseInput();
    CloseOutput();
    if (pid > 0 && !Wait(endEofMs)) End(endTermMs);
    KeepAtInterrupt();
}

void Process::KeepAtInterrupt() {
    if (!endsOnInterrupt) return;
    Interrupts::Unregister(this);
    endsOnInterrupt = false;
}

void Process::EndAtInterrupt(void *context) {
    // Runs on the interrupt watcher; pid changes only outside the
    // registration, which the registry's lock orders with this call.
    Process *self = static_cast<Process *>(context);
    pid_t child;
    {
        std::lock_guard<std::mutex> known(self->spawning);
        child = self->pid;
    }
    if (child <= 0) return;
    kill(child, SIGTERM);
    // Bounded, as the process is about to end: whatever is left gets the
    // kill signal, and the system reaps it once we are gone.
    for (int waited = 0; waited < 200; waited += 10) {
        siginfo_t info = {};
        if (waitid(P_PID, child, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == child)
            return;
        FileOs::SleepMs(10);
    }
    kill(child, SIGKILL);
}

bool Process::Start(const ProcessArgs &args, int flags, ErrorState *e, const char *operation,
                    const StrPtr *arg) {
    const StrPtr &shown = arg ? *arg : (args.empty() ? StrPtr() : StrPtr(args[0]));
    if (started || args.empty() || args[0].IsEmpty()) {
        errno = started ? EBUSY : ENOENT;
        e->PostSystemError(operation, shown);
        return false;
    }
    int in[2] = {-1, -1};
    int out[2] = {-1, -1};
    if (((flags & PipeInput) && pipe2(in, O_CLOEXEC) != 0) ||
        ((flags & PipeOutput) && pipe2(out, O_CLOEXEC) != 0)) {
        int saved = errno;
        for (int fd : {in[0], in[1], out[0], out[1]}) {
            if (fd >= 0) close(fd);
        }
        errno = saved;
        e->PostSystemError("pipe", "");
        return false;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 gives the child copies without close-on-exec; the originals close.
    if (flags & PipeInput) posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    if (flags & PipeOutput) {
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        if (flags & ErrorToOutput) posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    }

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGCHLD);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::vector<char *> argv;
    argv.reserve(args.size() + 1);
    for (const StrBuf &a : args) argv.push_back(const_cast<char *>(a.Text()));
    argv.push_back(nullptr);

    // Registered before the child exists: an interrupt that comes while it
    // starts waits for its id (spawning) and then ends it.
    if (flags & EndsOnInterrupt) {
        endsOnInterrupt = true;
        Interrupts::Register(EndAtInterrupt, this);
    }
    pid_t child = -1;
    std::unique_lock<std::mutex> known(spawning);
    int rc = posix_spawnp(&child, args[0].Text(), &actions, &attr, argv.data(), environ);
    if (rc == 0) pid = child;
    known.unlock();
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (in[0] >= 0) close(in[0]);
    if (out[1] >= 0) close(out[1]);
    if (rc != 0) {
        if (in[1] >= 0) close(in[1]);
        if (out[0] >= 0) close(out[0]);
        KeepAtInterrupt();
        errno = rc;
        e->PostSystemError(operation, shown);
        return false;
    }
    started = true;
    toChild = in[1];
    fromChild = out[0];
    return true;
}

void Process::CloseInput() {
    CloseFd(toChild);
}

void Process::CloseOutput() {
    CloseFd(fromChild);
}

// Loops because a pipe may take just part of the bytes at a time. With n at 0 it succeeds without
// looking at the pipe.
bool Process::WriteInput(const char *bytes, int n, ErrorState *e, const char *arg) {
    BrokenPipeGuard guard;
    while (n > 0) {
        ssize_t w = toChild >= 0 ? write(toChild, bytes, static_cast<size_t>(n)) : -1;
        if (toChild < 0) errno = EBADF;
        if (w < 0) {
            if (errno == EINTR) continue;
            int error = errno;
            if (error == EPIPE) guard.Broke();
            e->PostSystemError("write", arg);
            errno = error;
            return false;
        }
        bytes += w;
        n -= static_cast<int>(w);
    }
    return true;
}

int Process::ReadOutput(char *buffer, int size, ErrorState *e, const char *arg) {
    for (;;) {
        ssize_t r = fromChild >= 0 ? read(fromChild, buffer, static_cast<size_t>(size)) : -1;
        if (fromChild < 0) errno = EBADF;
        if (r >= 0) return static_cast<int>(r);
        if (errno == EINTR) continue;
        e->PostSystemError("read", arg);
        return -1;
    }
}

int Process::ReadOutputWithin(char *buffer, int size, int timeoutMs, ErrorState *e,
                              const char *arg) {
    if (fromChild >= 0 && timeoutMs >= 0) {
        int64_t deadline = NowMs() + timeoutMs;
        for (;;) {
            int64_t left = deadline - NowMs();
            pollfd p = {fromChild, POLLIN, 0};
            int n = poll(&p, 1, left > 0 ? static_cast<int>(left) : 0);
            if (n > 0) break;
            if (n == 0) return ReadTimedOut;
            if (errno != EINTR) {
                e->PostSystemError("poll", arg);
                return -1;
            }
        }
    }
    return ReadOutput(buffer, size, e, arg);
}

void Process::Reaped(int status) {
    // Clearing pid stops End from signalling a number that the system may since have given to
    // another process.
    pid = -1;
    if (WIFEXITED(status)) {
        exitCode = WEXITSTATUS(status);
        termSignal = 0;
    } else if (WIFSIGNALED(status)) {
        exitCode = -1;
        termSignal = WTERMSIG(status);
    }
}

bool Process::Wait(int timeoutMs) {
    if (pid <= 0) return true;
    int64_t deadline = timeoutMs < 0 ? 0 : NowMs() + timeoutMs;
    // Short steps first: most children end within a few milliseconds.
    int step = 1;
    for (;;) {
        // Seen ended but not yet reaped, so that its id stays taken until
        // the interrupt callback is withdrawn.
        siginfo_t info = {};
        int r = waitid(P_PID, pid, &info, WEXITED | WNOWAIT | (timeoutMs < 0 ? 0 : WNOHANG));
        if (r == 0 && info.si_pid == pid) {
            KeepAtInterrupt();
            int status = 0;
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            Reaped(status);
            return true;
        }
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            // Reaped elsewhere (or SIGCHLD ignored): nothing is left to wait for.
            KeepAtInterrupt();
            pid = -1;
            return true;
        }
        int64_t left = deadline - NowMs();
        if (left <= 0) return false;
        FileOs::SleepMs(static_cast<int>(left < step ? left : step));
        if (step < 20) step *= 2;
    }
}

// graceMs should not be negative: Wait would then have no limit and the kill signal would not be
// reached.
void Process::End(int graceMs) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    if (Wait(graceMs)) return;
    kill(pid, SIGKILL);
    Wait(-1);
}

int RunProcess(const ProcessArgs &args, ErrorState *e, const char *operation) {
    Process child;
    if (!child.Start(args, 0, e, operation)) return -1;
    child.Wait(-1);
    // A child ended by SIGTERM (15) gives 143, as a shell would report it.
    return child.TermSignal() ? 128 + child.TermSignal() : child.ExitCode();
}
