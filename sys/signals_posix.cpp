#include "sys/signals.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <initializer_list>

#include "sys/fileio.h"

namespace {

// Exit status -1 as the shell sees it.
constexpr int InterruptStatus = 255;

std::atomic<bool> immediateExit{false};
// Write end of the watcher's wake-up pipe; -1 while no watcher runs.
std::atomic<int> wakeFd{-1};
int watchFd = -1;
void (*cleanup)() = nullptr;
struct sigaction previous;
bool forkHandlerSet = false;

[[noreturn]] void ExitInterrupted() {
    // Only streams nobody holds: a thread blocked reading a prompt keeps its
    // lock on stdin forever, and flushing everything would wait for it.
    for (FILE *stream : {stdout, stderr}) {
        if (ftrylockfile(stream) == 0) {
            fflush_unlocked(stream);
            funlockfile(stream);
        }
    }
    _exit(InterruptStatus);
}

void OnInterrupt(int) {
    int fd = wakeFd.load();
    if (immediateExit.load() || fd < 0) _exit(InterruptStatus);
    // A second interrupt during clean-up gets the earlier disposition.
    sigaction(SIGINT, &previous, nullptr);
    int saved = errno;
    char byte = 'i';
    if (write(fd, &byte, 1) != 1) _exit(InterruptStatus);
    errno = saved;
}

void *Watch(void *) {
    char byte;
    for (;;) {
        ssize_t n = read(watchFd, &byte, 1);
        if (n == 1) break;
        if (n < 0 && errno == EINTR) continue;
        return nullptr;
    }
    if (!immediateExit.load() && cleanup) cleanup();
    ExitInterrupted();
}

// A forked child has no watcher and must not wake its parent's.
void AfterFork() {
    int fd = wakeFd.exchange(-1);
    if (fd >= 0) close(fd);
    if (watchFd >= 0) close(watchFd);
    watchFd = -1;
}

bool IsRealHandler(const struct sigaction &action) {
    if (action.sa_flags & SA_SIGINFO) return action.sa_sigaction != nullptr;
    return action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN &&
           action.sa_handler != OnInterrupt;
}

}  // namespace

namespace InterruptSignal {

bool Catch() {
    struct sigaction ours = {};
    ours.sa_handler = OnInterrupt;
    sigemptyset(&ours.sa_mask);
    ours.sa_flags = SA_RESTART;
    struct sigaction before;
    if (sigaction(SIGINT, &ours, &before) != 0) return false;
    if (IsRealHandler(before)) {
        sigaction(SIGINT, &before, nullptr);
        return false;
    }
    // Installing twice must not make our own handler the "previous" one.
    if (before.sa_handler != OnInterrupt || (before.sa_flags & SA_SIGINFO)) previous = before;
    return true;
}

void Ignore() {
    signal(SIGINT, SIG_IGN);
}

void SetImmediateExit() {
    immediateExit.store(true);
}

bool StartWatcher(void (*onInterrupt)()) {
    if (wakeFd.load() >= 0) return true;
    if (!forkHandlerSet) {
        pthread_atfork(nullptr, nullptr, AfterFork);
        forkHandlerSet = true;
    }
    cleanup = onInterrupt;

    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    // Never in a standard stream slot that happened to be closed.
    for (int &fd : fds) fd = FileOs::KeepOffStandardSlots(fd);
    // The handler must never block on a full pipe.
    fcntl(fds[1], F_SETFL, O_NONBLOCK);

    // The watcher takes no signals itself, so the handler always runs on a
    // thread the clean-up does not depend on.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    watchFd = fds[0];
    pthread_t thread;
    int rc = pthread_create(&thread, nullptr, Watch, nullptr);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (rc != 0) {
        close(fds[0]);
        close(fds[1]);
        watchFd = -1;
        return false;
    }
    pthread_detach(thread);
    wakeFd.store(fds[1]);
    return true;
}

}  // namespace InterruptSignal
